// Where a Zip call's bytes go: one temporary file renamed over the archive,
// or, for multi-volume output, a series of volume files
// (ZipWriterVolumes.cpp); and the records written through it, the central
// directory and the end record last.
#include <algorithm>

#include "zip/ZipErrors.h"
#include "zip/ZipWriterRun.h"

namespace kelvane::zip {

void TZipWriter::TRun::OpenOutput() {
    if (m_writer.MultiMode() != TMultiMode::mmNone) {
        OpenVolumes();
    } else {
        temp = std::make_unique<TArchiveTempFile>(archiveName, m_writer.FileSystem);
        out = std::make_unique<TS_BufferStream>(*temp);
    }
    memberNames = std::make_unique<TMemberNames>();
    membersByPosition = std::make_unique<TSortedZip>();
    membersByPosition->SortMode = TZipSortMode::ByNone;
    membersByPosition->Duplicates = dupError;
    endCentral = std::make_unique<TEndCentral>();
    if (archiveExisted) {
        // Taken after the directory has been read, so the archive's comment
        // is carried over even on the component's first call.
        if (m_writer.EndRecord().HasComment() && !m_writer.EndRecord().ZipComment())
            m_writer.ArchiveComment();
        endCentral->Assign(m_writer.EndRecord());
        endCentral->EntriesThisDisk = 0;
        endCentral->TotalEntries = 0;
    }
}

void TZipWriter::TRun::FinishOutput() {
    if (m_writer.MultiMode() != TMultiMode::mmNone) {
        FinishVolumes();
        return;
    }
    const std::int64_t end = out->Position();
    out->Flush();
    // A member written again after its source changed may have left bytes
    // behind the end record.
    if (temp->Size() != end)
        temp->SetSize(end);
    temp->Commit(archiveName, archiveMode);
}

std::int64_t TZipWriter::TRun::OutputPosition() {
    return out->Position();
}

void TZipWriter::TRun::SeekOutput(std::int64_t position) {
    if (out->Position() == position)
        return;
    if (m_writer.MultiMode() != TMultiMode::mmNone)
        throw EZipError("A source file changed while it was written into a multi-volume archive");
    out->SetPosition(position);
}

std::int64_t TZipWriter::TRun::CurrentZipSize() {
    return bytesBeforeVolume + out->Position();
}

void TZipWriter::TRun::WriteToOutput(const void* buffer, std::size_t count) {
    if (count == 0)
        return;
    if (m_writer.MultiMode() != TMultiMode::mmNone) {
        WriteVolumes(buffer, count);
        return;
    }
    out->WriteBuffer(buffer, count);
}

// The record writers write to a stream and set RelativeOffset to its
// position; they write into memory here and the bytes then go out through
// WriteToOutput, which knows about volumes.
void TZipWriter::TRun::SaveLocal(TZipHeaderInfo& header) {
    const std::uint64_t offset = header.RelativeOffset;
    TMemoryStream bytes;
    header.SaveLocalToStream(bytes);
    header.RelativeOffset = offset;
    WriteToOutput(bytes.Data().data(), bytes.Data().size());
}

void TZipWriter::TRun::SaveCentral(TZipHeaderInfo& header) {
    TMemoryStream bytes;
    header.SaveCentralToStream(bytes);
    WriteToOutput(bytes.Data().data(), bytes.Data().size());
}

void TZipWriter::TRun::SaveEnd(TEndCentral& end) {
    TMemoryStream bytes;
    end.SaveToStream(bytes, static_cast<std::uint64_t>(OutputPosition()));
    WriteToOutput(bytes.Data().data(), bytes.Data().size());
}

void TZipWriter::TRun::WriteCentralDirectory() {
    TEndCentral& end = *endCentral;
    if (m_writer.MultiMode() != TMultiMode::mmNone && membersByPosition->Count() > 0)
        EnsureRoom(membersByPosition->Items(0)->CentralSize());
    end.CentralDirOffset = static_cast<std::uint64_t>(OutputPosition());
    end.CentralStartDisk = static_cast<std::uint32_t>(m_writer.CurrentDisk());
    // Entries on the disk that ends with the end record: counted as the
    // central headers are written (a new volume starts the count again).
    end.EntriesThisDisk = 0;
    std::uint64_t size = 0;
    // A kept member's header is written from a copy of its old record that
    // is given the new place: the old record stays as it was until the new
    // archive is in place.
    TZipHeaderInfo placed;
    ForEachMember([&](TZipHeaderInfo& record, const TKeptPlace* kept) {
        TZipHeaderInfo& header = kept != nullptr ? placed : record;
        if (kept != nullptr) {
            placed.Assign(record);
            PlaceKept(placed, *kept);
        }
        if (m_writer.MultiMode() != TMultiMode::mmNone)
            EnsureRoom(header.CentralSize());
        const std::int64_t before = OutputPosition();
        SaveCentral(header);
        size += static_cast<std::uint64_t>(OutputPosition() - before);
        ++end.EntriesThisDisk;
    });
    end.CentralDirSize = size;
    if (m_writer.MultiMode() != TMultiMode::mmNone)
        EnsureRoom(end.RecordSize());
    end.ThisDisk = static_cast<std::uint32_t>(m_writer.CurrentDisk());
    SaveEnd(end);
}

}  // namespace kelvane::zip
