/*
 * Checks the CRC-32 code against zlib as an independent reference: one-shot Crc32Of on fixed
 * vectors, the lookup table, the streaming Crc32Register fed in random pieces, and CrcPrePass over
 * a stream.
 */
#include "zip/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "zip/Stream.h"

namespace kelvane::zip {
namespace {

// zlib's crc32 from an initial 0; the uInt cast is enough because test buffers stay under 300000
// bytes.
std::uint32_t ZlibCrc(const std::vector<std::uint8_t>& data) {
    return static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// The empty input must give 0, so an empty member records a CRC of 0.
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
            // rng() % 70000 can be 0, so zero-length updates must leave the register unchanged.
            const std::size_t n = std::min<std::size_t>(data.size() - pos, rng() % 70000);
            reg.UpdateCrc(data.data() + pos, n);
            pos += n;
        }
        ASSERT_EQ(reg.Value(), ZlibCrc(data)) << "seed " << seed << " round " << round;
        // Register() holds the inverted running state, so it equals the bitwise complement of the
        // final CRC.
        ASSERT_EQ(reg.Register(), ~ZlibCrc(data));
    }
}

TEST(Crc32, PrePassReadsTheWholeSourceAndRewindsIt) {
    // Sizes around the chunk boundary: empty, one byte, exactly one chunk, one byte over, and
    // several chunks plus a remainder.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kCrcPrePassChunk,
                                   kCrcPrePassChunk + 1, 3 * kCrcPrePassChunk + 17}) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
        TMemoryStream source(data);
        Crc32Register reg;
        reg.UpdateCrc("junk", 4);  // the pre-pass starts from a fresh register
        EXPECT_EQ(CrcPrePass(source, reg), ZlibCrc(data)) << size;
        // The source must be rewound to 0 after the pre-pass so it can be read again from the
        // start.
        EXPECT_EQ(source.Position(), 0) << size;
    }
}

}  // namespace
}  // namespace kelvane::zip
