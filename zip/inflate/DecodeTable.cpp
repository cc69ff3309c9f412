#include "zip/inflate/DecodeTable.h"

#include <algorithm>
#include <array>

namespace kelvane::zip::inflate {
namespace {

using deflate::kMaxBits;

TDecodeEntry SymbolEntry(TCodeKind kind, unsigned symbol, unsigned codeBits) {
    switch (kind) {
        case TCodeKind::CodeLength:
            return MakeEntry(symbol, 0, codeBits, 0);
        case TCodeKind::LiteralLength:
            if (symbol < deflate::kLiterals)
                return MakeEntry(symbol, kLiteralEntry, codeBits, 0);
            if (symbol == deflate::kEndBlock)
                return MakeEntry(0, kEndOfBlockEntry, codeBits, 0);
            if (symbol < deflate::kLiteralLengthCodes) {
                const unsigned index = symbol - deflate::kEndBlock - 1;
                return MakeEntry(kLengthBase[index], 0, codeBits, deflate::kExtraLengthBits[index]);
            }
            return MakeEntry(0, kInvalidEntry, codeBits, 0);
        case TCodeKind::Distance:
            if (symbol < deflate::kDistanceCodes)
                return MakeEntry(kDistanceBase[symbol], 0, codeBits,
                                 deflate::kExtraDistanceBits[symbol]);
            return MakeEntry(0, kInvalidEntry, codeBits, 0);
    }
    return MakeEntry(0, kInvalidEntry, codeBits, 0);
}

constexpr unsigned TableSize(TCodeKind kind) {
    return kind == TCodeKind::LiteralLength ? kLiteralTableSize
           : kind == TCodeKind::Distance    ? kDistanceTableSize
                                            : kCodeLengthTableSize;
}

constexpr unsigned MaxSymbols(TCodeKind kind) {
    return kind == TCodeKind::LiteralLength ? kLiteralSymbols
           : kind == TCodeKind::Distance    ? kDistanceSymbols
                                            : deflate::kBitLengthCodes;
}

}  // namespace

bool BuildDecodeTable(TCodeKind kind, const std::uint8_t* lengths, unsigned count,
                      TDecodeEntry* table) {
    const unsigned root = RootBits(kind);
    const unsigned rootSize = 1u << root;
    if (count > MaxSymbols(kind))
        return false;

    std::array<unsigned, kMaxBits + 1> counts{};
    for (unsigned s = 0; s < count; ++s) {
        if (lengths[s] > kMaxBits)
            return false;
        ++counts[lengths[s]];
    }
    // Code space left after each length, in units of that length's codes.
    int left = 1;
    unsigned longest = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        left = 2 * left - static_cast<int>(counts[len]);
        if (left < 0)
            return false;  // over-subscribed
        if (counts[len] != 0)
            longest = len;
    }
    const unsigned used = count - counts[0];
    if (left > 0) {
        const bool singleOneBitCode = used == 1 && longest == 1;
        const bool noDistances = used == 0 && kind == TCodeKind::Distance;
        if (kind == TCodeKind::CodeLength || !(singleOneBitCode || noDistances))
            return false;  // incomplete where no decoder accepts it
    }

    // Symbols in canonical order: by length, then by symbol.
    std::array<unsigned, kMaxBits + 2> offset{};
    for (unsigned len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + counts[len];
    std::array<std::uint16_t, kLiteralSymbols> sorted{};
    for (unsigned s = 0; s < count; ++s)
        if (lengths[s] != 0)
            sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);

    // A complete code writes every entry of the root and of each sub-table
    // below, so only an incomplete one needs them filled first: its free
    // code space, which is one bit wide. Most blocks are short, and filling
    // a 2048-entry root twice costs as much as decoding them.
    const bool incomplete = left > 0;
    if (incomplete)
        std::fill(table, table + rootSize, MakeEntry(0, kInvalidEntry, 1, 0));

    unsigned code = 0;  // the canonical code of sorted[k], most significant bit first
    unsigned k = 0;
    unsigned nextSubTable = rootSize;
    unsigned subPrefix = ~0u;  // first root bits, reversed, of the sub-table being filled
    unsigned subBase = 0;
    unsigned subWidth = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len, code <<= 1) {
        // The root grows with the lengths: its first 2^len entries are the
        // table for the codes up to len bits, and an entry's index there
        // keeps its low bits in every wider table, so going one bit wider
        // copies the first half into the second. That is one pass of
        // sequential copies instead of a strided write of every short code
        // all over the root.
        if (len > 1 && len <= root)
            std::copy(table, table + (1u << (len - 1)), table + (1u << (len - 1)));
        for (unsigned n = 0; n < counts[len]; ++n, ++k, ++code) {
            const unsigned symbol = sorted[k];
            const unsigned reversed = deflate::ReverseBits(code, len);
            if (len <= root) {
                table[reversed] = SymbolEntry(kind, symbol, len);
                continue;
            }
            const unsigned prefix = reversed & (rootSize - 1);
            if (prefix != subPrefix) {
                // The codes under this prefix follow on from here; the last of
                // them is the longest and sets the width.
                const unsigned top = code >> (len - root);
                unsigned c = code;
                unsigned l = len;
                unsigned widest = len;
                for (unsigned j = k;;) {
                    if ((c >> (l - root)) != top)
                        break;
                    widest = l;
                    if (++j == used)
                        break;
                    const unsigned next = lengths[sorted[j]];
                    c = (c + 1) << (next - l);
                    l = next;
                }
                subPrefix = prefix;
                subWidth = widest - root;
                subBase = nextSubTable;
                nextSubTable += 1u << subWidth;
                if (nextSubTable > TableSize(kind))
                    return false;  // cannot happen for a complete code; the bound says so
                if (incomplete)
                    std::fill(table + subBase, table + nextSubTable,
                              MakeEntry(0, kInvalidEntry, subWidth, 0));
                table[prefix] =
                    (TDecodeEntry{subBase} << 16) | kSubTableEntry | (subWidth << 8) | root;
            }
            const unsigned rest = len - root;
            const TDecodeEntry e = SymbolEntry(kind, symbol, rest);
            for (unsigned i = reversed >> root; i < (1u << subWidth); i += 1u << rest)
                table[subBase + i] = e;
        }
    }
    return true;
}

const TFixedTables& FixedTables() {
    static const TFixedTables tables = [] {
        TFixedTables t{};
        std::array<std::uint8_t, kLiteralSymbols> literal{};
        for (unsigned s = 0; s < literal.size(); ++s)
            literal[s] = static_cast<std::uint8_t>(deflate::FixedLiteralLength(s));
        std::array<std::uint8_t, kDistanceSymbols> distance{};
        distance.fill(deflate::kFixedDistanceLength);
        BuildDecodeTable(TCodeKind::LiteralLength, literal.data(), kLiteralSymbols, t.Literal);
        BuildDecodeTable(TCodeKind::Distance, distance.data(), kDistanceSymbols, t.Distance);
        return t;
    }();
    return tables;
}

}  // namespace kelvane::zip::inflate
