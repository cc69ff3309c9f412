// Damaged streams against zlib: a seeded table of bit flips, cuts, inserted
// and deleted bytes over streams of both compressors. Ours and zlib agree on
// which damaged streams are still complete streams within the output limit,
// and where both decode one, on its bytes and its length; in pieces the
// inflater gives what it gives all at once.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/zip/DeflateTestSupport.h"
#include "tests/zip/inflate/InflateTestSupport.h"
#include "zip/inflate/Inflate.h"

namespace kelvane::zip::inflate {
namespace {

using testing::TBytes;

constexpr std::uint32_t kSeed = 1996;
constexpr int kMutationsPerStream = 500;

struct TSource {
    std::string Name;
    TBytes Stream;
    std::size_t Size;  // of the original data
};

std::vector<TSource> Sources() {
    std::vector<TSource> v;
    auto add = [&](std::string name, TBytes stream, std::size_t size) {
        v.push_back({std::move(name), std::move(stream), size});
    };
    const TBytes text = testing::WordText(20000, kSeed);
    const TBytes binary = testing::ReadFileBytes("/proc/self/exe", 30000);
    TBytes runs;
    std::mt19937 rng(kSeed);
    while (runs.size() < 15000)
        runs.insert(runs.end(), 1 + rng() % 40, static_cast<std::uint8_t>(rng() % 4));
    add("text, ours at 6", testing::Compress(text, 6).Data, text.size());
    add("binary, ours at 9", testing::Compress(binary, 9).Data, binary.size());
    add("runs, ours at 1", testing::Compress(runs, 1).Data, runs.size());
    add("text, zlib fixed",
        testing::ZlibDeflate(TBytes(text.begin(), text.begin() + 6000), 6, Z_FIXED), 6000);
    add("binary, zlib huffman only",
        testing::ZlibDeflate(TBytes(binary.begin(), binary.begin() + 8000), 6, Z_HUFFMAN_ONLY),
        8000);
    add("random, zlib stored",
        testing::ZlibDeflate(testing::RandomBytes(3000, kSeed), 0, Z_DEFAULT_STRATEGY), 3000);
    return v;
}

// One seeded change: a flipped bit (half of them in the first 64 bytes, where
// the block headers and code lengths are), a few flipped bits, a cut, bytes
// inserted, bytes deleted, or a byte overwritten.
TBytes Mutate(TBytes s, std::mt19937& rng, std::string& what) {
    if (s.empty())
        return s;
    auto at = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    switch (rng() % 6) {
        case 0: {
            const std::size_t p =
                rng() % 2 ? at(std::min<std::size_t>(64, s.size())) : at(s.size());
            const unsigned bit = rng() % 8;
            s[p] ^= static_cast<std::uint8_t>(1u << bit);
            what = "flip bit " + std::to_string(bit) + " of byte " + std::to_string(p);
            break;
        }
        case 1:
            what = "flip bits at";
            for (unsigned i = 0, n = 2 + rng() % 3; i < n; ++i) {
                const std::size_t p = at(s.size());
                s[p] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                what += " " + std::to_string(p);
            }
            break;
        case 2: {
            const std::size_t n = at(s.size());
            what = "cut to " + std::to_string(n);
            s.resize(n);
            break;
        }
        case 3: {
            const std::size_t p = at(s.size() + 1);
            const unsigned n = 1 + rng() % 8;
            what = "insert " + std::to_string(n) + " at " + std::to_string(p);
            TBytes bytes(n);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
            s.insert(s.begin() + static_cast<long>(p), bytes.begin(), bytes.end());
            break;
        }
        case 4: {
            const std::size_t p = at(s.size());
            const std::size_t n = std::min<std::size_t>(1 + rng() % 8, s.size() - p);
            what = "delete " + std::to_string(n) + " at " + std::to_string(p);
            s.erase(s.begin() + static_cast<long>(p), s.begin() + static_cast<long>(p + n));
            break;
        }
        default: {
            const std::size_t p = at(s.size());
            s[p] = static_cast<std::uint8_t>(rng());
            what = "overwrite byte " + std::to_string(p);
            break;
        }
    }
    return s;
}

TEST(InflateMutation, DamagedStreamsAgreeWithZlib) {
    std::mt19937 rng(kSeed);
    for (const TSource& source : Sources()) {
        // A bound on the output as a reader has it: the recorded size, with
        // room for damage that makes more.
        const std::uint64_t limit = source.Size + 1000;
        for (int m = 0; m < kMutationsPerStream; ++m) {
            std::string what;
            const TBytes damaged = Mutate(source.Stream, rng, what);
            SCOPED_TRACE(source.Name + ", mutation " + std::to_string(m) + ": " + what);
            const testing::TDecoded ours = testing::OurInflate(damaged, limit);
            const testing::TDecoded theirs = testing::ZlibInflate(damaged, limit);
            ASSERT_EQ(ours.Complete, theirs.Complete) << "ours: " << ErrorText(ours.Error);
            if (ours.Complete) {
                EXPECT_TRUE(ours.Output == theirs.Output);
                EXPECT_EQ(ours.Consumed, theirs.Consumed);
            }
            if (m % 10 == 0) {
                const testing::TDecoded pieces = testing::OurInflateChunked(
                    damaged, [&rng] { return 1 + static_cast<std::size_t>(rng() % 300); },
                    [&rng] { return static_cast<std::size_t>(rng() % 700); }, limit);
                ASSERT_EQ(pieces.Complete, ours.Complete);
                EXPECT_EQ(pieces.Error, ours.Error);
                if (ours.Complete) {
                    EXPECT_TRUE(pieces.Output == ours.Output);
                }
            }
        }
    }
}

}  // namespace
}  // namespace kelvane::zip::inflate
