// Decoding tables for the Huffman codes of RFC 1951.
//
// Deflate sends a code as its lengths alone; the codes themselves are the
// canonical ones (3.2.2): shorter codes first, and within one length in
// symbol order. Bits arrive least significant first, and a code's first bit
// is its most significant, so a table is indexed by the next bits of the
// stream read as a number, which is the code reversed.
//
// A table has a root of 2^rootBits entries: an entry for a code of n <=
// rootBits bits is repeated at every index whose low n bits are that code, so
// one lookup with the next rootBits bits, whatever follows the code, finds
// it. A code longer than rootBits lands on a pointer entry for its first
// rootBits bits, naming a sub-table indexed by the bits after them, wide
// enough for the longest code under that prefix; canonical codes sharing a
// prefix are neighbours in canonical order, so each sub-table is filled in
// one run.
//
// An entry is 32 bits and carries what the decoder needs without a second
// load: the bits to drop (the code's bits at its level plus any extra bits
// of a length or distance), the code's own bits (the extra bits follow them),
// a kind, and a 16-bit value: the literal, the base of a length or distance,
// the symbol of a code-length code, or a pointer's sub-table offset.
//
// Which sets of lengths are accepted: an over-subscribed set never; an
// incomplete one only where a decoder may still make sense of it and others
// accept it, which is a literal/length or distance code of exactly one code
// of one bit (a block with a single distance, or with only the end of block)
// and a distance code with no codes at all (a block of literals). The free
// bit pattern of such a code, and every symbol Deflate forbids (literal/length
// 286 and 287, distance 30 and 31, which the fixed code has), decode to an
// invalid entry that says how many bits prove it so.
#pragma once

#include <cstdint>

#include "zip/inflate/InflateConstants.h"

namespace kelvane::zip::inflate {

using TDecodeEntry = std::uint32_t;

// Kinds, in bits 12-15; an entry with none of them is a length or a distance.
inline constexpr TDecodeEntry kLiteralEntry = 1u << 12;
inline constexpr TDecodeEntry kEndOfBlockEntry = 2u << 12;
inline constexpr TDecodeEntry kSubTableEntry = 4u << 12;
inline constexpr TDecodeEntry kInvalidEntry = 8u << 12;

// Bits 0-7: bits the entry consumes (for a pointer: the root bits).
constexpr unsigned DropBits(TDecodeEntry e) {
    return e & 0xFFu;
}
// Bits 8-11: the code's bits at its level (for a pointer: the sub-table's width).
constexpr unsigned CodeBits(TDecodeEntry e) {
    return (e >> 8) & 0xFu;
}
// Bits 16-31.
constexpr unsigned EntryValue(TDecodeEntry e) {
    return e >> 16;
}

constexpr TDecodeEntry MakeEntry(unsigned value, TDecodeEntry kind, unsigned codeBits,
                                 unsigned extraBits) {
    return (TDecodeEntry{value} << 16) | kind | (codeBits << 8) | (codeBits + extraBits);
}

enum class TCodeKind : std::uint8_t { CodeLength, LiteralLength, Distance };

// Builds the table for `count` code lengths (0: the symbol has no code) into
// `table` (the kind's table size, see InflateConstants.h). False when the
// lengths are not a code the inflater accepts; the table is then undefined.
bool BuildDecodeTable(TCodeKind kind, const std::uint8_t* lengths, unsigned count,
                      TDecodeEntry* table);

// Root bits of each kind's tables.
constexpr unsigned RootBits(TCodeKind kind) {
    return kind == TCodeKind::LiteralLength ? kLiteralRootBits
           : kind == TCodeKind::Distance    ? kDistanceRootBits
                                            : kCodeLengthRootBits;
}

// The tables of the fixed codes (3.2.6), built once.
struct TFixedTables {
    TDecodeEntry Literal[kLiteralTableSize];
    TDecodeEntry Distance[kDistanceTableSize];
};
const TFixedTables& FixedTables();

}  // namespace kelvane::zip::inflate
