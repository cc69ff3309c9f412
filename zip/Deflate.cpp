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

unsigned TDeflater::InsertString(unsigned s) {
    m_insHash = UpdateHash(m_insHash, m_buf->Window[s + kMinMatch - 1]);
    const unsigned head = m_buf->Head[m_insHash];
    m_buf->Prev[s & kWindowMask] = static_cast<std::uint16_t>(head);
    m_buf->Head[m_insHash] = static_cast<std::uint16_t>(s);
    return head;
}

void TDeflater::ReadIntoWindow(unsigned position, unsigned count) {
    const unsigned n = (*m_read)(m_buf->Window.data() + position, count);
    if (n == 0 || n == kNoEnd) {
        m_endOfInput = true;
        // Bytes past the data are hashed but never matched; make them fixed.
        std::memset(m_buf->Window.data() + position, 0, kWindowGuard);
        return;
    }
    if (n > count) throw EReadError();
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

// Longest match at m_strStart among the chain starting at cur. Counts only
// bytes before the end of the data read so far, so a near-end search neither
// reads past the buffer nor depends on stale bytes of an earlier window.
unsigned TDeflater::LongestMatch(unsigned cur) {
    const std::uint8_t* window = m_buf->Window.data();
    const std::uint16_t* prev = m_buf->Prev.data();
    const std::uint8_t* scan = window + m_strStart;
    auto chain = static_cast<std::uint16_t>(m_level.MaxChainLength);
    if (m_prevLength >= m_level.GoodMatch) chain = static_cast<std::uint16_t>(chain >> 2);
    const unsigned limit = m_strStart > kMaxDistance ? m_strStart - kMaxDistance : 0;
    const unsigned available = std::min(m_lookahead, kMaxMatch);
    const unsigned nice = m_level.NiceMatch;
    unsigned best = std::max(m_prevLength, kMinMatch - 1);
    if (best >= available) return m_prevLength;

    // Two-byte loads: the pair ending at the best length, and the first pair.
    auto pair = [](const std::uint8_t* p) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    };
    const std::uint16_t scanStart = pair(scan);
    std::uint16_t scanEnd = pair(scan + best - 1);
    do {
        const std::uint8_t* match = window + cur;
        if (pair(match + best - 1) != scanEnd || pair(match) != scanStart) continue;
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
            m_matchStart = cur;
            best = len;
            if (len >= nice || len >= available) break;
            scanEnd = pair(scan + best - 1);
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

std::uint64_t TDeflater::DeflateGreedy() {
    const std::uint8_t* window = m_buf->Window.data();
    const unsigned maxInsert = m_level.MaxLazyMatch;
    unsigned matchLength = 0;
    m_prevLength = kMinMatch - 1;

    while (m_lookahead != 0) {
        const unsigned head = InsertString(m_strStart);
        if (head != 0 && m_strStart - head <= kMaxDistance) {
            matchLength = std::min(LongestMatch(head), m_lookahead);
        }
        bool flush;
        if (matchLength >= kMinMatch) {
            CheckMatch(m_strStart, m_matchStart, matchLength);
            flush = m_coder.TallySymbol(m_strStart - m_matchStart, matchLength - kMinMatch,
                                        static_cast<std::int64_t>(m_strStart) - m_blockStart);
            m_lookahead -= matchLength;
            if (matchLength <= maxInsert) {
                // The strings inside the match stay findable.
                --matchLength;
                do InsertString(++m_strStart);
                while (--matchLength != 0);
                ++m_strStart;
            } else {
                m_strStart += matchLength;
                m_insHash = UpdateHash(window[m_strStart], window[m_strStart + 1]);
            }
            matchLength = 0;
        } else {
            flush = m_coder.TallySymbol(0, window[m_strStart], static_cast<std::int64_t>(m_strStart) - m_blockStart);
            --m_lookahead;
            ++m_strStart;
        }
        if (flush) {
            FlushBlock(false);
            m_blockStart = m_strStart;
        }
        if (m_lookahead < kMinLookahead) FillWindow();
    }
    return FlushBlock(true);
}

std::uint64_t TDeflater::DeflateLazy() {
    const std::uint8_t* window = m_buf->Window.data();
    const unsigned maxLazy = m_level.MaxLazyMatch;
    unsigned matchLength = kMinMatch - 1;
    bool matchAvailable = false;

    while (m_lookahead != 0) {
        const unsigned head = InsertString(m_strStart);
        m_prevLength = matchLength;
        const unsigned prevMatch = m_matchStart;
        matchLength = kMinMatch - 1;

        if (head != 0 && m_prevLength < maxLazy && m_strStart - head <= kMaxDistance) {
            matchLength = std::min(LongestMatch(head), m_lookahead);
            if (matchLength == kMinMatch && m_strStart - m_matchStart > kTooFar) matchLength = kMinMatch - 1;
        }

        if (m_prevLength >= kMinMatch && matchLength <= m_prevLength) {
            // The match at the previous position is at least as long: take it.
            CheckMatch(m_strStart - 1, prevMatch, m_prevLength);
            const bool flush = m_coder.TallySymbol(m_strStart - 1 - prevMatch, m_prevLength - kMinMatch,
                                                   static_cast<std::int64_t>(m_strStart) - m_blockStart);
            m_lookahead -= m_prevLength - 1;
            unsigned toInsert = m_prevLength - 2;
            do InsertString(++m_strStart);
            while (--toInsert != 0);
            matchAvailable = false;
            matchLength = kMinMatch - 1;
            ++m_strStart;
            if (flush) {
                FlushBlock(false);
                m_blockStart = m_strStart;
            }
        } else if (matchAvailable) {
            // The previous position's byte goes out alone; this position may
            // still start a longer match.
            if (m_coder.TallySymbol(0, window[m_strStart - 1], static_cast<std::int64_t>(m_strStart) - m_blockStart)) {
                FlushBlock(false);
                m_blockStart = m_strStart;
            }
            ++m_strStart;
            --m_lookahead;
        } else {
            matchAvailable = true;
            ++m_strStart;
            --m_lookahead;
        }
        if (m_lookahead < kMinLookahead) FillWindow();
    }
    if (matchAvailable)
        m_coder.TallySymbol(0, window[m_strStart - 1], static_cast<std::int64_t>(m_strStart) - m_blockStart);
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
