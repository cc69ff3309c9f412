// The expansion of FilesList: folder-and-mask entries become the paths of
// the files they match, missing entries are reported and dropped, freshening
// keeps only the files the archive holds, and what the expansion saw of each
// file (time, size, kind) is kept beside the list for the later passes.
#include <sys/stat.h>

#include <cstring>
#include <system_error>
#include <utility>

#include "zip/ZipWriterRun.h"
#include "zip/io/ArchiveOutput.h"
#include "zip/io/DirSearch.h"
#include "zip/io/FileUtils.h"
#include "zip/io/Wildcards.h"

namespace kelvane::zip {
namespace {

bool HasFolderPart(const std::string& path) {
    return path.find('/') != std::string::npos;
}

}  // namespace

bool TZipWriter::TRun::HasMemberNamed(const std::string& matchKey) const {
    TSortedZip* view = m_writer.SortedView();
    if (view == nullptr)
        return false;
    TZipHeaderInfo probe;
    const auto slash = matchKey.find_last_of('/');
    if (slash != std::string::npos)
        probe.SetDirectory(matchKey.substr(0, slash + 1));
    probe.SetFileName(slash == std::string::npos ? matchKey : matchKey.substr(slash + 1));
    int index = 0;
    if (view->SortMode == TZipSortMode::ByName)
        return view->Find(&probe, index);
    for (int i = 0; i < view->Count(); ++i)
        if (view->Items(i)->StoredName() == matchKey)
            return true;
    return false;
}

// The directory of the archive an update reads is independent of the folder
// walk, and each takes about a third of an update that finds nothing newer;
// so the directory is read on a second thread while the walk goes on. The
// read asks no handler and handles no window message (it leaves the
// directory unread where it would have to). A handler the walk raises must
// see the component as it was, without the directory: the read is waited
// for and dropped first, and the directory read again after the walk, as
// it always was. The events are the same either way.
void TZipWriter::TRun::StartDirectoryPreload() {
    if (!archiveExisted || m_writer.ZipAction == TZipAction::zaFreshen || m_writer.HoldsArchive())
        return;
    try {
        directoryPreload =
            std::thread([this] { directoryPreloaded = m_writer.OpenArchiveQuietly(); });
    } catch (const std::system_error&) {
        // No second thread: the directory is read after the walk.
    }
}

void TZipWriter::TRun::SettleDirectoryPreload() {
    if (directoryPreload.joinable())
        directoryPreload.join();
    preloadSettled = true;
}

void TZipWriter::TRun::DropDirectoryPreload() {
    if (directoryPreload.joinable())
        directoryPreload.join();
    if (directoryPreloaded)
        m_writer.ForgetQuietOpen();
    directoryPreloaded = false;
}

void TZipWriter::TRun::ExpandFilesList() {
    std::vector<std::string>& files = m_writer.FilesList;
    m_writer.m_totalBytes = 0;
    m_writer.m_bytesDone = 0;
    const bool freshen = m_writer.ZipAction == TZipAction::zaFreshen;
    if (freshen && m_writer.MemberList() != nullptr)
        m_writer.SetSortOrder(TZipSortMode::ByName);

    std::vector<TEntrySeen>& seen = entriesSeen;
    seen.assign(files.size(), {});
    bool seenKnown = true;
    // The entries kept so far are files[0, kept); those in [kept, index) are
    // dropped and closed up at the end, so a list of many folder entries is
    // not moved down once per entry.
    std::size_t kept = 0;
    std::size_t index = 0;
    const auto closeGap = [&] {
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(kept),
                    files.begin() + static_cast<std::ptrdiff_t>(index));
        seen.erase(seen.begin() + static_cast<std::ptrdiff_t>(kept),
                   seen.begin() + static_cast<std::ptrdiff_t>(index));
        index = kept;
    };
    std::vector<std::string> wildcards;
    while (index < files.size()) {
        std::string entry = files[index];
        if (HasWildcards(entry)) {
            wildcards.push_back(std::move(entry));
            ++index;
            continue;
        }
        if (!HasFolderPart(entry))
            entry = m_writer.RootDir() + entry;
        struct stat status {};
        if (::stat(entry.c_str(), &status) != 0) {
            ++index;
            if (m_writer.OnNoSuchFile) {
                // The handler sees the list as it stands, and may change it.
                closeGap();
                m_writer.OnNoSuchFile(m_writer, entry);
                if (seen.size() != files.size()) {
                    seenKnown = false;  // the handler changed the list: ask again later
                    seen.assign(files.size(), {});
                }
            }
            continue;
        }
        if (freshen && !HasMemberNamed(m_writer.EntryMatchKey(entry))) {
            ++index;
            continue;
        }
        files[kept] = std::move(entry);
        seen[kept] = {};
        seen[kept].modified = status.st_mtime;
        if (S_ISREG(status.st_mode)) {
            seen[kept].size = static_cast<std::uint64_t>(status.st_size);
            seen[kept].regular = true;
            m_writer.m_totalBytes += status.st_size;
        }
        ++kept;
        ++index;
    }
    closeGap();

    // The archive and this archive's temporary files are never their own
    // members. Names are compared as files (device and inode) and as
    // absolute paths, since file names here are case-sensitive and the same
    // file may be reached by different spellings.
    struct stat archiveStatus {};
    const bool archiveExists = ::stat(archiveName.c_str(), &archiveStatus) == 0;
    const std::string archiveAbsolute = AbsoluteLexical(archiveName);
    const std::string archiveFileName = NamePart(archiveAbsolute);
    const std::string tempPrefix = NamePart(TemporaryPrefix(archiveName));
    const std::string archiveFolder = AbsoluteLexical(archiveAbsolute + "/..");

    // The entries kept so far are final: their members may go to the pool
    // ahead of the files the walk is about to find.
    if (seenKnown && submitWhileExpanding)
        for (std::size_t i = 0; i < files.size(); ++i) SubmitWhileExpanding(files[i], seen[i]);
    else
        submitWhileExpanding = false;

    if (!wildcards.empty())
        StartDirectoryPreload();
    for (const auto& pattern : wildcards) {
        std::string folder;
        const auto slash = pattern.find_last_of('/');
        if (slash == std::string::npos) {
            folder = m_writer.RootDir();
            if (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
        } else {
            folder = slash == 0 ? std::string("/") : pattern.substr(0, slash);
        }
        const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
        TDirSearch search(folder, m_writer.Recurse, mask);
        search.OnCannotRead = [this](const std::string& unread, int error) {
            if (m_writer.OnCannotRead) {
                DropDirectoryPreload();
                m_writer.OnCannotRead(m_writer, unread, std::strerror(error));
            }
        };
        TSearchRec rec;
        std::string fullName;
        while (search.NextFile(rec, fullName)) {
            if (archiveExists && rec.FindData.st_dev == archiveStatus.st_dev &&
                rec.FindData.st_ino == archiveStatus.st_ino)
                continue;
            // A path ends in the file's own name, so only a file of the
            // archive's name can be the archive (the absolute form costs a
            // walk over the whole path).
            if (rec.Name == archiveFileName && AbsoluteLexical(fullName) == archiveAbsolute)
                continue;
            if (rec.Name.rfind(tempPrefix, 0) == 0 &&
                AbsoluteLexical(fullName + "/..") == archiveFolder)
                continue;
            if (freshen && !HasMemberNamed(m_writer.EntryMatchKey(fullName)))
                continue;
            files.push_back(std::move(fullName));
            seen.push_back({rec.FindData.st_mtime, static_cast<std::uint64_t>(rec.Size),
                            S_ISREG(rec.FindData.st_mode)});
            m_writer.m_totalBytes += rec.Size;
            SubmitWhileExpanding(files.back(), seen.back());
        }
    }
    if (!seenKnown || seen.size() != files.size())
        seen.clear();
    if (freshen && m_writer.MemberList() != nullptr)
        m_writer.SetSortOrder(TZipSortMode::ByNone);
}

}  // namespace kelvane::zip
