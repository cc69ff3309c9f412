// Damage to a sound archive of ours that sends the reader down the rebuild
// from the local headers, for the tests of what an update makes of it (the
// engine's, kelvane-zip's and the console's).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zip/format/EndCentral.h"
#include "zip/format/RecordBytes.h"
#include "zip/format/ZipHeaderInfo.h"

namespace kelvane::testutil {

// Damage the rebuild has to get past: the central directory no longer where
// the end record says, the end record's disk numbers and counts replaced, and
// optionally the local header of one member broken so that the walk ends
// there.
struct DirectoryDamage {
    std::uint16_t disk;       // this disk and the directory's start disk
    std::uint16_t announced;  // both entry counts
    std::optional<int> brokenLocal;
};

// False, with the bytes as they were, when they are not an archive as our
// writer lays it out (no comment, no ZIP64 records) or lack that local header.
inline bool DamageDirectory(std::vector<std::uint8_t>& a, const DirectoryDamage& damage) {
    if (a.size() < zip::kEndCentralSize)
        return false;
    const std::size_t end = a.size() - zip::kEndCentralSize;
    const std::uint32_t central = zip::GetU32(&a[end + 16]);
    if (zip::GetU32(&a[end]) != zip::kEndCentralSignature || central + 4 > end ||
        zip::GetU32(&a[central]) != zip::kCentralHeaderSignature)
        return false;
    std::size_t brokenAt = 0;
    if (damage.brokenLocal) {
        int seen = 0;
        for (std::size_t at = 0; at + 4 <= central && brokenAt == 0; ++at)
            if (zip::GetU32(&a[at]) == zip::kLocalHeaderSignature && seen++ == *damage.brokenLocal)
                brokenAt = at + 1;
        if (brokenAt == 0)
            return false;
        a[brokenAt] = 'X';
    }
    a[central + 1] = 'X';
    zip::PutU16(&a[end + 4], damage.disk);
    zip::PutU16(&a[end + 6], damage.disk);
    zip::PutU16(&a[end + 8], damage.announced);
    zip::PutU16(&a[end + 10], damage.announced);
    return true;
}

}  // namespace kelvane::testutil
