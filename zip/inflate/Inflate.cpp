// The inflater's stages and its slow path.
//
// A stream is a run of blocks; decoding walks the stages of each block
// (header; stored length and bytes; dynamic counts, code-length code, code
// lengths; data) and may stop between any two steps, since the input and the
// output room arrive in pieces of any size.
//
// Stopping anywhere without a stage for every half-read field works because
// every step is all or nothing: a step first fills the bit buffer from the
// input (the buffer holds at least 56 bits when input allows, and the largest
// step, a length with its distance, takes 48), then looks at the bits it
// needs, and consumes them only if they are all there. A step that finds too
// few bits consumes nothing and asks for more input; the bits wait in the
// buffer. A table lookup with missing bits read as zero is enough to know: a
// code no longer than the bits present is found whatever follows, and a
// longer one needs more input either way.
//
// Output goes into the window buffer, from where it is handed out to the
// caller's room; matches copy inside the window. Each call decodes towards a
// target position as far ahead as the caller's room, so no more than one
// match lies decoded and not yet handed out when the room is full. With
// nothing left to hand out and the decode area nearly used, the last 32 KiB
// move to the front.
//
// The fast loop (InflateFast.cpp) does the bulk of the data stage; the code
// here takes over near the ends of the input, of the window, of the output
// limit, and at block boundaries.
#include "zip/inflate/Inflate.h"

#include <algorithm>
#include <cstring>

#include "zip/inflate/BitBuffer.h"

namespace kelvane::zip::inflate {

struct TInflater::TBuffers {
    std::uint8_t Window[kWindowBufferSize];
    TDecodeEntry Literal[kLiteralTableSize];
    TDecodeEntry Distance[kDistanceTableSize];
    TDecodeEntry CodeLength[kCodeLengthTableSize];
    std::uint8_t Lengths[kMaxCodeLengths];  // of the block's literal/length and distance codes
    std::uint8_t CodeLengthLengths[deflate::kBitLengthCodes];
};

namespace {

// Code-length symbols 16 (the previous length), 17 and 18 (zeros) repeat at
// least this often.
inline constexpr unsigned kRepeatPrevious = deflate::kRep3To6;
inline constexpr std::array<unsigned, 3> kRepeatMinimum{3, 3, 11};

// Input bytes the fast loop needs in front of it: two whole-word loads.
inline constexpr std::size_t kFastInputMargin = 16;

}  // namespace

const char* ErrorText(TInflateError error) {
    switch (error) {
        case TInflateError::None:
            return "no error";
        case TInflateError::ReservedBlockType:
            return "invalid block type";
        case TInflateError::StoredLengthMismatch:
            return "invalid stored block lengths";
        case TInflateError::TooManyCodes:
            return "too many length or distance symbols";
        case TInflateError::BadCodeLengthCode:
            return "invalid code lengths set";
        case TInflateError::RepeatWithoutLength:
            return "invalid bit length repeat: no length to repeat";
        case TInflateError::RepeatPastEnd:
            return "invalid bit length repeat: past the last length";
        case TInflateError::NoEndOfBlockCode:
            return "invalid code: missing end of block";
        case TInflateError::BadLiteralLengthCode:
            return "invalid literal/lengths set";
        case TInflateError::BadDistanceCode:
            return "invalid distances set";
        case TInflateError::InvalidLiteralLength:
            return "invalid literal/length code";
        case TInflateError::InvalidDistance:
            return "invalid distance code";
        case TInflateError::DistanceTooFarBack:
            return "invalid distance too far back";
        case TInflateError::OutputLimitExceeded:
            return "more output than the recorded size";
        case TInflateError::InputEndsEarly:
            return "unexpected end of compressed data";
    }
    return "unknown error";
}

TInflater::TInflater() : m_buf(std::make_unique<TBuffers>()), m_window(m_buf->Window) {
    Reset();
}

TInflater::~TInflater() = default;

void TInflater::Reset(std::uint64_t outputLimit) {
    m_next = m_end = nullptr;
    m_bits = 0;
    m_bitCount = 0;
    m_pos = m_handedOut = 0;
    m_literalTable = m_distanceTable = nullptr;
    m_limit = outputLimit;
    m_decoded = m_totalIn = m_totalOut = 0;
    m_stage = TStage::BlockHeader;
    m_error = TInflateError::None;
    m_finalBlock = false;
    m_storedLeft = m_literalCodes = m_distanceCodes = m_codeLengthCodes = m_lengthsRead = 0;
}

TInflateStep TInflater::Inflate(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                bool inputEnds) {
    TInflateStep step;
    m_next = input.data();
    m_end = input.data() + input.size();
    std::uint8_t* out = output.data();
    std::size_t room = output.size();
    TStop stop = TStop::Continue;
    for (;;) {
        const std::size_t ready = std::min<std::size_t>(m_pos - m_handedOut, room);
        if (ready != 0) {
            std::memcpy(out, m_window + m_handedOut, ready);
            out += ready;
            room -= ready;
            m_handedOut += static_cast<unsigned>(ready);
        }
        if (m_stage == TStage::Failed) {
            step.Status = TInflateStatus::Failed;
            break;
        }
        if (m_pos != m_handedOut) {
            step.Status = TInflateStatus::NeedOutput;
            break;
        }
        if (m_stage == TStage::Finished) {
            step.Status = TInflateStatus::Finished;
            break;
        }
        if (stop == TStop::NeedInput) {
            if (inputEnds) {
                Fail(TInflateError::InputEndsEarly);
                step.Status = TInflateStatus::Failed;
            } else {
                step.Status = TInflateStatus::NeedInput;
            }
            break;
        }
        // A match may end past the area; the slide comes before the next step.
        if (m_pos + kSlideMargin > kAreaEnd)
            Slide();
        // With no room at all, decode until one byte is out (or the stream
        // ends), so a caller with an exact-size buffer learns that it ended.
        const std::size_t want = std::max<std::size_t>(room, 1);
        stop = Decode(m_pos + static_cast<unsigned>(std::min<std::size_t>(want, kAreaEnd - m_pos)));
    }
    if (step.Status == TInflateStatus::NeedOutput || step.Status == TInflateStatus::Finished)
        GiveBackInput(static_cast<std::size_t>(m_next - input.data()));
    step.Consumed = static_cast<std::size_t>(m_next - input.data());
    step.Produced = static_cast<std::size_t>(out - output.data());
    m_totalIn += step.Consumed;
    m_totalOut += step.Produced;
    m_next = m_end = nullptr;
    return step;
}

// Whole bytes in the bit buffer that this call took go back to the input:
// they may lie after the stream's end, and a caller that stops for output
// gives them again anyway. Bytes taken by earlier calls were all needed by
// the step that asked for more input, so they are part of the stream.
void TInflater::GiveBackInput(std::size_t takenThisCall) {
    const unsigned spare =
        static_cast<unsigned>(std::min<std::size_t>(m_bitCount / 8, takenThisCall));
    m_next -= spare;
    m_bitCount -= 8 * spare;
    m_bits &= LowBits(m_bitCount);
}

void TInflater::Slide() {
    std::memmove(m_window, m_window + m_pos - kHistorySize, kHistorySize);
    m_pos = m_handedOut = kHistorySize;
}

void TInflater::Refill() {
    while (m_bitCount < kBitBufferFull && m_next != m_end) {
        m_bits |= std::uint64_t{*m_next++} << m_bitCount;
        m_bitCount += 8;
    }
}

TInflater::TStop TInflater::Fail(TInflateError error) {
    m_error = error;
    m_stage = TStage::Failed;
    return TStop::Done;
}

void TInflater::EndOfBlock() {
    m_stage = m_finalBlock ? TStage::Finished : TStage::BlockHeader;
}

TInflater::TStop TInflater::Decode(unsigned target) {
    for (;;) {
        TStop stop = TStop::Done;
        switch (m_stage) {
            case TStage::BlockHeader:
                stop = BlockHeader();
                break;
            case TStage::StoredHeader:
                stop = StoredHeader();
                break;
            case TStage::StoredCopy:
                stop = StoredCopy(target);
                break;
            case TStage::DynamicCounts:
                stop = DynamicCounts();
                break;
            case TStage::CodeLengthCodes:
                stop = CodeLengthCodes();
                break;
            case TStage::CodeLengths:
                stop = CodeLengths();
                break;
            case TStage::Data:
                stop = Data(target);
                break;
            case TStage::Finished:
            case TStage::Failed:
                return TStop::Done;
        }
        if (stop != TStop::Continue)
            return stop;
    }
}

TInflater::TStop TInflater::BlockHeader() {
    Refill();
    if (m_bitCount < 3)
        return TStop::NeedInput;
    m_finalBlock = (m_bits & 1) != 0;
    const unsigned type = static_cast<unsigned>(m_bits >> 1) & 3;
    Consume(3);
    switch (type) {
        case deflate::kStoredBlock:
            Consume(m_bitCount % 8);  // LEN starts at the next byte boundary
            m_stage = TStage::StoredHeader;
            break;
        case deflate::kFixedBlock:
            m_literalTable = FixedTables().Literal;
            m_distanceTable = FixedTables().Distance;
            m_stage = TStage::Data;
            break;
        case deflate::kDynamicBlock:
            m_stage = TStage::DynamicCounts;
            break;
        default:
            return Fail(TInflateError::ReservedBlockType);
    }
    return TStop::Continue;
}

TInflater::TStop TInflater::StoredHeader() {
    Refill();
    if (m_bitCount < 32)
        return TStop::NeedInput;
    const unsigned length = static_cast<unsigned>(m_bits & 0xFFFF);
    const unsigned complement = static_cast<unsigned>(m_bits >> 16) & 0xFFFF;
    if (length != (~complement & 0xFFFF))
        return Fail(TInflateError::StoredLengthMismatch);
    Consume(32);
    m_storedLeft = length;
    m_stage = TStage::StoredCopy;
    return TStop::Continue;
}

TInflater::TStop TInflater::StoredCopy(unsigned target) {
    while (m_storedLeft != 0) {
        if (m_pos >= target)
            return TStop::Target;
        if (m_decoded == m_limit)
            return Fail(TInflateError::OutputLimitExceeded);
        // Bytes already in the bit buffer come first; it is byte-aligned here.
        if (m_bitCount != 0) {
            m_window[m_pos++] = static_cast<std::uint8_t>(m_bits);
            Consume(8);
            --m_storedLeft;
            ++m_decoded;
            continue;
        }
        if (m_next == m_end)
            return TStop::NeedInput;
        const std::size_t n = std::min<std::uint64_t>({m_storedLeft, target - m_pos,
                                                       static_cast<std::uint64_t>(m_end - m_next),
                                                       m_limit - m_decoded});
        std::memcpy(m_window + m_pos, m_next, n);
        m_next += n;
        m_pos += static_cast<unsigned>(n);
        m_storedLeft -= static_cast<unsigned>(n);
        m_decoded += n;
    }
    EndOfBlock();
    return TStop::Continue;
}

TInflater::TStop TInflater::DynamicCounts() {
    Refill();
    if (m_bitCount < 14)
        return TStop::NeedInput;
    m_literalCodes = 257 + static_cast<unsigned>(m_bits & 31);
    m_distanceCodes = 1 + static_cast<unsigned>(m_bits >> 5 & 31);
    m_codeLengthCodes = 4 + static_cast<unsigned>(m_bits >> 10 & 15);
    if (m_literalCodes > kMaxLiteralLengthCodes || m_distanceCodes > kMaxDistanceCodes)
        return Fail(TInflateError::TooManyCodes);
    Consume(14);
    std::fill(std::begin(m_buf->CodeLengthLengths), std::end(m_buf->CodeLengthLengths), 0);
    m_lengthsRead = 0;
    m_stage = TStage::CodeLengthCodes;
    return TStop::Continue;
}

TInflater::TStop TInflater::CodeLengthCodes() {
    while (m_lengthsRead < m_codeLengthCodes) {
        Refill();
        if (m_bitCount < 3)
            return TStop::NeedInput;
        m_buf->CodeLengthLengths[deflate::kBitLengthOrder[m_lengthsRead++]] =
            static_cast<std::uint8_t>(m_bits & 7);
        Consume(3);
    }
    if (!BuildDecodeTable(TCodeKind::CodeLength, m_buf->CodeLengthLengths, deflate::kBitLengthCodes,
                          m_buf->CodeLength))
        return Fail(TInflateError::BadCodeLengthCode);
    m_lengthsRead = 0;
    m_stage = TStage::CodeLengths;
    return TStop::Continue;
}

TInflater::TStop TInflater::CodeLengths() {
    const unsigned total = m_literalCodes + m_distanceCodes;
    std::uint8_t* const lengths = m_buf->Lengths;
    while (m_lengthsRead < total) {
        Refill();
        // The code-length code is complete and at most 7 bits: every entry
        // is a symbol.
        const TDecodeEntry e = m_buf->CodeLength[m_bits & LowBits(kCodeLengthRootBits)];
        const unsigned codeBits = DropBits(e);
        if (codeBits > m_bitCount)
            return TStop::NeedInput;
        const unsigned symbol = EntryValue(e);
        if (symbol < kRepeatPrevious) {
            lengths[m_lengthsRead++] = static_cast<std::uint8_t>(symbol);
            Consume(codeBits);
            continue;
        }
        const unsigned extraBits = deflate::kExtraBitLengthBits[symbol];
        if (codeBits + extraBits > m_bitCount)
            return TStop::NeedInput;
        const unsigned repeat = kRepeatMinimum[symbol - kRepeatPrevious] +
                                static_cast<unsigned>(m_bits >> codeBits & LowBits(extraBits));
        std::uint8_t value = 0;
        if (symbol == kRepeatPrevious) {
            if (m_lengthsRead == 0)
                return Fail(TInflateError::RepeatWithoutLength);
            value = lengths[m_lengthsRead - 1];
        }
        if (repeat > total - m_lengthsRead)
            return Fail(TInflateError::RepeatPastEnd);
        std::fill_n(lengths + m_lengthsRead, repeat, value);
        m_lengthsRead += repeat;
        Consume(codeBits + extraBits);
    }
    if (lengths[deflate::kEndBlock] == 0)
        return Fail(TInflateError::NoEndOfBlockCode);
    if (!BuildDecodeTable(TCodeKind::LiteralLength, lengths, m_literalCodes, m_buf->Literal))
        return Fail(TInflateError::BadLiteralLengthCode);
    if (!BuildDecodeTable(TCodeKind::Distance, lengths + m_literalCodes, m_distanceCodes,
                          m_buf->Distance))
        return Fail(TInflateError::BadDistanceCode);
    m_literalTable = m_buf->Literal;
    m_distanceTable = m_buf->Distance;
    m_stage = TStage::Data;
    return TStop::Continue;
}

TInflater::TStop TInflater::Data(unsigned target) {
    for (;;) {
        if (m_pos >= target)
            return TStop::Target;
        // A round of the fast loop starts only a round's output short of the
        // output limit, so it never needs to look at it.
        const std::uint64_t limitLeft = m_limit - m_decoded;
        unsigned fastEnd = target;
        if (limitLeft < std::uint64_t{target - m_pos} + kFastRoundOutput)
            fastEnd = limitLeft > kFastRoundOutput
                          ? m_pos + static_cast<unsigned>(limitLeft - kFastRoundOutput)
                          : m_pos;
        const std::size_t inputLeft = static_cast<std::size_t>(m_end - m_next);
        if (m_pos < fastEnd && inputLeft > kFastInputMargin) {
            DataFast(fastEnd);
            if (m_stage != TStage::Data)
                return TStop::Continue;
            continue;
        }
        const TStop stop = DataSymbol();
        if (stop != TStop::Continue)
            return stop;
        if (m_stage != TStage::Data)
            return TStop::Continue;
    }
}

// One literal, end of block, or length with its distance, all or nothing.
TInflater::TStop TInflater::DataSymbol() {
    Refill();
    const std::uint64_t bits = m_bits;
    const unsigned have = m_bitCount;
    unsigned used = 0;
    TDecodeEntry e = m_literalTable[bits & LowBits(kLiteralRootBits)];
    if ((e & kSubTableEntry) != 0) {
        if (have < kLiteralRootBits)
            return TStop::NeedInput;
        used = kLiteralRootBits;
        e = m_literalTable[EntryValue(e) + (bits >> used & LowBits(CodeBits(e)))];
    }
    if (used + DropBits(e) > have)
        return TStop::NeedInput;
    if ((e & kLiteralEntry) != 0) {
        if (m_decoded == m_limit)
            return Fail(TInflateError::OutputLimitExceeded);
        m_window[m_pos++] = static_cast<std::uint8_t>(EntryValue(e));
        ++m_decoded;
        Consume(used + DropBits(e));
        return TStop::Continue;
    }
    if ((e & kEndOfBlockEntry) != 0) {
        Consume(used + DropBits(e));
        EndOfBlock();
        return TStop::Continue;
    }
    if ((e & kInvalidEntry) != 0)
        return Fail(TInflateError::InvalidLiteralLength);
    const unsigned length = EntryValue(e) + ExtraValue(bits >> used, e);
    used += DropBits(e);

    TDecodeEntry d = m_distanceTable[bits >> used & LowBits(kDistanceRootBits)];
    if ((d & kSubTableEntry) != 0) {
        if (have < used + kDistanceRootBits)
            return TStop::NeedInput;
        used += kDistanceRootBits;
        d = m_distanceTable[EntryValue(d) + (bits >> used & LowBits(CodeBits(d)))];
    }
    if (used + DropBits(d) > have)
        return TStop::NeedInput;
    if ((d & kInvalidEntry) != 0)
        return Fail(TInflateError::InvalidDistance);
    const unsigned distance = EntryValue(d) + ExtraValue(bits >> used, d);
    used += DropBits(d);
    if (distance > m_pos)
        return Fail(TInflateError::DistanceTooFarBack);
    if (length > m_limit - m_decoded)
        return Fail(TInflateError::OutputLimitExceeded);
    std::uint8_t* const out = m_window + m_pos;
    const std::uint8_t* const from = out - distance;
    for (unsigned i = 0; i < length; ++i) out[i] = from[i];
    m_pos += length;
    m_decoded += length;
    Consume(used);
    return TStop::Continue;
}

TInflateResult InflateBuffer(std::span<const std::uint8_t> input, std::uint64_t outputLimit) {
    constexpr std::size_t kStep = 64 * 1024;
    TInflater inflater;
    inflater.Reset(outputLimit);
    TInflateResult result;
    for (;;) {
        const std::size_t have = result.Output.size();
        result.Output.resize(have + kStep);
        const TInflateStep step = inflater.Inflate(
            input.subspan(result.Consumed), std::span(result.Output.data() + have, kStep), true);
        result.Consumed += step.Consumed;
        result.Output.resize(have + step.Produced);
        if (step.Status == TInflateStatus::Finished || step.Status == TInflateStatus::Failed) {
            result.Status = step.Status;
            result.Error = inflater.Error();
            return result;
        }
    }
}

}  // namespace kelvane::zip::inflate
