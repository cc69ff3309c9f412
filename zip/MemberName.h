// Names inside archives. In memory a stored name is UTF-8 with '/' between its
// folders. On disk it is code page 866 when every character has a 866 form
// (so archives read the same in the DOS/Windows tools that expect OEM names),
// otherwise its UTF-8 bytes with general purpose flag bit 11 set. A name read
// with bit 11 is taken as UTF-8 byte for byte; one without is decoded from 866.
// Every name therefore comes back from an archive exactly as it went in, which
// the update pass needs to match members with files. Bytes that are not UTF-8
// (a Linux file name may hold any bytes) are stored as they are, under bit 11,
// and also come back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::zip {

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;

struct EncodedName {
    std::string bytes;  // as written after the record
    bool utf8 = false;  // written with flag bit 11
};

EncodedName EncodeArchiveName(std::string_view name);
std::string DecodeArchiveName(std::string_view bytes, bool utf8Flag);

}  // namespace kelvane::zip
