// The folder search: walks a folder and, when asked, all its sub-folders,
// and hands out one file whose name matches a mask per call.
//
// Order: entries come in the order the folder listing gives them (readdir
// order, hidden files included); a sub-folder's whole tree comes before the
// next entry of its parent (depth-first). Folders are never handed out, and
// folders whose name begins with "." are never entered. A name without an
// extension is matched with a "." appended, so "*.*" selects every file,
// "*." the files without extension, and a mask without wildcards never a
// file without extension.
//
// Folders are read by their full paths; the process's current folder is never
// changed. Files of the start folder carry the start folder as it was given;
// files below it carry an absolute folder path (the start folder made absolute
// against the current folder, "." and ".." removed by their names).
//
// Limits: there is no depth limit, so no file deep in a tree is left out.
// Symbolic links to folders are followed, but never into a folder that is
// already open on the current path (same device and inode), so a link that
// points back up the tree cannot make the walk endless. Only regular files and
// folders are seen: FIFOs, sockets and devices are passed over, since opening
// them could block a backup or read without end; so are entries whose status
// cannot be read (a dangling link, a file that vanished).
//
// Reading ahead: a recursive search lists the sub-folders it will enter on a
// second thread while it hands out the files before them (a listing costs a
// status call per entry, most of a backup's start on a tree of small files).
// The search offers the read-ahead every sub-folder of a level when it opens
// that level, in listing order, and the read-ahead takes the last offer
// first, so it reads the folders in the order the depth-first walk enters
// them. The walk takes a listing that is ready, waits for one being read, and
// reads one not yet started itself. Nothing is read that the walk would not
// read (dot-folders and links back up the tree are not offered), a listing
// holds at most a few thousand entries (the rest of a larger folder is read
// as the walk goes), and the listings read and not yet taken are bounded, so
// memory stays small whatever the tree. What a search hands out, and in which
// order, is the same as without it.
//
// Failures: a start folder that cannot be entered (missing, not a folder, no
// search permission) raises EInOutError from the first NextFile; the search is
// then over, since nothing of what was asked for can be read. Below it, one
// restricted folder must not cost every other file of the tree: a sub-folder
// that cannot be entered, a folder (the start folder included) that can be
// entered but not listed, and a listing that breaks off midway are each
// reported through OnCannotRead and left out, and the search goes on. A
// sub-folder that vanished before it was entered is left out without a word,
// as nothing of it is lost.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvane::zip {

// Windows attributes of an entry.
inline constexpr std::uint32_t kFaReadOnly = 0x01;   // the owner may not write it
inline constexpr std::uint32_t kFaHidden = 0x02;     // its name begins with "."
inline constexpr std::uint32_t kFaDirectory = 0x10;  // a folder
inline constexpr std::uint32_t kFaArchive = 0x20;    // every regular file

// FindResult of a level whose listing is used up.
inline constexpr int kFindNoMoreFiles = 18;

// One entry of a folder listing.
struct TSearchRec {
    std::uint32_t Time = 0;   // modification time: DOS date and time of the local clock
    std::int64_t Size = 0;    // bytes
    std::uint32_t Attr = 0;   // kFa* bits
    std::string Name;         // without folder
    struct stat FindData {};  // the status the entry was judged by (links followed)
};

// Attributes of an entry with this name and status.
std::uint32_t FileAttributes(const std::string& name, const struct stat& status);

// The first entries of a folder as a search sees them, read in one go
// (possibly by another thread), and the open listing of the rest.
struct TFolderListing {
    // The folder cannot be listed or searched: errno, or kFindNoMoreFiles.
    int OpenError = 0;
    dev_t Device = 0;  // of the folder listed
    ino_t Inode = 0;
    std::vector<TSearchRec> Entries;
    DIR* Rest = nullptr;               // entries after those, or null when there are none
    int EndResult = kFindNoMoreFiles;  // without Rest: how the listing ended
};

// Reads the listing of `dir` ("" is the current folder): up to `limit`
// entries, regular files and folders only, as TSearchData hands them out.
// A folder that cannot be searched (no search permission) gives OpenError
// like one that cannot be opened.
TFolderListing ReadFolderListing(const std::string& dir, std::size_t limit);

class TFolderReadAhead;

// One level of a search: an open folder listing and its current entry.
class TSearchData {
  public:
    // Dir gets a "/" appended unless it already ends in one (an empty Dir
    // stands for the current folder and stays empty). The listing is opened
    // at once; FindResult is 0 when its first entry is current.
    TSearchData(const std::string& dir, const std::string& mask);
    // The same over a listing already read (see TFolderListing).
    TSearchData(const std::string& dir, const std::string& mask, TFolderListing listing);
    ~TSearchData();
    TSearchData(const TSearchData&) = delete;
    TSearchData& operator=(const TSearchData&) = delete;

    // Moves to the next entry; FindResult becomes non-zero past the last.
    void Advance();

    std::string Dir;     // ends in "/" (or is empty: the current folder)
    std::string Mask;    // copy of the search's mask; not used for matching
    int FindResult = 0;  // 0: SearchRec is valid; kFindNoMoreFiles or an errno value
    TSearchRec SearchRec;
    bool FindFailed = false;  // the listing could not be opened

    // Calls f with the current entry and each one read in one go after it
    // (the open listing continues after those).
    template <typename F>
    void ForEachReadEntryAhead(F&& f) const {
        if (FindResult != 0)
            return;
        f(SearchRec);
        for (std::size_t i = m_nextEntry; i < m_entries.size(); ++i) f(m_entries[i]);
    }

  private:
    void Open(TFolderListing listing);

    std::vector<TSearchRec> m_entries;  // those before m_nextEntry are moved out
    std::size_t m_nextEntry = 0;
    DIR* m_listing = nullptr;
    int m_endResult = kFindNoMoreFiles;  // FindResult once the entries are used up
};

class TDirSearch {
  public:
    TDirSearch(const std::string& startDir, bool recurse, const std::string& mask);
    ~TDirSearch();
    TDirSearch(const TDirSearch&) = delete;
    TDirSearch& operator=(const TDirSearch&) = delete;

    // The next matching file: fills rec and fullName and answers true; at the
    // end fullName is empty, every level is released, and the answer is false
    // (also for any later call). Raises EInOutError for a start folder that
    // cannot be entered; the search is over then.
    bool NextFile(TSearchRec& rec, std::string& fullName);

    // A folder the search could not read, with the errno value: the folder's
    // path without its final "/" (as the search reaches it: files below it
    // would carry that folder). Raised from NextFile; what the folder holds
    // is left out.
    std::function<void(const std::string& folder, int error)> OnCannotRead;

    // Levels[0] is the start folder, Levels[k] a folder k levels below it.
    std::vector<std::unique_ptr<TSearchData>> Levels;
    int Level = 0;  // index of the deepest open level
    std::string Mask;
    bool Recurse = false;

  private:
    void Finish();
    bool Descend(const std::string& folderName, const struct stat& status);
    bool MayEnter(const TSearchRec& entry) const;
    void OfferSubFolders(const TSearchData& level);
    void ReportCannotRead(const std::string& dir, int error);

    std::string m_matchName;  // the current name as masks see it

    bool m_started = false;
    std::unique_ptr<TFolderReadAhead> m_readAhead;  // recursive searches only
    // Device and inode of each open level's folder, for the loop test.
    std::vector<std::pair<dev_t, ino_t>> m_openFolders;
};

}  // namespace kelvane::zip
