// Member writing: the bytes a Zip call puts into its output. New members
// are written by ZipWriterParallel.cpp; here are the multi-volume path for
// them (a placeholder local header, the data straight into the volumes, the
// header rewritten in place), kept members, and the central directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <limits>

#include "zip/io/DirSearch.h"
#include "zip/io/FileStream.h"
#include "zip/io/FileUtils.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"
#include "zip/ZipWriterRun.h"

namespace kelvane::zip {
namespace {

// An encrypted member whose source keeps changing between the CRC pre-pass
// and the compression is written again, at most this many times in all.
constexpr int kEncryptedAttempts = 3;

}  // namespace

unsigned TZipWriter::ReadInput(TRun& run, std::uint8_t* buffer, unsigned count) {
    const std::size_t got = run.source->Read(buffer, count);
    if (got == 0)
        return 0;
    run.fileBytesRead += got;
    if (OnFilePercentDone)
        OnFilePercentDone(*this, Percent(static_cast<std::int64_t>(run.fileBytesRead),
                                         static_cast<std::int64_t>(run.fileSize)));
    m_bytesDone += static_cast<std::int64_t>(got);
    if (OnTotalPercentDone)
        OnTotalPercentDone(*this, Percent(m_bytesDone, m_totalBytes));
    run.crc.UpdateCrc(buffer, got);
    return static_cast<unsigned>(got);
}

std::size_t TZipWriter::WriteOutput(TRun& run, const std::uint8_t* buffer, std::size_t count) {
    if (run.encrypt) {
        // The compressor hands over window bytes that later matches still
        // read: encrypt a copy.
        run.cipherBuffer.resize(count);
        run.cipher.Encrypt(buffer, run.cipherBuffer.data(), count);
        WriteToOutput(run, run.cipherBuffer.data(), count);
    } else {
        WriteToOutput(run, buffer, count);
    }
    if (DoProcessMessages)
        CheckCancel();
    return count;
}

bool TZipWriter::ZipOneFileToVolumes(TRun& run, const std::string& path) {
    run.fileBytesRead = 0;
    run.current = std::make_unique<TZipHeaderInfo>();
    TZipHeaderInfo& header = *run.current;

    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        ReportCannotRead(path, errno);
        return false;
    }
    if (!S_ISREG(status.st_mode))
        return false;
    header.ExternalAttributes = FileAttributes(NamePart(path), status);

    try {
        run.source = std::make_unique<TLFNFileStream>(path, kFmOpenRead | kFmShareDenyNone);
    } catch (const EStreamError& error) {
        // Left out and named (unless it vanished). A read that fails later,
        // with part of the member already in a volume that may be closed,
        // still ends the call: those bytes cannot be taken back.
        ReportCannotRead(path, error.ErrorCode() != 0 ? error.ErrorCode() : EIO);
        return false;
    }
    struct SourceCloser {
        TRun& run;
        ~SourceCloser() { run.source.reset(); }
    } closer{run};

    struct stat opened {};
    if (::fstat(run.source->Handle(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return false;
    header.FileDateTime = UnixTimeToDosDateTime(opened.st_mtime).value_or(NowDosDateTime());
    run.fileSize = static_cast<std::uint64_t>(opened.st_size);
    header.UncompressedSize = run.fileSize;

    const std::string stored = Store83Names ? PathNameConvert(path) : path;
    header.SetFileName(NamePart(stored));
    header.RelativeOffset = static_cast<std::uint64_t>(OutputPosition(run));
    header.InternalAttributes = 2;
    header.DiskNumberStart = static_cast<std::uint32_t>(CurrentDisk());
    if (StorePaths())
        header.SetDirectory(StoredDirectory(stored));

    if (SkipDuplicate(run, header, run.fileSize))
        return false;

    if (MultiMode() != TMultiMode::mmNone)
        BeginVolumeMember(run);

    bool skip = false;
    if (OnStartZip)
        OnStartZip(*this, path, header, skip);
    if (skip) {
        m_totalBytes -= static_cast<std::int64_t>(run.fileSize);
        return false;
    }

    run.encrypt = !Password.empty();
    if (run.encrypt)
        run.key = PasswordKey::FromText(Password);
    const TReadInput read = [&](std::uint8_t* buffer, unsigned count) {
        return ReadInput(run, buffer, count);
    };
    const TWriteOutput write = [&](const std::uint8_t* buffer, std::size_t count) {
        return WriteOutput(run, buffer, count);
    };

    const std::int64_t start = OutputPosition(run);
    const std::int64_t bytesDoneBefore = m_bytesDone;
    // A member whose sizes may not fit 32 bits gets a placeholder with the
    // ZIP64 field, so the patched header has the placeholder's length.
    bool reserve = MemberMayNeedZip64(run.fileSize);
    const std::uint16_t versionNeeded = header.VersionNeeded;
    for (int attempt = 1;; ++attempt) {
        header.Flags = 0;
        header.CompressionMethod = 8;
        header.CompressedSize = 0;
        header.Crc32 = 0xFFFFFFFFu;
        header.UncompressedSize = run.fileSize;
        header.Zip64Reserved = reserve;
        header.VersionNeeded =
            reserve ? std::max(versionNeeded, kZip64VersionNeeded) : versionNeeded;
        SeekOutput(run, start);
        SaveLocal(run, header);
        const std::uint64_t placeholderSize = header.LocalSize();

        std::uint32_t prePassCrc = 0;
        if (run.encrypt) {
            prePassCrc = CrcPrePass(*run.source, run.crc);
            header.Crc32 = prePassCrc;
            WriteEncryptionHeaderTo(run, prePassCrc);
        }
        run.crc.Reset();
        run.fileBytesRead = 0;
        m_bytesDone = bytesDoneBefore;
        const TDeflateResult result = run.deflater->Deflate(PackLevel, read, write);
        const std::uint32_t crc = run.crc.Value();

        if (run.encrypt && crc != prePassCrc) {
            // The source changed between the two passes: the check byte of the
            // encryption header would not match the member's CRC and every
            // reader would refuse the password. Write the member again.
            if (attempt < kEncryptedAttempts) {
                run.source->SetPosition(0);
                continue;
            }
            SeekOutput(run, start);
            m_totalBytes -= static_cast<std::int64_t>(run.fileSize);
            return false;
        }

        // The sizes are those of the bytes actually read and written: a file
        // that grew or shrank while it was read is described as it was read.
        // One that grew past what its placeholder can describe is written
        // again with the ZIP64 field reserved, which holds any size.
        const std::uint64_t compressedSize =
            result.CompressedSize + (run.encrypt ? kEncryptionHeaderSize : 0);
        if (!reserve && (Needs64(run.fileBytesRead) || Needs64(compressedSize))) {
            reserve = true;
            run.source->SetPosition(0);
            --attempt;
            continue;
        }
        const std::int64_t end = OutputPosition(run);
        header.Crc32 = crc;
        header.CompressionMethod = result.CompressionMethod;
        header.Flags =
            static_cast<std::uint16_t>(result.OptionFlags | (run.encrypt ? kFlagEncrypted : 0));
        header.InternalAttributes = result.InternalAttributes;
        header.CompressedSize = compressedSize;
        header.UncompressedSize = run.fileBytesRead;
        if (header.LocalSize() != placeholderSize)
            throw EZipError("The local header of \"" + path + "\" changed its length");
        PatchLocal(run, header, start, end);
        break;
    }
    run.source.reset();
    if (OnEndZip)
        OnEndZip(*this, path, header.UncompressedSize, header.CompressedSize, CurrentZipSize(run));
    return true;
}

void TZipWriter::AddMember(TRun& run, const std::string& path, bool replacesMember) {
    TZipHeaderInfo* record = run.current.release();
    if (replacesMember) {
        HoldArchiveName(run, record);
    } else {
        // The owning list first: when its Add fails it frees the record, and
        // the name list must never hold a pointer to a freed record.
        run.membersByPosition->Add(record);
        run.memberNames->Add(record);
        ++run.endCentral->TotalEntries;
        ++run.endCentral->EntriesThisDisk;
    }
    ++run.compressed;
    if (Dispose)
        run.disposeList.push_back(path);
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
void TZipWriter::CopyKeptMember(TRun& run, int index) {
    const TMemberSpan span = MemberSpan(index);
    TStream* archive = ArchiveStream();
    if (archive == nullptr)
        throw EZipError("The archive is not open");
    TZipHeaderInfo& header = *run.current;
    if (MultiMode() != TMultiMode::mmNone)
        BeginVolumeMember(run);
    header.RelativeOffset = static_cast<std::uint64_t>(OutputPosition(run));
    header.DiskNumberStart = static_cast<std::uint32_t>(CurrentDisk());
    header.ExtraFieldLength = span.LocalExtraLength;
    std::uint64_t left = span.Length();
    archive->SetPosition(static_cast<std::int64_t>(span.LocalOffset));
    std::vector<std::uint8_t> buffer(left > 0 ? 64 * 1024 : 0);
    while (left > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        archive->ReadBuffer(buffer.data(), chunk);
        WriteToOutput(run, buffer.data(), chunk);
        left -= chunk;
    }
    HoldArchiveName(run, run.current.release());
}

// A member that keeps a name of the old archive (kept, or replaced by its
// file) joins the new archive's lists. One whose name another such member
// holds already (an archive may hold a name twice) is kept all the same,
// since dropping it would lose data, and reported as a duplicate.
void TZipWriter::HoldArchiveName(TRun& run, TZipHeaderInfo* record) {
    // The owning list first: when its Add fails it frees the record, and the
    // name list must never hold a pointer to a freed record.
    run.membersByPosition->Add(record);
    int duplicate = 0;
    const bool held = run.memberNames->Find(*record, duplicate);
    run.memberNames->AddKept(record);
    ++run.endCentral->EntriesThisDisk;
    ++run.endCentral->TotalEntries;
    if (held && OnSkippingFile)
        OnSkippingFile(*this, TSkipReason::srNoOverwrite, duplicate);
}

// A run of kept members in list order. When the archive and the temporary
// file are plain files, the members are laid out one behind the other from
// the output's position and their bytes copied inside the kernel, members
// that are neighbours in the old archive in one copy: an update that keeps
// most of an archive copies it in a few large pieces instead of one call per
// member. The bytes and offsets are those of copying the members one by one.
void TZipWriter::CopyKeptMembers(TRun& run, std::vector<TKeptMember>& kept) {
    TStream* archive = ArchiveStream();
    if (archive == nullptr)
        throw EZipError("The archive is not open");
    const bool inKernel = MultiMode() == TMultiMode::mmNone && FileSystem == nullptr &&
                          run.temp != nullptr && dynamic_cast<TLFNFileStream*>(archive) != nullptr;
    if (!inKernel) {
        for (auto& member : kept) {
            run.current = std::move(member.header);
            CopyKeptMember(run, member.index);
        }
        kept.clear();
        return;
    }
    run.out->Flush();
    std::int64_t at = run.out->Position();  // where the next member goes
    std::uint64_t from = 0;                 // the pending bytes of the old archive
    std::uint64_t length = 0;
    std::int64_t to = at;  // where they go
    for (auto& member : kept) {
        const TMemberSpan span = MemberSpan(member.index);
        if (length > 0 && span.LocalOffset != from + length) {
            CopyArchiveRange(run, from, length, to);
            length = 0;
        }
        if (length == 0) {
            from = span.LocalOffset;
            to = at;
        }
        length += span.Length();
        TZipHeaderInfo& header = *member.header;
        header.RelativeOffset = static_cast<std::uint64_t>(at);
        header.DiskNumberStart = static_cast<std::uint32_t>(CurrentDisk());
        header.ExtraFieldLength = span.LocalExtraLength;
        at += static_cast<std::int64_t>(span.Length());
        HoldArchiveName(run, member.header.release());
    }
    if (length > 0)
        CopyArchiveRange(run, from, length, to);
    run.out->SetPosition(at);
    kept.clear();
}

// Copies `length` bytes at `from` in the old archive to `to` in the
// temporary file, inside the kernel while the file systems allow it, else by
// reads and writes. The output stream must have nothing pending.
void TZipWriter::CopyArchiveRange(TRun& run, std::uint64_t from, std::uint64_t length,
                                  std::int64_t to) {
    auto* archive = static_cast<TLFNFileStream*>(ArchiveStream());
    auto in = static_cast<loff_t>(from);
    auto out = static_cast<loff_t>(to);
    while (run.copyInKernel && length > 0) {
        const ssize_t n = ::copy_file_range(archive->Handle(), &in, run.temp->Handle(), &out,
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
            run.copyInKernel = false;  // the rest, and later runs, by read and write
            break;
        }
        throw EWriteError(std::string("Cannot copy a member: ") + std::strerror(errno));
    }
    if (length == 0)
        return;
    run.out->SetPosition(static_cast<std::int64_t>(out));
    archive->SetPosition(static_cast<std::int64_t>(in));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 64 * 1024)));
    while (length > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        archive->ReadBuffer(buffer.data(), chunk);
        run.out->WriteBuffer(buffer.data(), chunk);
        length -= chunk;
    }
    run.out->Flush();
}

void TZipWriter::WriteCentralDirectory(TRun& run) {
    TEndCentral& end = *run.endCentral;
    if (MultiMode() != TMultiMode::mmNone && run.membersByPosition->Count() > 0)
        EnsureRoom(run, run.membersByPosition->Items(0)->CentralSize());
    end.CentralDirOffset = static_cast<std::uint64_t>(OutputPosition(run));
    end.CentralStartDisk = static_cast<std::uint32_t>(CurrentDisk());
    // Entries on the disk that ends with the end record: counted as the
    // central headers are written (a new volume starts the count again).
    end.EntriesThisDisk = 0;
    std::uint64_t size = 0;
    for (int i = 0; i < run.membersByPosition->Count(); ++i) {
        TZipHeaderInfo& header = *run.membersByPosition->Items(i);
        if (MultiMode() != TMultiMode::mmNone)
            EnsureRoom(run, header.CentralSize());
        const std::int64_t before = OutputPosition(run);
        SaveCentral(run, header);
        size += static_cast<std::uint64_t>(OutputPosition(run) - before);
        ++end.EntriesThisDisk;
    }
    end.CentralDirSize = size;
    if (MultiMode() != TMultiMode::mmNone)
        EnsureRoom(run, end.RecordSize());
    end.ThisDisk = static_cast<std::uint32_t>(CurrentDisk());
    SaveEnd(run, end);
}

}  // namespace kelvane::zip
