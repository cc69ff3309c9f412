/*
 * Checks the deflate Huffman tree builder both directly and through whole compressions. Build runs
 * THuffmanBuilder::BuildTree on a frequency vector, with no static tree and no extra bits, and
 * copies out the lengths, reversed codes and bit counts. Kraft and ExpectPrefixFree then check
 * that the lengths form a complete prefix code. The last test compresses at each level and reads
 * the block trees back through InflateTrace, as a decoder sees them.
 */
#include "zip/deflate/Huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/zip/DeflateTestSupport.h"
#include "tests/zip/InflateTrace.h"

namespace kelvane::zip::deflate {
namespace {

using testing::TBytes;

// One Build result: each symbol's code length and code, the bit counts BuildTree reports, and the
// highest symbol it coded.
struct TBuilt {
    std::vector<unsigned> Lengths;
    std::vector<unsigned> Codes;  // bit-reversed as stored
    std::int64_t OptLen = 0;
    std::int64_t StaticLen = 0;
    int MaxCode = -1;
};

TBuilt Build(const std::vector<std::uint16_t>& freqs, unsigned maxLength) {
    std::vector<TTreeNode> tree(2 * freqs.size() + 1);
    for (std::size_t i = 0; i < freqs.size(); ++i) tree[i].FreqCode = freqs[i];
    // No symbol has extra bits, so OptLen counts code bits only. The 600 entries cover the largest
    // element count used here, which is 286.
    static const std::array<std::uint8_t, 600> kNoExtra{};
    TTreeDescriptor desc{
        tree.data(), nullptr, kNoExtra.data(), 0, static_cast<unsigned>(freqs.size()), maxLength};
    THuffmanBuilder builder;
    TBuilt b;
    builder.BuildTree(desc, b.OptLen, b.StaticLen);
    b.MaxCode = desc.MaxCode;
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        // Symbols above MaxCode count as uncoded whatever DadLen holds.
        b.Lengths.push_back(static_cast<int>(i) <= desc.MaxCode ? tree[i].DadLen : 0);
        b.Codes.push_back(tree[i].FreqCode);
    }
    return b;
}

// Kraft sum in units of 2^-maxLength: a complete prefix code sums to exactly
// 2^maxLength.
std::uint64_t Kraft(const std::vector<unsigned>& lengths, unsigned maxLength) {
    std::uint64_t sum = 0;
    for (unsigned l : lengths)
        if (l != 0)
            sum += std::uint64_t{1} << (maxLength - l);
    return sum;
}

void ExpectPrefixFree(const TBuilt& b) {
    for (std::size_t i = 0; i < b.Lengths.size(); ++i) {
        for (std::size_t j = 0; j < b.Lengths.size(); ++j) {
            // Only a code no longer than the other can be its prefix, and unused symbols have no
            // code. Equal lengths compare the whole codes, so a repeated code fails too.
            if (i == j || b.Lengths[i] == 0 || b.Lengths[j] == 0 || b.Lengths[i] > b.Lengths[j])
                continue;
            // Codes are stored reversed: a prefix is a match of the low bits.
            const unsigned mask = (1u << b.Lengths[i]) - 1;
            ASSERT_NE(b.Codes[i], b.Codes[j] & mask) << "code of " << i << " is a prefix of " << j;
        }
    }
}

TEST(HuffmanTree, SkewedFrequenciesAreLimitedToTheMaximumLength) {
    struct Case {
        const char* name;
        std::size_t elements;
        unsigned maxLength;
        std::size_t fibSymbols;
    };
    // Fibonacci weights make the optimal tree a chain as deep as the symbols.
    for (const Case& k : {Case{"literal/length", 286, 15, 22}, Case{"distance", 30, 15, 22},
                          Case{"code length", 19, 7, 19}}) {
        SCOPED_TRACE(k.name);
        std::vector<std::uint16_t> freqs(k.elements, 0);
        // Fibonacci counts are spread evenly. With 30 elements and 22 symbols, symbol i lands at
        // i*30/22, giving indices 0, 1, 2, 4 and so on. The largest count, 17711, fits in uint16.
        // An unlimited tree would be 21 deep against the limit of 15, and the 19 code-length
        // symbols would reach 18 against 7.
        unsigned a = 1, b = 1;
        for (std::size_t i = 0; i < k.fibSymbols; ++i) {
            freqs[i * k.elements / k.fibSymbols] = static_cast<std::uint16_t>(a);
            const unsigned next = a + b;
            a = b;
            b = next;
        }
        const TBuilt t = Build(freqs, k.maxLength);
        unsigned longest = 0;
        std::int64_t cost = 0;
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            EXPECT_EQ(t.Lengths[i] != 0, freqs[i] != 0) << "symbol " << i;
            longest = std::max(longest, t.Lengths[i]);
            cost += static_cast<std::int64_t>(freqs[i]) * t.Lengths[i];
        }
        // The limit is reached exactly. A Kraft sum equal to 2^maxLength shows the shortened tree
        // leaves no code space unused.
        EXPECT_EQ(longest, k.maxLength);
        EXPECT_EQ(Kraft(t.Lengths, k.maxLength), std::uint64_t{1} << k.maxLength);
        EXPECT_EQ(t.OptLen, cost) << "the block's bit count follows the corrected lengths";
        ExpectPrefixFree(t);
    }
}

TEST(HuffmanTree, FewerThanTwoSymbolsGetADummySoTwoCodesOfLengthOne) {
    struct Case {
        std::vector<unsigned> used;
        std::vector<unsigned> expectCoded;
        int maxCode;
    };
    // A single used symbol below 2 pairs with the next one up; any other single symbol pairs with
    // symbol 0. MaxCode is the higher symbol of the pair.
    const Case cases[] = {
        {{}, {0, 1}, 1},   // no matches at all: distance codes 0 and 1
        {{0}, {0, 1}, 1},  // the used code below 2: the next symbol
        {{1}, {1, 2}, 2},
        {{23}, {0, 23}, 23},  // otherwise symbol 0
    };
    for (const auto& k : cases) {
        std::vector<std::uint16_t> freqs(30, 0);
        for (unsigned s : k.used) freqs[s] = 40;
        const TBuilt t = Build(freqs, 15);
        EXPECT_EQ(t.MaxCode, k.maxCode);
        std::vector<unsigned> coded;
        for (unsigned s = 0; s < 30; ++s)
            if (t.Lengths[s] != 0) {
                coded.push_back(s);
                EXPECT_EQ(t.Lengths[s], 1u);
            }
        EXPECT_EQ(coded, k.expectCoded);
        // The dummy's frequency is not sent: only the used symbols cost bits.
        EXPECT_EQ(t.OptLen, 40 * static_cast<std::int64_t>(k.used.size()));
    }
}

TEST(HuffmanTree, EqualFrequenciesGiveABalancedCanonicalCode) {
    // Sixteen equal weights fill a perfect tree of depth 4, so symbol s gets the 4-bit code s,
    // stored reversed.
    const TBuilt t = Build(std::vector<std::uint16_t>(16, 7), 15);
    for (unsigned s = 0; s < 16; ++s) {
        EXPECT_EQ(t.Lengths[s], 4u);
        EXPECT_EQ(t.Codes[s], ReverseBits(s, 4)) << "canonical codes count up in symbol order";
    }
}

// End to end: the compressor's dynamic trees stay within the limits on skewed
// data, and the special distance trees come out as RFC 1951 decoders expect.
TEST(HuffmanTree, CompressorTreesOnSkewedAndDegenerateBlocks) {
    std::mt19937 rng(4242);
    TBytes fib;
    unsigned a = 1, b = 1;
    for (unsigned sym = 0; sym < 22; ++sym) {
        // Byte sym*11 appears F(sym+1) times, 46367 bytes in all. The fixed seed then shuffles
        // them so that runs of one byte are broken up.
        fib.insert(fib.end(), a, static_cast<std::uint8_t>(sym * 11));
        const unsigned next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(fib.begin(), fib.end(), rng);

    const TBytes noMatch = testing::DeBruijn3(16, 'a');
    TBytes oneDistance = noMatch;
    oneDistance.insert(oneDistance.end(), noMatch.begin(), noMatch.end());  // every match 4096 back

    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level) + ", seed 4242");
        const auto fc = testing::Compress(fib, level);
        const auto ft = testing::InflateTrace(fc.Data);
        ASSERT_TRUE(ft.Ok) << ft.Error;
        ASSERT_EQ(ft.Output, fib);
        for (const auto& blk : ft.Blocks) {
            for (unsigned l : blk.CodeLengthLengths) EXPECT_LE(l, 7u);
            for (unsigned l : blk.LiteralLengths) EXPECT_LE(l, 15u);
        }

        const auto nt = testing::InflateTrace(testing::Compress(noMatch, level).Data);
        ASSERT_TRUE(nt.Ok) << nt.Error;
        ASSERT_EQ(nt.Blocks.size(), 1u);
        // Type 2 is a dynamic-Huffman block. With no matches, its distance tree is the pair of
        // length-1 codes from the dummy rule.
        ASSERT_EQ(nt.Blocks[0].Type, 2u);
        EXPECT_EQ(nt.Blocks[0].DistanceLengths, (std::vector<unsigned>{1, 1}));

        const auto ot = testing::InflateTrace(testing::Compress(oneDistance, level).Data);
        ASSERT_TRUE(ot.Ok) << ot.Error;
        ASSERT_EQ(ot.Output, oneDistance);
        ASSERT_EQ(ot.Blocks.size(), 1u);
        ASSERT_EQ(ot.Blocks[0].Type, 2u);
        // The block sends distance lengths only up to code 23, the highest one coded, so there are
        // 24 entries.
        std::vector<unsigned> expect(24, 0);
        expect[0] = expect[23] = 1;  // distance 4096 is code 23; symbol 0 pads it
        EXPECT_EQ(ot.Blocks[0].DistanceLengths, expect);
    }
}

}  // namespace
}  // namespace kelvane::zip::deflate
