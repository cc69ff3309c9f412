#include "zip/format/AesExtraField.h"

#include <gtest/gtest.h>

namespace kelvane::zip {
namespace {

// The block's bytes as readers of the format expect them, behind another
// block, and the ones a reader must not take for it.
TEST(AesExtraField, BytesAndReading) {
    std::vector<std::uint8_t> extra = {0x55, 0x54, 0x01, 0x00, 0x00};  // a timestamp block
    AppendAesExtra(extra, TAesExtra{kAesVersion2, kAesStrength256, 8});
    const std::vector<std::uint8_t> block(extra.begin() + 5, extra.end());
    EXPECT_EQ(block, (std::vector<std::uint8_t>{0x01, 0x99, 0x07, 0x00, 0x02, 0x00, 'A', 'E', 0x03,
                                                0x08, 0x00}));
    const std::optional<TAesExtra> read = FindAesExtra(extra.data(), extra.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Version, kAesVersion2);
    EXPECT_EQ(read->Strength, kAesStrength256);
    EXPECT_EQ(read->Method, 8);

    std::vector<std::uint8_t> vendor = extra;
    vendor.at(5 + 6) = 'X';  // at(): GCC's optimiser sees a null pointer in []
    EXPECT_FALSE(FindAesExtra(vendor.data(), vendor.size()));
    std::vector<std::uint8_t> cut(extra.begin(), extra.end() - 1);
    EXPECT_FALSE(FindAesExtra(cut.data(), cut.size()));
    EXPECT_FALSE(FindAesExtra(extra.data(), 5));
}

}  // namespace
}  // namespace kelvane::zip
