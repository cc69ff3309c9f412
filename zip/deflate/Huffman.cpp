#include "zip/deflate/Huffman.h"

#include <algorithm>

namespace kelvane::zip::deflate {

// Restores the heap from position k down: the node there moves below every
// child that is smaller than it. The entry past the end is a sentinel that no
// node is smaller than, so the right child of the last parent needs no bounds
// test, and the pick between two children is arithmetic, not a branch: with
// thousands of small members, each with its three trees, which child wins
// is a coin toss the branch predictor loses half the time.
inline void THuffmanBuilder::SiftDown(int k) {
    std::uint64_t* heap = m_entries.data();
    const int len = m_heapLen;
    heap[len + 1] = kPastEnd;
    const std::uint64_t v = heap[k];
    int j = k << 1;
    while (j <= len) {
        j += static_cast<int>(Smaller(heap[j + 1], heap[j]));
        if (Smaller(v, heap[j]))
            break;
        heap[k] = heap[j];
        k = j;
        j <<= 1;
    }
    heap[k] = v;
}

void THuffmanBuilder::BuildTree(TTreeDescriptor& desc, std::int64_t& optLen,
                                std::int64_t& staticLen) {
    TTreeNode* tree = desc.DynamicTree;
    const TTreeNode* stree = desc.StaticTree;
    const int elems = static_cast<int>(desc.Elements);
    int maxCode = -1;

    m_heapLen = 0;
    m_heapMax = kHeapSize;
    for (int n = 0; n < elems; ++n) {
        if (tree[n].FreqCode != 0) {
            m_entries[++m_heapLen] = Entry(tree[n].FreqCode, 0, static_cast<unsigned>(n));
            maxCode = n;
        } else {
            tree[n].DadLen = 0;
        }
    }

    // A code needs two symbols: pad with frequency-1 leaves that are never
    // sent, and take their cost back out of the block's totals.
    while (m_heapLen < 2) {
        const int node = (maxCode < 2 ? ++maxCode : 0);
        m_entries[++m_heapLen] = Entry(1, 0, static_cast<unsigned>(node));
        tree[node].FreqCode = 1;
        --optLen;
        if (stree != nullptr)
            staticLen -= stree[node].DadLen;
    }
    desc.MaxCode = maxCode;

    for (int n = m_heapLen / 2; n >= 1; --n) SiftDown(n);

    unsigned node = static_cast<unsigned>(elems);
    do {
        const std::uint64_t en = m_entries[1];
        m_entries[1] = m_entries[m_heapLen--];
        SiftDown(1);
        const std::uint64_t em = m_entries[1];
        const unsigned n = NodeOf(en);
        const unsigned m = NodeOf(em);
        m_heap[--m_heapMax] = static_cast<int>(n);
        m_heap[--m_heapMax] = static_cast<int>(m);
        const auto freq = static_cast<std::uint16_t>(tree[n].FreqCode + tree[m].FreqCode);
        const auto depth = static_cast<std::uint8_t>(std::max(DepthOf(en), DepthOf(em)) + 1);
        tree[node].FreqCode = freq;
        tree[n].DadLen = tree[m].DadLen = static_cast<std::uint16_t>(node);
        m_entries[1] = Entry(freq, depth, node++);
        SiftDown(1);
    } while (m_heapLen >= 2);
    m_heap[--m_heapMax] = static_cast<int>(NodeOf(m_entries[1]));

    GenBitLengths(desc, optLen, staticLen);
    GenCodes(tree, maxCode, m_blCount);
}

void THuffmanBuilder::GenBitLengths(TTreeDescriptor& desc, std::int64_t& optLen,
                                    std::int64_t& staticLen) {
    TTreeNode* tree = desc.DynamicTree;
    const TTreeNode* stree = desc.StaticTree;
    const int maxCode = desc.MaxCode;
    const unsigned maxLength = desc.MaxLength;
    int overflow = 0;

    m_blCount.fill(0);
    tree[m_heap[m_heapMax]].DadLen = 0;  // the root

    int h = m_heapMax + 1;
    for (; h < static_cast<int>(kHeapSize); ++h) {
        const int n = m_heap[h];
        unsigned bits = tree[tree[n].DadLen].DadLen + 1u;
        if (bits > maxLength) {
            bits = maxLength;
            ++overflow;
        }
        tree[n].DadLen = static_cast<std::uint16_t>(bits);
        if (n > maxCode)
            continue;  // inner node
        ++m_blCount[bits];
        const unsigned xbits =
            n >= static_cast<int>(desc.ExtraBase) ? desc.ExtraBits[n - desc.ExtraBase] : 0;
        const std::int64_t f = tree[n].FreqCode;
        optLen += f * (bits + xbits);
        if (stree != nullptr)
            staticLen += f * (stree[n].DadLen + xbits);
    }
    if (overflow == 0)
        return;

    do {
        unsigned bits = maxLength - 1;
        while (m_blCount[bits] == 0) --bits;
        --m_blCount[bits];
        m_blCount[bits + 1] = static_cast<std::uint16_t>(m_blCount[bits + 1] + 2);
        --m_blCount[maxLength];
        overflow -= 2;
    } while (overflow > 0);

    for (unsigned bits = maxLength; bits != 0; --bits) {
        unsigned n = m_blCount[bits];
        while (n != 0) {
            const int m = m_heap[--h];
            if (m > maxCode)
                continue;
            if (tree[m].DadLen != bits) {
                optLen += (static_cast<std::int64_t>(bits) - tree[m].DadLen) * tree[m].FreqCode;
                tree[m].DadLen = static_cast<std::uint16_t>(bits);
            }
            --n;
        }
    }
}

}  // namespace kelvane::zip::deflate
