/*
 * Lists the ZIP archives of a folder for a restore and proposes a new folder to restore into.
 * ListArchives reads the folder through ArchiveFolder without following links, keeps regular files
 * with a ".zip" ending in any letter case and sorts them newest first. DefaultRestoreFolder strips
 * that ending from the archive's name and numbers the result until the exists callback, the
 * lstat-based PathExists by default, reports it free.
 */
#include "console/core/RestoreArchives.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "console/core/ArchiveFolder.h"

namespace kelvane::console {
namespace {

constexpr std::string_view kZipSuffix = ".zip";

bool HasZipSuffix(const std::string& name) {
    // A name that is only ".zip" has no stem, so it is not counted as an archive and keeps its
    // ending.
    if (name.size() <= kZipSuffix.size()) {
        return false;
    }
    const std::size_t at = name.size() - kZipSuffix.size();
    for (std::size_t i = 0; i < kZipSuffix.size(); ++i) {
        char c = name[at + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kZipSuffix[i]) {
            return false;
        }
    }
    return true;
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
    // An empty folder gives the bare name; a trailing slash is not doubled.
    if (folder.empty() || folder.back() == '/') {
        return folder + name;
    }
    return folder + '/' + name;
}

}  // namespace

std::vector<TArchiveFile> ListArchives(const std::string& folder) {
    std::vector<TArchiveFile> archives;
    // The folder as retention reads it: its own entries, no link followed.
    const ArchiveFolder opened = ArchiveFolder::Open(folder);
    if (!opened.IsOpen()) {
        return archives;
    }
    for (const FolderEntry& entry : opened.List().entries) {
        if (!entry.regularFile || !HasZipSuffix(entry.name)) {
            continue;
        }
        const auto sinceEpoch = entry.modified.time_since_epoch();
        // floor, not truncation, keeps the nanosecond part in 0..999999999 before 1970: -1.5 s
        // gives -2 s and 500000000 ns.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
        archives.push_back(
            {entry.name, JoinFolder(folder, entry.name), entry.size,
             static_cast<std::int64_t>(seconds.count()),
             static_cast<std::int64_t>(
                 std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds)
                     .count())});
    }
    std::sort(archives.begin(), archives.end(), [](const TArchiveFile& a, const TArchiveFile& b) {
        if (a.Modified != b.Modified) {
            return a.Modified > b.Modified;
        }
        if (a.ModifiedNanoseconds != b.ModifiedNanoseconds) {
            return a.ModifiedNanoseconds > b.ModifiedNanoseconds;
        }
        return a.FileName < b.FileName;
    });
    return archives;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string DefaultRestoreFolder(const std::string& home, const std::string& archiveFileName,
                                 const std::function<bool(const std::string&)>& exists) {
    // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is kept.
    // E.g. home /root and archive /srv/x/Daily.ZIP give /root/Daily, then /root/Daily (2),
    // /root/Daily (3) while taken.
    std::string base = archiveFileName.substr(archiveFileName.find_last_of('/') + 1);
    if (HasZipSuffix(base)) {
        base.resize(base.size() - kZipSuffix.size());
    }
    if (base.empty()) {
        base = "архив";
    }
    const std::string first = JoinFolder(home, base);
    std::string candidate = first;
    for (int n = 2; exists(candidate); ++n) {
        candidate = first + " (" + std::to_string(n) + ')';
    }
    return candidate;
}

}  // namespace kelvane::console
