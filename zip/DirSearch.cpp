/*
 * Walks a folder tree depth-first and hands back the regular files whose names match a wildcard
 * mask. TDirSearch keeps a stack of TSearchData levels, one open listing per folder, each holding
 * its current entry in SearchRec and its state in FindResult, where nonzero means the level is
 * done. NextFile drives the stack: it descends into folders, pops exhausted levels and advances
 * their parents. It keeps a list of (device, inode) pairs of the folders on the stack, which stops
 * links leading back up the tree. Any exception clears the whole search before it is rethrown.
 */
#include "DirSearch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FileUtils.h"
#include "Wildcards.h"
#include "ZipErrors.h"

namespace kelvane::zip {
namespace {

// The path a listing is opened by: an empty Dir is the current folder.
std::string ListingPath(const std::string& dir) {
    return dir.empty() ? std::string(".") : dir;
}

// `path` made absolute against the current folder, with "." and ".." taken out
// by their names and repeated separators joined, ending in "/".
std::string AbsoluteFolder(const std::string& path) {
    const std::string absolute = AbsoluteLexical(path);
    // A root result already ends in a separator. Any other result gets one, so Dir + name forms a
    // path, as "a/../b" becomes "<cwd>/b/".
    return absolute == "/" ? absolute : absolute + "/";
}

// Whether the search may enter the folder: it exists, is a folder, and may
// be searched. Raises EInOutError otherwise.
void CheckEnterable(const std::string& path, struct stat& status) {
    const std::string where = ListingPath(path);
    int error = 0;
    // stat follows links, so a link to a folder counts as a folder. Execute permission is required
    // to look up entries inside it.
    if (::stat(where.c_str(), &status) != 0)
        error = errno;
    else if (!S_ISDIR(status.st_mode))
        error = ENOTDIR;
    else if (::access(where.c_str(), X_OK) != 0)
        error = errno;
    if (error != 0)
        throw EInOutError("Cannot enter folder \"" + path + "\": " + std::strerror(error), error);
}

}  // namespace

std::uint32_t FileAttributes(const std::string& name, const struct stat& status) {
    std::uint32_t attr = S_ISDIR(status.st_mode) ? kFaDirectory : kFaArchive;
    if ((status.st_mode & S_IWUSR) == 0)
        attr |= kFaReadOnly;
    if (!name.empty() && name.front() == '.')
        attr |= kFaHidden;
    return attr;
}

TSearchData::TSearchData(const std::string& dir, const std::string& mask)
    : Dir(dir.empty() || dir.back() == '/' ? dir : dir + "/"), Mask(mask) {
    m_listing = ::opendir(ListingPath(Dir).c_str());
    if (m_listing == nullptr) {
        // A failure that leaves errno at 0 still marks the level as done.
        FindResult = errno != 0 ? errno : kFindNoMoreFiles;
        FindFailed = true;
        return;
    }
    Advance();
}

TSearchData::~TSearchData() {
    if (m_listing != nullptr)
        ::closedir(m_listing);
}

void TSearchData::Advance() {
    if (m_listing == nullptr) {
        if (FindResult == 0)
            FindResult = kFindNoMoreFiles;
        return;
    }
    for (;;) {
        // readdir returns null both at the end and on an error; only a changed errno tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(m_listing);
        if (entry == nullptr) {
            // A listing that breaks off midway ends this level like its end.
            FindResult = errno != 0 ? errno : kFindNoMoreFiles;
            return;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        // Stats relative to the listing's own descriptor, following links. Entries that cannot be
        // stat'd, and anything neither a folder nor a regular file, are skipped silently.
        if (::fstatat(::dirfd(m_listing), name.c_str(), &status, 0) != 0)
            continue;
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            continue;
        SearchRec.Name = name;
        SearchRec.FindData = status;
        SearchRec.Size = S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : 0;
        SearchRec.Attr = FileAttributes(name, status);
        // Not value_or, which would read the clock for every entry.
        const auto time = UnixTimeToDosDateTime(status.st_mtime);
        // A time the DOS form cannot hold is replaced by the current time.
        SearchRec.Time = time ? *time : NowDosDateTime();
        FindResult = 0;
        return;
    }
}

TDirSearch::TDirSearch(const std::string& startDir, bool recurse, const std::string& mask)
    : Mask(mask), Recurse(recurse) {
    Levels.push_back(std::make_unique<TSearchData>(startDir, mask));
}

TDirSearch::~TDirSearch() = default;

void TDirSearch::Finish() {
    // With Levels empty, every later NextFile returns false at once.
    Levels.clear();
    m_openFolders.clear();
    Level = 0;
}

bool TDirSearch::Descend(const std::string& folderName, const struct stat& status) {
    // A folder already on the stack is not entered; returning false makes the caller advance past
    // it.
    const auto id = std::make_pair(status.st_dev, status.st_ino);
    if (std::find(m_openFolders.begin(), m_openFolders.end(), id) != m_openFolders.end())
        return false;  // a link back up the tree
    const std::string path =
        AbsoluteFolder(Levels[static_cast<std::size_t>(Level)]->Dir + folderName);
    struct stat entered {};
    // A throw here reaches NextFile's handler and ends the whole search. The identity pushed is
    // the one just entered, matching the pop when this level ends.
    CheckEnterable(path, entered);
    Levels.push_back(std::make_unique<TSearchData>(path, Mask));
    m_openFolders.emplace_back(entered.st_dev, entered.st_ino);
    ++Level;
    return true;
}

bool TDirSearch::NextFile(TSearchRec& rec, std::string& fullName) {
    fullName.clear();
    if (Levels.empty())
        return false;
    try {
        // The start folder is checked on the first call, so its error is thrown from NextFile. Its
        // identity sits at the bottom of the list.
        if (!m_started) {
            m_started = true;
            struct stat start {};
            CheckEnterable(Levels[0]->Dir, start);
            m_openFolders.emplace_back(start.st_dev, start.st_ino);
        }
        for (;;) {
            TSearchData& s = *Levels[static_cast<std::size_t>(Level)];
            if (s.FindResult != 0) {
                if (Level == 0) {
                    Finish();
                    return false;
                }
                Levels.pop_back();
                m_openFolders.pop_back();
                --Level;
                Levels[static_cast<std::size_t>(Level)]->Advance();
                continue;
            }
            const TSearchRec& entry = s.SearchRec;
            if ((entry.Attr & kFaDirectory) != 0) {
                // Folders are never returned themselves, and names beginning with '.' are never
                // entered.
                const bool enter =
                    Recurse && entry.Name.front() != '.' && Descend(entry.Name, entry.FindData);
                if (!enter)
                    s.Advance();
                continue;
            }
            std::string matchName = entry.Name;
            // A name without a dot is matched with a trailing dot added, so "README" is tested as
            // "README.".
            if (matchName.find('.') == std::string::npos)
                matchName += '.';
            if (IsMatch(Mask, matchName)) {
                rec = entry;
                // The entry is copied before Advance, which overwrites SearchRec.
                fullName = s.Dir + entry.Name;
                s.Advance();
                return true;
            }
            s.Advance();
        }
    } catch (...) {
        Finish();
        throw;
    }
}

}  // namespace kelvane::zip
