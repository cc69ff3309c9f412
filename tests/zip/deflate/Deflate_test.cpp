#include "zip/deflate/Deflate.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/zip/DeflateTestSupport.h"
#include "tests/zip/InflateTrace.h"
#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

using testing::Compress;
using testing::InflatesTo;
using testing::InflateTrace;
using testing::TBytes;

constexpr std::uint32_t kSeed = 20261215;

// Random bytes A followed by A again: every match of the copy lies exactly
// `distance` bytes back.
TBytes RepeatedAt(std::size_t distance, std::uint32_t seed) {
    TBytes a = testing::RandomBytes(distance, seed);
    TBytes out = a;
    out.insert(out.end(), a.begin(), a.end());
    return out;
}

// Text with long repeats at varied distances, several window slides long.
TBytes SlidingText(std::size_t n, std::uint32_t seed) {
    TBytes base = testing::WordText(n, seed);
    std::mt19937 rng(seed);
    for (std::size_t pos = 40000; pos + 600 < n; pos += 5000 + rng() % 20000) {
        const std::size_t back = 1 + rng() % 32700;
        const std::size_t len = 3 + rng() % 600;
        for (std::size_t i = 0; i < len; ++i) base[pos + i] = base[pos - back + i];
    }
    return base;
}

// Four letters at random with copies of earlier stretches: every three-byte
// string recurs thousands of times within a window, so the chains run into
// their limits, and many candidates share three bytes but not four.
TBytes SmallAlphabet(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    TBytes out;
    out.reserve(n);
    while (out.size() < n) {
        if (out.size() > 1000 && rng() % 8 == 0) {
            const std::size_t back = 1 + rng() % std::min<std::size_t>(out.size(), 33000);
            const std::size_t len = 3 + rng() % 40;
            for (std::size_t i = 0; i < len && out.size() < n; ++i)
                out.push_back(out[out.size() - back]);
        } else {
            out.push_back(static_cast<std::uint8_t>("acgt"[rng() % 4]));
        }
    }
    return out;
}

// Random bytes with a 300-byte copy from 20,000 bytes back that ends 32 bytes
// past the first window fill, so the longest match over it enters its last
// positions before the bytes after them have been read; later, the bytes at
// one of those positions recur twice, 20 of them 4,000 bytes on and 40 of
// them 5,000 bytes on. The search at the second recurrence meets the first one
// with a best of 20 and must still find the one nearer than the copy's source.
TBytes CopyAcrossWindowFill(std::uint32_t seed) {
    TBytes out = testing::RandomBytes(100000, seed);
    const auto copy = [&](std::size_t to, std::size_t from, std::size_t count) {
        std::copy_n(out.begin() + static_cast<long>(from), count,
                    out.begin() + static_cast<long>(to));
    };
    copy(65268, 45268, 300);
    constexpr std::size_t kEntered = 65525;
    copy(kEntered + 5000, kEntered, 40);
    copy(kEntered + 4000, kEntered, 20);
    return out;
}

// Random bytes, then text: the search leaves its wider chains on the random
// part and takes them up again on the text, several windows before its end.
TBytes RandomThenText(std::uint32_t seed) {
    TBytes out = testing::RandomBytes(60000, seed);
    const TBytes text = testing::WordText(150000, seed);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

TBytes SourceCode() {
    TBytes all;
    const std::string dir = testing::SourceDir() + "/zip";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        const TBytes b = testing::ReadFileBytes(f);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

TBytes MakeInput(const std::string& name) {
    if (name == "empty")
        return {};
    if (name == "one_byte")
        return {'K'};
    if (name == "few_bytes")
        return {'a', 'b', 'c', 'a', 'b', 'c', 'a'};
    if (name == "text")
        return testing::WordText(60000, kSeed);
    if (name == "source")
        return SourceCode();
    if (name == "binary")
        return testing::ReadFileBytes("/proc/self/exe", 160000);
    if (name == "random")
        return testing::RandomBytes(100000, kSeed);
    if (name == "equal_bytes")
        return TBytes(100000, 'z');
    if (name == "limit_32505")
        return RepeatedAt(32505, kSeed);
    if (name == "limit_32506")
        return RepeatedAt(32506, kSeed);
    if (name == "limit_32507")
        return RepeatedAt(32507, kSeed);
    if (name == "slides")
        return SlidingText(200000, kSeed);
    if (name == "small_alphabet")
        return SmallAlphabet(150000, kSeed);
    if (name == "copy_across_window_fill")
        return CopyAcrossWindowFill(kSeed);
    if (name == "random_then_text")
        return RandomThenText(kSeed);
    throw std::invalid_argument("no input " + name);
}

// Inputs are made on first use, so a test process builds only its own.
const TBytes& Input(const std::string& name) {
    static std::map<std::string, TBytes> inputs;
    auto it = inputs.find(name);
    if (it == inputs.end())
        it = inputs.emplace(name, MakeInput(name)).first;
    return it->second;
}

// One compressor for every case, so state left over from earlier members
// would show up as a difference from a fresh one.
TDeflater& SharedDeflater() {
    static TDeflater d;
    return d;
}

class DeflateRoundTrip : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(DeflateRoundTrip, InflatesBackAndObeysTheMatchLimits) {
    const auto& [name, level] = GetParam();
    const TBytes& input = Input(name);
    SCOPED_TRACE("input " + name + ", level " + std::to_string(level) + ", seed " +
                 std::to_string(kSeed));
    ASSERT_FALSE(name == "source" && input.empty())
        << "no source files under " << testing::SourceDir();
    ASSERT_FALSE(name == "binary" && input.empty());

    const auto c = Compress(SharedDeflater(), input, level);
    EXPECT_EQ(c.Result.CompressedSize, c.Data.size());
    EXPECT_EQ(c.Result.OptionFlags, level <= 2 ? 4 : level >= 8 ? 2 : 0);
    if (c.Result.CompressionMethod == 0) {
        EXPECT_EQ(c.Data, input);
        return;
    }
    ASSERT_EQ(c.Result.CompressionMethod, 8);
    std::string why;
    EXPECT_TRUE(InflatesTo(c.Data, input, &why)) << why;

    const auto trace = InflateTrace(c.Data);
    ASSERT_TRUE(trace.Ok) << trace.Error;
    EXPECT_EQ(trace.BytesConsumed, c.Data.size());
    for (const auto& b : trace.Blocks) EXPECT_LE(b.SymbolCount, 32767u);
    for (const auto& s : trace.Symbols) {
        if (s.Length == 0)
            continue;
        ASSERT_LE(s.Distance, 32506u);
        ASSERT_GE(s.Length, 3u);
        if (level >= 4 && s.Length == 3) {
            ASSERT_LE(s.Distance, 4096u) << "far three-byte match at a lazy level";
        }
    }

    // The same input and level give the same bytes, from a fresh compressor
    // too, and however the input arrives.
    TDeflater fresh;
    EXPECT_EQ(Compress(fresh, input, level).Data, c.Data);
    const auto pieces = Compress(fresh, input, level, 1000);
    EXPECT_TRUE(pieces.Result.CompressionMethod == 0 ? pieces.Data == input
                                                     : InflatesTo(pieces.Data, input, &why))
        << why;
    // The match search must not depend on how the input arrives either: from
    // level 6 a member whose first read fills a window is searched through
    // extra chains of longer strings, one arriving in small pieces without
    // them.
    EXPECT_TRUE(pieces.Data == c.Data)
        << "pieces " << pieces.Data.size() << " bytes, whole " << c.Data.size();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DeflateRoundTrip,
    ::testing::Combine(::testing::Values("empty", "one_byte", "few_bytes", "text", "source",
                                         "binary", "random", "equal_bytes", "limit_32505",
                                         "limit_32506", "limit_32507", "slides", "small_alphabet"),
                       ::testing::Range(0, 10)),
    [](const auto& param) {
        return std::get<0>(param.param) + "_level" + std::to_string(std::get<1>(param.param));
    });

TEST(DeflateLimits, MatchesReachBackAtMost32506Bytes) {
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level) + ", seed " + std::to_string(kSeed));
        const TBytes near = Input("limit_32505");
        const TBytes far = Input("limit_32507");
        // The copy at 32505 bytes is found; the one at 32507 is out of reach.
        EXPECT_LT(Compress(near, level).Data.size(), near.size() * 6 / 10);
        EXPECT_GT(Compress(far, level).Data.size(), far.size() * 98 / 100);
    }
}

// Position 0 of the window is never a chain head (0 means none), so the first
// two bytes go out as literals; then every match is 258 bytes at distance 1.
TEST(DeflateLimits, EqualBytesGoOutAsLiteralsThenLongestMatches) {
    const TBytes input(100000, 'z');
    for (int level : {4, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto c = Compress(input, level);
        EXPECT_EQ(c.Result.CompressionMethod, 8);
        const auto trace = InflateTrace(c.Data);
        ASSERT_TRUE(trace.Ok) << trace.Error;
        ASSERT_GE(trace.Symbols.size(), 3u);
        EXPECT_EQ(trace.Symbols[0].Length, 0u);
        EXPECT_EQ(trace.Symbols[1].Length, 0u);
        std::size_t covered = 2;
        for (std::size_t i = 2; i < trace.Symbols.size(); ++i) {
            const auto& s = trace.Symbols[i];
            ASSERT_EQ(s.Distance, 1u) << "symbol " << i;
            if (i + 1 < trace.Symbols.size()) {
                ASSERT_EQ(s.Length, 258u) << "symbol " << i;
            }
            covered += s.Length;
        }
        EXPECT_EQ(covered, input.size());
        EXPECT_LT(trace.Symbols.back().Length, 258u);
    }
}

// A three-byte repeat more than 4096 bytes back with nothing longer around
// it: a match at the greedy levels, literals at the lazy ones.
TEST(DeflateLimits, FarThreeByteRepeatIsAMatchOnlyAtGreedyLevels) {
    TBytes input = testing::DeBruijn3(16, 'a');
    const TBytes filler = testing::DeBruijn3(16, 'A');
    input.insert(input.end(), filler.begin(), filler.begin() + 200);
    const std::size_t repeatAt = input.size();
    // The three bytes at position 1 (position 0 is never a candidate).
    input.insert(input.end(), input.begin() + 1, input.begin() + 4);
    input.push_back('#');
    ASSERT_GT(repeatAt - 1, 4096u);
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto trace = InflateTrace(Compress(input, level).Data);
        ASSERT_TRUE(trace.Ok) << trace.Error;
        ASSERT_EQ(trace.Output, input);
        std::vector<testing::TTraceSymbol> matches;
        for (const auto& s : trace.Symbols)
            if (s.Length != 0)
                matches.push_back(s);
        if (level <= 3) {
            ASSERT_EQ(matches.size(), 1u);
            EXPECT_EQ(matches[0].Length, 3u);
            EXPECT_EQ(matches[0].Distance, repeatAt - 1);
        } else {
            EXPECT_TRUE(matches.empty());
        }
    }
}

// At the end of the input a candidate's length counts only bytes of the
// input: the nearer occurrence of the final "XYZ" reaches the end and wins,
// although the farther one is followed by zeros like the unused window past
// the end of the data.
TEST(DeflateLimits, MatchLengthNeverCountsBytesPastTheInput) {
    const std::string filler1(reinterpret_cast<const char*>(testing::DeBruijn3(16, 'a').data()),
                              300);
    const std::string filler2(reinterpret_cast<const char*>(testing::DeBruijn3(16, 'A').data()),
                              200);
    std::string text = "#XYZ" + std::string(12, '\0') + filler1;
    const std::size_t nearAt = text.size();
    text += "XYZq" + filler2;
    const std::size_t endAt = text.size();
    text += "XYZ";
    const TBytes input(text.begin(), text.end());
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto trace = InflateTrace(Compress(input, level).Data);
        ASSERT_TRUE(trace.Ok) << trace.Error;
        ASSERT_EQ(trace.Output, input);
        ASSERT_FALSE(trace.Symbols.empty());
        EXPECT_EQ(trace.Symbols.back().Length, 3u);
        EXPECT_EQ(trace.Symbols.back().Distance, endAt - nearAt);
    }
}

// Member data compared byte for byte with a peer archiver's (zip -N) for
// the same bytes and level: tie-breaks included, the output is fully
// determined. Skipped where zip is not installed.
TEST(DeflatePeers, SameMemberDataAsZipAtTheSameLevel) {
    if (std::system("zip -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zip is not installed";
    const test::TempFolder temp;
    const std::string folder = temp.Path().string();
    for (const char* name :
         {"text", "slides", "equal_bytes", "random", "few_bytes", "binary", "limit_32506",
          "small_alphabet", "copy_across_window_fill", "random_then_text"}) {
        const TBytes& input = Input(name);
        const std::string source = folder + "/" + name;
        {
            std::ofstream f(source, std::ios::binary);
            f.write(reinterpret_cast<const char*>(input.data()),
                    static_cast<std::streamsize>(input.size()));
        }
        for (int level = 1; level <= 9; ++level) {
            SCOPED_TRACE(std::string(name) + ", level " + std::to_string(level));
            const std::string archive = folder + "/out.zip";
            std::filesystem::remove(archive);
            const std::string cmd =
                "zip -q -X -j -" + std::to_string(level) + " '" + archive + "' '" + source + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            const TBytes zip = testing::ReadFileBytes(archive);
            ASSERT_GE(zip.size(), 30u);
            auto u16 = [&](std::size_t o) {
                return static_cast<unsigned>(zip[o] | zip[o + 1] << 8);
            };
            auto u32 = [&](std::size_t o) {
                return static_cast<std::size_t>(u16(o) | u16(o + 2) << 16);
            };
            ASSERT_EQ(u32(0), 0x04034B50u);
            ASSERT_EQ(u16(6) & 8, 0u) << "no data descriptor";
            const std::size_t start = 30 + u16(26) + u16(28);
            const std::size_t size = u32(18);
            ASSERT_LE(start + size, zip.size());
            const TBytes member(zip.begin() + static_cast<long>(start),
                                zip.begin() + static_cast<long>(start + size));

            const auto ours = Compress(input, level);
            EXPECT_EQ(ours.Result.CompressionMethod, u16(8));
            EXPECT_EQ(ours.Result.OptionFlags, u16(6) & 6);
            EXPECT_TRUE(ours.Data == member)
                << "ours " << ours.Data.size() << " bytes, zip " << member.size();
        }
    }
}

TEST(DeflateBlocks, RandomInputLargerThanABlockGoesOutInStoredBlocks) {
    const TBytes input = testing::RandomBytes(100000, kSeed);
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level) + ", seed " + std::to_string(kSeed));
        const auto c = Compress(input, level);
        EXPECT_EQ(c.Result.CompressionMethod, 8);
        EXPECT_EQ(c.Result.InternalAttributes, 0);
        const auto trace = InflateTrace(c.Data);
        ASSERT_TRUE(trace.Ok) << trace.Error;
        ASSERT_EQ(trace.Output, input);
        ASSERT_GE(trace.Blocks.size(), 3u);  // at most 32767 symbols each
        for (const auto& b : trace.Blocks) EXPECT_EQ(b.Type, 0u);
        // Three header bits padded to a byte, LEN and NLEN: five bytes each.
        EXPECT_EQ(c.Data.size(), input.size() + 5 * trace.Blocks.size());
    }
}

TEST(DeflateBlocks, IncompressibleInputWithinOneBlockIsStoredWhole) {
    const TBytes input = testing::RandomBytes(20000, kSeed);
    for (int level = 0; level <= 9; ++level) {
        const auto c = Compress(input, level);
        EXPECT_EQ(c.Result.CompressionMethod, 0) << "level " << level;
        EXPECT_EQ(c.Data, input) << "level " << level;
        EXPECT_EQ(c.Result.CompressedSize, input.size());
    }
    const auto empty = Compress({}, 6);
    EXPECT_EQ(empty.Result.CompressionMethod, 0);
    EXPECT_EQ(empty.Result.CompressedSize, 0u);
    EXPECT_TRUE(empty.Chunks.empty());
}

TEST(DeflateBlocks, BlockTypeFollowsTheCheapestEncoding) {
    struct Case {
        const char* name;
        TBytes input;
        unsigned type;
    };
    const std::string tiny = "hello, hello, hello world";
    const Case cases[] = {
        {"tiny text", TBytes(tiny.begin(), tiny.end()), 1},
        {"ordinary text", testing::WordText(20000, kSeed), 2},
    };
    for (const auto& k : cases) {
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE(std::string(k.name) + ", level " + std::to_string(level));
            const auto c = Compress(k.input, level);
            EXPECT_EQ(c.Result.CompressionMethod, 8);
            const auto trace = InflateTrace(c.Data);
            ASSERT_TRUE(trace.Ok) << trace.Error;
            ASSERT_FALSE(trace.Blocks.empty());
            EXPECT_EQ(trace.Blocks[0].Type, k.type);
        }
    }
}

TEST(DeflateBlocks, TextOrBinaryIsDecidedByTheFirstBlock) {
    TBytes binary;
    std::mt19937 rng(kSeed);
    for (int i = 0; i < 30000; ++i)
        binary.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? rng() % 128 : 128 + rng() % 128));
    TBytes textThenBinary = testing::WordText(200000, kSeed);
    textThenBinary.insert(textThenBinary.end(), binary.begin(), binary.end());
    const struct {
        const char* name;
        const TBytes& input;
        std::uint16_t attributes;
    } cases[] = {
        {"text", Input("text"), 1},
        {"source", Input("source"), 1},
        {"binary", binary, 0},
        {"executable", Input("binary"), 0},
        {"text then binary", textThenBinary, 1},
    };
    // Level 1: no early block end, so the first block stops at 32767 symbols,
    // well inside the text.
    for (const auto& k : cases)
        EXPECT_EQ(Compress(k.input, 1).Result.InternalAttributes, k.attributes) << k.name;
    EXPECT_EQ(Compress(binary, 6).Result.InternalAttributes, 0);
}

TEST(DeflateOutput, FullChunksOf1024BytesThenTheRest) {
    const TBytes input = testing::WordText(300000, kSeed);
    const auto c = Compress(input, 6);
    ASSERT_GT(c.Chunks.size(), 2u);
    for (std::size_t i = 0; i + 1 < c.Chunks.size(); ++i)
        ASSERT_EQ(c.Chunks[i], 1024u) << "chunk " << i;
    EXPECT_LE(c.Chunks.back(), 1024u);
}

// Compressors share nothing: several on their own threads give the bytes each
// gives alone.
TEST(DeflateThreads, CompressorsOnSeparateThreadsDoNotMeet) {
    const std::vector<std::pair<std::string, int>> jobs = {
        {"text", 9}, {"slides", 6}, {"source", 1}, {"random", 4}};
    std::vector<TBytes> alone;
    for (const auto& [name, level] : jobs) alone.push_back(Compress(Input(name), level).Data);
    std::vector<TBytes> together(jobs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] {
            TDeflater d;
            for (int round = 0; round < 2; ++round)
                together[i] = Compress(d, Input(jobs[i].first), jobs[i].second).Data;
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(together[i], alone[i]) << jobs[i].first;
}

TEST(DeflateCallbacks, ShortWriteFailsAndCancelPassesThroughLeavingTheCompressorUsable) {
    const TBytes input = testing::WordText(50000, kSeed);
    TDeflater d;
    std::size_t pos = 0;
    TReadInput read = [&](std::uint8_t* buffer, unsigned count) -> unsigned {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(count, input.size() - pos));
        std::copy_n(input.begin() + static_cast<long>(pos), n, buffer);
        pos += n;
        return n;
    };
    TWriteOutput shortWrite = [](const std::uint8_t*, std::size_t count) -> std::size_t {
        return count - 1;
    };
    EXPECT_THROW(d.Deflate(6, read, shortWrite), EWriteError);

    pos = 0;
    int writes = 0;
    TWriteOutput cancel = [&](const std::uint8_t*, std::size_t count) -> std::size_t {
        if (++writes == 3)
            throw EUserCanceled("User Aborted Operation");
        return count;
    };
    EXPECT_THROW(d.Deflate(6, read, cancel), EUserCanceled);

    EXPECT_EQ(Compress(d, input, 6).Data, Compress(input, 6).Data);
    EXPECT_THROW(d.Deflate(10, read, cancel), std::out_of_range);
}

// The window is the member's plain data: once a member ends, finished or
// failed, every byte the read callback was offered must be zero again. Runs
// a large member, then a small one (the window is cleared only as far as it
// was written), then one whose input fails midway, on one compressor.
TEST(DeflateCallbacks, NoPlainDataStaysInTheWindowAfterAMember) {
    TDeflater d;
    struct TOffer {
        std::uint8_t* At;
        unsigned Count;
    };
    const struct {
        const char* name;
        std::size_t size;
        int failAtRead;  // 0: never
    } cases[] = {{"large", 300000, 0},
                 {"small", 100, 0},
                 {"read fails", 200000, 3},
                 {"after failure", 5000, 0},
                 {"fails at once", 100, 1}};
    for (const auto& c : cases) {
        const TBytes input = testing::WordText(c.size, kSeed);
        std::vector<TOffer> offers;
        std::size_t pos = 0;
        TReadInput read = [&](std::uint8_t* buffer, unsigned count) -> unsigned {
            offers.push_back({buffer, count});
            if (c.failAtRead != 0 && static_cast<int>(offers.size()) == c.failAtRead) {
                // Fails after scribbling over the whole range it was offered.
                std::fill_n(buffer, count, std::uint8_t{0xA5});
                throw EReadError();
            }
            const auto n = static_cast<unsigned>(std::min<std::size_t>(count, input.size() - pos));
            std::copy_n(input.begin() + static_cast<long>(pos), n, buffer);
            pos += n;
            return n;
        };
        TWriteOutput write = [](const std::uint8_t*, std::size_t n) -> std::size_t { return n; };
        if (c.failAtRead != 0) {
            EXPECT_THROW(d.Deflate(6, read, write), EReadError) << c.name;
        } else {
            d.Deflate(6, read, write);
        }
        for (const auto& o : offers) {
            ASSERT_TRUE(std::all_of(o.At, o.At + o.Count, [](std::uint8_t b) { return b == 0; }))
                << c.name << ": plain data left in the window";
        }
    }
}

// One compressor reused for members of every size and level writes what a
// fresh one writes: nothing of an earlier member (window bytes past the end
// of the data, chain heads, literals) reaches a later one.
TEST(DeflateCallbacks, ReusedCompressorWritesWhatAFreshOneWrites) {
    const struct {
        std::size_t size;
        int level;
        bool random;
    } members[] = {{300000, 9, false}, {10, 6, false},   {70000, 1, true}, {2, 8, false},
                   {40000, 4, false},  {0, 6, false},    {65537, 6, true}, {1000, 9, false},
                   {200000, 2, false}, {33000, 8, false}};
    TDeflater reused;
    std::uint32_t seed = kSeed;
    for (const auto& m : members) {
        const TBytes input =
            m.random ? testing::RandomBytes(m.size, seed) : testing::WordText(m.size, seed);
        EXPECT_EQ(Compress(reused, input, m.level).Data, Compress(input, m.level).Data)
            << m.size << " bytes at level " << m.level << " seed " << seed;
        ++seed;
    }
}

TEST(DeflateCallbacks, ReadResult0xFFFFEndsTheInput) {
    const TBytes input = testing::WordText(5000, kSeed);
    bool done = false;
    TReadInput read = [&](std::uint8_t* buffer, unsigned count) -> unsigned {
        if (done)
            return 0xFFFF;
        done = true;
        const auto n = static_cast<unsigned>(std::min<std::size_t>(count, input.size()));
        std::copy_n(input.begin(), n, buffer);
        return n;
    };
    TBytes out;
    TWriteOutput write = [&](const std::uint8_t* b, std::size_t n) -> std::size_t {
        out.insert(out.end(), b, b + n);
        return n;
    };
    TDeflater d;
    const auto r = d.Deflate(9, read, write);
    EXPECT_EQ(r.CompressedSize, out.size());
    EXPECT_TRUE(InflatesTo(out, input));
}

}  // namespace
}  // namespace kelvane::zip
