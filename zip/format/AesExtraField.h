// The WinZip AES extra field (0x9901) of a member stored with method 99: it
// names the encryption and keeps the real compression method.
//   version   2 bytes: 1 (AE-1: the CRC-32 is stored) or 2 (AE-2: the CRC-32
//             is 0, the authentication code alone vouches for the data)
//   vendor    2 bytes: "AE"
//   strength  1 byte: 1, 2, 3 for AES-128, -192, -256
//   method    2 bytes: the compression method of the data before encryption
// The engine writes AE-2 with AES-256 (strength 3). AE-2 keeps the CRC of the
// plain data out of the archive, where it would tell an attacker something
// about short members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "zip/format/ExtraField.h"
#include "zip/format/RecordBytes.h"

namespace kelvane::zip {

inline constexpr std::uint16_t kAesMethod = 99;
inline constexpr std::uint16_t kAesExtraId = 0x9901;
inline constexpr std::uint16_t kAesDataSize = 7;
inline constexpr std::uint16_t kAesVersion1 = 1;
inline constexpr std::uint16_t kAesVersion2 = 2;
inline constexpr std::uint8_t kAesStrength256 = 3;
// What readers of AES members announce they need.
inline constexpr std::uint16_t kAesVersionNeeded = 51;

struct TAesExtra {
    std::uint16_t Version = kAesVersion2;
    std::uint8_t Strength = kAesStrength256;
    std::uint16_t Method = 0;  // the real compression method
};

inline void AppendAesExtra(std::vector<std::uint8_t>& extra, const TAesExtra& aes) {
    const std::size_t at = extra.size();
    extra.resize(at + 4 + kAesDataSize);
    std::uint8_t* p = extra.data() + at;
    PutU16(p, kAesExtraId);
    PutU16(p + 2, kAesDataSize);
    PutU16(p + 4, aes.Version);
    p[6] = 'A';
    p[7] = 'E';
    p[8] = aes.Strength;
    PutU16(p + 9, aes.Method);
}

// The block of an extra field, or none when it has none or it is out of shape
// (another length, another vendor).
inline std::optional<TAesExtra> FindAesExtra(const std::uint8_t* extra, std::size_t length) {
    const std::optional<TExtraBlock> block = FindExtraBlock(extra, length, kAesExtraId);
    if (!block || block->Size != kAesDataSize)
        return std::nullopt;
    const std::uint8_t* p = extra + block->DataOffset();
    if (p[2] != 'A' || p[3] != 'E')
        return std::nullopt;
    return TAesExtra{GetU16(p), p[4], GetU16(p + 5)};
}

}  // namespace kelvane::zip
