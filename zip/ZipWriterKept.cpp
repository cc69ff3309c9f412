// The bytes an update keeps from the old archive: the bytes in front of its
// first member, and the kept members, copied unchanged (inside the kernel
// where the file systems allow it), their records joined to the new
// archive's list once it is in place.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zip/ZipErrors.h"
#include "zip/ZipWriterRun.h"

namespace kelvane::zip {
namespace {

// Bytes of the old archive that are not copied inside the kernel go through
// a buffer of this size.
constexpr std::size_t kCopyBuffer = 64 * 1024;

}  // namespace

// Where the first member of a one-file archive starts; the bytes in front of
// it belong to whatever the archive was made with (a self-extracting stub,
// a script) and an update keeps them.
std::uint64_t TZipWriter::TRun::LeadingBytes() {
    TSortedZip* list = m_writer.MemberList();
    if (list == nullptr || list->Count() == 0 || m_writer.MultiMode() != TMultiMode::mmNone ||
        m_writer.DiskCount() > 1)
        return 0;
    return m_writer.MemberSpan(0).LocalOffset;
}

void TZipWriter::TRun::CopyLeadingBytes() {
    std::uint64_t left = LeadingBytes();
    if (left == 0)
        return;
    TStream* archive = m_writer.ArchiveStream();
    archive->SetPosition(0);
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyBuffer)));
    while (left > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        archive->ReadBuffer(buffer.data(), chunk);
        WriteToOutput(buffer.data(), chunk);
        left -= chunk;
    }
}

// The member's bytes as they lie in the old archive, from its local header
// to the end of its data descriptor, are copied unchanged: the local
// header's own lengths then always agree with the bytes behind it, whatever
// program wrote the member, and its sizes (in a ZIP64 field or not) stay as
// they were. Only its central header (written from the directory) learns its
// new offset, in a ZIP64 field when the offset needs one.
//
// This is the road through the output's own writes, for volumes, for the
// test hooks of FileSystem and for archives that are not plain files;
// CopyKeptMembers takes the others.
void TZipWriter::TRun::CopyKeptMember(int index) {
    const TMemberSpan span = m_writer.MemberSpan(index);
    TStream* archive = m_writer.ArchiveStream();
    if (archive == nullptr)
        throw EZipError("The archive is not open");
    if (m_writer.MultiMode() != TMultiMode::mmNone)
        EnsureRoom(span.DataOffset - span.LocalOffset + 1);  // the local header in one volume
    TKeptPlace place;
    place.index = index;
    place.offset = static_cast<std::uint64_t>(OutputPosition());
    place.disk = static_cast<std::uint32_t>(m_writer.CurrentDisk());
    place.localExtraLength = span.LocalExtraLength;
    std::uint64_t left = span.Length();
    archive->SetPosition(static_cast<std::int64_t>(span.LocalOffset));
    std::vector<std::uint8_t> buffer(left > 0 ? kCopyBuffer : 0);
    while (left > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        archive->ReadBuffer(buffer.data(), chunk);
        WriteToOutput(buffer.data(), chunk);
        left -= chunk;
    }
    HoldKeptMember(place);
}

void TZipWriter::TRun::HoldKeptMember(const TKeptPlace& place) {
    keptPlaces.push_back(place);
    HoldArchiveName(*m_writer.MemberList()->Items(place.index));
}

// A member that keeps a name of the old archive (kept, or replaced by its
// file) joins the new archive's names. One whose name another such member
// holds already (an archive may hold a name twice) is kept all the same,
// since dropping it would lose data, and reported as a duplicate.
void TZipWriter::TRun::HoldArchiveName(TZipHeaderInfo& record) {
    const bool first = memberNames->AddKept(&record);
    ++endCentral->EntriesThisDisk;
    ++endCentral->TotalEntries;
    if (!first && m_writer.OnSkippingFile) {
        // The place among the names is only counted for the event; the
        // record itself does not sort before its own name.
        int duplicate = 0;
        memberNames->Find(record, duplicate);
        m_writer.OnSkippingFile(m_writer, TSkipReason::srNoOverwrite, duplicate);
    }
}

void TZipWriter::TRun::PlaceKept(TZipHeaderInfo& record, const TKeptPlace& place) {
    record.RelativeOffset = place.offset;
    record.DiskNumberStart = place.disk;
    record.ExtraFieldLength = place.localExtraLength;
}

// The records written and the kept members each lie in the order written,
// so the two merge by their places.
void TZipWriter::TRun::ForEachMember(
    const std::function<void(TZipHeaderInfo&, const TKeptPlace*)>& visit) {
    const TSortedZip* old = m_writer.MemberList();
    std::size_t kept = 0;
    const auto keptBefore = [&](const TZipHeaderInfo* record) {
        if (kept == keptPlaces.size())
            return false;
        if (record == nullptr)
            return true;
        const TKeptPlace& place = keptPlaces[kept];
        return place.disk != record->DiskNumberStart ? place.disk < record->DiskNumberStart
                                                     : place.offset < record->RelativeOffset;
    };
    const int written = membersByPosition->Count();
    for (int i = 0; i <= written; ++i) {
        TZipHeaderInfo* record = i < written ? membersByPosition->Items(i) : nullptr;
        for (; keptBefore(record); ++kept)
            visit(*old->Items(keptPlaces[kept].index), &keptPlaces[kept]);
        if (record != nullptr)
            visit(*record, nullptr);
    }
}

std::unique_ptr<TSortedZip> TZipWriter::TRun::TakeMemberList() {
    TSortedZip* old = m_writer.MemberList();
    if (keptPlaces.empty() || old == nullptr)
        return std::move(membersByPosition);
    auto members = std::make_unique<TSortedZip>();
    members->SortMode = TZipSortMode::ByNone;
    members->Duplicates = dupError;
    members->SetCapacity(membersByPosition->Count() + static_cast<int>(keptPlaces.size()));
    std::vector<bool> moved(static_cast<std::size_t>(old->Count()), false);
    // From here on nothing allocates, and no record is ever owned by two
    // lists: the records change lists, and the old list keeps none.
    membersByPosition->OwnsItems = false;
    old->OwnsItems = false;
    ForEachMember([&](TZipHeaderInfo& record, const TKeptPlace* place) {
        if (place != nullptr) {
            PlaceKept(record, *place);
            moved[static_cast<std::size_t>(place->index)] = true;
        }
        members->Add(&record);
    });
    for (int k = 0; k < old->Count(); ++k)
        if (!moved[static_cast<std::size_t>(k)])
            delete old->Items(k);  // replaced by its file
    old->Clear();
    membersByPosition->Clear();
    keptPlaces.clear();
    return members;
}

// A run of kept members in list order. When the archive and the temporary
// file are plain files, the members are laid out one behind the other from
// the output's position and their bytes copied inside the kernel, members
// that are neighbours in the old archive in one copy: an update that keeps
// most of an archive copies it in a few large pieces instead of one call per
// member. The bytes and offsets are those of copying the members one by one.
void TZipWriter::TRun::CopyKeptMembers(std::vector<int>& kept) {
    TStream* archive = m_writer.ArchiveStream();
    if (archive == nullptr)
        throw EZipError("The archive is not open");
    const bool inKernel = m_writer.MultiMode() == TMultiMode::mmNone &&
                          m_writer.FileSystem == nullptr && temp != nullptr &&
                          dynamic_cast<TLFNFileStream*>(archive) != nullptr;
    if (!inKernel) {
        for (const int index : kept) CopyKeptMember(index);
        kept.clear();
        return;
    }
    out->Flush();
    std::int64_t at = out->Position();  // where the next member goes
    std::uint64_t from = 0;             // the pending bytes of the old archive
    std::uint64_t length = 0;
    std::int64_t to = at;  // where they go
    for (const int index : kept) {
        const TMemberSpan span = m_writer.MemberSpan(index);
        if (length > 0 && span.LocalOffset != from + length) {
            CopyArchiveRange(from, length, to);
            length = 0;
        }
        if (length == 0) {
            from = span.LocalOffset;
            to = at;
        }
        length += span.Length();
        TKeptPlace place;
        place.index = index;
        place.offset = static_cast<std::uint64_t>(at);
        place.disk = static_cast<std::uint32_t>(m_writer.CurrentDisk());
        place.localExtraLength = span.LocalExtraLength;
        at += static_cast<std::int64_t>(span.Length());
        HoldKeptMember(place);
    }
    if (length > 0)
        CopyArchiveRange(from, length, to);
    out->SetPosition(at);
    kept.clear();
}

// Copies `length` bytes at `from` in the old archive to `to` in the
// temporary file, inside the kernel while the file systems allow it, else by
// reads and writes. The output stream must have nothing pending.
void TZipWriter::TRun::CopyArchiveRange(std::uint64_t from, std::uint64_t length, std::int64_t to) {
    auto* archive = static_cast<TLFNFileStream*>(m_writer.ArchiveStream());
    auto readAt = static_cast<loff_t>(from);
    auto writeAt = static_cast<loff_t>(to);
    while (copyInKernel && length > 0) {
        const ssize_t n = ::copy_file_range(archive->Handle(), &readAt, temp->Handle(), &writeAt,
                                            static_cast<std::size_t>(length), 0);
        if (n > 0) {
            length -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0)
            throw EReadError("The archive ended inside a member it lists");
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            copyInKernel = false;  // the rest, and later runs, by read and write
            break;
        }
        throw EWriteError(std::string("Cannot copy a member: ") + std::strerror(errno));
    }
    if (length == 0)
        return;
    out->SetPosition(static_cast<std::int64_t>(writeAt));
    archive->SetPosition(static_cast<std::int64_t>(readAt));
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyBuffer)));
    while (length > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        archive->ReadBuffer(buffer.data(), chunk);
        out->WriteBuffer(buffer.data(), chunk);
        length -= chunk;
    }
    out->Flush();
}

}  // namespace kelvane::zip
