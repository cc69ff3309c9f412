/*
 * Encodes deflate blocks from the symbols the compressor buffered: per block it builds the dynamic
 * trees and estimates both dynamic and fixed coding. It then emits whichever of stored, fixed or
 * dynamic coding is smallest through the bit writer. StartMember must precede the first
 * FlushBlock, and each FlushBlock resets the per-block counts through InitBlock. The member ends
 * with a FlushBlock marked last, which also wipes the window and literal bytes. A running bit
 * count gives the compressed size, and a member that fits in one block no bigger than its coded
 * form is written as stored instead.
 */
#include "zip/deflate/BlockCoder.h"

#include <algorithm>
#include <cstring>

namespace kelvane::zip::deflate {

// Extra bits on the literal/length tree begin at code kLiterals + 1, the first length code; the
// bit-length tree has no fixed counterpart and its lengths are capped at kMaxBitLengthBits.
TBlockCoder::TBlockCoder()
    : m_literalDesc{m_dynLiteral.data(), kFixedTrees.Literal.data(), kExtraLengthBits.data(),
                    kLiterals + 1,       kLiteralLengthCodes,        kMaxBits},
      m_distanceDesc{m_dynDistance.data(),
                     kFixedTrees.Distance.data(),
                     kExtraDistanceBits.data(),
                     0,
                     kDistanceCodes,
                     kMaxBits},
      m_blDesc{m_blTree.data(), nullptr,          kExtraBitLengthBits.data(), 0,
               kBitLengthCodes, kMaxBitLengthBits} {}

void TBlockCoder::StartMember(int packLevel, TSymbolBuffers& symbols, std::uint8_t* window,
                              std::size_t windowBytes, const TWriteOutput* output) {
    m_packLevel = packLevel;
    m_symbols = &symbols;
    m_window = window;
    m_windowBytes = windowBytes;
    m_compressedLen = 0;
    // Deflated unless FlushBlock finds that the whole member is better stored.
    m_method = kMethodDeflated;
    m_attributes = kAttributesUndecided;
    m_bits.Start(output);
    InitBlock();
}

void TBlockCoder::InitBlock() {
    for (unsigned n = 0; n < kLiteralLengthCodes; ++n) m_dynLiteral[n].FreqCode = 0;
    for (unsigned n = 0; n < kDistanceCodes; ++n) m_dynDistance[n].FreqCode = 0;
    for (unsigned n = 0; n < kBitLengthCodes; ++n) m_blTree[n].FreqCode = 0;
    // Every block sends exactly one end-of-block code, so its frequency starts at one.
    m_dynLiteral[kEndBlock].FreqCode = 1;
    m_optLen = m_staticLen = 0;
    m_lastLit = m_lastDist = m_lastFlags = 0;
    m_flags = 0;
    // Every symbol count is a check point for the full block; levels with
    // the early end also check every kEarlyEndInterval symbols.
    m_checkAt = m_packLevel >= kEarlyEndMinLevel ? kEarlyEndInterval : kMaxBlockSymbols;
}

// Rough size of the block so far: eight bits per symbol plus the distance
// codes with their extra bits.
bool TBlockCoder::EarlyEnd(unsigned lastLit, unsigned lastDist, std::int64_t blockInput) const {
    // For example, 1000 symbols of which 200 are matches, all with distance codes that have no
    // extra bits, give 8000 + 200 * 5 = 9000 bits, or 1125 bytes; against 4000 input bytes that is
    // under half, and matches are under half the symbols, so the block ends early.
    std::int64_t outLength = static_cast<std::int64_t>(lastLit) * 8;
    for (unsigned d = 0; d < kDistanceCodes; ++d)
        outLength +=
            static_cast<std::int64_t>(m_dynDistance[d].FreqCode) * (5 + kExtraDistanceBits[d]);
    outLength >>= 3;
    return lastDist < lastLit / 2 && outLength < blockInput / 2;
}

// Text when bytes outside 7..127 make up at most a fifth of the literals.
void TBlockCoder::SetFileType() {
    unsigned bin = 0, ascii = 0, n = 0;
    while (n < 7) bin += m_dynLiteral[n++].FreqCode;
    while (n < 128) ascii += m_dynLiteral[n++].FreqCode;
    while (n < kLiterals) bin += m_dynLiteral[n++].FreqCode;
    // For example, 1000 printable literals and 200 others give 200 > 250, which is false, so the
    // member is marked text.
    m_attributes = bin > ascii / 4 ? kAttributesBinary : kAttributesText;
}

// Run-length limits after a run, from the length that follows it.
namespace {
struct TRunLimits {
    unsigned MaxCount;
    unsigned MinCount;
};
// A run followed by zero lengths may reach 138; a run of one repeated nonzero length is sent as
// repeats of 3..6, but when the previous length differed one copy goes out plainly, so at least 4
// are needed.
constexpr TRunLimits LimitsFor(unsigned curlen, unsigned nextlen) {
    if (nextlen == 0)
        return {138, 3};
    if (curlen == nextlen)
        return {6, 3};
    return {7, 4};
}
// Larger than any code length, so the last run always closes at maxCode.
constexpr unsigned kSentinelLength = 0xFFFF;
}  // namespace

// Counts the code-length symbols SendTree will emit for this tree's lengths; for example, five
// lengths of 5 after a different length count one plain 5 and one repeat code.
void TBlockCoder::ScanTree(const TTreeNode* tree, int maxCode) {
    int prevlen = -1;
    unsigned nextlen = tree[0].DadLen;
    unsigned count = 0;
    TRunLimits limits = nextlen == 0 ? TRunLimits{138, 3} : TRunLimits{7, 4};
    for (int n = 0; n <= maxCode; ++n) {
        const unsigned curlen = nextlen;
        nextlen = n + 1 <= maxCode ? tree[n + 1].DadLen : kSentinelLength;
        if (++count < limits.MaxCount && curlen == nextlen)
            continue;
        // Runs shorter than the minimum are sent as single lengths, one frequency count each.
        if (count < limits.MinCount) {
            m_blTree[curlen].FreqCode =
                static_cast<std::uint16_t>(m_blTree[curlen].FreqCode + count);
        } else if (curlen != 0) {
            if (static_cast<int>(curlen) != prevlen)
                ++m_blTree[curlen].FreqCode;
            ++m_blTree[kRep3To6].FreqCode;
        } else if (count <= 10) {
            ++m_blTree[kRepZero3To10].FreqCode;
        } else {
            ++m_blTree[kRepZero11To138].FreqCode;
        }
        count = 0;
        prevlen = static_cast<int>(curlen);
        limits = LimitsFor(curlen, nextlen);
    }
}

// Must follow exactly the decisions ScanTree made, or the bit-length tree would lack codes it is
// asked to send; the five lengths of 5 go out as a plain 5 and a repeat with extra bits 4 - 3 = 1.
void TBlockCoder::SendTree(const TTreeNode* tree, int maxCode) {
    int prevlen = -1;
    unsigned nextlen = tree[0].DadLen;
    unsigned count = 0;
    TRunLimits limits = nextlen == 0 ? TRunLimits{138, 3} : TRunLimits{7, 4};
    for (int n = 0; n <= maxCode; ++n) {
        const unsigned curlen = nextlen;
        nextlen = n + 1 <= maxCode ? tree[n + 1].DadLen : kSentinelLength;
        if (++count < limits.MaxCount && curlen == nextlen)
            continue;
        if (count < limits.MinCount) {
            do SendCode(curlen, m_blTree.data());
            while (--count != 0);
        } else if (curlen != 0) {
            if (static_cast<int>(curlen) != prevlen) {
                SendCode(curlen, m_blTree.data());
                --count;
            }
            SendCode(kRep3To6, m_blTree.data());
            m_bits.SendBits(count - 3, 2);
        } else if (count <= 10) {
            SendCode(kRepZero3To10, m_blTree.data());
            m_bits.SendBits(count - 3, 3);
        } else {
            SendCode(kRepZero11To138, m_blTree.data());
            m_bits.SendBits(count - 11, 7);
        }
        count = 0;
        prevlen = static_cast<int>(curlen);
        limits = LimitsFor(curlen, nextlen);
    }
}

int TBlockCoder::BuildBitLengthTree() {
    ScanTree(m_dynLiteral.data(), m_literalDesc.MaxCode);
    ScanTree(m_dynDistance.data(), m_distanceDesc.MaxCode);
    // The code lengths are ordered by kBitLengthOrder, which puts rarely used lengths last, so
    // trailing zero entries are dropped.
    m_builder.BuildTree(m_blDesc, m_optLen, m_staticLen);
    // At least four code-length code lengths are always sent.
    int maxIndex = kBitLengthCodes - 1;
    for (; maxIndex >= 3; --maxIndex)
        if (m_blTree[kBitLengthOrder[maxIndex]].DadLen != 0)
            break;
    // Three bits per sent code-length length, plus the 5-bit HLIT, 5-bit HDIST and 4-bit HCLEN
    // fields.
    m_optLen += 3 * (maxIndex + 1) + 5 + 5 + 4;
    return maxIndex;
}

void TBlockCoder::SendAllTrees(int lcodes, int dcodes, int blcodes) {
    // The counts are sent offset by their minimums: 257 literal/length codes, 1 distance code and
    // 4 code-length codes.
    m_bits.SendBits(static_cast<unsigned>(lcodes - 257), 5);
    m_bits.SendBits(static_cast<unsigned>(dcodes - 1), 5);
    m_bits.SendBits(static_cast<unsigned>(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; ++rank)
        m_bits.SendBits(m_blTree[kBitLengthOrder[rank]].DadLen, 3);
    SendTree(m_dynLiteral.data(), lcodes - 1);
    SendTree(m_dynDistance.data(), dcodes - 1);
}

// A code with its extra bits goes out in one send: the extra bits follow the
// code in the stream, so they are the code's value shifted by its length.
// Pending bits stay below 32 between sends and a length or distance code with
// its extra bits has at most 28, so the accumulator never overflows. Runs of
// eight literals (a zero flag byte) go out two codes to a send.
void TBlockCoder::CompressBlock(const TTreeNode* literalTree, const TTreeNode* distanceTree) {
    const std::uint8_t* literals = m_symbols->Literals.data();
    const std::uint16_t* distances = m_symbols->Distances.data();
    const std::uint8_t* flagBytes = m_symbols->Flags.data();
    TBitWriter::TBurst out(m_bits);
    // Two literal codes of at most 15 bits each make at most 30 bits, within Send's limit of 32.
    const auto literalPair = [literalTree](const std::uint8_t* at,
                                           unsigned& count) -> std::uint32_t {
        const TTreeNode a = literalTree[at[0]];
        const TTreeNode b = literalTree[at[1]];
        count = a.DadLen + b.DadLen;
        return a.FreqCode | (std::uint32_t{b.FreqCode} << a.DadLen);
    };
    unsigned dx = 0;
    const unsigned lastLit = m_lastLit;
    unsigned lx = 0;
    while (lx < lastLit) {
        // One flag bit per symbol, lowest bit first; a set bit marks a match whose length byte is
        // in literals and whose distance is next in distances.
        unsigned flag = flagBytes[lx >> 3];
        if (flag == 0 && lx + 8 <= lastLit) {
            for (unsigned k = 0; k < 8; k += 2) {
                unsigned count;
                const std::uint32_t bits = literalPair(literals + lx + k, count);
                out.Send(bits, count);
            }
            lx += 8;
            continue;
        }
        const unsigned end = std::min(lx + 8, lastLit);
        for (; lx < end; ++lx, flag >>= 1) {
            const unsigned lc = literals[lx];
            if ((flag & 1) == 0) {
                out.Send(literalTree[lc].FreqCode, literalTree[lc].DadLen);
                continue;
            }
            unsigned code = kCodeTables.LengthCode[lc];
            // Length codes come after the 256 literals and end-of-block in the literal/length
            // tree.
            const TTreeNode length = literalTree[code + kLiterals + 1];
            out.Send(length.FreqCode | ((lc - kCodeTables.BaseLength[code]) << length.DadLen),
                     length.DadLen + kExtraLengthBits[code]);
            const unsigned dist = distances[dx++];
            code = DistanceCodeOf(dist);
            const TTreeNode distance = distanceTree[code];
            out.Send(
                distance.FreqCode | ((dist - kCodeTables.BaseDistance[code]) << distance.DadLen),
                distance.DadLen + kExtraDistanceBits[code]);
        }
    }
    out.Send(literalTree[kEndBlock].FreqCode, literalTree[kEndBlock].DadLen);
    out.Done();
}

// No plain data of a member stays in memory after it: the whole window (the
// last byte and the guard included) and the literal buffer.
void TBlockCoder::ClearPlainData() {
    if (m_window != nullptr)
        std::memset(m_window, 0, m_windowDirty);
    m_windowDirty = 0;
    if (m_lastLit > m_literalsDirty)
        m_literalsDirty = m_lastLit;
    if (m_symbols != nullptr)
        std::memset(m_symbols->Literals.data(), 0, m_literalsDirty);
    m_literalsDirty = 0;
}

std::uint64_t TBlockCoder::FlushBlock(const std::uint8_t* bytes, std::int64_t length, bool last) {
    // Stores the flag byte still being filled, so CompressBlock sees the flags of the final
    // partial group.
    m_symbols->Flags[m_lastFlags] = static_cast<std::uint8_t>(m_flags);
    if (m_attributes == kAttributesUndecided)
        SetFileType();

    m_builder.BuildTree(m_literalDesc, m_optLen, m_staticLen);
    m_builder.BuildTree(m_distanceDesc, m_optLen, m_staticLen);
    const int maxBlIndex = BuildBitLengthTree();

    // Three header bits are added and the total rounded up to bytes, e.g. 1000 bits give (1000 +
    // 10) >> 3 = 126.
    std::int64_t optBytes = (m_optLen + 3 + 7) >> 3;
    const std::int64_t fixedBytes = (m_staticLen + 3 + 7) >> 3;
    // On a tie the fixed trees win, since they send no tree description.
    if (fixedBytes <= optBytes)
        optBytes = fixedBytes;

    // A stored block's LEN is 16 bits; the window never holds a longer block,
    // but the bytes must be present and fit for storing to be possible.
    const bool storable = bytes != nullptr && length >= 0 && length <= 0xFFFF;
    const unsigned lastBit = last ? 1 : 0;

    // Only when this is the member's first and last block: the raw bytes become the whole member
    // with no block header, and the method switches to stored.
    if (storable && length <= optBytes && last && m_compressedLen == 0) {
        m_bits.CopyBlock(bytes, static_cast<std::size_t>(length), false);
        m_compressedLen = static_cast<std::uint64_t>(length) << 3;
        m_method = kMethodStored;
    } else if (storable && length + 4 <= optBytes) {
        m_bits.SendBits((kStoredBlock << 1) + lastBit, 3);
        // The 3 header bits, padding to a byte, then LEN and NLEN and the data: from 13 bits, (13
        // + 10) & ~7 = 16, then (length + 4) * 8 more.
        m_compressedLen = ((m_compressedLen + 3 + 7) & ~std::uint64_t{7}) +
                          (static_cast<std::uint64_t>(length) + 4) * 8;
        m_bits.CopyBlock(bytes, static_cast<std::size_t>(length), true);
    } else if (fixedBytes == optBytes) {
        m_bits.SendBits((kFixedBlock << 1) + lastBit, 3);
        CompressBlock(kFixedTrees.Literal.data(), kFixedTrees.Distance.data());
        m_compressedLen += 3 + static_cast<std::uint64_t>(m_staticLen);
    } else {
        m_bits.SendBits((kDynamicBlock << 1) + lastBit, 3);
        SendAllTrees(m_literalDesc.MaxCode + 1, m_distanceDesc.MaxCode + 1, maxBlIndex + 1);
        CompressBlock(m_dynLiteral.data(), m_dynDistance.data());
        m_compressedLen += 3 + static_cast<std::uint64_t>(m_optLen);
    }
    // Tracks the largest literal count over the member's blocks so ClearPlainData wipes all of it,
    // since InitBlock resets m_lastLit.
    if (m_lastLit > m_literalsDirty)
        m_literalsDirty = m_lastLit;
    InitBlock();

    if (last) {
        ClearPlainData();
        m_bits.WindupBits();
        // Adding 7 makes the final shift round the bit count up to whole bytes, matching the
        // padding WindupBits wrote.
        m_compressedLen += 7;
    }
    // Bytes so far; before the last block this rounds down any partial byte.
    return m_compressedLen >> 3;
}

}  // namespace kelvane::zip::deflate
