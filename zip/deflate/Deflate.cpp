#include "zip/deflate/Deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace kelvane::zip {

using namespace deflate;

namespace {
// Hashing position s reads the bytes up to s + 2, and near the end of the data
// s + 2 can lie up to two bytes past it (and past the window buffer itself);
// the guard keeps such reads inside the allocation, and is zeroed with the
// bytes after the data once the input has ended.
constexpr unsigned kWindowGuard = kMinMatch - 1;
// The match search reads eight bytes at a time and may start such a read at
// the last byte of the buffer, and entering a position reads its first twelve
// bytes; the bytes read past the data never count.
constexpr unsigned kLoadSlack = 11;
static_assert(kLoadSlack >= kWindowGuard);
constexpr unsigned kNoEnd = 0xFFFF;  // a read result that also means the end
constexpr unsigned kFirstRead = kWindowSize;
// Levels whose chains are long enough for the wide walks to pay.
constexpr int kWideFromLevel = 6;
// The widths of the wide search's chains, shortest first. A walk takes the
// widest chain no longer than best + 1: only a candidate with that many
// equal bytes can then win.
constexpr unsigned kFirstWidth = 4;
constexpr unsigned kMiddleWidth = 6;
constexpr unsigned kEightWidth = 8;
constexpr unsigned kLastWidth = 12;
// Positions stop entering the wide chains after this many searches in a row
// without a match of kWidePays bytes (on data that does not compress, the
// chains would cost every position and save no link), and enter them again
// from the first search that finds a match of kWideReturns bytes.
constexpr unsigned kIdleSearches = 4096;
constexpr unsigned kWidePays = 4;
constexpr unsigned kWideReturns = 8;
constexpr unsigned kNotEntering = ~0u;
// Levels 8 and 9 walk chains long enough for the six- and twelve-byte chains
// to pay for their entries; levels 6 and 7 keep the four- and eight-byte ones.
constexpr bool EveryWidth(int level) {
    return level >= 8;
}
// The chain for `best`, no wider than `widest`, among every width or among
// four and eight.
constexpr unsigned ChainWidth(unsigned best, unsigned widest, bool every) {
    if (!every)
        return best + 1 >= kEightWidth ? kEightWidth : kFirstWidth;
    const unsigned width = best + 1 >= kLastWidth     ? kLastWidth
                           : best + 1 >= kEightWidth  ? kEightWidth
                           : best + 1 >= kMiddleWidth ? kMiddleWidth
                                                      : kFirstWidth;
    return std::min(width, widest);
}
}  // namespace

struct TDeflater::TBuffers {
    std::array<std::uint8_t, kWindowBufferSize + kLoadSlack> Window;
    std::array<std::uint16_t, kWindowSize> Prev;
    std::array<std::uint16_t, kHashSize> Head;
    TSymbolBuffers Symbols;
    // The four-byte chains and the three-byte ranks of the wide search.
    std::array<std::uint16_t, kWindowSize> Prev4;
    std::array<std::uint16_t, kHashSize> Head4;
    std::array<std::uint16_t, kWindowSize> Rank3;
    // The six-, eight- and twelve-byte chains of the longer walks.
    std::array<std::uint16_t, kWindowSize> Prev6;
    std::array<std::uint16_t, kHashSize> Head6;
    std::array<std::uint16_t, kWindowSize> Prev8;
    std::array<std::uint16_t, kHashSize> Head8;
    std::array<std::uint16_t, kWindowSize> Prev12;
    std::array<std::uint16_t, kHashSize> Head12;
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
    m_unsettled = m_unsettled >= kWindowSize ? m_unsettled - kWindowSize : 0;
    if (m_wideFrom != kNotEntering)
        m_wideFrom = m_wideFrom >= kWindowSize ? m_wideFrom - kWindowSize : 0;
    m_strStart -= kWindowSize;
    m_blockStart -= kWindowSize;
    const auto slide = [](auto& table) {
        for (auto& e : table)
            e = static_cast<std::uint16_t>(e >= kWindowSize ? e - kWindowSize : 0);
    };
    slide(b.Head);
    slide(b.Prev);
    if (m_wide) {
        slide(b.Head4);
        slide(b.Prev4);
        slide(b.Head8);
        slide(b.Prev8);
    }
    if (m_everyWidth) {
        slide(b.Head6);
        slide(b.Prev6);
        slide(b.Head12);
        slide(b.Prev12);
    }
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

namespace {

unsigned UpdateHash(unsigned h, unsigned b) {
    return ((h << kHashShift) ^ b) & kHashMask;
}

std::uint16_t Load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The first three bytes of a 32-bit and of a 64-bit load.
constexpr std::uint32_t kThreeBytes =
    std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
constexpr std::uint64_t kThreeBytes64 =
    std::endian::native == std::endian::little ? 0x0000000000FFFFFFu : 0xFFFFFF0000000000u;
// The first six bytes of a 64-bit load.
constexpr std::uint64_t kSixBytes64 =
    std::endian::native == std::endian::little ? 0x0000FFFFFFFFFFFFu : 0xFFFFFFFFFFFF0000u;

// Hash of the four bytes of a 32-bit load, for the four-byte chains.
unsigned Hash4(std::uint32_t bytes) {
    return (bytes * 0x9E3779B1u) >> (32 - kHashBits);
}

// Hash of the eight bytes of a 64-bit load, for the eight-byte chains.
unsigned Hash8(std::uint64_t bytes) {
    return static_cast<unsigned>((bytes * 0x9E3779B97F4A7C15u) >> (64 - kHashBits));
}

// Hash of the first six bytes of a 64-bit load, for the six-byte chains.
unsigned Hash6(std::uint64_t bytes) {
    return Hash8(bytes & kSixBytes64);
}

// Hash of twelve bytes, a 64-bit and the following 32-bit load, for the
// twelve-byte chains.
unsigned Hash12(std::uint64_t first, std::uint32_t last) {
    return Hash8(first ^ (last * 0xC2B2AE3D27D4EB4Fu));
}

// Bytes from offset `len` on that equal at scan and match, up to `available`.
// Both may be read up to 7 bytes past `available` (the window's slack).
unsigned MatchLength(const std::uint8_t* scan, const std::uint8_t* match, unsigned len,
                     unsigned available) {
    if constexpr (std::endian::native == std::endian::little) {
        for (;;) {
            const std::uint64_t x = Load64(scan + len) ^ Load64(match + len);
            if (x != 0)
                return std::min(len + (static_cast<unsigned>(std::countr_zero(x)) >> 3), available);
            len += 8;
            if (len >= available)
                return available;
        }
    } else {
        while (len < available && scan[len] == match[len]) ++len;
        return len;
    }
}

// The tables a search walks. Prev4, Prev6, Prev8 and Rank3 are used by the
// wide search only (see LongestMatch).
struct TChains {
    const std::uint8_t* Window;
    const std::uint16_t* Prev;
    const std::uint16_t* Prev4;
    const std::uint16_t* Rank3;
    const std::uint16_t* Prev6;
    const std::uint16_t* Prev8;
    const std::uint16_t* Prev12;
    // The newest position entered before its twelve bytes had been read
    // (0 = none), see LongestMatch.
    unsigned Unsettled;
    // The first of the positions that have entered the wide chains since
    // they were last left (kNotEntering while they are left), see LongestMatch.
    unsigned WideFrom;
};

// Longest match at strStart among the chain starting at cur (the previous
// head of strStart's chain), with the search limits of level `Level`; sets
// matchStart to the start of a longer match than prevLength when it finds
// one. Counts only bytes before the end of the data read so far, so a
// near-end search does not depend on stale bytes of an earlier window.
//
// A candidate can only beat `best` when its first best + 1 bytes equal the
// scan's, so it is looked at only when the four bytes ending at offset best
// and the first two agree (while best is 2, the first three bytes stand in
// for the four). Misses cost two loads and no mispredicted branch; the walk is
// bound by the latency of its dependent Prev loads, so wider checks do not pay.
//
// `Wide` walks fewer links once best is 3 or more: only a candidate whose
// first four bytes equal the scan's can then win, and those lie on the
// scan's four-byte chain (Prev4). The three-byte walk stops at its chain
// limit, counted in links of the three-byte chain; a position's rank on its
// three-byte chain (Rank3: its predecessor's rank + 1, modulo 2^16) gives that
// count for a four-byte candidate without visiting the links in between.
// (A rank is read only for positions inside the window, whose entries have
// not been reused, and a predecessor whose entry had been reused lies beyond
// the reach of every later search.) A candidate on the four-byte chain whose
// first three bytes differ (a four-byte hash collision) is on another
// three-byte chain, has no rank there and cannot win: it is passed over. When
// best reaches 3 at a candidate without a fourth equal byte, the four-byte
// walk starts from the scan's own head: the candidates it meets before the
// one found were passed by the three-byte walk already, none of them with
// four equal bytes, and none of them past the chain limit. So the candidates
// examined, their order and the stopping point are those of the three-byte
// walk, less candidates that cannot win, and the match found is the same.
//
// `Wide` narrows the walk again when best reaches 5, 7 and 11: only six,
// eight and twelve equal bytes can then win, and those candidates lie on the
// scan's six-, eight- and twelve-byte chains (Prev6, Prev8, Prev12), taken
// from cur when cur has that many equal bytes and from the scan's head
// otherwise, by the same argument; ranks and stopping point carry over
// unchanged. On repetitive text most links used to be walked with a best of
// 5 or more, where the wider chains hold a small share of the four-byte
// chain's positions.
//
// A chain holds the positions whose strings were in the window when they
// were entered. At least 262 bytes are read ahead of the current position,
// and the positions a match enters lie at most 256 bytes ahead of it, so a
// position's six bytes have always been read. Its eight or twelve may not
// have been, at the last positions of a long match that ends near the data
// read so far; such a position sits on the chain of what the window held
// there. The eight-byte walk has always taken it as it is. The twelve-byte
// walk would miss one the eight-byte walk finds, so while the newest of them
// (Unsettled) is within reach the walk stays on the eight-byte chain.
//
// Where searches stop finding matches of a few bytes (data that does not
// compress), positions stop entering the wide chains and their ranks, and
// enter them again once a search finds a longer match (see kIdleSearches).
// A search takes the wide chains only when every position within its reach
// has entered them (WideFrom); before, it walks the three-byte chain alone,
// which finds the same match. A rank entered again counts on from whatever
// its predecessor held, so ranks stay exact differences between the
// positions that entered since, which are all a wide search reads.
//
// Kept out of line from level 4 on: inlined into a loop it would share that
// loop's registers and keep its own state on the stack, on the path of every
// link. The greedy levels walk a few links at most, where the call itself
// would cost more than the walk, and take it inline.
template <int Level, bool Wide>
[[gnu::always_inline]] inline unsigned LongestMatch(const TChains& t, unsigned cur,
                                                    unsigned strStart, unsigned lookahead,
                                                    unsigned prevLength, unsigned& matchStart) {
    constexpr TDeflateLevel kLevel = kLevels[Level];
    // The chain counter is 16 bits and decremented before it is tested: a
    // start value of 0 allows 65536 links, more than a window holds.
    unsigned chain = kLevel.MaxChainLength;
    if (prevLength >= kLevel.GoodMatch)
        chain >>= 2;
    if (chain == 0)
        chain = 0x10000;
    const unsigned maxLinks = chain;
    const unsigned limit = strStart > kMaxDistance ? strStart - kMaxDistance : 0;
    const unsigned available = std::min(lookahead, kMaxMatch);
    unsigned best = std::max(prevLength, kMinMatch - 1);
    if (best >= available)
        return prevLength;

    // In locals: a table pointer read through `t` would be read again on
    // every link, after the store to matchStart.
    const std::uint8_t* const window = t.Window;
    const std::uint16_t* const prev = t.Prev;
    const std::uint16_t* const prev4 = t.Prev4;
    const std::uint16_t* const rank3 = t.Rank3;
    const std::uint16_t* const prev6 = t.Prev6;
    const std::uint16_t* const prev8 = t.Prev8;
    const std::uint16_t* const prev12 = t.Prev12;
    const std::uint8_t* scan = window + strStart;
    const std::uint16_t scanStart = Load16(scan);
    // Whether every position within reach is on the wide chains.
    const bool wide = Wide && t.WideFrom <= limit;
    constexpr bool kEvery = EveryWidth(Level);
    const unsigned widest = t.Unsettled == 0 || t.Unsettled < limit ? kLastWidth : kEightWidth;
    // The wide chain of a width.
    const auto chainOf = [&](unsigned width) {
        return width == kFirstWidth    ? prev4
               : width == kMiddleWidth ? prev6
               : width == kEightWidth  ? prev8
                                       : prev12;
    };
    // The width of the wide chain the walk is on (see above); 0 while on
    // the three-byte chain.
    unsigned width = 0;
    if (!wide || best < 3) {
        unsigned endOffset = best >= 3 ? best - 3 : 0;
        std::uint32_t endMask = best >= 3 ? 0xFFFFFFFFu : kThreeBytes;
        std::uint32_t scanEnd = Load32(scan + endOffset) & endMask;
        for (;;) {
            const std::uint8_t* match = window + cur;
            if ((Load32(match + endOffset) & endMask) == scanEnd && Load16(match) == scanStart)
                [[unlikely]] {
                // The third byte is implied by the equal hash; compare from it anyway.
                const unsigned len = MatchLength(scan, match, 2, available);
                if (len > best) {
                    matchStart = cur;
                    best = len;
                    if (len >= kLevel.NiceMatch || len >= available)
                        return best;
                    endOffset = best - 3;
                    endMask = 0xFFFFFFFFu;
                    scanEnd = Load32(scan + endOffset);
                    // Only four equal bytes can beat best now. When cur has
                    // them, its four-byte chain is the scan's; else the walk
                    // takes the scan's chain from its start, whose positions
                    // newer than cur were all seen here and cannot win. The
                    // same holds for the wider chains.
                    if (wide) {
                        width = ChainWidth(best, widest, kEvery);
                        cur = chainOf(width)[(best >= width ? cur : strStart) & kWindowMask];
                        break;
                    }
                }
            }
            cur = prev[cur & kWindowMask];
            if (cur <= limit || --chain == 0)
                return best;
        }
    } else {
        width = ChainWidth(best, widest, kEvery);
        cur = chainOf(width)[strStart & kWindowMask];
    }
    if (wide) {
        // The three-byte chain's head (link 0) may lie exactly at the limit;
        // every later link must lie above it.
        const unsigned head3 = prev[strStart & kWindowMask];
        const unsigned rank0 = rank3[strStart & kWindowMask];
        // Walks the scan's chain of `bytes`-byte strings (`next`) from cur;
        // answers the width of the wider chain the walk goes on along, or 0
        // when it ends.
        auto rankedWalk = [&](auto bytes, const std::uint16_t* next) -> unsigned {
            constexpr unsigned kBytes = decltype(bytes)::value;
            using TWord = std::conditional_t<(kBytes > 4), std::uint64_t, std::uint32_t>;
            constexpr TWord kFirstThree = kBytes > 4 ? kThreeBytes64 : kThreeBytes;
            // The string's bytes of a load.
            constexpr TWord kString = kBytes == 6 ? kSixBytes64 : ~TWord{0};
            const TWord scanFirst = (kBytes > 4 ? Load64(scan) : Load32(scan)) & kString;
            unsigned endOffset = best - 3;
            std::uint32_t scanEnd = Load32(scan + endOffset);
            while (cur > limit || (cur == head3 && cur != 0)) {
                const std::uint8_t* match = window + cur;
                const TWord startDiff =
                    ((kBytes > 4 ? Load64(match) : Load32(match)) & kString) ^ scanFirst;
                if ((startDiff & kFirstThree) == 0) {
                    // On the scan's three-byte chain: stop where its walk stops.
                    const unsigned link = (rank0 - 1 - rank3[cur & kWindowMask]) & 0xFFFF;
                    if (link >= maxLinks)
                        return 0u;
                    if (startDiff == 0 && Load32(match + endOffset) == scanEnd) [[unlikely]] {
                        // Twelve-byte strings are compared from their ninth
                        // byte: a hash collision may share their first eight.
                        const unsigned len =
                            MatchLength(scan, match, std::min(kBytes, 8u), available);
                        if (len > best) {
                            matchStart = cur;
                            best = len;
                            if (len >= kLevels[Level].NiceMatch || len >= available)
                                return 0u;
                            endOffset = best - 3;
                            scanEnd = Load32(scan + endOffset);
                            if (kBytes != kLastWidth &&
                                ChainWidth(best, widest, kEvery) != kBytes) {
                                const unsigned wider = ChainWidth(best, widest, kEvery);
                                cur =
                                    chainOf(wider)[(best >= wider ? cur : strStart) & kWindowMask];
                                return wider;
                            }
                        }
                    }
                }
                cur = next[cur & kWindowMask];
            }
            return 0u;
        };
        if (width == kFirstWidth)
            width = rankedWalk(std::integral_constant<unsigned, kFirstWidth>{}, prev4);
        if (width == kMiddleWidth)
            width = rankedWalk(std::integral_constant<unsigned, kMiddleWidth>{}, prev6);
        if (width == kEightWidth)
            width = rankedWalk(std::integral_constant<unsigned, kEightWidth>{}, prev8);
        if (width == kLastWidth)
            rankedWalk(std::integral_constant<unsigned, kLastWidth>{}, prev12);
    }
    return best;
}

template <int Level, bool Wide>
[[gnu::noinline]] unsigned LongestMatchOutOfLine(const TChains& t, unsigned cur, unsigned strStart,
                                                 unsigned lookahead, unsigned prevLength,
                                                 unsigned& matchStart) {
    return LongestMatch<Level, Wide>(t, cur, strStart, lookahead, prevLength, matchStart);
}

// The longest match at strStart (see LongestMatch), in line or not.
template <int Level, bool Wide>
inline unsigned FindLongestMatch(const TChains& t, unsigned cur, unsigned strStart,
                                 unsigned lookahead, unsigned prevLength, unsigned& matchStart) {
    if constexpr (kLevels[Level].Lazy)
        return LongestMatchOutOfLine<Level, Wide>(t, cur, strStart, lookahead, prevLength,
                                                  matchStart);
    else
        return LongestMatch<Level, Wide>(t, cur, strStart, lookahead, prevLength, matchStart);
}

// Whether a match equals the bytes it refers to, compared eight at a time;
// a difference means a broken window or chain.
inline bool SameBytes(const std::uint8_t* window, unsigned start, unsigned match, unsigned length) {
    const std::uint8_t* a = window + start;
    const std::uint8_t* b = window + match;
    if (length >= 8) {
        std::uint64_t x = Load64(a + length - 8) ^ Load64(b + length - 8);
        for (unsigned i = 0; i + 8 < length; i += 8) x |= Load64(a + i) ^ Load64(b + i);
        return x == 0;
    }
    if (length >= 4)
        return ((Load32(a) ^ Load32(b)) | (Load32(a + length - 4) ^ Load32(b + length - 4))) == 0;
    // A match is at least three bytes long.
    return Load16(a) == Load16(b) && a[2] == b[2];
}

[[noreturn, gnu::cold, gnu::noinline]] void ThrowInvalidMatch(unsigned start, unsigned match,
                                                              unsigned length) {
    throw EInvalidMatch(start, match, length);
}

}  // namespace

std::uint64_t TDeflater::FlushBlock(bool last) {
    const std::uint8_t* bytes = m_blockStart >= 0 ? m_buf->Window.data() + m_blockStart : nullptr;
    return m_coder.FlushBlock(bytes, static_cast<std::int64_t>(m_strStart) - m_blockStart, last);
}

// The state both loops keep in locals: the position, the lookahead, the
// rolling hash, the last match start and the block coder's counters. The
// symbol buffers are byte arrays, and a store through a byte pointer may
// alias any member, so members would be reloaded and stored around every
// symbol; a cursor that lives in the loop function and never leaves it stays
// in registers. It is brought back to the members before each call that
// reads them or may throw (filling the window, flushing a block, a broken
// match) and taken from them afterwards, since a slide moves them.
struct TDeflater::TCursor {
    const std::uint8_t* Window;
    std::uint16_t* HeadTable;
    std::uint16_t* PrevTable;
    std::uint16_t* Head4;
    std::uint16_t* Prev4;
    std::uint16_t* Rank3;
    std::uint16_t* Head6;
    std::uint16_t* Prev6;
    std::uint16_t* Head8;
    std::uint16_t* Prev8;
    std::uint16_t* Head12;
    std::uint16_t* Prev12;
    unsigned StrStart;
    unsigned Lookahead;
    unsigned InsHash;
    unsigned MatchStart;
    unsigned Unsettled;
    unsigned WideFrom;
    unsigned Idle = 0;  // searches in a row without a match of kWidePays bytes
    TBlockCoder::TTally Coder;

    explicit TCursor(TDeflater& d)
        : Window(d.m_buf->Window.data()),
          HeadTable(d.m_buf->Head.data()),
          PrevTable(d.m_buf->Prev.data()),
          Head4(d.m_buf->Head4.data()),
          Prev4(d.m_buf->Prev4.data()),
          Rank3(d.m_buf->Rank3.data()),
          Head6(d.m_buf->Head6.data()),
          Prev6(d.m_buf->Prev6.data()),
          Head8(d.m_buf->Head8.data()),
          Prev8(d.m_buf->Prev8.data()),
          Head12(d.m_buf->Head12.data()),
          Prev12(d.m_buf->Prev12.data()),
          StrStart(d.m_strStart),
          Lookahead(d.m_lookahead),
          InsHash(d.m_insHash),
          MatchStart(d.m_matchStart),
          Unsettled(d.m_unsettled),
          WideFrom(d.m_wideFrom),
          Coder(d.m_coder) {}

    void Save(TDeflater& d) const {
        d.m_strStart = StrStart;
        d.m_lookahead = Lookahead;
        d.m_insHash = InsHash;
        d.m_matchStart = MatchStart;
        d.m_unsettled = Unsettled;
        d.m_wideFrom = WideFrom;
        Coder.Save();
    }

    // Records a literal or a match (see TTally::Record); answers whether
    // the block should end.
    bool Tally(const TDeflater& d, unsigned distance, unsigned value) {
        return Coder.Record(distance, value) && Coder.ShouldEnd(BlockInput(d));
    }

    // A match must equal the bytes it refers to.
    void CheckMatch(TDeflater& d, unsigned start, unsigned match, unsigned length) {
        if (!SameBytes(Window, start, match, length)) [[unlikely]] {
            Save(d);
            ThrowInvalidMatch(start, match, length);
        }
    }

    TChains Chains() const {
        return {Window, PrevTable, Prev4, Rank3, Prev6, Prev8, Prev12, Unsettled, WideFrom};
    }

    // Enters position s into its chain (with Wide, also into its four-, six-,
    // eight- and twelve-byte chains, with its rank); answers its previous head
    // (0 = none).
    template <bool Wide, bool Every>
    unsigned Insert(unsigned s) {
        InsHash = UpdateHash(InsHash, Window[s + kMinMatch - 1]);
        const unsigned head = HeadTable[InsHash];
        PrevTable[s & kWindowMask] = static_cast<std::uint16_t>(head);
        HeadTable[InsHash] = static_cast<std::uint16_t>(s);
        if (Wide && WideFrom != kNotEntering) {
            Rank3[s & kWindowMask] = static_cast<std::uint16_t>(Rank3[head & kWindowMask] + 1);
            const unsigned h4 = Hash4(Load32(Window + s));
            Prev4[s & kWindowMask] = Head4[h4];
            Head4[h4] = static_cast<std::uint16_t>(s);
            const std::uint64_t eight = Load64(Window + s);
            if constexpr (Every) {
                const unsigned h6 = Hash6(eight);
                Prev6[s & kWindowMask] = Head6[h6];
                Head6[h6] = static_cast<std::uint16_t>(s);
                const unsigned h12 = Hash12(eight, Load32(Window + s + 8));
                Prev12[s & kWindowMask] = Head12[h12];
                Head12[h12] = static_cast<std::uint16_t>(s);
            }
            const unsigned h8 = Hash8(eight);
            Prev8[s & kWindowMask] = Head8[h8];
            Head8[h8] = static_cast<std::uint16_t>(s);
        }
        return head;
    }

    // Keeps enough input ahead for a search.
    void Refill(TDeflater& d) {
        if (Lookahead >= kMinLookahead)
            return;
        Save(d);
        d.FillWindow();
        StrStart = d.m_strStart;
        Lookahead = d.m_lookahead;
        MatchStart = d.m_matchStart;
        Unsettled = d.m_unsettled;
        WideFrom = d.m_wideFrom;
    }

    // Ends the block at StrStart when the coder asked for it.
    void FlushIf(TDeflater& d, bool flush) {
        if (!flush)
            return;
        d.m_strStart = StrStart;
        Coder.Save();
        d.FlushBlock(false);
        Coder.Load();
        d.m_blockStart = StrStart;
    }

    std::int64_t BlockInput(const TDeflater& d) const {
        return static_cast<std::int64_t>(StrStart) - d.m_blockStart;
    }
};

template <int Level, bool Wide>
std::uint64_t TDeflater::DeflateGreedy() {
    constexpr unsigned kMaxInsert = kLevels[Level].MaxLazyMatch;
    TCursor c(*this);
    const std::uint8_t* window = c.Window;
    const TChains chains = c.Chains();
    unsigned matchLength = 0;
    m_prevLength = kMinMatch - 1;

    while (c.Lookahead != 0) {
        const unsigned head = c.template Insert<Wide, EveryWidth(Level)>(c.StrStart);
        if (head != 0 && c.StrStart - head <= kMaxDistance) {
            matchLength =
                std::min(FindLongestMatch<Level, Wide>(chains, head, c.StrStart, c.Lookahead,
                                                       kMinMatch - 1, c.MatchStart),
                         c.Lookahead);
        }
        bool flush;
        if (matchLength >= kMinMatch) {
            c.CheckMatch(*this, c.StrStart, c.MatchStart, matchLength);
            flush = c.Tally(*this, c.StrStart - c.MatchStart, matchLength - kMinMatch);
            c.Lookahead -= matchLength;
            if (matchLength <= kMaxInsert) {
                // The strings inside the match stay findable.
                --matchLength;
                do {
                    ++c.StrStart;
                    c.template Insert<Wide, EveryWidth(Level)>(c.StrStart);
                } while (--matchLength != 0);
                ++c.StrStart;
            } else {
                c.StrStart += matchLength;
                c.InsHash = UpdateHash(window[c.StrStart], window[c.StrStart + 1]);
            }
            matchLength = 0;
        } else {
            flush = c.Tally(*this, 0, window[c.StrStart]);
            --c.Lookahead;
            ++c.StrStart;
        }
        c.FlushIf(*this, flush);
        c.Refill(*this);
    }
    c.Save(*this);
    return FlushBlock(true);
}

template <int Level, bool Wide>
std::uint64_t TDeflater::DeflateLazy() {
    constexpr unsigned kMaxLazy = kLevels[Level].MaxLazyMatch;
    TCursor c(*this);
    const std::uint8_t* window = c.Window;
    TChains chains = c.Chains();
    unsigned matchLength = kMinMatch - 1;
    bool matchAvailable = false;
    unsigned prevLength = m_prevLength;

    while (c.Lookahead != 0) {
        const unsigned head = c.template Insert<Wide, EveryWidth(Level)>(c.StrStart);
        prevLength = matchLength;
        const unsigned prevMatch = c.MatchStart;
        matchLength = kMinMatch - 1;

        if (head != 0 && prevLength < kMaxLazy && c.StrStart - head <= kMaxDistance) {
            chains.Unsettled = c.Unsettled;
            chains.WideFrom = c.WideFrom;
            matchLength =
                std::min(FindLongestMatch<Level, Wide>(chains, head, c.StrStart, c.Lookahead,
                                                       prevLength, c.MatchStart),
                         c.Lookahead);
            if (matchLength == kMinMatch && c.StrStart - c.MatchStart > kTooFar)
                matchLength = kMinMatch - 1;
        }
        if constexpr (Wide) {
            if (matchLength >= kWidePays) {
                c.Idle = 0;
                // This position has been entered already.
                if (c.WideFrom == kNotEntering && matchLength >= kWideReturns)
                    c.WideFrom = c.StrStart + 1;
            } else if (++c.Idle == kIdleSearches) {
                c.WideFrom = kNotEntering;
            }
        }

        if (prevLength >= kMinMatch && matchLength <= prevLength) {
            // The match at the previous position is at least as long: take it.
            c.CheckMatch(*this, c.StrStart - 1, prevMatch, prevLength);
            const bool flush = c.Tally(*this, c.StrStart - 1 - prevMatch, prevLength - kMinMatch);
            c.Lookahead -= prevLength - 1;
            unsigned toInsert = prevLength - 2;
            do {
                ++c.StrStart;
                c.template Insert<Wide, EveryWidth(Level)>(c.StrStart);
            } while (--toInsert != 0);
            // The data end at c.StrStart + c.Lookahead + 1: the last
            // positions entered may lie less than twelve bytes before it.
            if (Wide && c.Lookahead + 1 < kLastWidth)
                c.Unsettled = c.StrStart;
            matchAvailable = false;
            matchLength = kMinMatch - 1;
            ++c.StrStart;
            c.FlushIf(*this, flush);
        } else if (matchAvailable) {
            // The previous position's byte goes out alone; this position may
            // still start a longer match.
            c.FlushIf(*this, c.Tally(*this, 0, window[c.StrStart - 1]));
            ++c.StrStart;
            --c.Lookahead;
        } else {
            matchAvailable = true;
            ++c.StrStart;
            --c.Lookahead;
        }
        c.Refill(*this);
    }
    // The last block ends here whatever the tally answers.
    if (matchAvailable)
        c.Coder.Record(0, window[c.StrStart - 1]);
    c.Save(*this);
    m_prevLength = prevLength;
    return FlushBlock(true);
}

TDeflateResult TDeflater::Deflate(int packLevel, const TReadInput& read,
                                  const TWriteOutput& write) {
    if (packLevel < kMinPackLevel || packLevel > kMaxPackLevel)
        throw std::out_of_range("PackLevel " + std::to_string(packLevel) + " outside 0..9");
    auto& b = *m_buf;
    m_read = &read;
    m_coder.StartMember(packLevel, b.Symbols, b.Window.data(), b.Window.size(), &write);

    b.Head.fill(0);

    m_strStart = 0;
    m_blockStart = 0;
    m_matchStart = 0;
    m_unsettled = 0;
    m_wideFrom = 0;
    m_prevLength = kMinMatch - 1;
    m_lookahead = 0;
    m_endOfInput = false;
    m_wide = false;
    m_everyWidth = false;

    TDeflateResult result;
    try {
        ReadIntoWindow(0, kFirstRead);
        if (!m_endOfInput && m_lookahead < kMinLookahead)
            FillWindow();
        m_insHash = 0;
        m_insHash = UpdateHash(m_insHash, b.Window[0]);
        m_insHash = UpdateHash(m_insHash, b.Window[1]);
        // The wide search pays for its extra tables on members of a window
        // or more, and the output is the same either way.
        m_wide = packLevel >= kWideFromLevel && m_lookahead >= kWindowSize;
        m_everyWidth = m_wide && EveryWidth(packLevel);
        if (m_wide) {
            b.Head4.fill(0);
            b.Head8.fill(0);
        }
        if (m_everyWidth) {
            b.Head6.fill(0);
            b.Head12.fill(0);
        }
        switch (packLevel) {
            case 0:
                result.CompressedSize = DeflateGreedy<0, false>();
                break;
            case 1:
                result.CompressedSize = DeflateGreedy<1, false>();
                break;
            case 2:
                result.CompressedSize = DeflateGreedy<2, false>();
                break;
            case 3:
                result.CompressedSize = DeflateGreedy<3, false>();
                break;
            case 4:
                result.CompressedSize = DeflateLazy<4, false>();
                break;
            case 5:
                result.CompressedSize = DeflateLazy<5, false>();
                break;
            case 6:
                result.CompressedSize = m_wide ? DeflateLazy<6, true>() : DeflateLazy<6, false>();
                break;
            case 7:
                result.CompressedSize = m_wide ? DeflateLazy<7, true>() : DeflateLazy<7, false>();
                break;
            case 8:
                result.CompressedSize = m_wide ? DeflateLazy<8, true>() : DeflateLazy<8, false>();
                break;
            default:
                result.CompressedSize = m_wide ? DeflateLazy<9, true>() : DeflateLazy<9, false>();
                break;
        }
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
