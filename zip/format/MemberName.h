// Names inside archives. In memory a stored name is UTF-8 with '/' between its
// folders. On disk this engine writes it in code page 866 when every
// character has a 866 form (so archives read the same in the DOS/Windows
// tools that expect OEM names), otherwise as its UTF-8 bytes with general
// purpose flag bit 11 set. Bytes that are not UTF-8 (a Linux file name may
// hold any bytes) are stored as they are, under bit 11, and come back
// unchanged.
//
// Reading has to cope with what other programs wrote, so one rule decides a
// name read from any header, in this order:
//   1. flag bit 11: the bytes are UTF-8;
//   2. a Unicode path extra field (0x7075, version 1) whose CRC-32 matches
//      the header's name bytes: its UTF-8 name (a field whose CRC does not
//      match belongs to a name some program changed since, and is ignored);
//   3. a member made on Unix (host 3 in the version made by) whose bytes are
//      valid UTF-8: UTF-8, which is what archivers on Linux store without the
//      flag and what extractors there read;
//   4. otherwise 866.
// '\' separates folders as '/' does in a name read, since old Windows tools
// wrote it so; the update pass matches such a member with its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::zip {

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;

// The host byte of "version made by" for Unix.
inline constexpr std::uint8_t kHostUnix = 3;

struct EncodedName {
    std::string bytes;  // as written after the record
    bool utf8 = false;  // written with flag bit 11
};

EncodedName EncodeArchiveName(std::string_view name);

// What a header says about its name: the bytes, the flags, the version made
// by (0 for a local header, which has none) and the extra field.
struct TNameAsRead {
    std::string_view bytes;
    std::uint16_t flags = 0;
    std::uint16_t versionMadeBy = 0;
    const std::uint8_t* extra = nullptr;
    std::size_t extraLength = 0;
};

// The name by the rule above, with '/' between its folders.
std::string DecodeArchiveName(const TNameAsRead& name);

}  // namespace kelvane::zip
