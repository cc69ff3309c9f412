// Reading an archive's directory.
//
// The normal road: find the end record in the archive's tail, go to the
// central directory it names (asking for its volume when it starts on
// another one), check that a central header really starts there, and read as
// many central headers as the record announces, one after the other. Every
// header read becomes a member record in the member list, which is ordered by
// volume and local-header offset and refuses two members at one place. A
// header that is announced but cannot be read ends the read with an error:
// a blank or partial member would later be copied into an update as garbage.
//
// The other road, when the directory cannot be found, is the rebuild from
// the local headers (ZipReaderRebuild.cpp).
//
// ZIP64: when the ZIP64 locator lies in front of the end record, the ZIP64
// end record it names supplies the 64-bit counts, size and offset, and each
// central header's ZIP64 extra field its 64-bit sizes and offset
// (ZipHeaderInfo.cpp); the walk reads the sizes from a local header's ZIP64
// field, and a data descriptor behind a local header that has one carries
// 8-byte sizes. ZIP64 records that cannot be trusted (a locator pointing
// nowhere, a record that disagrees with the classic one) are treated as a
// central directory that is not where the end record says: the list is
// rebuilt from the local headers. A directory holding more central headers
// than announced is an error: reading fewer would drop members from an
// update.
//
// Limits that keep hostile input harmless: every value from the file passes
// SpanFits against the file's size before it positions the stream; the walk
// moves forward by at least one local header each step and the header count
// is bounded by the announcement and, since every header read consumes at
// least 46 bytes, by the file's bytes, so neither loop can run away; a
// record's buffers are bounded by its 16-bit lengths.
//
// Volumes: when the end record's disk number is not 0 the archive is one of a
// set. OnGetNextDisk names each further volume; a central header running past
// the end of a volume is completed from the next one (NextDiskCallback), and
// comments are loaded at once while their volume is open. There are no drive
// letters and no removable-drive types here, so a set read from files is in
// mmBlocks mode, and there are no volume labels, so an empty label matches.
#include "zip/ZipReader.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "zip/ZipErrors.h"
#include "zip/ZipReaderSupport.h"
#include "zip/format/RecordBytes.h"
#include "zip/io/FileStream.h"

namespace kelvane::zip {
namespace {

// A stream read through another whose size is known and fixed while it is
// read (an archive opened for reading).
class TSizedStream final : public TStream {
  public:
    TSizedStream(TStream& inner, std::int64_t size) : m_inner(inner), m_size(size) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        return m_inner.Read(buffer, count);
    }
    std::size_t Write(const void* buffer, std::size_t count) override {
        return m_inner.Write(buffer, count);
    }
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
        return m_inner.Seek(offset, origin);
    }
    std::int64_t Size() override { return m_size; }

  private:
    TStream& m_inner;
    std::int64_t m_size;
};

}  // namespace

void TZipReader::LoadDirectory() {
    try {
        if (!m_archive)
            OpenArchiveStream(m_zipName);
        ReadDirectory();
        m_retired.reset();
    } catch (...) {
        // Nothing half-read survives: the next OpenArchive reads again.
        DiscardDirectory();
        m_retired.reset();
        m_directoryStamp = {};
        m_directoryTime = 0;
        throw;
    }
}

void TZipReader::ReadDirectory() {
    {
        struct stat st {};
        m_directoryTime = FileDate(m_zipName);
        m_directoryStamp = StampOf(m_zipName);
        if (::fstat(m_archive->Handle(), &st) == 0 && m_directoryStamp.valid &&
            (st.st_ino != m_directoryStamp.inode || st.st_dev != m_directoryStamp.device)) {
            m_directoryStamp = {};  // the name no longer names the open file
        }
    }
    DiscardDirectory();
    m_rebuilt = false;
    m_missingMembers = 0;
    m_endRecord.Clear();

    TStream& tail = *m_archive;
    if (m_endRecord.FindInStream(tail)) {
        // Where the central directory must end: the ZIP64 end record, else
        // the end record.
        std::uint64_t recordPos =
            static_cast<std::uint64_t>(m_endRecord.ZipCommentPos) - kEndCentralSize;
        std::string problem;
        switch (m_endRecord.ReadZip64(tail, recordPos, problem)) {
            case TEndCentral::Zip64Result::None:
            case TEndCentral::Zip64Result::Read:
                break;
            case TEndCentral::Zip64Result::Damaged:
                // The directory cannot be found through records that lie;
                // the local headers still say what the archive holds. A
                // count left at its marker announces nothing.
                if (!RebuildFromLocalHeaders(m_endRecord.TotalEntries == kZip64Marker16
                                                 ? 0
                                                 : m_endRecord.TotalEntries)) {
                    SetSortOrder(SortMode);
                    return;
                }
                ReadCentralHeaders();
                SetSortOrder(SortMode);
                return;
        }
        m_currentDisk = static_cast<int>(m_endRecord.ThisDisk);
        m_nameDisk = m_currentDisk;
        SetMultiMode(m_endRecord.ThisDisk == 0 ? TMultiMode::mmNone : TMultiMode::mmBlocks);
        if (m_endRecord.CentralStartDisk != m_endRecord.ThisDisk)
            AskForDisk(static_cast<int>(m_endRecord.CentralStartDisk) + 1);

        TStream& stream = *m_archive;
        const std::uint64_t offset = m_endRecord.CentralDirOffset;
        std::uint32_t signature = 0;
        const bool empty = m_endRecord.TotalEntries == 0 && m_endRecord.EntriesThisDisk == 0 &&
                           m_endRecord.CentralStartDisk == m_endRecord.ThisDisk &&
                           offset == recordPos;
        if (empty || (ReadU32At(stream, offset, StreamSize(stream), signature) &&
                      signature == kCentralHeaderSignature)) {
            stream.SetPosition(static_cast<std::int64_t>(offset));
            AdoptMemberList(NewMemberList());
        } else if (!RebuildFromLocalHeaders(m_endRecord.TotalEntries)) {
            SetSortOrder(SortMode);
            return;
        }
    } else {
        m_endRecord.Clear();
        RefuseWhenQuiet();
        if (OnInCompleteZip)
            OnInCompleteZip(*this, IncompleteZipMode);
        if (IncompleteZipMode == TIncompleteZipMode::izAssumeMulti)
            throw EIncompleteZip();
        if (!RebuildFromLocalHeaders(0)) {
            SetSortOrder(SortMode);
            return;
        }
    }

    ReadCentralHeaders();

    if (m_endRecord.ThisDisk > 0 && m_endRecord.HasComment()) {
        if (m_nameDisk != static_cast<int>(m_endRecord.ThisDisk))
            AskForDisk(static_cast<int>(m_endRecord.ThisDisk) + 1);
        LoadArchiveCommentFrom(*m_archive);
    }
    m_diskCount = static_cast<int>(m_endRecord.ThisDisk) + 1;
    m_currentDisk = static_cast<int>(m_endRecord.ThisDisk);
    SetSortOrder(SortMode);
}

void TZipReader::ReadCentralHeaders() {
    const std::uint64_t total = m_endRecord.TotalEntries;
    const bool spans = !m_rebuilt && MultiMode() != TMultiMode::mmNone;
    const TZipHeaderInfo::NextDiskCallback callback =
        [this](TZipHeaderInfo& record, TStream*& stream) { NextDiskCallback(record, stream); };
    // The header reader checks every header's lengths against the file's
    // size; one file's size is asked for once, not once per header.
    std::optional<TSizedStream> sized;
    if (!spans)
        sized.emplace(*m_archive, static_cast<std::int64_t>(ArchiveSize()));
    for (std::uint64_t i = 0; i < total; ++i) {
        auto record = std::make_unique<TZipHeaderInfo>();
        TStream* stream = m_archive.get();
        const bool read = spans ? record->ReadCentralFromStream(stream, callback)
                                : record->ReadCentralFromStream(*sized);
        m_retired.reset();
        if (!read) {
            // A rebuilt list is complete without the central headers; they
            // only add what the local headers lack.
            if (m_rebuilt)
                break;
            Damaged("Central directory damaged: entry " + std::to_string(i + 1) + " of " +
                        std::to_string(total) + " cannot be read",
                    m_zipName);
        }
        if (m_rebuilt) {
            int index = 0;
            if (m_memberList->Find(record.get(), index)) {
                TZipHeaderInfo& member = *m_memberList->Items(index);
                const std::uint64_t walked = member.RelativeOffset;
                member.Assign(*record);
                // Where the walk found it: this file, whatever volume the
                // central header names.
                member.RelativeOffset = walked;
                member.DiskNumberStart = 0;
            }
            continue;
        }
        if (m_endRecord.ThisDisk > 0 && record->HasComment())
            LoadCommentFromCentral(*record, *m_archive);
        m_memberList->Add(record.release());  // a second member at one place raises
    }
    if (!m_rebuilt && !spans) {
        // A count that is too small would silently leave members out.
        TStream& stream = *m_archive;
        const std::int64_t here = stream.Position();
        std::uint32_t signature = 0;
        if (ReadU32At(stream, static_cast<std::uint64_t>(here), StreamSize(stream), signature) &&
            signature == kCentralHeaderSignature) {
            Damaged("Central directory damaged: it holds more than the " + std::to_string(total) +
                        " entries the end record announces",
                    m_zipName);
        }
        stream.SetPosition(here);
    }
}

}  // namespace kelvane::zip
