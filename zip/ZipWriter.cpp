#include "zip/ZipWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "zip/io/DirSearch.h"
#include "zip/io/FileUtils.h"
#include "zip/io/Wildcards.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriterRun.h"

namespace kelvane::zip {
namespace {

bool HasFolderPart(const std::string& path) {
    return path.find('/') != std::string::npos;
}

// A job's data stay in memory up to this size, and all jobs of the pool
// together up to kPoolMemory; beyond, they go to a temporary file.
// At most kPoolJobs jobs are in the pool at once.
constexpr std::size_t kSpillLimit = 4u << 20;
constexpr std::size_t kPoolMemory = 24u << 20;
constexpr std::size_t kPoolJobs = 4096;

// What the update pass matches a file's stored path with a member's name by.
// Names are compared exactly (file names here are case-sensitive), and '\'
// counts as '/', as it does in names read from archives.
std::string MatchKey(std::string storedPath) {
    std::replace(storedPath.begin(), storedPath.end(), '\\', '/');
    return storedPath;
}

}  // namespace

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

std::string TZipWriter::EntryStoredPath(const std::string& path) const {
    return (m_storePaths ? StoredDirectory(path) : std::string()) + NamePart(path);
}

bool TZipWriter::HasMemberNamed(const std::string& entryPath) const {
    TSortedZip* view = SortedView();
    if (view == nullptr)
        return false;
    const std::string storedPath = MatchKey(entryPath);
    TZipHeaderInfo key;
    const auto slash = storedPath.find_last_of('/');
    if (slash != std::string::npos)
        key.SetDirectory(storedPath.substr(0, slash + 1));
    key.SetFileName(slash == std::string::npos ? storedPath : storedPath.substr(slash + 1));
    int index = 0;
    if (view->SortMode == TZipSortMode::ByName)
        return view->Find(&key, index);
    for (int i = 0; i < view->Count(); ++i)
        if (view->Items(i)->StoredName() == storedPath)
            return true;
    return false;
}

void TZipWriter::ExpandFilesList(TRun& run) {
    m_totalBytes = 0;
    m_bytesDone = 0;
    const bool freshen = ZipAction == TZipAction::zaFreshen;
    if (freshen && MemberList() != nullptr)
        SetSortOrder(TZipSortMode::ByName);

    std::vector<TEntrySeen>& seen = run.entriesSeen;
    seen.assign(FilesList.size(), {});
    bool seenKnown = true;
    const auto drop = [&](std::size_t at) {
        FilesList.erase(FilesList.begin() + static_cast<std::ptrdiff_t>(at));
        seen.erase(seen.begin() + static_cast<std::ptrdiff_t>(at));
    };
    std::vector<std::string> wildcards;
    std::size_t index = 0;
    while (!FilesList.empty() && index < FilesList.size()) {
        std::string entry = FilesList[index];
        if (HasWildcards(entry)) {
            wildcards.push_back(entry);
            drop(index);
            continue;
        }
        if (!HasFolderPart(entry))
            entry = RootDir() + entry;
        struct stat status {};
        if (::stat(entry.c_str(), &status) != 0) {
            drop(index);
            if (OnNoSuchFile)
                OnNoSuchFile(*this, entry);
            if (seen.size() != FilesList.size()) {
                seenKnown = false;  // the handler changed the list: ask again later
                seen.assign(FilesList.size(), {});
            }
            continue;
        }
        if (freshen && !HasMemberNamed(EntryStoredPath(entry))) {
            drop(index);
            continue;
        }
        FilesList[index] = entry;
        seen[index].modified = status.st_mtime;
        if (S_ISREG(status.st_mode)) {
            seen[index].size = static_cast<std::uint64_t>(status.st_size);
            seen[index].regular = true;
            m_totalBytes += status.st_size;
        }
        ++index;
    }

    // The archive and this archive's temporary files are never their own
    // members. Names are compared as files (device and inode) and as
    // absolute paths, since file names here are case-sensitive and the same
    // file may be reached by different spellings.
    struct stat archiveStatus {};
    const bool archiveExists = ::stat(run.archiveName.c_str(), &archiveStatus) == 0;
    const std::string archiveAbsolute = AbsoluteLexical(run.archiveName);
    const std::string archiveFileName = NamePart(archiveAbsolute);
    const std::string tempPrefix = NamePart(TemporaryPrefix(run.archiveName));
    const std::string archiveFolder = AbsoluteLexical(archiveAbsolute + "/..");

    for (const auto& pattern : wildcards) {
        std::string folder;
        const auto slash = pattern.find_last_of('/');
        if (slash == std::string::npos) {
            folder = RootDir();
            if (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
        } else {
            folder = slash == 0 ? std::string("/") : pattern.substr(0, slash);
        }
        const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
        TDirSearch search(folder, Recurse, mask);
        search.OnCannotRead = [this](const std::string& unread, int error) {
            if (OnCannotRead)
                OnCannotRead(*this, unread, std::strerror(error));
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
            if (freshen && !HasMemberNamed(EntryStoredPath(fullName)))
                continue;
            FilesList.push_back(fullName);
            seen.push_back({rec.FindData.st_mtime, static_cast<std::uint64_t>(rec.Size),
                            S_ISREG(rec.FindData.st_mode)});
            m_totalBytes += rec.Size;
        }
    }
    if (!seenKnown || seen.size() != FilesList.size())
        seen.clear();
    if (freshen && MemberList() != nullptr)
        SetSortOrder(TZipSortMode::ByNone);
}

// The match key of every entry, computed once for the passes that match
// members with entries.
void TZipWriter::IndexEntries(TRun& run) {
    if (run.entryKeys.size() == FilesList.size())
        return;
    run.entryKeys.clear();
    run.entryKeys.reserve(FilesList.size());
    for (const auto& entry : FilesList) run.entryKeys.push_back(MatchKey(EntryStoredPath(entry)));
}

// The entry's date as the file-date utility gives it, from the time the
// search saw when there is one.
TDateTime TZipWriter::EntryDate(TRun& run, std::size_t entry) const {
    const TEntrySeen* seen = run.EntrySeen(entry, FilesList.size());
    if (seen == nullptr)
        return FileDate(FilesList[entry]);
    const auto dos = UnixTimeToDosDateTime(seen->modified);
    if (!dos)
        return NowDateTime();
    const auto date = DosDateTimeToDateTime(*dos);
    return date ? *date : NowDateTime();
}

namespace {

// The member's match key, into `key` (a name read has '/' between its
// folders already).
void MemberKey(const TZipHeaderInfo& member, std::string& key) {
    key.assign(member.Directory());
    key.append(member.FileName());
}

}  // namespace

// Kept members waiting for their turn go out together: copied now on this
// thread, or as one job behind the members being compressed.
void TZipWriter::FlushKeptRun(TRun& run, std::vector<TKeptMember>& kept) {
    if (kept.empty())
        return;
    if (run.pool != nullptr) {
        auto job = std::make_unique<TMemberJob>();
        job->keptRun = std::move(kept);
        kept.clear();
        EnqueueMember(run, std::move(job));
        return;
    }
    CopyKeptMembers(run, kept);
    kept.clear();
}

// Each member is matched with the first remaining entry whose stored path
// equals its name, and a matched entry leaves the list. Scanning the list for
// every member costs members x entries name builds, hours for a
// workstation's hundred thousand files; an index from stored path to the
// first such entry, with the entries of one path chained in list order,
// gives the same first match at once. Matched entries are only marked while
// the pass runs and leave the list together at its end, in their order. Kept
// members gather into runs that are copied together, so neighbours in the
// old archive cost one copy.
//
// An archive from another program may hold a name twice. Every such member
// is kept, and the file replaces the last of them, the one that extractors
// leave on disk. Bytes in front of the first member (a self-extracting
// stub) stay in front of it.
void TZipWriter::UpdateExistingMembers(TRun& run) {
    TSortedZip* list = MemberList();
    if (list == nullptr)
        return;
    CopyLeadingBytes(run);
    IndexEntries(run);
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::unordered_map<std::string_view, std::size_t> firstByPath;
    firstByPath.reserve(run.entryKeys.size());
    std::vector<std::size_t> nextSamePath(run.entryKeys.size(), kNone);
    for (std::size_t e = run.entryKeys.size(); e-- > 0;) {
        const auto [at, inserted] = firstByPath.try_emplace(run.entryKeys[e], e);
        if (!inserted) {
            nextSamePath[e] = at->second;
            at->second = e;
        }
    }
    std::vector<std::string> memberKeys(static_cast<std::size_t>(list->Count()));
    std::unordered_map<std::string_view, int> lastOfName;
    lastOfName.reserve(memberKeys.size());
    for (int k = 0; k < list->Count(); ++k) {
        MemberKey(*list->Items(k), memberKeys[static_cast<std::size_t>(k)]);
        lastOfName[memberKeys[static_cast<std::size_t>(k)]] = k;
    }
    std::vector<bool> matched(FilesList.size(), false);
    struct Compact {
        std::vector<std::string>& files;
        std::vector<TEntrySeen>& seen;
        const std::vector<bool>& matched;
        ~Compact() {
            const bool withSeen = seen.size() == files.size();
            std::size_t kept = 0;
            for (std::size_t e = 0; e < files.size(); ++e)
                if (e >= matched.size() || !matched[e]) {
                    if (kept != e) {
                        files[kept] = std::move(files[e]);
                        if (withSeen)
                            seen[kept] = seen[e];
                    }
                    ++kept;
                }
            files.resize(kept);
            if (withSeen)
                seen.resize(kept);
            else
                seen.clear();
        }
    } compact{FilesList, run.entriesSeen, matched};

    std::vector<TKeptMember> keptRun;
    for (int k = 0; k < list->Count(); ++k) {
        const TZipHeaderInfo& member = *list->Items(k);
        auto copy = std::make_unique<TZipHeaderInfo>();
        copy->Assign(member);
        if (member.HasComment() && !member.FileComment())
            copy->SetFileComment(MemberComment(k));

        const std::string& key = memberKeys[static_cast<std::size_t>(k)];
        const auto found = lastOfName.at(key) == k ? firstByPath.find(key) : firstByPath.end();
        if (found != firstByPath.end() && found->second != kNone) {
            const std::size_t e = found->second;
            found->second = nextSamePath[e];
            matched[e] = true;
            const bool recompress =
                ZipAction == TZipAction::zaReplace || MemberDateTime(k) < EntryDate(run, e);
            if (recompress) {
                FlushKeptRun(run, keptRun);
                const std::string entry = FilesList[e];
                if (run.pool != nullptr) {
                    auto job = PrepareMember(run, entry, run.EntrySeen(e, FilesList.size()));
                    job->kept = std::move(copy);
                    job->keptIndex = k;
                    job->replaces = job->kept.get();
                    EnqueueMember(run, std::move(job));
                    continue;
                }
                if (ZipOneFile(run, entry, &member)) {
                    AddMember(run, entry, true);
                    continue;
                }
                // The newer file could not be compressed (it vanished,
                // cannot be read, or OnStartZip skipped it): the member it
                // would have replaced stays as it was.
                run.current.reset();
            }
        }
        keptRun.push_back(TKeptMember{k, std::move(copy)});
    }
    FlushKeptRun(run, keptRun);
    if (run.pool != nullptr)
        DrainMembers(run);
    run.current.reset();
}

// Plain data are about to take the place of an encrypted member (its file
// has been opened): the handler may refuse, and the archive stays as it was.
void TZipWriter::CheckEncryptionKept(const TZipHeaderInfo& member) {
    if ((member.Flags & kFlagEncrypted) == 0 || !Password.empty())
        return;
    bool refuse = false;
    if (OnLoseEncryption)
        OnLoseEncryption(*this, member.StoredName(), refuse);
    if (refuse)
        throw EEncryptionLost(member.StoredName());
}

// Where the first member of a one-file archive starts; the bytes in front of
// it belong to whatever the archive was made with (a self-extracting stub,
// a script) and an update keeps them.
std::uint64_t TZipWriter::LeadingBytes() {
    TSortedZip* list = MemberList();
    if (list == nullptr || list->Count() == 0 || MultiMode() != TMultiMode::mmNone ||
        DiskCount() > 1)
        return 0;
    return MemberSpan(0).LocalOffset;
}

void TZipWriter::CopyLeadingBytes(TRun& run) {
    std::uint64_t left = LeadingBytes();
    if (left == 0)
        return;
    TStream* archive = ArchiveStream();
    archive->SetPosition(0);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(left, 64 * 1024)));
    while (left > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        archive->ReadBuffer(buffer.data(), chunk);
        WriteToOutput(run, buffer.data(), chunk);
        left -= chunk;
    }
}

// An update that would compress nothing and write the archive again to the
// same bytes may leave it alone: no member is newer than its file and no
// file is new, and the archive is laid out as a rewrite lays it out (members
// back to back from its start, then the central directory and end records
// that a rewrite would produce, byte for byte). Anything else, such as an
// archive from another program with gaps or other directory fields, is
// rewritten as usual.
bool TZipWriter::UpdateChangesNothing(TRun& run) {
    TSortedZip* list = MemberList();
    TStream* archive = ArchiveStream();
    if (list == nullptr || archive == nullptr || ZipAction == TZipAction::zaReplace ||
        MultiMode() != TMultiMode::mmNone || EndRecord().Modified || DiskCount() > 1)
        return false;
    IndexEntries(run);
    struct Entries {
        std::size_t count = 0;  // not matched yet
        std::size_t first = 0;
    };
    std::unordered_map<std::string_view, Entries> byPath;
    byPath.reserve(run.entryKeys.size());
    for (std::size_t e = 0; e < run.entryKeys.size(); ++e) {
        Entries& entries = byPath[run.entryKeys[e]];
        if (entries.count++ == 0)
            entries.first = e;
    }
    std::size_t unmatched = run.entryKeys.size();

    // A name held twice is reported by the rewrite, which sorts it out.
    std::unordered_set<std::string> names;
    std::string key;
    for (int k = 0; k < list->Count(); ++k) {
        MemberKey(*list->Items(k), key);
        if (!names.insert(key).second)
            return false;
    }
    if (EndRecord().HasComment() && !EndRecord().ZipComment())
        ArchiveComment();

    TEndCentral end;
    end.Assign(EndRecord());
    end.EntriesThisDisk = 0;
    end.TotalEntries = 0;
    TMemoryStream directory;
    std::uint64_t position = LeadingBytes();
    TZipHeaderInfo header;
    for (int k = 0; k < list->Count(); ++k) {
        const TZipHeaderInfo& member = *list->Items(k);
        MemberKey(member, key);
        if (const auto found = byPath.find(key); found != byPath.end() && found->second.count > 0) {
            // Members match entries in list order; with one entry per name
            // (the usual case) the entry is the first with that name.
            if (found->second.count > 1 || MemberDateTime(k) < EntryDate(run, found->second.first))
                return false;
            --found->second.count;
            --unmatched;
        }
        const TMemberSpan span = MemberSpan(k);
        if (span.Disk != 0 || span.LocalOffset != position)
            return false;
        header.Assign(member);
        if (member.HasComment() && !member.FileComment())
            header.SetFileComment(MemberComment(k));
        header.RelativeOffset = position;
        header.DiskNumberStart = 0;
        header.ExtraFieldLength = span.LocalExtraLength;
        header.SaveCentralToStream(directory);
        position += span.Length();
        ++end.EntriesThisDisk;
        ++end.TotalEntries;
    }
    if (unmatched > 0)
        return false;  // a new file
    end.CentralDirOffset = position;
    end.CentralDirSize = directory.Data().size();
    end.CentralStartDisk = 0;
    end.ThisDisk = 0;
    end.SaveToStream(directory, position + directory.Data().size());

    const std::vector<std::uint8_t>& expected = directory.Data();
    if (archive->Size() != static_cast<std::int64_t>(position + expected.size()))
        return false;
    std::vector<std::uint8_t> present(expected.size());
    archive->SetPosition(static_cast<std::int64_t>(position));
    archive->ReadBuffer(present.data(), present.size());
    return present == expected;
}

int TZipWriter::Zip() {
    if (m_run != nullptr)
        throw EZipError("Zip is already running on this component");
    if (PackLevel < 0 || PackLevel > 9)
        throw EZipError("PackLevel " + std::to_string(PackLevel) + " is outside 0..9");
    if (ZipName().empty())
        throw EFCreateError("Cannot create file \"\". No archive name is set");

    TRun run;
    m_run = &run;
    run.archiveName = ZipName();
    const TZipSortMode savedSortMode = SortMode;
    const bool savedKeepZipOpen = KeepZipOpen;
    KeepZipOpen = true;
    if (MemberList() != nullptr)
        SetSortOrder(TZipSortMode::ByNone);
    SortMode = TZipSortMode::ByNone;
    SetCurrentDisk(0);
    ClearCancel();

    // Everything the call allocated goes, the temporary file with it (it is
    // removed unless it has been renamed over the archive).
    const auto releaseRun = [&] {
        run.current.reset();
        run.source.reset();
        run.out.reset();
        run.temp.reset();
        run.volume.reset();
        run.memberNames.reset();
        run.membersByPosition.reset();
        run.endCentral.reset();
        run.deflater.reset();
        run.pool = nullptr;
        KeepZipOpen = savedKeepZipOpen;
        m_run = nullptr;
    };

    try {
        RemoveLeftoverTemporaries(run.archiveName);
        struct stat archiveStatus {};
        run.archiveExisted =
            ::stat(run.archiveName.c_str(), &archiveStatus) == 0 && S_ISREG(archiveStatus.st_mode);
        run.archiveMode = run.archiveExisted ? (archiveStatus.st_mode & 07777) : NewFileMode();
        if (MultiMode() != TMultiMode::mmNone && run.archiveExisted)
            throw EZipError("Updating a multi-volume archive is not supported: \"" +
                            run.archiveName + "\"");
        if (Dispose)
            run.disposeList.clear();

        // The freshen look-ups need the directory; read it before expansion
        // rather than dropping every file when none is held yet.
        if (ZipAction == TZipAction::zaFreshen && run.archiveExisted)
            OpenArchive();
        if (!FilesList.empty())
            ExpandFilesList(run);

        run.deflater = std::make_unique<TDeflater>();
        std::unique_ptr<TCompressionPool> pool;
        if (const unsigned threads = EffectiveThreads(); threads > 1) {
            // Many jobs in flight, bounded by the memory they may hold:
            // while the caller waits for a long member, the other workers go
            // on with the members behind it.
            pool = std::make_unique<TCompressionPool>(threads, kPoolJobs, kPoolMemory);
            run.pool = pool.get();
            run.spillLimit = kSpillLimit;
        }
        if (run.archiveExisted)
            OpenArchive();
        if (run.archiveExisted && UpdateChangesNothing(run)) {
            FilesList.clear();  // every entry matched a member
            releaseRun();
            if (MemberList() != nullptr)
                SetSortOrder(savedSortMode);
            SortMode = savedSortMode;
            CloseArchive();
            return 0;
        }
        OpenOutput(run);
        if (run.archiveExisted)
            UpdateExistingMembers(run);

        if (!FilesList.empty()) {
            bool stopNow = false;
            if (OnStartZipInfo)
                OnStartZipInfo(*this, static_cast<int>(FilesList.size()), m_totalBytes,
                               *run.endCentral, stopNow);
            if (stopNow)
                throw EUserCanceled("User canceled Zip operation.");
        }

        const std::size_t count = FilesList.size();
        for (std::size_t i = 0; i < count && i < FilesList.size(); ++i) {
            const std::string entry = FilesList[i];
            if (run.pool != nullptr) {
                EnqueueMember(run, PrepareMember(run, entry, run.EntrySeen(i, FilesList.size())));
                continue;
            }
            if (ZipOneFile(run, entry))
                AddMember(run, entry);
            else
                run.current.reset();
        }
        if (run.pool != nullptr)
            DrainMembers(run);
        run.pool = nullptr;
        pool.reset();
        WriteCentralDirectory(run);
        FinishOutput(run);
    } catch (...) {
        releaseRun();
        if (MemberList() != nullptr)
            SetSortOrder(savedSortMode);
        SortMode = savedSortMode;
        CloseArchive();
        throw;
    }

    // The archive now holds what was written: adopt it as the directory.
    const int result = run.compressed;
    const int lastDisk = CurrentDisk();
    auto endRecord = std::move(run.endCentral);
    auto byPosition = std::move(run.membersByPosition);
    auto byName = std::move(run.memberNames);
    const std::vector<std::string> disposeList = std::move(run.disposeList);
    const std::vector<std::string> volumes = run.volumesWritten;
    releaseRun();
    if (run.archiveExisted) {
        ResetArchive();
        TZipReader::SetZipName(run.archiveName);
    }
    if (volumes.size() > 1)
        StoreZipName(volumes.back());
    EndRecord().Assign(*endRecord);
    AdoptMemberList(std::move(byPosition));
    StampDirectory();
    if (savedSortMode != TZipSortMode::ByName) {
        SetSortOrder(savedSortMode);
    } else {
        AdoptSortedView(byName->SortedList());
        SortMode = TZipSortMode::ByName;
    }
    SetDiskCount(lastDisk + 1);
    SetCurrentDisk(lastDisk);
    CloseArchive();
    for (const auto& file : disposeList) {
        bool skip = false;
        if (OnDisposeFile)
            OnDisposeFile(*this, file, skip);
        if (!skip)
            ::unlink(file.c_str());
    }
    return result;
}

}  // namespace kelvane::zip
