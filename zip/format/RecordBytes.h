// Little-endian fields of the ZIP records, and the gates between in-memory
// values and the fixed-width fields of the format.
//
// Reading: every size, offset and count taken from an archive passes SpanFits
// before it moves a stream or sizes a buffer, so a hostile value can neither
// overflow an addition nor point outside the data that exists.
// Writing: ToField refuses a value that its on-disk field cannot hold, so an
// archive is never written with a silently truncated size or offset (values
// beyond the classic fields go to the ZIP64 records first, Zip64.h).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "zip/ZipErrors.h"

namespace kelvane::zip {

inline std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t GetU64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(GetU32(p)) |
           (static_cast<std::uint64_t>(GetU32(p + 4)) << 32);
}

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void PutU64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// True when the span [offset, offset + length) lies inside [0, limit); the sum
// is never formed, so no value can wrap around.
constexpr bool SpanFits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) noexcept {
    return offset <= limit && length <= limit - offset;
}

// The value as its on-disk field, or EZipError naming the field when it does
// not fit.
template <class Field>
Field ToField(std::uint64_t value, const char* what) {
    static_assert(std::numeric_limits<Field>::is_integer && !std::numeric_limits<Field>::is_signed);
    if (value > std::numeric_limits<Field>::max()) {
        throw EZipError(std::string("Value too large for a ZIP record field: ") + what);
    }
    return static_cast<Field>(value);
}

}  // namespace kelvane::zip
