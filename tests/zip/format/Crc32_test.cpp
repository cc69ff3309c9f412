#include "zip/format/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zip/io/Stream.h"

namespace kelvane::zip {
namespace {

std::uint32_t ZlibCrc(const std::vector<std::uint8_t>& data) {
    return static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

TEST(Crc32, KnownVectors) {
    const struct {
        std::string text;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crc32Of(c.text.data(), c.text.size()), c.crc) << '"' << c.text << '"';
    }
}

TEST(Crc32, TableMatchesZlib) {
    const z_crc_t* zlibTable = get_crc_table();
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(kCrc32Table[i], zlibTable[i]) << i;
}

// Random data fed in random pieces must give zlib's CRC of the whole.
TEST(Crc32, RandomDataInPiecesMatchesZlib) {
    const unsigned seed = 20261215;
    std::mt19937 rng(seed);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::uint8_t> data(rng() % 300000);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        Crc32Register reg;
        std::size_t pos = 0;
        while (pos < data.size()) {
            const std::size_t n = std::min<std::size_t>(data.size() - pos, rng() % 70000);
            reg.UpdateCrc(data.data() + pos, n);
            pos += n;
        }
        ASSERT_EQ(reg.Value(), ZlibCrc(data)) << "seed " << seed << " round " << round;
        ASSERT_EQ(reg.Register(), ~ZlibCrc(data));
    }
}

// Both bulk paths against zlib on every length up to 300 (the folding path
// switches from the table at 64 and folds 64- and 16-byte steps, so every
// remainder occurs), longer lengths around the step sizes, and start offsets
// 0..15 so that unaligned loads are exercised. Each path also continues from
// a register left by an earlier piece, as a member's buffers do.
TEST(Crc32, BothPathsMatchZlibOnEveryLengthAndAlignment) {
    const unsigned seed = 1951;
    std::mt19937 rng(seed);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (const std::size_t n : {511, 512, 513, 1023, 4096, 4111, 65535, 65536, 65601, 1000003})
        lengths.push_back(n);
    std::vector<std::uint8_t> pool(1000003 + 16 + 7);
    for (auto& b : pool) b = static_cast<std::uint8_t>(rng());
    const bool carryLess = crc32_detail::HasCarryLessMultiply();
    if (!carryLess)
        std::printf("no carry-less multiply here: checking the table path only\n");

    for (const std::size_t n : lengths) {
        for (std::size_t offset = 0; offset < 16; offset += (n > 4096 ? 5 : 1)) {
            const std::uint8_t* p = pool.data() + offset;
            const auto want = static_cast<std::uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
            const std::string where = "length " + std::to_string(n) + " offset " +
                                      std::to_string(offset) + " seed " + std::to_string(seed);
            ASSERT_EQ(Crc32Of(p, n), want) << where;
            ASSERT_EQ(~crc32_detail::UpdateTable(kCrc32Preset, p, n), want) << where;
            if (carryLess) {
                ASSERT_EQ(~crc32_detail::UpdateCarryLess(kCrc32Preset, p, n), want) << where;
            }

            // Continued from the register after 7 earlier bytes.
            const std::uint8_t* head = pool.data() + pool.size() - 7;
            const auto first = static_cast<std::uint32_t>(crc32(0L, head, 7));
            const auto both = static_cast<std::uint32_t>(crc32(first, p, static_cast<uInt>(n)));
            ASSERT_EQ(~crc32_detail::UpdateTable(~first, p, n), both) << where;
            if (carryLess) {
                ASSERT_EQ(~crc32_detail::UpdateCarryLess(~first, p, n), both) << where;
            }
        }
    }
}

// Runs of one byte value put the register's XOR into lanes of all zeros or
// all ones; the folding must not depend on the data having any variety.
TEST(Crc32, UniformDataMatchesZlib) {
    for (const std::uint8_t value : {0x00, 0xFF, 0x80, 0x01}) {
        for (const std::size_t n : {64, 80, 128, 4096, 100000}) {
            const std::vector<std::uint8_t> data(n, value);
            ASSERT_EQ(Crc32Of(data.data(), n), ZlibCrc(data)) << int{value} << " x " << n;
            ASSERT_EQ(~crc32_detail::UpdateTable(kCrc32Preset, data.data(), n), ZlibCrc(data));
        }
    }
}

TEST(Crc32, PrePassReadsTheWholeSourceAndRewindsIt) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kCrcPrePassChunk,
                                   kCrcPrePassChunk + 1, 3 * kCrcPrePassChunk + 17}) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
        TMemoryStream source(data);
        Crc32Register reg;
        reg.UpdateCrc("junk", 4);  // the pre-pass starts from a fresh register
        EXPECT_EQ(CrcPrePass(source, reg), ZlibCrc(data)) << size;
        EXPECT_EQ(source.Position(), 0) << size;
    }
}

}  // namespace
}  // namespace kelvane::zip
