// The block coder: records the literals and matches the match finder
// produces, decides with it when a block ends, and writes each block in the
// cheapest of the three RFC 1951 block types.
//
// Symbols of the current block are held compactly until the block ends: one
// byte each (a literal, or a match length - 3), a 16-bit distance - 1 per
// match, and one flag bit per symbol telling the two apart. A block ends at
// 32767 symbols, or earlier, from level 3 on, when a cheap estimate every 4096
// symbols says the block already compresses to less than half its input and
// holds few matches (its statistics are then worth a fresh tree).
//
// At the end of a block both trees are built and the exact cost of each
// encoding is known in bits: the dynamic trees with their own description,
// the fixed trees, and storing. The cheapest wins, ties going to fixed codes
// over dynamic ones and to storing over both. The first and only block of a
// member that does not compress at all is written raw with no block header,
// and the member becomes method 0 (stored).
//
// The compressed length is counted in bits as the blocks are chosen, so the
// size is known without asking the output; it is a 64-bit count, so members
// of any size are sized correctly.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "zip/deflate/BitWriter.h"
#include "zip/deflate/DeflateConstants.h"
#include "zip/deflate/Huffman.h"

namespace kelvane::zip::deflate {

// The buffers holding one block's pending symbols.
struct TSymbolBuffers {
    std::array<std::uint8_t, kLiteralBufferSize> Literals;     // literal byte or match length - 3
    std::array<std::uint16_t, kDistanceBufferSize> Distances;  // match distance - 1
    std::array<std::uint8_t, kFlagBufferSize> Flags;  // bit i of byte k: symbol 8k+i is a match
};

inline constexpr std::uint16_t kAttributesBinary = 0;
inline constexpr std::uint16_t kAttributesText = 1;
inline constexpr std::uint16_t kAttributesUndecided = 2;
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

class TBlockCoder {
  public:
    TBlockCoder();

    // Member start: counters to zero, output bound to `output`, a new block.
    // `window` is cleared after the last block.
    void StartMember(int packLevel, TSymbolBuffers& symbols, std::uint8_t* window,
                     std::size_t windowBytes, const TWriteOutput* output);

    // The block's counters held in locals for the compressor's loop: the
    // symbol buffers are byte arrays, and a store through a byte pointer may
    // alias any member, so the counters would be loaded and stored around
    // every symbol. Save() hands them back; it must come before anything that
    // reads the coder (a flush, clearing the plain data after a failure), and
    // Load() takes them again after a flush.
    class TTally {
      public:
        explicit TTally(TBlockCoder& coder) : m_coder(coder) { Load(); }

        void Load() {
            TSymbolBuffers& symbols = *m_coder.m_symbols;
            m_literals = symbols.Literals.data();
            m_distances = symbols.Distances.data();
            m_flagBytes = symbols.Flags.data();
            m_literalFreq = m_coder.m_dynLiteral.data();
            m_distanceFreq = m_coder.m_dynDistance.data();
            m_lastLit = m_coder.m_lastLit;
            m_lastDist = m_coder.m_lastDist;
            m_lastFlags = m_coder.m_lastFlags;
            m_flags = m_coder.m_flags;
            m_checkAt = m_coder.m_checkAt;
        }
        void Save() const {
            m_coder.m_lastLit = m_lastLit;
            m_coder.m_lastDist = m_lastDist;
            m_coder.m_lastFlags = m_lastFlags;
            m_coder.m_flags = m_flags;
            m_coder.m_checkAt = m_checkAt;
        }

        // Records a literal (distance 0, value the byte) or a match
        // (distance 1..32768, value its length - 3). Answers whether the
        // block may have to end here; ShouldEnd then decides.
        bool Record(unsigned distance, unsigned value) {
            const unsigned n = m_lastLit;
            m_literals[n] = static_cast<std::uint8_t>(value);
            if (distance == 0) {
                ++m_literalFreq[value].FreqCode;
            } else {
                --distance;
                ++m_literalFreq[kCodeTables.LengthCode[value] + kLiterals + 1].FreqCode;
                ++m_distanceFreq[DistanceCodeOf(distance)].FreqCode;
                m_distances[m_lastDist++] = static_cast<std::uint16_t>(distance);
                m_flags |= 1u << (n & 7);
            }
            m_lastLit = n + 1;
            if ((m_lastLit & 7) == 0) {
                m_flagBytes[m_lastFlags++] = static_cast<std::uint8_t>(m_flags);
                m_flags = 0;
            }
            return m_lastLit == m_checkAt;
        }

        // At a check point: the block is full, or the estimate says it
        // should end early. `blockInput` is the number of input bytes the
        // block has covered so far.
        bool ShouldEnd(std::int64_t blockInput) {
            if (m_lastLit == kMaxBlockSymbols)
                return true;
            m_checkAt = std::min(m_checkAt + kEarlyEndInterval, kMaxBlockSymbols);
            return m_coder.EarlyEnd(m_lastLit, m_lastDist, blockInput);
        }

      private:
        TBlockCoder& m_coder;
        std::uint8_t* m_literals;
        std::uint16_t* m_distances;
        std::uint8_t* m_flagBytes;
        TTreeNode* m_literalFreq;
        TTreeNode* m_distanceFreq;
        unsigned m_lastLit;
        unsigned m_lastDist;
        unsigned m_lastFlags;
        unsigned m_flags;
        unsigned m_checkAt;
    };

    // Emits the block. `bytes` are the block's input bytes, or nullptr when
    // the window no longer holds them (storing is then impossible). Returns the
    // member's compressed size so far in bytes (the whole size after the last
    // block).
    std::uint64_t FlushBlock(const std::uint8_t* bytes, std::int64_t length, bool last);

    // Overwrites the window and the pending literals, the member's plain data.
    // Done after the last block, and by the compressor when a member fails.
    // Only the parts written since the last clearing are overwritten: the rest
    // is still zero, which keeps clearing cheap for small members.
    void ClearPlainData();
    // The compressor has written window bytes below `end` (plus the guard).
    void NoteWindowWritten(std::size_t end) {
        if (end > m_windowDirty)
            m_windowDirty = end < m_windowBytes ? end : m_windowBytes;
    }

    std::uint16_t CompressionMethod() const { return m_method; }
    std::uint16_t InternalAttributes() const { return m_attributes; }

  private:
    void InitBlock();
    bool EarlyEnd(unsigned lastLit, unsigned lastDist, std::int64_t blockInput) const;
    void SetFileType();
    void ScanTree(const TTreeNode* tree, int maxCode);
    void SendTree(const TTreeNode* tree, int maxCode);
    int BuildBitLengthTree();
    void SendAllTrees(int lcodes, int dcodes, int blcodes);
    void CompressBlock(const TTreeNode* literalTree, const TTreeNode* distanceTree);
    void SendCode(unsigned symbol, const TTreeNode* tree) {
        m_bits.SendBits(tree[symbol].FreqCode, tree[symbol].DadLen);
    }

    std::array<TTreeNode, kHeapSize> m_dynLiteral{};
    std::array<TTreeNode, 2 * kDistanceCodes + 1> m_dynDistance{};
    std::array<TTreeNode, 2 * kBitLengthCodes + 1> m_blTree{};
    TTreeDescriptor m_literalDesc;
    TTreeDescriptor m_distanceDesc;
    TTreeDescriptor m_blDesc;
    THuffmanBuilder m_builder;
    TBitWriter m_bits;

    TSymbolBuffers* m_symbols = nullptr;
    std::uint8_t* m_window = nullptr;
    std::size_t m_windowBytes = 0;
    std::size_t m_windowDirty = 0;  // window bytes that may hold plain data
    unsigned m_literalsDirty = 0;   // literal slots that may hold plain data
    int m_packLevel = 0;

    unsigned m_lastLit = 0;    // symbols in the block
    unsigned m_lastDist = 0;   // matches in the block
    unsigned m_lastFlags = 0;  // flag bytes stored
    unsigned m_flags = 0;      // flag byte being filled: bit i for symbol 8k+i
    unsigned m_checkAt = 0;    // symbol count of the next end-of-block check

    std::int64_t m_optLen = 0;          // block bits with dynamic trees, tree description included
    std::int64_t m_staticLen = 0;       // block bits with the fixed trees
    std::uint64_t m_compressedLen = 0;  // member bits so far
    std::uint16_t m_method = kMethodDeflated;
    std::uint16_t m_attributes = kAttributesUndecided;
};

}  // namespace kelvane::zip::deflate
