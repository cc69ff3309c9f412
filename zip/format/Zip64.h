// The ZIP64 extensions of the APPNOTE (4.3.14, 4.3.15, 4.5.3): what the
// engine writes when a size, offset or count does not fit its classic field,
// and the pieces the readers use to find the 64-bit values again.
//
// A classic field that cannot hold its value holds the all-ones marker
// (0xFFFFFFFF, 0xFFFF for disk numbers and counts) and the value moves:
// - for a member, into the ZIP64 extended information extra field (header ID
//   0x0001) of its headers. In a central header the field carries only the
//   values whose header fields hold the marker, in the order uncompressed
//   size, compressed size, local header offset, disk number. In a local header
//   it carries both sizes, always.
// - for the archive, into the ZIP64 end of central directory record, which
//   lies right after the central directory and is found through the ZIP64
//   locator right in front of the classic end record.
// The marker value itself is ambiguous, so a value equal to it also moves.
// Members and archives within the classic limits get none of this, so their
// bytes are exactly those of the classic format.
//
// Reading: the extra field is a run of (ID, length, data) blocks from a
// hostile file; FindZip64Extra walks it with every length checked against the
// bytes present, and a value the block lacks is simply not there (the caller
// keeps the classic field).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip/format/ExtraField.h"
#include "zip/format/RecordBytes.h"

namespace kelvane::zip {

inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFFu;
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFFu;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
// "Version needed to extract" of a member or record that uses ZIP64 (4.5).
inline constexpr std::uint16_t kZip64VersionNeeded = 45;
// The extra field of a local header: ID, length, uncompressed and compressed size.
inline constexpr std::size_t kZip64LocalExtraSize = 20;

inline constexpr std::uint32_t kZip64EndSignature = 0x06064B50u;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50u;
inline constexpr std::size_t kZip64EndSize = 56;  // without extensible data
inline constexpr std::size_t kZip64LocatorSize = 20;

// Whether a value must move to the ZIP64 records (it does not fit its 32- or
// 16-bit field, or equals the marker).
constexpr bool Needs64(std::uint64_t value) noexcept {
    return value >= kZip64Marker32;
}
constexpr bool Needs16(std::uint64_t value) noexcept {
    return value >= kZip64Marker16;
}

// The largest member data Deflate can make of `sourceSize` bytes, with the
// encryption header. Worst per input byte: a length-3 match in fixed codes
// (at most 8 + 5 length bits and 5 + 13 distance bits, 31 bits for 3 bytes,
// under 10.34 bits a byte; stored blocks and literals cost less, and the
// dynamic trees are only chosen when cheaper than the fixed ones), plus a
// block header and end code at most every 4096 input bytes. n + n/3 bounds
// n * 31/24 + n/2048; the constant covers the last block and the 12 bytes.
constexpr std::uint64_t WorstCaseMemberSize(std::uint64_t sourceSize) noexcept {
    return sourceSize + sourceSize / 3 + 1024;
}

// Whether a member made from a source of this size might need the ZIP64
// sizes: its local header then reserves the extra field, so that patching
// the header after the data never moves them.
constexpr bool MemberMayNeedZip64(std::uint64_t sourceSize) noexcept {
    return Needs64(sourceSize) || Needs64(WorstCaseMemberSize(sourceSize));
}

// Reads the values of a ZIP64 extra field block one after another.
class TZip64Values {
  public:
    TZip64Values() = default;
    TZip64Values(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Present() const { return m_data != nullptr; }
    // The next 8-byte value; false (and `value` untouched) when none is left.
    bool Take64(std::uint64_t& value) {
        if (m_data == nullptr || m_size - m_used < 8)
            return false;
        value = GetU64(m_data + m_used);
        m_used += 8;
        return true;
    }
    bool Take32(std::uint32_t& value) {
        if (m_data == nullptr || m_size - m_used < 4)
            return false;
        value = GetU32(m_data + m_used);
        m_used += 4;
        return true;
    }

  private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_used = 0;
};

// The ZIP64 block of an extra field, or an absent one when the field holds
// none (or its blocks run past its end before one is found).
inline TZip64Values FindZip64Extra(const std::uint8_t* extra, std::size_t length) {
    const auto block = FindExtraBlock(extra, length, kZip64ExtraId);
    return block ? TZip64Values(extra + block->DataOffset(), block->Size) : TZip64Values();
}

}  // namespace kelvane::zip
