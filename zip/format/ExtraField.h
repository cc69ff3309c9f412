// The extra field of a ZIP record: blocks of a 2-byte id, a 2-byte length and
// that many bytes, one behind the other. An extra field comes from a file
// that may be hostile, so every block's length is checked against the
// field's end before its bytes are looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zip/format/RecordBytes.h"

namespace kelvane::zip {

inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

// Where one block lies inside an extra field: its header at Offset, its
// Size bytes of data behind that.
struct TExtraBlock {
    std::size_t Offset = 0;
    std::uint16_t Size = 0;
    std::size_t DataOffset() const { return Offset + 4; }
    std::size_t End() const { return Offset + 4 + Size; }
};

// The first block with this id, or none when the field holds none (or its
// blocks run past its end before one is found).
inline std::optional<TExtraBlock> FindExtraBlock(const std::uint8_t* extra, std::size_t length,
                                                 std::uint16_t id) {
    std::size_t at = 0;
    while (at <= length && length - at >= 4) {
        const std::uint16_t blockId = GetU16(extra + at);
        const std::uint16_t size = GetU16(extra + at + 2);
        if (!SpanFits(at + 4, size, length))
            break;
        if (blockId == id)
            return TExtraBlock{at, size};
        at += 4 + std::size_t{size};
    }
    return std::nullopt;
}

}  // namespace kelvane::zip
