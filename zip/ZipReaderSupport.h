// What the reader's files share for reading an archive's bytes: the sizes of
// a data descriptor, bounded reads of a value or of a local header's extra
// field, the error for a damaged archive, and the empty member list a read
// starts from. Internal to the reader.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/ZipErrors.h"
#include "zip/format/RecordBytes.h"
#include "zip/format/SortedZip.h"
#include "zip/format/Zip64.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {

inline constexpr std::uint32_t kShortDescriptorSize = 12;  // CRC, compressed and uncompressed size
inline constexpr std::uint32_t kLongDescriptorSize = 16;   // the same behind its signature
inline constexpr std::uint32_t kWideSizesExtra = 8;  // 8-byte sizes after a ZIP64 local header

// Whether the local header whose extra field starts at `extraPos` carries a
// ZIP64 field (its data descriptor then has 8-byte sizes).
inline bool LocalHasZip64Extra(TStream& stream, std::uint64_t extraPos, std::uint16_t extraLength,
                               std::uint64_t size) {
    if (extraLength == 0 || !SpanFits(extraPos, extraLength, size))
        return false;
    std::vector<std::uint8_t> extra(extraLength);
    stream.SetPosition(static_cast<std::int64_t>(extraPos));
    if (stream.ReadUpTo(extra.data(), extra.size()) != extra.size())
        return false;
    return FindZip64Extra(extra.data(), extra.size()).Present();
}

// Reads the four bytes at `at` as a little-endian value; false when fewer exist.
inline bool ReadU32At(TStream& stream, std::uint64_t at, std::uint64_t size, std::uint32_t& value) {
    if (!SpanFits(at, 4, size))
        return false;
    std::array<std::uint8_t, 4> b{};
    stream.SetPosition(static_cast<std::int64_t>(at));
    if (stream.ReadUpTo(b.data(), b.size()) != b.size())
        return false;
    value = GetU32(b.data());
    return true;
}

inline std::unique_ptr<TSortedZip> NewMemberList() {
    auto list = std::make_unique<TSortedZip>();
    list->SortMode = TZipSortMode::ByNone;
    list->Duplicates = dupError;
    list->OwnsItems = true;
    return list;
}

inline std::uint64_t StreamSize(TStream& stream) {
    const std::int64_t size = stream.Size();
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

[[noreturn]] inline void Damaged(const std::string& what, const std::string& archive) {
    throw EZipError(what + " in \"" + archive + "\"");
}

}  // namespace kelvane::zip
