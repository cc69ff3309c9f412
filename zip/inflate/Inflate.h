// The inflater: decodes one raw RFC 1951 stream (a zip member's data) in
// bounded memory, whatever the stream's size.
//
// The caller hands input and output room in pieces of any size, down to one
// byte; each call takes what it can and says why it stopped: it needs more
// input, it has more output than the room given, the stream is finished, or
// the stream is malformed (with the reason). Decoded bytes pass through a
// window buffer that keeps the last 32 KiB a match may refer to; the
// decoding tables and a 64-bit bit buffer are the rest of its state
// (InflateConstants.h has the sizes), about 110 KiB in all, allocated once
// per inflater and reused for every stream.
//
// What a reader checks against its records: an output limit (the recorded
// uncompressed size) makes any byte beyond it an error, detected before the
// byte is handed out; once finished, TotalIn() is the stream's exact length,
// the bytes after it untouched (when an earlier call returned NeedOutput or
// NeedInput, the input it took is all part of the stream).
//
// Every malformed stream fails with a reason, never reads or writes outside
// the buffers, and never loops without taking input or making output. The
// accept/reject decisions follow the widely used inflaters: incomplete codes
// are accepted only where DecodeTable.h says.
//
// Errors are answers here, not exceptions: a damaged member is an expected
// input for the reader, which decides what becomes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "zip/inflate/DecodeTable.h"

namespace kelvane::zip::inflate {

enum class TInflateStatus : std::uint8_t {
    NeedInput,   // every byte of input was taken; call again with more
    NeedOutput,  // the output room is full and more output follows
    Finished,    // the final block ended; every byte is handed out
    Failed,      // the stream is malformed, see Error()
};

enum class TInflateError : std::uint8_t {
    None,
    ReservedBlockType,     // block type 3
    StoredLengthMismatch,  // a stored block's LEN is not the complement of NLEN
    TooManyCodes,          // more than 286 literal/length or 30 distance codes
    BadCodeLengthCode,     // the code-length code is over-subscribed or incomplete
    RepeatWithoutLength,   // code 16 before any code length
    RepeatPastEnd,         // a repeat runs past the number of code lengths
    NoEndOfBlockCode,      // the literal/length code has no end of block
    BadLiteralLengthCode,  // the literal/length code is over-subscribed or incomplete
    BadDistanceCode,       // the distance code is over-subscribed or incomplete
    InvalidLiteralLength,  // symbol 286 or 287, or an unused code
    InvalidDistance,       // distance symbol 30 or 31, or an unused code
    DistanceTooFarBack,    // a match before the start of the output
    OutputLimitExceeded,   // more output than the limit allows
    InputEndsEarly,        // the input ended inside the stream
};

// A short English text for each error ("invalid distance too far back").
const char* ErrorText(TInflateError error);

inline constexpr std::uint64_t kNoOutputLimit = std::numeric_limits<std::uint64_t>::max();

// What one call did.
struct TInflateStep {
    TInflateStatus Status = TInflateStatus::NeedInput;
    std::size_t Consumed = 0;  // bytes taken from the front of the input
    std::size_t Produced = 0;  // bytes written to the front of the output
};

class TInflater {
  public:
    TInflater();
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Starts a new stream whose output may not pass `outputLimit` bytes.
    void Reset(std::uint64_t outputLimit = kNoOutputLimit);

    // Decodes from `input` into `output`. Input not consumed must be given
    // again, in front of what follows it. `inputEnds` says no input follows
    // this call's: a stream that needs more then fails with InputEndsEarly.
    // After Finished or Failed, calls do nothing until Reset.
    TInflateStep Inflate(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                         bool inputEnds = false);

    TInflateError Error() const noexcept { return m_error; }
    std::uint64_t TotalIn() const noexcept { return m_totalIn; }
    std::uint64_t TotalOut() const noexcept { return m_totalOut; }

  private:
    enum class TStage : std::uint8_t {
        BlockHeader,
        StoredHeader,
        StoredCopy,
        DynamicCounts,
        CodeLengthCodes,
        CodeLengths,
        Data,
        Finished,
        Failed,
    };
    // Why decoding stopped.
    // Continue: the stage moved on; Target: the window position asked for is
    // reached; NeedInput: every input byte is in the bit buffer; Done:
    // finished or failed.
    enum class TStop : std::uint8_t { Continue, Target, NeedInput, Done };
    struct TBuffers;

    TStop Decode(unsigned target);
    TStop BlockHeader();
    TStop StoredHeader();
    TStop StoredCopy(unsigned target);
    TStop DynamicCounts();
    TStop CodeLengthCodes();
    TStop CodeLengths();
    TStop Data(unsigned target);
    TStop DataSymbol();
    // The fast loop (InflateFast.cpp): decodes symbols while the input has
    // room for a whole-word refill and the window below `end` room for a
    // longest match.
    void DataFast(unsigned end);
    void EndOfBlock();
    TStop Fail(TInflateError error);
    void Refill();
    void Consume(unsigned bits) {
        m_bits >>= bits;
        m_bitCount -= bits;
    }
    void Slide();
    void GiveBackInput(std::size_t takenThisCall);

    std::unique_ptr<TBuffers> m_buf;
    std::uint8_t* m_window = nullptr;      // m_buf's window buffer
    const std::uint8_t* m_next = nullptr;  // input of the current call
    const std::uint8_t* m_end = nullptr;
    std::uint64_t m_bits = 0;  // input bits not yet decoded, the next in bit 0
    unsigned m_bitCount = 0;   // 0..63; bits above it are zero
    unsigned m_pos = 0;        // window position of the next decoded byte
    unsigned m_handedOut = 0;  // window position up to which bytes are handed out
    const TDecodeEntry* m_literalTable = nullptr;  // the block's tables
    const TDecodeEntry* m_distanceTable = nullptr;
    std::uint64_t m_limit = kNoOutputLimit;
    std::uint64_t m_decoded = 0;  // bytes decoded into the window so far
    std::uint64_t m_totalIn = 0;
    std::uint64_t m_totalOut = 0;
    TStage m_stage = TStage::BlockHeader;
    TInflateError m_error = TInflateError::None;
    bool m_finalBlock = false;
    unsigned m_storedLeft = 0;       // bytes of the stored block still to copy
    unsigned m_literalCodes = 0;     // HLIT + 257
    unsigned m_distanceCodes = 0;    // HDIST + 1
    unsigned m_codeLengthCodes = 0;  // HCLEN + 4
    unsigned m_lengthsRead = 0;      // code lengths (or code-length code lengths) read so far
};

// The whole of one stream at once, for tests and small members: the output
// (up to the failure, when it fails), the status (Finished or Failed) with
// its error, and the input bytes the stream took.
struct TInflateResult {
    TInflateStatus Status = TInflateStatus::Failed;
    TInflateError Error = TInflateError::None;
    std::vector<std::uint8_t> Output;
    std::size_t Consumed = 0;
};
TInflateResult InflateBuffer(std::span<const std::uint8_t> input,
                             std::uint64_t outputLimit = kNoOutputLimit);

}  // namespace kelvane::zip::inflate
