#include "console/core/RestoreArchives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace kelvane::console {
namespace {

constexpr std::string_view kZipSuffix = ".zip";

bool HasZipSuffix(const std::string& name) {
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
    if (folder.empty() || folder.back() == '/') {
        return folder + name;
    }
    return folder + '/' + name;
}

}  // namespace

std::vector<TArchiveFile> ListArchives(const std::string& folder) {
    std::vector<TArchiveFile> archives;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return archives;
    }
    // fdopendir owns the descriptor from here on.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ::close(fd);
        return archives;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!HasZipSuffix(name)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        archives.push_back({name, JoinFolder(folder, name), static_cast<std::uint64_t>(st.st_size),
                            static_cast<std::int64_t>(st.st_mtim.tv_sec),
                            static_cast<std::int64_t>(st.st_mtim.tv_nsec)});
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
