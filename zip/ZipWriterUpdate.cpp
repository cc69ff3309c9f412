// The update pass: the members of the existing archive matched with the
// entries of FilesList, in the archive's order, each kept or recompressed
// from its newer file; and the test that leaves an archive alone when an
// update would write it again to the same bytes.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zip/ZipErrors.h"
#include "zip/ZipWriterRun.h"
#include "zip/io/FileUtils.h"

namespace kelvane::zip {
namespace {

// The match key of every member, one behind the other in `text` (a name
// read has '/' between its folders already): a string each would cost an
// allocation for every name longer than a few characters.
std::vector<std::string_view> MemberKeys(const TSortedZip& list, std::string& text) {
    std::size_t length = 0;
    for (int k = 0; k < list.Count(); ++k)
        length += list.Items(k)->Directory().size() + list.Items(k)->FileName().size();
    text.clear();
    text.reserve(length);  // whole: the views below stay where they point
    std::vector<std::string_view> keys;
    keys.reserve(static_cast<std::size_t>(list.Count()));
    for (int k = 0; k < list.Count(); ++k) {
        const std::size_t start = text.size();
        text += list.Items(k)->Directory();
        text += list.Items(k)->FileName();
        keys.emplace_back(text.data() + start, text.size() - start);
    }
    return keys;
}

}  // namespace

// The match key of every entry, computed once for the passes that match
// members with entries.
void TZipWriter::TRun::IndexEntries() {
    const std::vector<std::string>& files = m_writer.FilesList;
    if (firstOfEntryKey != nullptr && entryKeys.size() == files.size())
        return;
    firstOfEntryKey.reset();
    entryKeys.clear();
    entryKeyText.clear();
    std::size_t paths = 0;  // a key is at most its path, so the text is rarely moved
    for (const auto& entry : files) paths += entry.size();
    entryKeyText.reserve(paths);
    std::vector<std::size_t> ends;
    ends.reserve(files.size());
    for (const auto& entry : files) {
        entryKeyText += m_writer.EntryMatchKey(entry);
        ends.push_back(entryKeyText.size());
    }
    entryKeys.reserve(files.size());
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        entryKeys.emplace_back(entryKeyText.data() + start, end - start);
        start = end;
    }
    firstOfEntryKey = std::make_unique<TFirstOfKey>(entryKeys);
}

// The entry's date as the file-date utility gives it, from the time the
// search saw when there is one.
TDateTime TZipWriter::TRun::EntryDate(std::size_t entry) const {
    const std::vector<std::string>& files = m_writer.FilesList;
    const TEntrySeen* seen = EntrySeen(entry, files.size());
    if (seen == nullptr)
        return FileDate(files[entry]);
    const auto dos = UnixTimeToDosDateTime(seen->modified);
    if (!dos)
        return NowDateTime();
    const auto date = DosDateTimeToDateTime(*dos);
    return date ? *date : NowDateTime();
}

// The entry's size as the expansion counted it into the total.
std::uint64_t TZipWriter::TRun::EntrySize(std::size_t entry) const {
    const std::vector<std::string>& files = m_writer.FilesList;
    if (const TEntrySeen* seen = EntrySeen(entry, files.size()))
        return seen->size;
    struct stat status {};
    if (::stat(files[entry].c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

// A member with the extended timestamp is compared by its second in UTC
// with the file's: exact, and the same in any time zone and season. One
// without (written before the engine stored that field, or by a program
// that does not) by the DOS date-times, the file's time passing through the
// same conversion, as the member's own was made. A file whose time cannot
// be read counts as newer, as the file-date utility's clock makes it; its
// member stays when the file then cannot be opened.
bool TZipWriter::TRun::FileIsNewer(int member, std::size_t entry) const {
    const std::optional<std::int64_t>& memberTime = m_writer.Member(member).ModifiedTime;
    if (!memberTime)
        return m_writer.MemberDateTime(member) < EntryDate(entry);
    const std::vector<std::string>& files = m_writer.FilesList;
    const TEntrySeen* seen = EntrySeen(entry, files.size());
    if (seen != nullptr)
        return static_cast<std::int64_t>(seen->modified) > *memberTime;
    struct stat status {};
    if (::stat(files[entry].c_str(), &status) != 0)
        return true;
    return static_cast<std::int64_t>(status.st_mtime) > *memberTime;
}

// Kept members waiting for their turn go out together: copied now on this
// thread, or as one job behind the members being compressed.
void TZipWriter::TRun::FlushKeptRun(std::vector<int>& kept) {
    if (kept.empty())
        return;
    if (pool != nullptr) {
        auto job = std::make_unique<TMemberJob>();
        job->keptRun = std::move(kept);
        kept.clear();
        EnqueueMember(std::move(job));
        return;
    }
    CopyKeptMembers(kept);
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
void TZipWriter::TRun::UpdateExistingMembers() {
    TSortedZip* list = m_writer.MemberList();
    if (list == nullptr)
        return;
    std::vector<std::string>& files = m_writer.FilesList;
    CopyLeadingBytes();
    IndexEntries();
    constexpr std::size_t kNone = TFirstOfKey::kNone;
    // At each path's first entry, the first of its entries not matched yet.
    const TFirstOfKey& firstOfPath = *firstOfEntryKey;
    std::vector<std::size_t> unmatchedOfPath(entryKeys.size(), kNone);
    std::vector<std::size_t> nextSamePath(entryKeys.size(), kNone);
    for (std::size_t e = entryKeys.size(); e-- > 0;) {
        std::size_t& first = unmatchedOfPath[firstOfPath.Find(entryKeys[e])];
        nextSamePath[e] = first;
        first = e;
    }
    // At each name's first member, the last member of that name.
    std::string memberKeyText;
    const std::vector<std::string_view> memberKeys = MemberKeys(*list, memberKeyText);
    const TFirstOfKey firstOfName(memberKeys);
    std::vector<int> lastOfName(memberKeys.size(), -1);
    for (int k = 0; k < list->Count(); ++k)
        lastOfName[firstOfName.Find(memberKeys[static_cast<std::size_t>(k)])] = k;
    std::vector<bool> matched(files.size(), false);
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
    } compact{files, entriesSeen, matched};

    // Which entry each member is matched with and whether its file is
    // newer, decided for all members before any is written: a file whose
    // member stays is not read in this call, so its bytes leave the total
    // before the first percentage, which then ends at 100 (and the bytes
    // done at the total) as when an archive is made.
    struct Match {
        std::size_t entry = kNone;
        bool recompress = false;
    };
    std::vector<Match> matches(static_cast<std::size_t>(list->Count()));
    for (int k = 0; k < list->Count(); ++k) {
        const std::string_view memberKey = memberKeys[static_cast<std::size_t>(k)];
        if (lastOfName[firstOfName.Find(memberKey)] != k)
            continue;
        const std::size_t path = firstOfPath.Find(memberKey);
        if (path == kNone || unmatchedOfPath[path] == kNone)
            continue;
        const std::size_t e = unmatchedOfPath[path];
        unmatchedOfPath[path] = nextSamePath[e];
        matched[e] = true;
        Match& match = matches[static_cast<std::size_t>(k)];
        match.entry = e;
        match.recompress = m_writer.ZipAction == TZipAction::zaReplace ||
                           (!m_writer.RecompressMembers.empty() &&
                            m_writer.RecompressMembers.contains(std::string(memberKey))) ||
                           FileIsNewer(k, e);
        if (!match.recompress)
            m_writer.m_totalBytes -= static_cast<std::int64_t>(EntrySize(e));
    }

    // A kept member's central header is written from its record in the old
    // list, whose comment is loaded now.
    std::vector<int> keptRun;
    for (int k = 0; k < list->Count(); ++k) {
        if (list->Items(k)->HasComment() && !list->Items(k)->FileComment())
            LoadMemberComment(k);
        const TZipHeaderInfo& member = *list->Items(k);

        const Match& match = matches[static_cast<std::size_t>(k)];
        if (match.recompress) {
            FlushKeptRun(keptRun);
            const std::string entry = files[match.entry];
            if (pool != nullptr) {
                auto job = PrepareMember(entry, EntrySeen(match.entry, files.size()));
                job->keptIndex = k;
                job->replaces = &member;
                EnqueueMember(std::move(job));
                continue;
            }
            if (ZipOneFile(entry, &member)) {
                AddMember(entry, true);
                continue;
            }
            // The newer file could not be compressed (it vanished, cannot
            // be read, or OnStartZip skipped it): the member it would have
            // replaced stays as it was.
            current.reset();
        }
        keptRun.push_back(k);
    }
    FlushKeptRun(keptRun);
    if (pool != nullptr)
        DrainMembers();
    current.reset();
}

void TZipWriter::TRun::LoadMemberComment(int index) {
    if (!DirectoryKeptThrough([&] { m_writer.MemberComment(index); }))
        throw EZipError("The archive changed while it was being updated: \"" + archiveName + "\"");
}

bool TZipWriter::TRun::DirectoryKeptThrough(const std::function<void()>& read) {
    const std::uint64_t discarded = m_writer.DirectoriesDiscarded();
    read();
    return m_writer.DirectoriesDiscarded() == discarded;
}

// Plain data are about to take the place of an encrypted member (its file
// has been opened): the handler may refuse, and the archive stays as it was.
void TZipWriter::TRun::CheckEncryptionKept(const TZipHeaderInfo& member) {
    if ((member.Flags & kFlagEncrypted) == 0 || !m_writer.Password.empty())
        return;
    bool refuse = false;
    if (m_writer.OnLoseEncryption)
        m_writer.OnLoseEncryption(m_writer, member.StoredName(), refuse);
    if (refuse)
        throw EEncryptionLost(member.StoredName());
}

// An update that would compress nothing and write the archive again to the
// same bytes may leave it alone: no member is newer than its file and no
// file is new, and the archive is laid out as a rewrite lays it out (members
// back to back from its start, then the central directory and end records
// that a rewrite would produce, byte for byte). Anything else, such as an
// archive from another program with gaps or other directory fields, is
// rewritten as usual, and so is a directory rebuilt from the local headers.
//
// The directory a rewrite would write is compared with the archive's piece
// by piece as it is made: held whole, a large directory's megabytes cost
// more to fault in than the rest of the test.
bool TZipWriter::TRun::UpdateChangesNothing() {
    TSortedZip* list = m_writer.MemberList();
    TStream* archive = m_writer.ArchiveStream();
    if (list == nullptr || archive == nullptr || m_writer.Rebuilt() ||
        m_writer.ZipAction == TZipAction::zaReplace || !m_writer.RecompressMembers.empty() ||
        m_writer.MultiMode() != TMultiMode::mmNone || m_writer.EndRecord().Modified ||
        m_writer.DiskCount() > 1)
        return false;
    IndexEntries();
    const TFirstOfKey& firstOfKey = *firstOfEntryKey;
    // Kept at each key's first entry: its entries not matched yet, and
    // whether a member has that name.
    std::vector<std::uint32_t> unmatchedOfKey(entryKeys.size(), 0);
    std::vector<bool> memberOfKey(entryKeys.size(), false);
    for (const std::string_view entryKey : entryKeys) ++unmatchedOfKey[firstOfKey.Find(entryKey)];
    std::size_t unmatched = entryKeys.size();
    if (m_writer.EndRecord().HasComment() && !m_writer.EndRecord().ZipComment()) {
        // Read from the archive: when it changed since its directory was
        // read, the directory is read again, and the update works from that.
        if (!DirectoryKeptThrough([&] { m_writer.ArchiveComment(); }))
            return false;
    }

    // Which members are matched, and where each lies. A name held twice is
    // reported by the rewrite, which sorts it out; a name without an entry
    // (its file is gone) is rare, so only those are remembered apart.
    struct Placed {
        std::uint64_t offset = 0;
        std::uint16_t localExtraLength = 0;
    };
    std::vector<Placed> placed(static_cast<std::size_t>(list->Count()));
    std::unordered_set<std::string> namesWithoutEntry;
    std::string memberKey;
    std::uint64_t position = LeadingBytes();
    for (int k = 0; k < list->Count(); ++k) {
        memberKey.assign(list->Items(k)->Directory());
        memberKey.append(list->Items(k)->FileName());
        if (const std::size_t first = firstOfKey.Find(memberKey); first != TFirstOfKey::kNone) {
            if (memberOfKey[first])
                return false;
            memberOfKey[first] = true;
            // Members match entries in list order; with one entry per name
            // (the usual case) the entry is the first with that name.
            if (unmatchedOfKey[first] > 1 || FileIsNewer(k, first))
                return false;
            --unmatchedOfKey[first];
            --unmatched;
        } else if (!namesWithoutEntry.insert(memberKey).second) {
            return false;
        }
        const TMemberSpan span = m_writer.MemberSpan(k);
        if (span.Disk != 0 || span.LocalOffset != position)
            return false;
        placed[static_cast<std::size_t>(k)] = {position, span.LocalExtraLength};
        position += span.Length();
    }
    if (unmatched > 0)
        return false;  // a new file

    const std::int64_t archiveSize = archive->Size();
    std::uint64_t compared = position;  // the archive's bytes up to here equal the rewrite's
    TMemoryStream pending;
    std::vector<std::uint8_t> present;
    const auto matchPending = [&] {
        const std::vector<std::uint8_t>& expected = pending.Data();
        if (static_cast<std::uint64_t>(archiveSize) < compared ||
            expected.size() > static_cast<std::uint64_t>(archiveSize) - compared)
            return false;
        present.resize(expected.size());
        archive->SetPosition(static_cast<std::int64_t>(compared));
        archive->ReadBuffer(present.data(), present.size());
        if (present != expected)
            return false;
        compared += expected.size();
        pending.SetSize(0);
        return true;
    };
    constexpr std::size_t kComparePiece = 64 * 1024;

    TEndCentral end;
    end.Assign(m_writer.EndRecord());
    end.EntriesThisDisk = 0;
    end.TotalEntries = 0;
    std::uint64_t directorySize = 0;
    TZipHeaderInfo header;
    for (int k = 0; k < list->Count(); ++k) {
        if (list->Items(k)->HasComment() && !list->Items(k)->FileComment() &&
            !DirectoryKeptThrough([&] { m_writer.MemberComment(k); }))
            return false;  // the archive changed: the update works from what it holds now
        const TZipHeaderInfo& member = *list->Items(k);
        header.Assign(member);
        header.RelativeOffset = placed[static_cast<std::size_t>(k)].offset;
        header.DiskNumberStart = 0;
        header.ExtraFieldLength = placed[static_cast<std::size_t>(k)].localExtraLength;
        const std::size_t before = pending.Data().size();
        header.SaveCentralToStream(pending);
        directorySize += pending.Data().size() - before;
        ++end.EntriesThisDisk;
        ++end.TotalEntries;
        if (pending.Data().size() >= kComparePiece && !matchPending())
            return false;
    }
    end.CentralDirOffset = position;
    end.CentralDirSize = directorySize;
    end.CentralStartDisk = 0;
    end.ThisDisk = 0;
    end.SaveToStream(pending, position + directorySize);
    return matchPending() && static_cast<std::uint64_t>(archiveSize) == compared;
}

}  // namespace kelvane::zip
