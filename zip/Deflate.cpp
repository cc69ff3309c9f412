#include "zip/Deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kelvane::zip {

using namespace deflate;

namespace {
// Hashing position s reads the bytes up to s + 2, and near the end of the data
// s + 2 can lie up to two bytes past it (and past the window buffer itself);
// the guard keeps such reads inside the allocation, and is zeroed with the
// bytes after the data once the input has ended.
constexpr unsigned kWindowGuard = kMinMatch - 1;
constexpr unsigned kNoEnd = 0xFFFF;  // a read result that also means the end
constexpr unsigned kFirstRead = kWindowSize;
}  // namespace

struct TDeflater::TBuffers {
    std::array<std::uint8_t, kWindowBufferSize + kWindowGuard> Window;
    std::array<std::uint16_t, kWindowSize> Prev;
    std::array<std::uint16_t, kHashSize> Head;
    TSymbolBuffers Symbols;
};

EInvalidMatch::EInvalidMatch(unsigned start, unsigned match, unsigned length)
    : EZipError("Start: " + std::to_string(start) + ", Match: " + std::to_string(match) +
                ", Length: " + std::to_string(length)) {}

TDeflater::TDeflater() : m_buf(std::make_unique<TBuffers>()) {
    m_buf->Window.fill(0);
}

TDeflater::~TDeflater() = default;

void TDeflater::ReadIntoWindow(unsigned position, unsigned count) {
    // What the window held of the member is cleared after it: the bytes the
    // callback delivered, or the whole range it was offered when it failed.
    const std::size_t offeredEnd = std::size_t{position} + count + kWindowGuard;
    unsigned n;
    try {
        n = (*m_read)(m_buf->Window.data() + position, count);
    } catch (...) {
        m_coder.NoteWindowWritten(offeredEnd);
        throw;
    }
    if (n == 0 || n == kNoEnd) {
        m_endOfInput = true;
        m_coder.NoteWindowWritten(std::size_t{position} + kWindowGuard);
        // Bytes past the data are hashed but never matched; make them fixed.
        std::memset(m_buf->Window.data() + position, 0, kWindowGuard);
        return;
    }
    if (n > count) {
        m_coder.NoteWindowWritten(offeredEnd);
        throw EReadError();
    }
    m_coder.NoteWindowWritten(std::size_t{position} + n + kWindowGuard);
    m_lookahead += n;
}

void TDeflater::Slide() {
    auto& b = *m_buf;
    std::memcpy(b.Window.data(), b.Window.data() + kWindowSize, kWindowSize);
    m_matchStart = (m_matchStart - kWindowSize) & 0xFFFF;
    m_strStart -= kWindowSize;
    m_blockStart -= kWindowSize;
    for (auto& e : b.Head) e = static_cast<std::uint16_t>(e >= kWindowSize ? e - kWindowSize : 0);
    for (auto& e : b.Prev) e = static_cast<std::uint16_t>(e >= kWindowSize ? e - kWindowSize : 0);
}

void TDeflater::FillWindow() {
    while (m_lookahead < kMinLookahead && !m_endOfInput) {
        unsigned more = (kWindowBufferSize - m_lookahead - m_strStart) & 0xFFFF;
        if (more == kNoEnd) {
            // Only when one byte is in the window: a count of 0xFFFF would be
            // taken for the end of the input.
            more = kNoEnd - 1;
        } else if (m_strStart >= kSlideThreshold) {
            Slide();
            more += kWindowSize;
        }
        ReadIntoWindow(m_strStart + m_lookahead, more);
    }
}

// Longest match at strStart among the chain starting at cur; sets matchStart
// to the start of a longer match than prevLength when it finds one. Counts only
// bytes before the end of the data read so far, so a near-end search neither
// reads past the buffer nor depends on stale bytes of an earlier window.
unsigned TDeflater::LongestMatch(unsigned cur, unsigned strStart, unsigned lookahead, unsigned prevLength,
                                 unsigned& matchStart) const {
    const std::uint8_t* window = m_buf->Window.data();
    const std::uint16_t* prev = m_buf->Prev.data();
    const std::uint8_t* scan = window + strStart;
    auto chain = static_cast<std::uint16_t>(m_level.MaxChainLength);
    if (prevLength >= m_level.GoodMatch) chain = static_cast<std::uint16_t>(chain >> 2);
    const unsigned limit = strStart > kMaxDistance ? strStart - kMaxDistance : 0;
    const unsigned available = std::min(lookahead, kMaxMatch);
    const unsigned nice = m_level.NiceMatch;
    unsigned best = std::max(prevLength, kMinMatch - 1);
    if (best >= available) return prevLength;

    // A candidate can only beat `best` when its first best + 1 bytes equal
    // the scan's, so it is looked at only when the four bytes ending at
    // offset best and the first two agree (while best is 2, the first three
    // bytes stand in for the four). Misses cost two loads and no branch
    // mispredictions from a byte loop.
    auto load16 = [](const std::uint8_t* p) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    };
    auto load32 = [](const std::uint8_t* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    const std::uint16_t scanStart = load16(scan);
    // best is at least 2; for 2 the word at offset 0 masked to three bytes.
    unsigned endOffset = best >= 3 ? best - 3 : 0;
    std::uint32_t endMask = best >= 3 ? 0xFFFFFFFFu : (std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u);
    std::uint32_t scanEnd = load32(scan + endOffset) & endMask;
    do {
        const std::uint8_t* match = window + cur;
        if ((load32(match + endOffset) & endMask) != scanEnd || load16(match) != scanStart) continue;
        // The third byte is implied by the equal hash; compare from it anyway,
        // eight bytes at a time.
        unsigned len = 2;
        if constexpr (std::endian::native == std::endian::little) {
            while (len + 8 <= available) {
                std::uint64_t a, b;
                std::memcpy(&a, scan + len, 8);
                std::memcpy(&b, match + len, 8);
                if (const std::uint64_t x = a ^ b; x != 0) {
                    len += static_cast<unsigned>(std::countr_zero(x)) >> 3;
                    goto counted;
                }
                len += 8;
            }
        }
        while (len < available && scan[len] == match[len]) ++len;
    counted:
        if (len > best) {
            matchStart = cur;
            best = len;
            if (len >= nice || len >= available) break;
            endOffset = best - 3;
            endMask = 0xFFFFFFFFu;
            scanEnd = load32(scan + endOffset);
        }
    } while ((cur = prev[cur & kWindowMask]) > limit && (chain = static_cast<std::uint16_t>(chain - 1)) != 0);
    return best;
}

void TDeflater::CheckMatch(unsigned start, unsigned match, unsigned length) const {
    const std::uint8_t* window = m_buf->Window.data();
    if (std::memcmp(window + start, window + match, length) != 0) throw EInvalidMatch(start, match, length);
}

std::uint64_t TDeflater::FlushBlock(bool last) {
    const std::uint8_t* bytes = m_blockStart >= 0 ? m_buf->Window.data() + m_blockStart : nullptr;
    return m_coder.FlushBlock(bytes, static_cast<std::int64_t>(m_strStart) - m_blockStart, last);
}

// The two loops keep the position, the lookahead, the rolling hash and the
// last match start in locals: the symbol buffers are byte arrays, and a store
// through a byte pointer may alias any member, so members would be reloaded
// and stored around every symbol. The members are brought up to date before
// each call that reads them (filling the window, flushing a block) and taken
// back afterwards, since a slide moves them.
std::uint64_t TDeflater::DeflateGreedy() {
    const std::uint8_t* window = m_buf->Window.data();
    std::uint16_t* headTable = m_buf->Head.data();
    std::uint16_t* prevTable = m_buf->Prev.data();
    const unsigned maxInsert = m_level.MaxLazyMatch;
    unsigned matchLength = 0;
    m_prevLength = kMinMatch - 1;
    unsigned strStart = m_strStart;
    unsigned lookahead = m_lookahead;
    unsigned insHash = m_insHash;
    unsigned matchStart = m_matchStart;
    unsigned head = 0;
    // Enters position s into its chain; head becomes its previous head (0 = none).
    auto insert = [&](unsigned s) {
        insHash = UpdateHash(insHash, window[s + kMinMatch - 1]);
        head = headTable[insHash];
        prevTable[s & kWindowMask] = static_cast<std::uint16_t>(head);
        headTable[insHash] = static_cast<std::uint16_t>(s);
    };

    while (lookahead != 0) {
        insert(strStart);
        if (head != 0 && strStart - head <= kMaxDistance) {
            matchLength = std::min(LongestMatch(head, strStart, lookahead, kMinMatch - 1, matchStart), lookahead);
        }
        bool flush;
        if (matchLength >= kMinMatch) {
            CheckMatch(strStart, matchStart, matchLength);
            flush = m_coder.TallySymbol(strStart - matchStart, matchLength - kMinMatch,
                                        static_cast<std::int64_t>(strStart) - m_blockStart);
            lookahead -= matchLength;
            if (matchLength <= maxInsert) {
                // The strings inside the match stay findable.
                --matchLength;
                do {
                    ++strStart;
                    insert(strStart);
                } while (--matchLength != 0);
                ++strStart;
            } else {
                strStart += matchLength;
                insHash = UpdateHash(window[strStart], window[strStart + 1]);
            }
            matchLength = 0;
        } else {
            flush = m_coder.TallySymbol(0, window[strStart], static_cast<std::int64_t>(strStart) - m_blockStart);
            --lookahead;
            ++strStart;
        }
        if (flush) {
            m_strStart = strStart;
            FlushBlock(false);
            m_blockStart = strStart;
        }
        if (lookahead < kMinLookahead) {
            m_strStart = strStart;
            m_lookahead = lookahead;
            m_matchStart = matchStart;
            FillWindow();
            strStart = m_strStart;
            lookahead = m_lookahead;
            matchStart = m_matchStart;
        }
    }
    m_strStart = strStart;
    m_lookahead = lookahead;
    m_insHash = insHash;
    m_matchStart = matchStart;
    return FlushBlock(true);
}

std::uint64_t TDeflater::DeflateLazy() {
    const std::uint8_t* window = m_buf->Window.data();
    std::uint16_t* headTable = m_buf->Head.data();
    std::uint16_t* prevTable = m_buf->Prev.data();
    const unsigned maxLazy = m_level.MaxLazyMatch;
    unsigned matchLength = kMinMatch - 1;
    bool matchAvailable = false;
    unsigned strStart = m_strStart;
    unsigned lookahead = m_lookahead;
    unsigned insHash = m_insHash;
    unsigned matchStart = m_matchStart;
    unsigned prevLength = m_prevLength;
    unsigned head = 0;
    // Enters position s into its chain; head becomes its previous head (0 = none).
    auto insert = [&](unsigned s) {
        insHash = UpdateHash(insHash, window[s + kMinMatch - 1]);
        head = headTable[insHash];
        prevTable[s & kWindowMask] = static_cast<std::uint16_t>(head);
        headTable[insHash] = static_cast<std::uint16_t>(s);
    };

    auto flushBlock = [&] {
        m_strStart = strStart;
        FlushBlock(false);
        m_blockStart = strStart;
    };

    while (lookahead != 0) {
        insert(strStart);
        prevLength = matchLength;
        const unsigned prevMatch = matchStart;
        matchLength = kMinMatch - 1;

        if (head != 0 && prevLength < maxLazy && strStart - head <= kMaxDistance) {
            matchLength = std::min(LongestMatch(head, strStart, lookahead, prevLength, matchStart), lookahead);
            if (matchLength == kMinMatch && strStart - matchStart > kTooFar) matchLength = kMinMatch - 1;
        }

        if (prevLength >= kMinMatch && matchLength <= prevLength) {
            // The match at the previous position is at least as long: take it.
            CheckMatch(strStart - 1, prevMatch, prevLength);
            const bool flush = m_coder.TallySymbol(strStart - 1 - prevMatch, prevLength - kMinMatch,
                                                   static_cast<std::int64_t>(strStart) - m_blockStart);
            lookahead -= prevLength - 1;
            unsigned toInsert = prevLength - 2;
            do {
                ++strStart;
                insert(strStart);
            } while (--toInsert != 0);
            matchAvailable = false;
            matchLength = kMinMatch - 1;
            ++strStart;
            if (flush) flushBlock();
        } else if (matchAvailable) {
            // The previous position's byte goes out alone; this position may
            // still start a longer match.
            if (m_coder.TallySymbol(0, window[strStart - 1], static_cast<std::int64_t>(strStart) - m_blockStart))
                flushBlock();
            ++strStart;
            --lookahead;
        } else {
            matchAvailable = true;
            ++strStart;
            --lookahead;
        }
        if (lookahead < kMinLookahead) {
            m_strStart = strStart;
            m_lookahead = lookahead;
            m_matchStart = matchStart;
            FillWindow();
            strStart = m_strStart;
            lookahead = m_lookahead;
            matchStart = m_matchStart;
        }
    }
    if (matchAvailable)
        m_coder.TallySymbol(0, window[strStart - 1], static_cast<std::int64_t>(strStart) - m_blockStart);
    m_strStart = strStart;
    m_lookahead = lookahead;
    m_insHash = insHash;
    m_matchStart = matchStart;
    m_prevLength = prevLength;
    return FlushBlock(true);
}

TDeflateResult TDeflater::Deflate(int packLevel, const TReadInput& read, const TWriteOutput& write) {
    if (packLevel < kMinPackLevel || packLevel > kMaxPackLevel)
        throw std::out_of_range("PackLevel " + std::to_string(packLevel) + " outside 0..9");
    auto& b = *m_buf;
    m_read = &read;
    m_packLevel = packLevel;
    m_coder.StartMember(packLevel, b.Symbols, b.Window.data(), b.Window.size(), &write);

    b.Head.fill(0);
    m_level = kLevels[static_cast<std::size_t>(packLevel)];

    m_strStart = 0;
    m_blockStart = 0;
    m_matchStart = 0;
    m_prevLength = kMinMatch - 1;
    m_lookahead = 0;
    m_endOfInput = false;

    TDeflateResult result;
    try {
        ReadIntoWindow(0, kFirstRead);
        if (!m_endOfInput && m_lookahead < kMinLookahead) FillWindow();
        m_insHash = 0;
        m_insHash = UpdateHash(m_insHash, b.Window[0]);
        m_insHash = UpdateHash(m_insHash, b.Window[1]);
        result.CompressedSize = m_level.Lazy ? DeflateLazy() : DeflateGreedy();
    } catch (...) {
        m_coder.ClearPlainData();
        throw;
    }
    result.CompressionMethod = m_coder.CompressionMethod();
    result.OptionFlags = OptionFlagsForLevel(packLevel);
    result.InternalAttributes = m_coder.InternalAttributes();
    return result;
}

}  // namespace kelvane::zip
