#include "zip/io/DirSearch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "zip/ZipErrors.h"
#include "zip/io/FileUtils.h"
#include "zip/io/Wildcards.h"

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
    return absolute == "/" ? absolute : absolute + "/";
}

// Why the search may not enter the folder (an errno value), or 0 when it
// exists, is a folder, and may be searched.
int EnterError(const std::string& path, struct stat& status) {
    const std::string where = ListingPath(path);
    if (::stat(where.c_str(), &status) != 0)
        return errno;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    if (::access(where.c_str(), X_OK) != 0)
        return errno;
    return 0;
}

void CheckEnterable(const std::string& path, struct stat& status) {
    if (const int error = EnterError(path, status); error != 0)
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

namespace {

// Entries a listing reads in one go; a larger folder's rest is read as the
// walk goes.
constexpr std::size_t kListingEntries = 4096;
// Entries of listings read ahead and not yet taken, at most (about 200 bytes
// each).
constexpr std::size_t kReadAheadEntries = 32768;

// The next entry of `listing` that a search hands out (a regular file or a
// folder whose status could be read) into `rec`; false at the end, with the
// FindResult of the end. `searched` becomes true once an entry's status has
// been read through the folder, which proves it may be searched.
bool ReadEntry(DIR* listing, TSearchRec& rec, int& findResult, bool& searched) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            // A listing that breaks off midway ends this level like its end.
            findResult = errno != 0 ? errno : kFindNoMoreFiles;
            return false;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(listing), name, &status, 0) != 0)
            continue;
        searched = true;
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            continue;
        rec.Name = name;
        rec.FindData = status;
        rec.Size = S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : 0;
        rec.Attr = FileAttributes(rec.Name, status);
        // Not value_or, which would read the clock for every entry.
        const auto time = UnixTimeToDosDateTime(status.st_mtime);
        rec.Time = time ? *time : NowDosDateTime();
        return true;
    }
}

}  // namespace

// A folder is judged by the listing it opens: its identity from the open
// folder, and its search permission from the first status read through it,
// so a folder costs no lookups of its full path beyond the opening. Only a
// folder that shows no status (empty, or every entry refused) is asked
// about its search permission by name.
TFolderListing ReadFolderListing(const std::string& dir, std::size_t limit) {
    TFolderListing listing;
    const std::string where = ListingPath(dir);
    DIR* d = ::opendir(where.c_str());
    if (d == nullptr) {
        listing.OpenError = errno != 0 ? errno : kFindNoMoreFiles;
        return listing;
    }
    const auto fail = [&](int error) {
        ::closedir(d);
        listing = {};
        listing.OpenError = error;
        return std::move(listing);
    };
    struct stat folder {};
    if (::fstat(::dirfd(d), &folder) != 0)
        return fail(errno);
    listing.Device = folder.st_dev;
    listing.Inode = folder.st_ino;
    int findResult = 0;
    bool searched = false;
    TSearchRec rec;
    try {
        while (listing.Entries.size() < limit && ReadEntry(d, rec, findResult, searched))
            listing.Entries.push_back(std::move(rec));
    } catch (...) {
        ::closedir(d);
        throw;
    }
    if (!searched && ::access(where.c_str(), X_OK) != 0)
        return fail(errno);
    if (listing.Entries.size() < limit) {
        ::closedir(d);
        listing.EndResult = findResult;
    } else {
        listing.Rest = d;
    }
    return listing;
}

// The second thread of a recursive search: see DirSearch.h.
class TFolderReadAhead {
  public:
    TFolderReadAhead() : m_thread([this] { Run(); }) {}
    ~TFolderReadAhead() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
        for (auto& [folder, state] : m_folders)
            if (state.Listing.Rest != nullptr)
                ::closedir(state.Listing.Rest);
    }
    TFolderReadAhead(const TFolderReadAhead&) = delete;
    TFolderReadAhead& operator=(const TFolderReadAhead&) = delete;

    // Folders in the order the walk enters them.
    void Offer(const std::vector<std::string>& folders) {
        {
            std::lock_guard lock(m_mutex);
            for (auto it = folders.rbegin(); it != folders.rend(); ++it)
                if (m_folders.try_emplace(*it).second)
                    m_offered.push_back(*it);
        }
        m_changed.notify_all();
    }

    // The listing of `folder` when it was offered and read; otherwise
    // nothing, and the offer is withdrawn.
    std::optional<TFolderListing> Take(const std::string& folder) {
        std::unique_lock lock(m_mutex);
        const auto found = m_folders.find(folder);
        if (found == m_folders.end())
            return std::nullopt;
        m_changed.wait(lock, [&] { return found->second.Step != TStep::Reading; });
        if (found->second.Step != TStep::Read) {
            m_folders.erase(found);  // not begun, or failed: the walk reads it
            return std::nullopt;
        }
        TFolderListing listing = std::move(found->second.Listing);
        m_held -= listing.Entries.size();
        m_folders.erase(found);
        lock.unlock();
        m_changed.notify_all();
        return listing;
    }

  private:
    enum class TStep { Offered, Reading, Read, Failed };
    struct TState {
        TStep Step = TStep::Offered;
        TFolderListing Listing;
    };

    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] {
                return m_stopping || (!m_offered.empty() && m_held < kReadAheadEntries);
            });
            if (m_stopping)
                return;
            const std::string folder = std::move(m_offered.back());
            m_offered.pop_back();
            const auto found = m_folders.find(folder);
            if (found == m_folders.end() || found->second.Step != TStep::Offered)
                continue;  // withdrawn
            // The walk may add offers while this one is read, which can
            // rehash the map: iterators go stale, references to its values
            // do not, and only the walk removes a value, never while it is
            // being read.
            TState& state = found->second;
            state.Step = TStep::Reading;
            lock.unlock();
            std::optional<TFolderListing> listing;
            try {
                listing = ReadFolderListing(folder, kListingEntries);
            } catch (...) {
                // Out of memory, most likely: the walk reads the folder
                // itself and meets the failure where it can report it.
            }
            lock.lock();
            if (listing) {
                m_held += listing->Entries.size();
                state.Listing = std::move(*listing);
                state.Step = TStep::Read;
            } else {
                state.Step = TStep::Failed;
            }
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_map<std::string, TState> m_folders;
    std::vector<std::string> m_offered;  // the next to read at the back
    std::size_t m_held = 0;              // entries of listings read, not taken
    bool m_stopping = false;
    std::thread m_thread;  // last: starts once the rest is made
};

TSearchData::TSearchData(const std::string& dir, const std::string& mask)
    : Dir(dir.empty() || dir.back() == '/' ? dir : dir + "/"), Mask(mask) {
    Open(ReadFolderListing(Dir, kListingEntries));
}

TSearchData::TSearchData(const std::string& dir, const std::string& mask, TFolderListing listing)
    : Dir(dir.empty() || dir.back() == '/' ? dir : dir + "/"), Mask(mask) {
    Open(std::move(listing));
}

void TSearchData::Open(TFolderListing listing) {
    if (listing.OpenError != 0) {
        FindResult = listing.OpenError;
        FindFailed = true;
        return;
    }
    m_entries = std::move(listing.Entries);
    m_listing = listing.Rest;
    m_endResult = listing.EndResult;
    Advance();
}

TSearchData::~TSearchData() {
    if (m_listing != nullptr)
        ::closedir(m_listing);
}

void TSearchData::Advance() {
    if (m_nextEntry < m_entries.size()) {
        SearchRec = std::move(m_entries[m_nextEntry++]);
        FindResult = 0;
        return;
    }
    if (m_listing == nullptr) {
        if (FindResult == 0)
            FindResult = m_endResult;
        return;
    }
    bool searched = false;
    if (ReadEntry(m_listing, SearchRec, FindResult, searched))
        FindResult = 0;
}

TDirSearch::TDirSearch(const std::string& startDir, bool recurse, const std::string& mask)
    : Mask(mask), Recurse(recurse) {
    Levels.push_back(std::make_unique<TSearchData>(startDir, mask));
    if (recurse) {
        try {
            m_readAhead = std::make_unique<TFolderReadAhead>();
        } catch (const std::system_error&) {
            // No second thread: the walk reads every folder itself.
        }
    }
}

TDirSearch::~TDirSearch() = default;

void TDirSearch::Finish() {
    m_readAhead.reset();
    Levels.clear();
    m_openFolders.clear();
    Level = 0;
}

bool TDirSearch::Descend(const std::string& folderName, const struct stat& status) {
    const auto id = std::make_pair(status.st_dev, status.st_ino);
    if (std::find(m_openFolders.begin(), m_openFolders.end(), id) != m_openFolders.end())
        return false;  // a link back up the tree
    const std::string path =
        AbsoluteFolder(Levels[static_cast<std::size_t>(Level)]->Dir + folderName);
    std::optional<TFolderListing> listing;
    if (m_readAhead != nullptr)
        listing = m_readAhead->Take(path);
    if (!listing)
        listing = ReadFolderListing(path, kListingEntries);
    // A folder that cannot be entered, or entered but not listed, is left
    // out here, before it becomes a level.
    if (const int error = listing->OpenError; error != 0) {
        if (error != kFindNoMoreFiles)
            ReportCannotRead(path, error);
        return false;
    }
    const auto entered = std::make_pair(listing->Device, listing->Inode);
    Levels.push_back(std::make_unique<TSearchData>(path, Mask, std::move(*listing)));
    m_openFolders.push_back(entered);
    ++Level;
    OfferSubFolders(*Levels.back());
    return true;
}

// What NextFile and Descend decide for a folder entry of the deepest level,
// as far as it can be told before the walk reaches it.
bool TDirSearch::MayEnter(const TSearchRec& entry) const {
    if (!Recurse || (entry.Attr & kFaDirectory) == 0 || entry.Name.front() == '.')
        return false;
    const auto id = std::make_pair(entry.FindData.st_dev, entry.FindData.st_ino);
    return std::find(m_openFolders.begin(), m_openFolders.end(), id) == m_openFolders.end();
}

void TDirSearch::OfferSubFolders(const TSearchData& level) {
    if (m_readAhead == nullptr)
        return;
    std::vector<std::string> folders;
    level.ForEachReadEntryAhead([&](const TSearchRec& entry) {
        if (MayEnter(entry))
            folders.push_back(AbsoluteFolder(level.Dir + entry.Name));
    });
    if (!folders.empty())
        m_readAhead->Offer(folders);
}

void TDirSearch::ReportCannotRead(const std::string& dir, int error) {
    if (error == ENOENT || !OnCannotRead)
        return;
    std::string folder = ListingPath(dir);
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    OnCannotRead(folder, error);
}

bool TDirSearch::NextFile(TSearchRec& rec, std::string& fullName) {
    fullName.clear();
    if (Levels.empty())
        return false;
    try {
        if (!m_started) {
            m_started = true;
            struct stat start {};
            CheckEnterable(Levels[0]->Dir, start);
            m_openFolders.emplace_back(start.st_dev, start.st_ino);
            OfferSubFolders(*Levels[0]);
        }
        for (;;) {
            TSearchData& s = *Levels[static_cast<std::size_t>(Level)];
            if (s.FindResult != 0) {
                // A listing that could not be opened or broke off.
                if (s.FindResult != kFindNoMoreFiles)
                    ReportCannotRead(s.Dir, s.FindResult);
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
                const bool enter =
                    Recurse && entry.Name.front() != '.' && Descend(entry.Name, entry.FindData);
                if (!enter)
                    s.Advance();
                continue;
            }
            bool matches = false;
            if (entry.Name.find('.') != std::string::npos) {
                matches = IsMatch(Mask, entry.Name);
            } else {
                m_matchName.assign(entry.Name).push_back('.');
                matches = IsMatch(Mask, m_matchName);
            }
            if (matches) {
                fullName = s.Dir + entry.Name;
                rec = std::move(s.SearchRec);  // the level moves on at once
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
