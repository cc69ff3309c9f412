// The numbers the inflater is built from: the window's geometry, the widths
// of the decoding tables and the bounds on their size, and the base values of
// RFC 1951's length and distance codes. The alphabets themselves (extra bits,
// code-length order, fixed code lengths) are the compressor's, named once in
// zip/deflate/DeflateConstants.h.
#pragma once

#include <array>
#include <cstdint>

#include "zip/deflate/DeflateConstants.h"

namespace kelvane::zip::inflate {

// The window buffer: the last kHistorySize bytes of output (the farthest a
// distance reaches), followed by the area new output is decoded into. Once
// decoding has come within kSlideMargin of the area's end and every decoded
// byte is handed out, the last kHistorySize bytes move down to the front. A
// larger area means fewer moves (one 32 KiB move per area decoded); the
// buffer is the inflater's memory whatever the stream's size.
inline constexpr unsigned kHistorySize = deflate::kWindowSize;
inline constexpr unsigned kDecodeAreaSize = 64 * 1024;
inline constexpr unsigned kAreaEnd = kHistorySize + kDecodeAreaSize;
inline constexpr unsigned kSlideMargin = 4096;
// A step of decoding starts only while the output position is below the
// area's end: one symbol of the slow path writes at most a longest match, a
// round of the fast loop a literal and a longest match. The fast loop's match
// copy goes on in whole 16-byte steps and may write up to 15 bytes past the
// match.
inline constexpr unsigned kFastRoundOutput = deflate::kMaxMatch + 1;
inline constexpr unsigned kCopySlack = 16;
inline constexpr unsigned kWindowBufferSize = kAreaEnd + kFastRoundOutput + kCopySlack;
static_assert(kSlideMargin < kDecodeAreaSize);

// Bits a table lookup takes at once. Longer codes go through a second level:
// the root entry points at a sub-table indexed by the code's remaining bits.
// Eleven bits resolve nearly every literal/length code of real data in one
// lookup; distance codes are fewer and their tables rebuilt as often.
inline constexpr unsigned kLiteralRootBits = 11;
inline constexpr unsigned kDistanceRootBits = 8;
// Code-length codes are at most 7 bits: one level always.
inline constexpr unsigned kCodeLengthRootBits = deflate::kMaxBitLengthBits;

// Largest table a code can need. A sub-table of width w hangs below a root
// entry whose subtree is complete and w deep, so it holds at least w + 1
// symbols; 2^w / (w + 1) grows with w, so the worst case spends the symbols
// on sub-tables of the widest kind, plus one more for the remainder.
constexpr unsigned TableEntriesBound(unsigned symbols, unsigned rootBits) {
    const unsigned widest = deflate::kMaxBits - rootBits;
    return (1u << rootBits) + (symbols / (widest + 1) + 1) * (1u << widest);
}
// The literal/length alphabet as the fixed code has it (288), the distance
// alphabet likewise (32): the fixed tables are built by the same code.
inline constexpr unsigned kLiteralSymbols = deflate::kFixedLiteralCodes;
inline constexpr unsigned kDistanceSymbols = 32;
inline constexpr unsigned kLiteralTableSize = TableEntriesBound(kLiteralSymbols, kLiteralRootBits);
inline constexpr unsigned kDistanceTableSize =
    TableEntriesBound(kDistanceSymbols, kDistanceRootBits);
inline constexpr unsigned kCodeLengthTableSize = 1u << kCodeLengthRootBits;
static_assert(kLiteralTableSize == 2048 + 58 * 16 && kDistanceTableSize == 256 + 5 * 128);

// A dynamic block sends at most 286 literal/length and 30 distance code
// lengths, in one sequence.
inline constexpr unsigned kMaxLiteralLengthCodes = deflate::kLiteralLengthCodes;
inline constexpr unsigned kMaxDistanceCodes = deflate::kDistanceCodes;
inline constexpr unsigned kMaxCodeLengths = kMaxLiteralLengthCodes + kMaxDistanceCodes;

// RFC 1951 3.2.5: the length a length symbol (257 + index) starts at, and the
// distance a distance symbol starts at; the compressor's tables count from 3
// and from 1.
inline constexpr std::array<std::uint16_t, deflate::kLengthCodes> kLengthBase = [] {
    std::array<std::uint16_t, deflate::kLengthCodes> t{};
    for (unsigned i = 0; i < t.size(); ++i)
        t[i] = static_cast<std::uint16_t>(deflate::kCodeTables.BaseLength[i] + deflate::kMinMatch);
    return t;
}();
inline constexpr std::array<std::uint16_t, deflate::kDistanceCodes> kDistanceBase = [] {
    std::array<std::uint16_t, deflate::kDistanceCodes> t{};
    for (unsigned i = 0; i < t.size(); ++i)
        t[i] = static_cast<std::uint16_t>(deflate::kCodeTables.BaseDistance[i] + 1);
    return t;
}();
static_assert(kLengthBase[0] == 3 && kLengthBase[8] == 11 && kLengthBase[27] == 227 &&
              kLengthBase[28] == 258);
static_assert(kDistanceBase[0] == 1 && kDistanceBase[4] == 5 && kDistanceBase[29] == 24577);
static_assert(kDistanceBase[29] + (1u << deflate::kExtraDistanceBits[29]) - 1 == kHistorySize,
              "the farthest distance is the history kept");

}  // namespace kelvane::zip::inflate
