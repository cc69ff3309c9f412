// The zip component: its settings, the names it stores files under, and the
// course of one Zip call from the archive as it is to the archive adopted as
// the component's directory. The steps themselves are the run's
// (ZipWriterRun.h).
#include "zip/ZipWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "zip/ZipErrors.h"
#include "zip/ZipWriterRun.h"
#include "zip/io/FileUtils.h"

namespace kelvane::zip {

TZipWriter::TZipWriter() = default;

TZipWriter::~TZipWriter() = default;

void TZipWriter::SetStorePaths(bool value) {
    m_storePaths = value;
    if (!value) {
        m_storeVolumes = false;
        m_relativePaths = false;
    }
}

void TZipWriter::SetRelativePaths(bool value) {
    m_relativePaths = value;
    if (value) {
        m_storePaths = true;
        Recurse = true;
    }
}

void TZipWriter::SetStoreVolumes(bool value) {
    m_storeVolumes = value;
    if (value)
        m_storePaths = true;
}

void TZipWriter::SetZipName(const std::string& name) {
    if (!ZipName().empty() && name != ZipName() && EndRecord().Modified) {
        // Comments changed in memory belong to the archive being left: write
        // them back before its directory is forgotten.
        FilesList.clear();
        Zip();
        EndRecord().Modified = false;
    }
    TZipReader::SetZipName(name);
}

std::string TZipWriter::StoredDirectory(const std::string& path) const {
    const std::string converted = Store83Names ? PathNameConvert(path) : path;
    const auto slash = converted.find_last_of('/');
    std::string folder =
        slash == std::string::npos ? std::string() : converted.substr(0, slash + 1);
    if (m_relativePaths && !RootDir().empty()) {
        const std::string root = Store83Names ? PathNameConvert(RootDir()) : RootDir();
        if (folder.compare(0, root.size(), root) == 0)
            return folder.substr(root.size());
    }
    if (!m_storeVolumes) {
        // The drive part here is the leading "/". A stored name that begins
        // with "/" would make an extractor write outside its target folder,
        // so a folder outside RootDir loses it too.
        const auto first = folder.find_first_not_of('/');
        folder.erase(0, first == std::string::npos ? folder.size() : first);
    }
    return folder;
}

// The path the file is stored under. Names are compared exactly (file names
// here are case-sensitive), and '\' counts as '/', as it does in names read
// from archives.
std::string TZipWriter::EntryMatchKey(const std::string& path) const {
    std::string key = (m_storePaths ? StoredDirectory(path) : std::string()) + NamePart(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

// Holds the component for one Zip call: the call's own sort order and open
// archive while it runs, and whatever way the call ends the run's files,
// streams and workers released (the temporary file with them, removed unless
// it has been renamed over the archive). A call that does not succeed also
// gets the component's sort order back and closes the archive; one that
// succeeds leaves that to the adoption of the archive it wrote.
class TZipWriter::TCallScope {
  public:
    TCallScope(TZipWriter& writer, TRun& run)
        : m_writer(writer),
          m_run(run),
          m_savedSortMode(writer.SortMode),
          m_savedKeepZipOpen(writer.KeepZipOpen) {
        m_writer.m_run = &run;
        m_writer.KeepZipOpen = true;
        if (m_writer.MemberList() != nullptr)
            m_writer.SetSortOrder(TZipSortMode::ByNone);
        m_writer.SortMode = TZipSortMode::ByNone;
    }
    ~TCallScope() {
        Release();
        if (m_succeeded)
            return;
        try {
            if (m_writer.MemberList() != nullptr)
                m_writer.SetSortOrder(m_savedSortMode);
            m_writer.SortMode = m_savedSortMode;
            m_writer.CloseArchive();
        } catch (...) {
            // A destructor cannot raise. Only memory running out gets here,
            // and the view then stays in the call's order.
        }
    }
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

    // The archive is in place: the run goes, the directory is left to the
    // adoption.
    void Succeeded() {
        Release();
        m_succeeded = true;
    }

    TZipSortMode SavedSortMode() const { return m_savedSortMode; }

  private:
    void Release() {
        if (m_released)
            return;
        m_released = true;
        m_run.Release();
        m_writer.KeepZipOpen = m_savedKeepZipOpen;
        m_writer.m_run = nullptr;
    }

    TZipWriter& m_writer;
    TRun& m_run;
    const TZipSortMode m_savedSortMode;
    const bool m_savedKeepZipOpen;
    bool m_released = false;
    bool m_succeeded = false;
};

int TZipWriter::Zip() {
    if (m_run != nullptr)
        throw EZipError("Zip is already running on this component");
    if (PackLevel < 0 || PackLevel > 9)
        throw EZipError("PackLevel " + std::to_string(PackLevel) + " is outside 0..9");
    if (ZipName().empty())
        throw EFCreateError("Cannot create file \"\". No archive name is set");

    TRun run(*this);
    TCallScope scope(*this, run);
    SetCurrentDisk(0);
    ClearCancel();

    run.FindArchive();
    // The freshen look-ups need the directory; read it before expansion
    // rather than dropping every file when none is held yet.
    if (ZipAction == TZipAction::zaFreshen && run.archiveExisted)
        OpenArchiveToUpdate();
    // A new archive's files are compressed as the expansion finds them.
    if (!run.archiveExisted && ZipAction != TZipAction::zaFreshen) {
        run.StartCompressors();
        run.submitWhileExpanding = run.pool != nullptr;
    }
    if (!FilesList.empty())
        run.ExpandFilesList();
    run.SettleDirectoryPreload();
    std::uint64_t announced = 0;
    std::uint64_t found = 0;
    if (run.archiveExisted) {
        OpenArchiveToUpdate();
        if (Rebuilt() && MissingMembers() > 0) {
            found = static_cast<std::uint64_t>(Count());
            announced = found + MissingMembers();
        }
        if (run.UpdateChangesNothing()) {
            FilesList.clear();  // every entry matched a member
            return 0;
        }
    }
    // Only now: an archive left alone needs no compressor, and starting the
    // workers and their buffers costs as much as the test that spares them.
    run.StartCompressors();
    run.OpenOutput();
    if (run.archiveExisted)
        run.UpdateExistingMembers();
    run.AppendNewFiles();
    run.WriteCentralDirectory();
    run.FinishOutput();

    scope.Succeeded();
    AdoptWrittenArchive(run, scope.SavedSortMode());
    run.DisposeSources();
    if (announced > found && OnMembersMissing)
        OnMembersMissing(*this, announced, found);
    return run.compressed;
}

// Reading a volume of a set switches the component to the set's
// multi-volume mode; a refused update leaves the output's mode as it was, or
// the next archive made would be written in volumes.
void TZipWriter::OpenArchiveToUpdate() {
    const TMultiMode outputMode = MultiMode();
    try {
        OpenArchive();
        if (DiskCount() > 1)
            throw EVolumeNeeded(ZipName(), DiskCount(), 1);
    } catch (...) {
        SetMultiMode(outputMode);
        throw;
    }
}

// An update writes one file, so an archive that needs another volume cannot
// be updated, whatever OnGetNextDisk would answer; and without a handler the
// request would end as a cancellation nobody made.
void TZipWriter::BeforeVolumeRequest(int n) {
    if (m_run != nullptr)
        throw EVolumeNeeded(ZipName(), static_cast<int>(EndRecord().ThisDisk) + 1, n);
}

// The archive now holds what was written: its records, end record and names
// become the component's directory, in the sort order the component had.
void TZipWriter::AdoptWrittenArchive(TRun& run, TZipSortMode sortMode) {
    const int lastDisk = CurrentDisk();
    std::unique_ptr<TSortedZip> members = run.TakeMemberList();
    if (run.archiveExisted) {
        ResetArchive();
        TZipReader::SetZipName(run.archiveName);
    }
    if (run.volumesWritten.size() > 1)
        StoreZipName(run.volumesWritten.back());
    EndRecord().Assign(*run.endCentral);
    AdoptMemberList(std::move(members));
    StampDirectory();
    if (sortMode != TZipSortMode::ByName) {
        SetSortOrder(sortMode);
    } else {
        AdoptSortedView(run.memberNames->SortedList());
        SortMode = TZipSortMode::ByName;
    }
    SetDiskCount(lastDisk + 1);
    SetCurrentDisk(lastDisk);
    CloseArchive();
}

void TZipWriter::TRun::FindArchive() {
    RemoveLeftoverTemporaries(archiveName);
    struct stat archiveStatus {};
    archiveExisted =
        ::stat(archiveName.c_str(), &archiveStatus) == 0 && S_ISREG(archiveStatus.st_mode);
    archiveMode = archiveExisted ? (archiveStatus.st_mode & 07777) : NewFileMode();
    if (m_writer.MultiMode() != TMultiMode::mmNone && archiveExisted)
        throw EZipError("Updating a multi-volume archive is not supported: \"" + archiveName +
                        "\"");
}

void TZipWriter::TRun::AppendNewFiles() {
    std::vector<std::string>& files = m_writer.FilesList;
    if (!files.empty()) {
        bool stopNow = false;
        if (m_writer.OnStartZipInfo)
            m_writer.OnStartZipInfo(m_writer, static_cast<int>(files.size()), m_writer.m_totalBytes,
                                    *endCentral, stopNow);
        if (stopNow)
            throw EUserCanceled("User canceled Zip operation.");
    }

    const std::size_t submitted = EntriesSubmitted();
    if (pool != nullptr)
        while (auto done = pool->TryTakeNext()) CommitMember(static_cast<TMemberJob&>(*done));
    const std::size_t count = files.size();
    for (std::size_t i = submitted; i < count && i < files.size(); ++i) {
        const std::string entry = files[i];
        if (pool != nullptr) {
            EnqueueMember(PrepareMember(entry, EntrySeen(i, files.size())));
            continue;
        }
        if (ZipOneFile(entry))
            AddMember(entry);
        else
            current.reset();
    }
    if (pool != nullptr)
        DrainMembers();
    pool.reset();  // every member is written: the workers go
}

void TZipWriter::TRun::Release() {
    // A call that ends before it would have read the directory leaves none.
    if (!preloadSettled)
        DropDirectoryPreload();
    pool.reset();
    current.reset();
    source.reset();
    out.reset();
    temp.reset();
    volume.reset();
    deflater.reset();
}

void TZipWriter::TRun::DisposeSources() {
    for (const auto& file : disposeList) {
        bool skip = false;
        if (m_writer.OnDisposeFile)
            m_writer.OnDisposeFile(m_writer, file, skip);
        if (!skip)
            ::unlink(file.c_str());
    }
}

}  // namespace kelvane::zip
