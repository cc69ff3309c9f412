// Huffman trees for Deflate: building length-limited codes from symbol
// frequencies, and the two fixed trees of RFC 1951.
//
// A tree is an array of nodes. Leaves come first (one per symbol of the
// alphabet); inner nodes are numbered from the alphabet size upwards as they
// are made. Each node has two 16-bit fields whose meaning changes once the
// tree is built: the frequency becomes the bit-reversed code (bits go out
// least significant first), the parent becomes the code length.
//
// Building works on a binary min-heap of node numbers. Nodes compare by
// frequency, and equal frequencies by the depth of their subtrees, the
// shallower first, so equal weights merge into balanced shapes; a full tie
// counts as smaller. Each merge removes the two smallest nodes and stores them
// at the top end of the same heap array, filling downwards, so once the heap
// is empty that end holds every node ordered from the root to the least
// frequent leaves. Code lengths are then assigned walking that order (parents
// before children).
//
// RFC 1951 allows at most 15 bits per code (7 for the code-length code). A
// skewed distribution can make the optimal tree deeper; deeper nodes are cut
// to the limit and the Kraft sum is repaired by moving codes between lengths:
// each step splits one leaf at the deepest length below the limit into two of
// the next length, making room for two cut codes. Lengths are then handed out
// again, longest first to the least frequent leaves, and the block's bit count
// is corrected for every leaf whose length changed.
//
// Canonical codes follow from the counts per length alone, so the decoder can
// rebuild them from the transmitted lengths.
#pragma once

#include <array>
#include <cstdint>

#include "zip/deflate/BitWriter.h"
#include "zip/deflate/DeflateConstants.h"

namespace kelvane::zip::deflate {

struct TTreeNode {
    std::uint16_t FreqCode = 0;  // frequency while building, then the reversed code
    std::uint16_t DadLen = 0;    // parent while building, then the code length
};

inline constexpr unsigned kHeapSize = 2 * kLiteralLengthCodes + 1;  // 573

// What BuildTree needs to know about one of the three trees.
struct TTreeDescriptor {
    TTreeNode* DynamicTree;
    const TTreeNode* StaticTree;  // nullptr for the code-length tree
    const std::uint8_t* ExtraBits;
    unsigned ExtraBase;  // first symbol with extra bits
    unsigned Elements;   // leaves
    unsigned MaxLength;  // longest allowed code
    int MaxCode = -1;    // largest symbol with a non-zero frequency, after BuildTree
};

// Canonical codes from the lengths of symbols 0..maxCode and the counts per
// length.
constexpr void GenCodes(TTreeNode* tree, int maxCode,
                        const std::array<std::uint16_t, kMaxBits + 1>& blCount) {
    std::array<std::uint16_t, kMaxBits + 1> nextCode{};
    unsigned code = 0;
    for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
        code = (code + blCount[bits - 1]) << 1;
        nextCode[bits] = static_cast<std::uint16_t>(code);
    }
    for (int n = 0; n <= maxCode; ++n) {
        const unsigned len = tree[n].DadLen;
        if (len == 0)
            continue;
        tree[n].FreqCode = static_cast<std::uint16_t>(ReverseBits(nextCode[len]++, len));
    }
}

struct TFixedTrees {
    std::array<TTreeNode, kFixedLiteralCodes> Literal{};
    std::array<TTreeNode, kDistanceCodes> Distance{};
};

constexpr TFixedTrees MakeFixedTrees() {
    TFixedTrees t;
    std::array<std::uint16_t, kMaxBits + 1> blCount{};
    for (unsigned n = 0; n < kFixedLiteralCodes; ++n) {
        const unsigned len = FixedLiteralLength(n);
        t.Literal[n].DadLen = static_cast<std::uint16_t>(len);
        ++blCount[len];
    }
    GenCodes(t.Literal.data(), kFixedLiteralCodes - 1, blCount);
    std::array<std::uint16_t, kMaxBits + 1> dCount{};
    for (unsigned n = 0; n < kDistanceCodes; ++n) {
        t.Distance[n].DadLen = kFixedDistanceLength;
        ++dCount[kFixedDistanceLength];
    }
    GenCodes(t.Distance.data(), kDistanceCodes - 1, dCount);
    return t;
}

inline constexpr TFixedTrees kFixedTrees = MakeFixedTrees();
// RFC 1951 3.2.6: literal 0 is 00110000, 144 is 110010000, 256 is 0000000,
// 280 is 11000000 (stored reversed here).
static_assert(kFixedTrees.Literal[0].FreqCode == ReverseBits(0x30, 8));
static_assert(kFixedTrees.Literal[144].FreqCode == ReverseBits(0x190, 9));
static_assert(kFixedTrees.Literal[256].FreqCode == 0);
static_assert(kFixedTrees.Literal[280].FreqCode == ReverseBits(0xC0, 8));
static_assert(kFixedTrees.Distance[29].FreqCode == ReverseBits(29, 5));

// The work arrays of tree building; one per compressor.
class THuffmanBuilder {
  public:
    // Builds the tree of `desc` from the frequencies in its dynamic tree, sets
    // its MaxCode, code lengths and codes, and adds the cost of the symbols
    // (frequency times code length plus extra bits) to optLen, and to staticLen
    // what they would cost with the fixed tree.
    void BuildTree(TTreeDescriptor& desc, std::int64_t& optLen, std::int64_t& staticLen);

  private:
    // A heap entry carries what the order looks at next to the node number,
    // so a comparison is one load per side: frequency (16 bits) and depth (8
    // bits) above the node number (16 bits). Frequency first, then depth,
    // is the order; a node is smaller than another when its frequency and
    // depth are no greater, whatever the node numbers.
    static constexpr std::uint64_t Entry(unsigned freq, unsigned depth, unsigned node) {
        return (std::uint64_t{freq} << 24) | (std::uint64_t{depth} << 16) | node;
    }
    static constexpr unsigned NodeOf(std::uint64_t e) { return static_cast<unsigned>(e & 0xFFFF); }
    static constexpr unsigned DepthOf(std::uint64_t e) {
        return static_cast<unsigned>((e >> 16) & 0xFF);
    }
    static constexpr bool Smaller(std::uint64_t a, std::uint64_t b) { return a <= (b | 0xFFFF); }
    // Above every entry, whose top 24 bits are zero: smaller than none.
    static constexpr std::uint64_t kPastEnd = ~std::uint64_t{0};
    void SiftDown(int k);
    void GenBitLengths(TTreeDescriptor& desc, std::int64_t& optLen, std::int64_t& staticLen);

    std::array<std::uint64_t, kHeapSize> m_entries{};  // [1..m_heapLen] the heap, then kPastEnd
    std::array<int, kHeapSize> m_heap{};  // [m_heapMax..] the removed nodes, root first
    int m_heapLen = 0;
    int m_heapMax = 0;
    std::array<std::uint16_t, kMaxBits + 1> m_blCount{};
};

}  // namespace kelvane::zip::deflate
