// The inflater's view of its input: a 64-bit buffer of bits, the next bit of
// the stream in bit 0, and helpers for the values packed into decoding
// table entries.
//
// The slow path fills the buffer a byte at a time and keeps every bit above
// the count zero. The fast loop fills it a whole word at a time: it ORs in the
// eight bytes at the input pointer above the bits it holds, then advances the
// pointer by the whole bytes that fit, so the count becomes 56 to 63 with one
// load and no branch. The bytes it loaded but did not count sit above the
// count as the same bits the next load ORs in again; the loop clears them
// when it hands the buffer back.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "zip/inflate/DecodeTable.h"

namespace kelvane::zip::inflate {

// Bits 0 .. n-1 set; n below 64.
constexpr std::uint64_t LowBits(unsigned n) {
    return (std::uint64_t{1} << n) - 1;
}

// Eight input bytes as a little-endian word.
inline std::uint64_t LoadWord(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// The extra bits of a length or distance entry, from bits that start at its code.
constexpr unsigned ExtraValue(std::uint64_t bits, TDecodeEntry e) {
    return static_cast<unsigned>((bits & LowBits(DropBits(e))) >> CodeBits(e));
}

// The largest count a refill leaves, and the least a whole-word refill
// leaves: one symbol with its distance (15 + 5 + 15 + 13 bits) fits in it.
inline constexpr unsigned kBitBufferFull = 56;
static_assert(kBitBufferFull >= 2 * deflate::kMaxBits + 5 + 13);

}  // namespace kelvane::zip::inflate
