// The extra field of a ZIP record: blocks of a 2-byte id, a 2-byte length and
// that many bytes, one behind the other. An extra field comes from a file
// that may be hostile, so every block's length is checked against the
// field's end before its bytes are looked at.
//
// Besides ZIP64's (Zip64.h) the engine writes two blocks of Info-ZIP's, the
// ones Linux archivers read:
// - the Unicode path field (0x7075): version 1, the CRC-32 of the header's
//   name bytes, the name in UTF-8. A reader that does not know the header's
//   code page (866 here) still finds the name; the CRC ties the field to the
//   bytes it was written for, so a field that a program renaming the member
//   left behind is recognised and ignored.
// - the extended timestamp field (0x5455): a flags byte (bit 0: the
//   modification time follows) and the times as signed 32-bit seconds since
//   1970 in UTC. The local header carries the flags and every time they
//   announce, the central header the flags and the modification time alone;
//   with only that time the two blocks are the same bytes. Unlike the DOS
//   date-time, which is local time in 2-second steps, it gives extractors
//   (and the update pass) the exact second in any time zone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/format/Crc32.h"
#include "zip/format/RecordBytes.h"

namespace kelvane::zip {

inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
inline constexpr std::uint8_t kUnicodePathVersion = 1;
inline constexpr std::uint16_t kExtendedTimestampExtraId = 0x5455;
inline constexpr std::uint8_t kTimestampModified = 0x01;
// Id, length, flags and the modification time.
inline constexpr std::size_t kExtendedTimestampBlockSize = 4 + 1 + 4;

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

// The field's whole blocks except those with this id, in their order; a
// block that runs past the field's end ends the copy.
inline std::vector<std::uint8_t> ExtraBlocksWithout(const std::uint8_t* extra, std::size_t length,
                                                    std::uint16_t id) {
    std::vector<std::uint8_t> kept;
    std::size_t at = 0;
    while (at <= length && length - at >= 4) {
        const std::uint16_t size = GetU16(extra + at + 2);
        if (!SpanFits(at + 4, size, length))
            break;
        if (GetU16(extra + at) != id)
            kept.insert(kept.end(), extra + at, extra + at + 4 + size);
        at += 4 + std::size_t{size};
    }
    return kept;
}

// --- the Unicode path field ----------------------------------------------------

inline std::size_t UnicodePathBlockSize(std::string_view utf8Name) {
    return 4 + 1 + 4 + utf8Name.size();
}

// Appends the block for a header whose name bytes are `headerName`. The
// caller keeps the whole field within its 16-bit length.
inline void AppendUnicodePath(std::vector<std::uint8_t>& extra, std::string_view headerName,
                              std::string_view utf8Name) {
    const std::size_t at = extra.size();
    extra.resize(at + UnicodePathBlockSize(utf8Name));
    std::uint8_t* block = extra.data() + at;
    PutU16(block, kUnicodePathExtraId);
    PutU16(block + 2, static_cast<std::uint16_t>(5 + utf8Name.size()));
    block[4] = kUnicodePathVersion;
    PutU32(block + 5, Crc32Of(headerName.data(), headerName.size()));
    std::copy(utf8Name.begin(), utf8Name.end(), block + 9);
}

// The name a version 1 field holds when its CRC matches `headerName`, else
// none. Whether the text is UTF-8 is the naming rule's business
// (MemberName.h).
inline std::optional<std::string> FindUnicodePath(const std::uint8_t* extra, std::size_t length,
                                                  std::string_view headerName) {
    if (extra == nullptr)
        return std::nullopt;
    const auto block = FindExtraBlock(extra, length, kUnicodePathExtraId);
    if (!block || block->Size < 5)
        return std::nullopt;
    const std::uint8_t* data = extra + block->DataOffset();
    if (data[0] != kUnicodePathVersion ||
        GetU32(data + 1) != Crc32Of(headerName.data(), headerName.size()))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data + 5), block->Size - 5u);
}

// --- the extended timestamp field ----------------------------------------------

// Whether the field can hold the moment (seconds since 1970, UTC).
constexpr bool FitsExtendedTimestamp(std::int64_t seconds) noexcept {
    return seconds >= std::numeric_limits<std::int32_t>::min() &&
           seconds <= std::numeric_limits<std::int32_t>::max();
}

// Appends the block with the modification time alone, the same bytes for the
// local and the central header. The caller checks FitsExtendedTimestamp.
inline void AppendModifiedTime(std::vector<std::uint8_t>& extra, std::int64_t seconds) {
    const std::size_t at = extra.size();
    extra.resize(at + kExtendedTimestampBlockSize);
    std::uint8_t* block = extra.data() + at;
    PutU16(block, kExtendedTimestampExtraId);
    PutU16(block + 2, 5);
    block[4] = kTimestampModified;
    PutU32(block + 5, static_cast<std::uint32_t>(static_cast<std::int32_t>(seconds)));
}

// The modification time of the field, in a local or a central header, when
// its flags announce one and its bytes hold it.
inline std::optional<std::int64_t> FindModifiedTime(const std::uint8_t* extra, std::size_t length) {
    if (extra == nullptr)
        return std::nullopt;
    const auto block = FindExtraBlock(extra, length, kExtendedTimestampExtraId);
    if (!block || block->Size < 5)
        return std::nullopt;
    const std::uint8_t* data = extra + block->DataOffset();
    if ((data[0] & kTimestampModified) == 0)
        return std::nullopt;
    return std::int64_t{static_cast<std::int32_t>(GetU32(data + 1))};
}

}  // namespace kelvane::zip
