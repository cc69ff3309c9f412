/*
 * Builds a length-limited Huffman code for one descriptor's symbols from their frequencies.
 * BuildTree puts the used symbols in a 1-based min-heap, merges the two smallest until one node is
 * left, and records the merge order in the upper part of the same heap array. GenBitLengths walks
 * that order to turn parent links into code lengths, caps them at MaxLength and updates the
 * block's bit totals. GenCodes then receives the per-length counts. DadLen holds a parent index
 * while the tree is built and a code length afterwards.
 */
#include "zip/Huffman.h"

#include <algorithm>

namespace kelvane::zip::deflate {

// Restores the heap from position k down: the node there moves below every
// child that is smaller than it.
void THuffmanBuilder::SiftDown(const TTreeNode* tree, int k) {
    const int v = m_heap[k];
    // The children of position k sit at 2k and 2k+1, which is why the heap starts at index 1.
    int j = k << 1;
    while (j <= m_heapLen) {
        // j < m_heapLen means a right child exists; the smaller of the two children is the one
        // compared.
        if (j < m_heapLen && Smaller(tree, m_heap[j + 1], m_heap[j])) ++j;
        if (Smaller(tree, v, m_heap[j])) break;
        m_heap[k] = m_heap[j];
        k = j;
        j <<= 1;
    }
    m_heap[k] = v;
}

void THuffmanBuilder::BuildTree(TTreeDescriptor& desc, std::int64_t& optLen, std::int64_t& staticLen) {
    TTreeNode* tree = desc.DynamicTree;
    const TTreeNode* stree = desc.StaticTree;
    const int elems = static_cast<int>(desc.Elements);
    int maxCode = -1;

    m_heapLen = 0;
    // m_heapMax is the lower edge of the upper region, which fills downward from kHeapSize with
    // merged nodes.
    m_heapMax = kHeapSize;
    for (int n = 0; n < elems; ++n) {
        if (tree[n].FreqCode != 0) {
            m_heap[++m_heapLen] = maxCode = n;
            m_depth[n] = 0;
        } else {
            tree[n].DadLen = 0;
        }
    }

    // A code needs two symbols: pad with frequency-1 leaves that are never
    // sent, and take their cost back out of the block's totals.
    while (m_heapLen < 2) {
        // With no used symbols, symbols 0 and 1 are added. With one used symbol, the pad is
        // maxCode+1 while maxCode is below 2, otherwise symbol 0: a lone symbol 5 is padded with
        // symbol 0.
        const int node = m_heap[++m_heapLen] = (maxCode < 2 ? ++maxCode : 0);
        tree[node].FreqCode = 1;
        m_depth[node] = 0;
        --optLen;
        if (stree != nullptr) staticLen -= stree[node].DadLen;
    }
    desc.MaxCode = maxCode;

    // Positions above m_heapLen/2 have no children, so heapifying starts below them.
    for (int n = m_heapLen / 2; n >= 1; --n) SiftDown(tree, n);

    // Inner nodes are numbered from elems upward, so any index above maxCode is an inner node.
    int node = elems;
    do {
        const int n = m_heap[1];
        m_heap[1] = m_heap[m_heapLen--];
        SiftDown(tree, 1);
        const int m = m_heap[1];
        // Nodes removed earlier have lower frequencies and land at higher positions, so the region
        // ends up ordered from the root at the bottom to the rarest nodes at the top.
        m_heap[--m_heapMax] = n;
        m_heap[--m_heapMax] = m;
        tree[node].FreqCode = static_cast<std::uint16_t>(tree[n].FreqCode + tree[m].FreqCode);
        m_depth[node] = static_cast<std::uint8_t>(std::max(m_depth[n], m_depth[m]) + 1);
        // DadLen now holds the parent's index; GenBitLengths replaces it with a length.
        tree[n].DadLen = tree[m].DadLen = static_cast<std::uint16_t>(node);
        m_heap[1] = node++;
        SiftDown(tree, 1);
    } while (m_heapLen >= 2);
    m_heap[--m_heapMax] = m_heap[1];

    GenBitLengths(desc, optLen, staticLen);
    GenCodes(tree, maxCode, m_blCount);
}

void THuffmanBuilder::GenBitLengths(TTreeDescriptor& desc, std::int64_t& optLen, std::int64_t& staticLen) {
    TTreeNode* tree = desc.DynamicTree;
    const TTreeNode* stree = desc.StaticTree;
    const int maxCode = desc.MaxCode;
    const unsigned maxLength = desc.MaxLength;
    int overflow = 0;

    m_blCount.fill(0);
    // The root gets length 0, so its children get length 1.
    tree[m_heap[m_heapMax]].DadLen = 0;  // the root

    int h = m_heapMax + 1;
    for (; h < static_cast<int>(kHeapSize); ++h) {
        const int n = m_heap[h];
        // A parent sits below its children in the upper region, so its DadLen already holds its
        // length when the child reads it.
        unsigned bits = tree[tree[n].DadLen].DadLen + 1u;
        if (bits > maxLength) {
            bits = maxLength;
            ++overflow;
        }
        tree[n].DadLen = static_cast<std::uint16_t>(bits);
        if (n > maxCode) continue;  // inner node
        ++m_blCount[bits];
        const unsigned xbits = n >= static_cast<int>(desc.ExtraBase) ? desc.ExtraBits[n - desc.ExtraBase] : 0;
        const std::int64_t f = tree[n].FreqCode;
        optLen += f * (bits + xbits);
        if (stree != nullptr) staticLen += f * (stree[n].DadLen + xbits);
    }
    if (overflow == 0) return;

    // Each pass moves one leaf from the deepest level below maxLength that has one down a level,
    // pairs it with an overflowed leaf, and leaves one fewer at maxLength. Example: overflow 3
    // takes two passes.
    do {
        unsigned bits = maxLength - 1;
        while (m_blCount[bits] == 0) --bits;
        --m_blCount[bits];
        m_blCount[bits + 1] = static_cast<std::uint16_t>(m_blCount[bits + 1] + 2);
        --m_blCount[maxLength];
        overflow -= 2;
    } while (overflow > 0);

    // Lengths are handed out from the longest down while walking the region from its top, where
    // the rarest nodes sit, so the rarest symbols get the longest codes.
    for (unsigned bits = maxLength; bits != 0; --bits) {
        unsigned n = m_blCount[bits];
        while (n != 0) {
            const int m = m_heap[--h];
            if (m > maxCode) continue;
            if (tree[m].DadLen != bits) {
                optLen += (static_cast<std::int64_t>(bits) - tree[m].DadLen) * tree[m].FreqCode;
                tree[m].DadLen = static_cast<std::uint16_t>(bits);
            }
            --n;
        }
    }
}

}  // namespace kelvane::zip::deflate
