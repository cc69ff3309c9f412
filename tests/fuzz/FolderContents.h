// What a folder holds, seen without following links: for the harnesses that
// run the engine on a real folder (the update and the restore).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::fuzz {

// The names in a folder, sorted; its sub-folders are not entered.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct TreeEntry {
    std::string path;  // from the folder walked, '/' between components
    mode_t type = 0;   // S_IFREG, S_IFDIR, S_IFLNK, ...
};

// Everything below a folder; links are listed, never followed.
inline std::vector<TreeEntry> TreeOf(const std::filesystem::path& folder) {
    std::vector<TreeEntry> entries;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0)
            continue;
        entries.push_back({it->path().lexically_relative(folder).generic_string(),
                           static_cast<mode_t>(info.st_mode & S_IFMT)});
    }
    return entries;
}

}  // namespace kelvane::fuzz
