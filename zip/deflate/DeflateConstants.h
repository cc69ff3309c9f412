// The numbers the Deflate compressor is built from: the window and hash
// geometry, the match limits, the per-level tuning table, and the RFC 1951
// alphabets with their extra bits and base values.
//
// Everything here is constexpr data; the compressor keeps no global state, so
// several compressors may run at once on different threads.
#pragma once

#include <array>
#include <cstdint>

namespace kelvane::zip::deflate {

// Window: matches reach at most kWindowSize back; the buffer holds two windows
// so that input can be read ahead while the older half is still referenced.
inline constexpr unsigned kWindowSize = 32768;
inline constexpr unsigned kWindowBufferSize = 2 * kWindowSize;
inline constexpr unsigned kWindowMask = kWindowSize - 1;

// Hash chains over three-byte strings: 15 bits, five bits shifted in per byte,
// so a hash depends on exactly the last three bytes fed in.
inline constexpr unsigned kHashBits = 15;
inline constexpr unsigned kHashSize = 1u << kHashBits;
inline constexpr unsigned kHashMask = kHashSize - 1;
inline constexpr unsigned kHashShift = 5;

inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 258;
// Bytes that must be ahead of the current position before a search is safe
// without refilling: a whole longest match, a hash string and one more.
inline constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
// A match may not start further back than this, so the bytes it refers to
// survive the next slide of the window.
inline constexpr unsigned kMaxDistance = kWindowSize - kMinLookahead;
// Lazy levels drop a three-byte match further back than this: its distance
// code costs more bits than the three literals it replaces.
inline constexpr unsigned kTooFar = 4096;
// The window slides when the current position is at or beyond this point.
inline constexpr unsigned kSlideThreshold = kWindowSize + kMaxDistance;

static_assert(kHashShift * kMinMatch >= kHashBits, "the hash must forget bytes older than three");
static_assert(kMinLookahead == 262 && kMaxDistance == 32506 && kSlideThreshold == 65274);
static_assert(kHashSize == kWindowSize, "Head and Prev are both indexed by 15-bit values");
static_assert(kWindowBufferSize - 1 <= 0xFFFF, "window positions are 16-bit");

// Pending symbols of one block.
inline constexpr unsigned kLiteralBufferSize = 32768;
inline constexpr unsigned kDistanceBufferSize = 32768;
inline constexpr unsigned kFlagBufferSize = kLiteralBufferSize / 8;
// A block ends at this many symbols at the latest, so the flag bytes of its
// symbols always fit (the last one partial).
inline constexpr unsigned kMaxBlockSymbols = kLiteralBufferSize - 1;
// The early-end estimate runs every this many symbols.
inline constexpr unsigned kEarlyEndInterval = 4096;
static_assert((kMaxBlockSymbols + 7) / 8 <= kFlagBufferSize);
static_assert(kMaxBlockSymbols <= kDistanceBufferSize, "a block's matches always fit");
static_assert(kLiteralBufferSize % kEarlyEndInterval == 0);

// Output goes to the write callback in chunks of this size.
inline constexpr unsigned kOutputBufferSize = 1024;
static_assert(kOutputBufferSize % 2 == 0, "16-bit words never straddle a chunk");

// One row of the level table.
struct TDeflateLevel {
    std::uint16_t GoodMatch;       // previous match this long: search a quarter of the chain
    std::uint16_t MaxLazyMatch;    // lazy: no search after a match this long; greedy: longest match
                                   // whose strings are hashed
    std::uint16_t NiceMatch;       // a match this long ends the search
    std::uint16_t MaxChainLength;  // chain links followed; 0 (16-bit wrap) means no limit
    bool Lazy;
};

inline constexpr int kMinPackLevel = 0;
inline constexpr int kMaxPackLevel = 9;
inline constexpr int kDefaultPackLevel = 6;

inline constexpr std::array<TDeflateLevel, 10> kLevels{{
    {0, 0, 0, 0, false},
    {4, 4, 8, 4, false},
    {4, 5, 16, 8, false},
    {4, 6, 32, 32, false},
    {4, 4, 16, 16, true},
    {8, 16, 32, 32, true},
    {8, 16, 128, 128, true},
    {8, 32, 128, 256, true},
    {32, 128, 258, 1024, true},
    {32, 258, 258, 4096, true},
}};
static_assert(kLevels.size() == kMaxPackLevel - kMinPackLevel + 1);
static_assert([] {
    for (const auto& l : kLevels)
        if (l.NiceMatch > kMaxMatch || l.MaxLazyMatch > kMaxMatch || l.GoodMatch > kMaxMatch)
            return false;
    return true;
}());
// The early block end applies from this level on.
inline constexpr int kEarlyEndMinLevel = 3;

// Compression-option bits of the general purpose flag for a level.
constexpr std::uint16_t OptionFlagsForLevel(int level) {
    if (level <= 2)
        return 4;
    if (level >= 8)
        return 2;
    return 0;
}

// RFC 1951 alphabets.
inline constexpr unsigned kLiterals = 256;
inline constexpr unsigned kEndBlock = 256;
inline constexpr unsigned kLengthCodes = 29;
inline constexpr unsigned kLiteralLengthCodes = kLiterals + 1 + kLengthCodes;  // 286
inline constexpr unsigned kDistanceCodes = 30;
inline constexpr unsigned kBitLengthCodes = 19;
inline constexpr unsigned kFixedLiteralCodes = 288;
inline constexpr unsigned kMaxBits = 15;
inline constexpr unsigned kMaxBitLengthBits = 7;
inline constexpr unsigned kRep3To6 = 16;
inline constexpr unsigned kRepZero3To10 = 17;
inline constexpr unsigned kRepZero11To138 = 18;
static_assert(kLiteralLengthCodes == 286);

// RFC 1951 3.2.6: the code lengths of the fixed literal/length code (288
// symbols, 286 and 287 never sent) and of the fixed distance code (30 symbols
// of 5 bits; 30 and 31 never sent).
constexpr unsigned FixedLiteralLength(unsigned symbol) {
    return symbol <= 143 ? 8 : symbol <= 255 ? 9 : symbol <= 279 ? 7 : 8;
}
inline constexpr unsigned kFixedDistanceLength = 5;

inline constexpr unsigned kStoredBlock = 0;
inline constexpr unsigned kFixedBlock = 1;
inline constexpr unsigned kDynamicBlock = 2;

inline constexpr std::array<std::uint8_t, kLengthCodes> kExtraLengthBits{
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint8_t, kDistanceCodes> kExtraDistanceBits{
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::array<std::uint8_t, kBitLengthCodes> kExtraBitLengthBits{
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
inline constexpr std::array<std::uint8_t, kBitLengthCodes> kBitLengthOrder{
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The low `count` bits of `code` (count at most 16) in reverse order. All
// sixteen are reversed by swapping ever smaller halves, then the bits beyond
// `count` shifted out: every code of every block comes through here, and a
// loop over the bits was a twentieth of the work on small members.
constexpr unsigned ReverseBits(unsigned code, unsigned count) {
    unsigned v = code & 0xFFFFu;
    v = ((v >> 1) & 0x5555u) | ((v & 0x5555u) << 1);
    v = ((v >> 2) & 0x3333u) | ((v & 0x3333u) << 2);
    v = ((v >> 4) & 0x0F0Fu) | ((v & 0x0F0Fu) << 4);
    v = ((v >> 8) & 0x00FFu) | ((v & 0x00FFu) << 8);
    return v >> (16 - count);
}

// Base values count from length 3 and distance 1 (the RFC values minus 3 and
// minus 1), as the symbols are recorded.
struct TCodeTables {
    std::array<std::uint8_t, 256> LengthCode{};  // length - 3 -> length code 0..28
    std::array<std::uint16_t, kLengthCodes> BaseLength{};
    std::array<std::uint8_t, 512> DistanceCode{};  // see DistanceCodeOf
    std::array<std::uint16_t, kDistanceCodes> BaseDistance{};
};

constexpr TCodeTables MakeCodeTables() {
    TCodeTables t;
    unsigned length = 0;
    for (unsigned code = 0; code < kLengthCodes - 1; ++code) {
        t.BaseLength[code] = static_cast<std::uint16_t>(length);
        for (unsigned n = 0; n < (1u << kExtraLengthBits[code]); ++n)
            t.LengthCode[length++] = static_cast<std::uint8_t>(code);
    }
    // Length 258 has a code of its own; 284 with all extra bits set would
    // mean 258 too, but the single code is shorter.
    t.LengthCode[255] = kLengthCodes - 1;
    t.BaseLength[kLengthCodes - 1] = 255;
    unsigned dist = 0;
    for (unsigned code = 0; code < 16; ++code) {
        t.BaseDistance[code] = static_cast<std::uint16_t>(dist);
        for (unsigned n = 0; n < (1u << kExtraDistanceBits[code]); ++n)
            t.DistanceCode[dist++] = static_cast<std::uint8_t>(code);
    }
    dist >>= 7;
    for (unsigned code = 16; code < kDistanceCodes; ++code) {
        t.BaseDistance[code] = static_cast<std::uint16_t>(dist << 7);
        for (unsigned n = 0; n < (1u << (kExtraDistanceBits[code] - 7)); ++n)
            t.DistanceCode[256 + dist++] = static_cast<std::uint8_t>(code);
    }
    return t;
}

inline constexpr TCodeTables kCodeTables = MakeCodeTables();
static_assert(kCodeTables.LengthCode[0] == 0 && kCodeTables.LengthCode[254] == 27 &&
              kCodeTables.LengthCode[255] == 28);
static_assert(kCodeTables.BaseLength[27] == 227 - 3 && kCodeTables.BaseDistance[29] == 24577 - 1);
static_assert(kCodeTables.DistanceCode[256 + ((kWindowSize - 1) >> 7)] == 29);

// Distance code for a distance - 1 (0..32767): below 256 directly, above by
// its top bits, since every code from 16 on spans a multiple of 128.
constexpr unsigned DistanceCodeOf(unsigned distMinus1) {
    return distMinus1 < 256 ? kCodeTables.DistanceCode[distMinus1]
                            : kCodeTables.DistanceCode[256 + (distMinus1 >> 7)];
}

}  // namespace kelvane::zip::deflate
