// The archives a restore offers first: the ZIP files of the target folder,
// newest first, and the folder a restore goes to unless the operator says
// otherwise.
//
// The target folder is often writable by others while the console runs as
// root, so nothing found there is followed: a symbolic link, even one named
// like an archive and pointing at one, is not listed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvane::console {

struct TArchiveFile {
    std::string FileName;                  // the name in its folder
    std::string Path;                      // folder and name
    std::uint64_t Size = 0;                // bytes
    std::int64_t Modified = 0;             // seconds since 1970, UTC
    std::int64_t ModifiedNanoseconds = 0;  // 0..999999999 beyond Modified
};

// The regular files of `folder` whose names end in ".zip" (any letter case),
// newest first, equal times by name. A folder that cannot be read gives none.
std::vector<TArchiveFile> ListArchives(const std::string& folder);

// True when something (a link included, not followed) has this name.
bool PathExists(const std::string& path);

// `home`/<archive name less ".zip">, or with " (2)", " (3)", ... when that
// name is taken by anything (`exists`).
std::string DefaultRestoreFolder(
    const std::string& home, const std::string& archiveFileName,
    const std::function<bool(const std::string&)>& exists = PathExists);

}  // namespace kelvane::console
