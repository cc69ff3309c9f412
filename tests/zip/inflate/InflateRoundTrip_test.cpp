// The inflater against the compressor and against zlib: what our compressor
// writes at every level comes back exactly, and what zlib writes at every
// level and strategy inflates to what zlib itself makes of it, taking the
// same bytes of input.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/zip/DeflateTestSupport.h"
#include "tests/zip/inflate/InflateTestSupport.h"
#include "zip/deflate/DeflateConstants.h"
#include "zip/inflate/Inflate.h"

namespace kelvane::zip::inflate {
namespace {

using testing::TBytes;

// The inputs below add their own offsets to this seed.
constexpr std::uint32_t kSeed = 19511996;

// Builds runs of 1 to 700 copies of one random byte, then cuts to exactly n bytes, which may
// shorten the last run.
TBytes Runs(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    TBytes out;
    while (out.size() < n) out.insert(out.end(), 1 + rng() % 700, static_cast<std::uint8_t>(rng()));
    out.resize(n);
    return out;
}

// Text whose later parts repeat earlier ones from near and far, up to the
// window's size back, across several slides of the inflater's window.
TBytes FarRepeats(std::size_t n, std::uint32_t seed) {
    TBytes out = testing::WordText(n, seed);
    std::mt19937 rng(seed);
    // Starting at 33000 keeps pos - back above zero, since back is at most 32767. Steps of 1000 to
    // 9999 bytes spread the repeats across the whole text.
    for (std::size_t pos = 33000; pos + 300 < n; pos += 1000 + rng() % 9000) {
        const std::size_t back = 32000 + rng() % 768;
        // Copies 300 bytes from 32000 to 32767 bytes back, just inside the 32 KiB window.
        for (std::size_t i = 0; i < 300; ++i) out[pos + i] = out[pos - back + i];
    }
    return out;
}

// `a` is taken by value and returned with `b` appended.
TBytes Concat(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TInput {
    std::string Name;
    TBytes Data;
};

const std::vector<TInput>& Inputs() {
    // Built once on first use and shared by every test.
    static const std::vector<TInput> inputs = [] {
        std::vector<TInput> v;
        v.push_back({"empty", {}});
        v.push_back({"one byte", {'x'}});
        v.push_back({"three bytes", {'a', 'b', 'c'}});
        v.push_back({"tiny text", testing::WordText(40, kSeed)});
        v.push_back({"text", testing::WordText(300000, kSeed + 1)});
        v.push_back({"binary", testing::ReadFileBytes("/proc/self/exe", 400000)});
        v.push_back({"random", testing::RandomBytes(70000, kSeed + 2)});
        v.push_back({"zeros", TBytes(200000, 0)});
        v.push_back({"runs", Runs(150000, kSeed + 3)});
        v.push_back({"far repeats", FarRepeats(250000, kSeed + 4)});
        // Sizes at and around 32 KiB, 64 KiB and 96 KiB. The first half is random and the rest is
        // text, so 32769 gives 16384 random bytes and 16385 bytes of text.
        for (std::size_t n : {32767u, 32768u, 32769u, 65535u, 65536u, 65537u, 98304u, 98305u})
            v.push_back({"window edge " + std::to_string(n),
                         Concat(testing::RandomBytes(n / 2, kSeed + static_cast<unsigned>(n)),
                                testing::WordText(n - n / 2, kSeed))});
        return v;
    }();
    return inputs;
}

TEST(InflateRoundTrip, OurCompressorAtEveryLevelComesBackExactly) {
    // One deflater is used for every input and level, so state left over from one call must not
    // change the next.
    TDeflater deflater;
    std::size_t streams = 0;
    for (const TInput& input : Inputs()) {
        for (int level = deflate::kMinPackLevel; level <= deflate::kMaxPackLevel; ++level) {
            SCOPED_TRACE(input.Name + " at level " + std::to_string(level));
            const testing::TCompressed packed = testing::Compress(deflater, input.Data, level);
            // Method 0 means the data was kept as it was, so the packed bytes must equal the
            // input.
            if (packed.Result.CompressionMethod == 0) {
                // Stored whole (level 0, or nothing gained): no stream to inflate.
                EXPECT_TRUE(packed.Data == input.Data);
                continue;
            }
            ++streams;
            // The limit is the exact input size, so a single extra byte of output fails the
            // stream.
            const TInflateResult r = InflateBuffer(packed.Data, input.Data.size());
            ASSERT_EQ(r.Status, TInflateStatus::Finished) << ErrorText(r.Error);
            EXPECT_TRUE(r.Output == input.Data);
            // The whole stream must be consumed, with no byte left over.
            EXPECT_EQ(r.Consumed, packed.Data.size());
        }
    }
    // On average, more than seven streams per input must have been inflated.
    EXPECT_GT(streams, Inputs().size() * 7) << "most inputs compress at levels 1 to 9";
}

TEST(InflateRoundTrip, ZlibStreamsOfEveryLevelAndStrategyAgreeWithZlib) {
    const std::vector<std::pair<int, const char*>> strategies = {{Z_DEFAULT_STRATEGY, "default"},
                                                                 {Z_FILTERED, "filtered"},
                                                                 {Z_HUFFMAN_ONLY, "huffman only"},
                                                                 {Z_RLE, "rle"},
                                                                 {Z_FIXED, "fixed only"}};
    for (const TInput& input : Inputs()) {
        for (const auto& [strategy, strategyName] : strategies) {
            // Level 0 makes zlib write stored blocks.
            for (int level = 0; level <= 9; ++level) {
                SCOPED_TRACE(input.Name + ", " + strategyName + " at level " +
                             std::to_string(level));
                const TBytes packed = testing::ZlibDeflate(input.Data, level, strategy);
                const testing::TDecoded ours = testing::OurInflate(packed);
                const testing::TDecoded theirs =
                    testing::ZlibInflate(packed, input.Data.size() + 1);
                ASSERT_TRUE(theirs.Complete);
                ASSERT_TRUE(ours.Complete) << ErrorText(ours.Error);
                EXPECT_TRUE(ours.Output == theirs.Output);
                EXPECT_TRUE(ours.Output == input.Data);
                // Both inflaters must stop at the same input position.
                EXPECT_EQ(ours.Consumed, theirs.Consumed);
            }
        }
    }
}

// Stored blocks laid out by hand: empty ones, the largest (65535 bytes),
// several in a row, and one after compressed data at an odd bit position.
TEST(InflateRoundTrip, StoredBlocksAgreeWithZlib) {
    const TBytes big = testing::RandomBytes(65535, kSeed + 9);
    const TBytes text = testing::WordText(1000, kSeed + 10);
    std::vector<std::pair<std::string, TBytes>> streams;
    streams.push_back({"one empty final block", testing::TBitStream().Stored({}, true).Finish()});
    streams.push_back({"largest block", testing::TBitStream().Stored(big, true).Finish()});
    streams.push_back({"empty, full, empty, text", testing::TBitStream()
                                                       .Stored({}, false)
                                                       .Stored(big, false)
                                                       .Stored({}, false)
                                                       .Stored(text, true)
                                                       .Finish()});
    testing::TBitStream mixed;
    // The non-final fixed block holding 'A' ends after 3 + 8 + 7 = 18 bits, mid-byte. The stored
    // header follows at bit 18 and is then padded to bit 24.
    mixed.Bits(0, 1).Bits(1, 2).FixedLiteral('A').FixedLiteral(256).Stored(text, false);
    // Then a final fixed block holding 'B'.
    mixed.Bits(1, 1).Bits(1, 2).FixedLiteral('B').FixedLiteral(256);
    streams.push_back({"fixed, stored, fixed", mixed.Finish()});
    for (const auto& [name, stream] : streams) {
        SCOPED_TRACE(name);
        const testing::TDecoded ours = testing::OurInflate(stream);
        const testing::TDecoded theirs = testing::ZlibInflate(stream, 1u << 20);
        ASSERT_TRUE(theirs.Complete);
        ASSERT_TRUE(ours.Complete) << ErrorText(ours.Error);
        EXPECT_TRUE(ours.Output == theirs.Output);
        EXPECT_EQ(ours.Consumed, theirs.Consumed);
    }
}

// The farthest distance RFC 1951 allows (32768, which no compressor here
// sends) and a match of the longest length that overlaps itself.
TEST(InflateRoundTrip, FarthestDistanceAndLongestOverlappingMatch) {
    // A full window of 32768 random bytes, so distance 32768 reaches the very first byte.
    const TBytes history = testing::RandomBytes(32768, kSeed + 11);
    testing::TBitStream s;
    s.Stored(history, false);
    s.Bits(1, 1).Bits(1, 2);
    // Length 258 is symbol 285; distance 32768 is code 29 with 13 extra bits
    // of 8191; then length 10 (symbol 264) at distance 1 (code 0).
    s.FixedLiteral(285).FixedDistance(29).Bits(8191, 13);
    // Distance 1 repeats the last byte output, so the copy reads bytes it has just written.
    s.FixedLiteral(264).FixedDistance(0);
    s.FixedLiteral(256);
    const TBytes stream = s.Finish();
    TBytes expected = history;
    // The 258 bytes copied from 32768 back are history[0] to history[257].
    for (unsigned i = 0; i < 258; ++i) expected.push_back(history[i]);
    // The overlapping copy repeats history[257], the last byte written, ten times.
    for (unsigned i = 0; i < 10; ++i) expected.push_back(history[257]);
    const testing::TDecoded ours = testing::OurInflate(stream);
    const testing::TDecoded theirs = testing::ZlibInflate(stream, 1u << 20);
    ASSERT_TRUE(theirs.Complete);
    ASSERT_TRUE(ours.Complete) << ErrorText(ours.Error);
    EXPECT_TRUE(ours.Output == expected);
    EXPECT_TRUE(theirs.Output == expected);
}

}  // namespace
}  // namespace kelvane::zip::inflate
