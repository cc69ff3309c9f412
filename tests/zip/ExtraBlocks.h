// The blocks of a header's extra field, walked independently of the engine's
// own finder, so a test of the writer does not trust the code it checks.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::testutil {

// id -> data, in order; the blocks must fill the field exactly.
inline std::vector<std::pair<std::uint16_t, std::string>> ExtraBlocks(
    const std::vector<std::uint8_t>& b, std::size_t from, std::size_t length) {
    const auto u16 = [&b](std::size_t at) {
        return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
    };
    std::vector<std::pair<std::uint16_t, std::string>> blocks;
    std::size_t at = from;
    while (at + 4 <= from + length) {
        const std::size_t size = u16(at + 2);
        blocks.emplace_back(u16(at),
                            std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                        b.begin() + static_cast<std::ptrdiff_t>(at + 4 + size)));
        at += 4 + size;
    }
    EXPECT_EQ(at, from + length) << "the blocks fill the extra field exactly";
    return blocks;
}

inline std::vector<std::uint16_t> ExtraBlockIds(const std::vector<std::uint8_t>& b,
                                                std::size_t from, std::size_t length) {
    std::vector<std::uint16_t> ids;
    for (const auto& block : ExtraBlocks(b, from, length)) ids.push_back(block.first);
    return ids;
}

}  // namespace kelvane::testutil
