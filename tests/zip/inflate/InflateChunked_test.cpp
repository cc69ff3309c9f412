// The streaming interface: input and output room in pieces of any size give
// the same result as all at once; the count of input taken, the output
// limit and the three reasons to stop are what a reader relies on.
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

constexpr std::uint32_t kSeed = 7;

struct TStream {
    std::string Name;
    TBytes Data;         // the stream, sometimes with bytes after it
    TBytes Expected;     // what it inflates to
    std::size_t Length;  // of the stream itself
};

const std::vector<TStream>& Streams() {
    static const std::vector<TStream> streams = [] {
        std::vector<TStream> v;
        auto add = [&](std::string name, TBytes stream, TBytes expected, TBytes after = {}) {
            const std::size_t length = stream.size();
            stream.insert(stream.end(), after.begin(), after.end());
            v.push_back({std::move(name), std::move(stream), std::move(expected), length});
        };
        const TBytes text = testing::WordText(120000, kSeed);
        const TBytes random = testing::RandomBytes(40000, kSeed + 1);
        const TBytes zeros(100000, 0);
        add("text, ours at 6", testing::Compress(text, 6).Data, text);
        add("text, ours at 9, bytes after", testing::Compress(text, 9).Data, text,
            {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        add("random, ours at 1", testing::Compress(random, 1).Data, random);
        add("random, zlib stored blocks", testing::ZlibDeflate(random, 0, Z_DEFAULT_STRATEGY),
            random, {0xFF});
        add("zeros, zlib rle", testing::ZlibDeflate(zeros, 9, Z_RLE), zeros);
        add("text, zlib fixed, bytes after", testing::ZlibDeflate(text, 6, Z_FIXED), text,
            TBytes(20, 0xAA));
        add("tiny, zlib", testing::ZlibDeflate({'h', 'i'}, 6, Z_DEFAULT_STRATEGY), {'h', 'i'});
        add("empty, zlib", testing::ZlibDeflate({}, 6, Z_DEFAULT_STRATEGY), {}, {0x55});
        return v;
    }();
    return streams;
}

struct TFeeding {
    std::string Name;
    std::function<std::size_t()> Input;
    std::function<std::size_t()> Output;
};

std::vector<TFeeding> Feedings(std::mt19937& rng) {
    auto fixed = [](std::size_t n) { return [n] { return n; }; };
    auto random = [&rng](std::size_t most) {
        return [&rng, most] { return static_cast<std::size_t>(rng() % (most + 1)); };
    };
    return {
        {"one-byte input", fixed(1), fixed(1 << 20)},
        {"one-byte output room", fixed(1 << 20), fixed(1)},
        {"one byte each", fixed(1), fixed(1)},
        {"random pieces", [&rng] { return 1 + static_cast<std::size_t>(rng() % 5000); },
         random(70000)},
        {"small random pieces", [&rng] { return 1 + static_cast<std::size_t>(rng() % 9); },
         random(300)},
    };
}

TEST(InflateChunked, AnyPiecesGiveTheSameAsAllAtOnce) {
    std::mt19937 rng(kSeed);
    for (const TStream& s : Streams()) {
        const testing::TDecoded whole = testing::OurInflate(s.Data);
        ASSERT_TRUE(whole.Complete) << s.Name << ": " << ErrorText(whole.Error);
        ASSERT_TRUE(whole.Output == s.Expected) << s.Name;
        EXPECT_EQ(whole.Consumed, s.Length) << s.Name;
        for (const TFeeding& f : Feedings(rng)) {
            SCOPED_TRACE(s.Name + ", " + f.Name);
            const testing::TDecoded pieces = testing::OurInflateChunked(s.Data, f.Input, f.Output);
            ASSERT_TRUE(pieces.Complete) << ErrorText(pieces.Error);
            EXPECT_TRUE(pieces.Output == s.Expected);
            EXPECT_EQ(pieces.Consumed, s.Length);
        }
    }
}

TEST(InflateChunked, OneInflaterServesStreamAfterStream) {
    TInflater inflater;
    std::mt19937 rng(kSeed + 1);
    for (int round = 0; round < 2; ++round) {
        for (const TStream& s : Streams()) {
            SCOPED_TRACE(s.Name);
            const testing::TDecoded pieces = testing::OurInflateChunked(
                s.Data, [&rng] { return 1 + static_cast<std::size_t>(rng() % 3000); },
                [&rng] { return 1 + static_cast<std::size_t>(rng() % 3000); }, kNoOutputLimit,
                &inflater);
            ASSERT_TRUE(pieces.Complete) << ErrorText(pieces.Error);
            EXPECT_TRUE(pieces.Output == s.Expected);
        }
    }
}

// The recorded size as the limit: exactly it is fine, one byte less is an
// error before any byte past the limit is handed out.
TEST(InflateChunked, OutputLimitStopsAtTheRecordedSize) {
    std::mt19937 rng(kSeed + 2);
    for (const TStream& s : Streams()) {
        for (const TFeeding& f : Feedings(rng)) {
            SCOPED_TRACE(s.Name + ", " + f.Name);
            const testing::TDecoded exact =
                testing::OurInflateChunked(s.Data, f.Input, f.Output, s.Expected.size());
            EXPECT_TRUE(exact.Complete) << ErrorText(exact.Error);
            if (s.Expected.empty())
                continue;
            const std::uint64_t limit = s.Expected.size() - 1;
            const testing::TDecoded under =
                testing::OurInflateChunked(s.Data, f.Input, f.Output, limit);
            EXPECT_FALSE(under.Complete);
            EXPECT_EQ(under.Error, TInflateError::OutputLimitExceeded);
            EXPECT_LE(under.Output.size(), limit);
            EXPECT_TRUE(std::equal(under.Output.begin(), under.Output.end(), s.Expected.begin()));
        }
    }
}

// A reader with a buffer of exactly the recorded size fills it, is told
// there is more output, and learns with an empty buffer that the stream ended.
TEST(InflateChunked, ExactBufferThenEmptyRoomFinishes) {
    for (const TStream& s : Streams()) {
        SCOPED_TRACE(s.Name);
        TInflater inflater;
        inflater.Reset(s.Expected.size());
        TBytes out(s.Expected.size());
        const TInflateStep first = inflater.Inflate(s.Data, out, true);
        EXPECT_EQ(first.Produced, out.size());
        EXPECT_TRUE(out == s.Expected);
        std::size_t consumed = first.Consumed;
        TInflateStep next = first;
        if (first.Status == TInflateStatus::NeedOutput) {
            next = inflater.Inflate(std::span(s.Data).subspan(consumed), {}, true);
            consumed += next.Consumed;
            EXPECT_EQ(next.Produced, 0u);
        }
        EXPECT_EQ(next.Status, TInflateStatus::Finished) << ErrorText(inflater.Error());
        EXPECT_EQ(consumed, s.Length);
        EXPECT_EQ(inflater.TotalIn(), s.Length);
        EXPECT_EQ(inflater.TotalOut(), s.Expected.size());
        // Once finished, further calls take and give nothing.
        const TInflateStep after = inflater.Inflate(s.Data, out, true);
        EXPECT_EQ(after.Status, TInflateStatus::Finished);
        EXPECT_EQ(after.Consumed, 0u);
        EXPECT_EQ(after.Produced, 0u);
    }
}

// Every cut of a stream before its end needs more input, and fails with
// "input ends early" once the caller says no more comes.
TEST(InflateChunked, EveryCutNeedsInputOrEndsEarly) {
    const TBytes text = testing::WordText(3000, kSeed + 3);
    for (const TBytes& stream :
         {testing::Compress(text, 6).Data, testing::ZlibDeflate(text, 6, Z_FIXED),
          testing::Compress(text, 0).Data}) {
        for (std::size_t cut = 0; cut < stream.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(stream.size()));
            const std::span<const std::uint8_t> part(stream.data(), cut);
            TInflater inflater;
            TBytes out(10000);
            const TInflateStep open = inflater.Inflate(part, out, false);
            EXPECT_EQ(open.Status, TInflateStatus::NeedInput);
            EXPECT_EQ(open.Consumed, cut);
            const TInflateResult closed = InflateBuffer(part);
            EXPECT_EQ(closed.Status, TInflateStatus::Failed);
            EXPECT_EQ(closed.Error, TInflateError::InputEndsEarly);
        }
    }
}

}  // namespace
}  // namespace kelvane::zip::inflate
