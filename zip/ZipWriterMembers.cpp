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

#include "zip/DirSearch.h"
#include "zip/FileStream.h"
#include "zip/FileUtils.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"
#include "zip/ZipWriterRun.h"

namespace kelvane::zip {
namespace {

std::string NamePart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An encrypted member whose source keeps changing between the CRC pre-pass
// and the compression is written again, at most this many times in all.
constexpr int kEncryptedAttempts = 3;

}  // namespace

std::string TMemberNames::Key(const TZipHeaderInfo& header) {
    std::string key = header.Directory();
    key += header.FileName();
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

int TMemberNames::IndexOf(const TZipHeaderInfo& header) {
    Flush();
    int index = -1;
    return m_list.Find(&header, index) ? index : -1;
}

void TMemberNames::Add(TZipHeaderInfo* record) {
    if (!m_folded.insert(Key(*record)).second)
        throw EListError("Duplicate Object index");
    m_pending.push_back(record);
}

void TMemberNames::Flush() {
    if (m_pending.empty())
        return;
    const auto less = [](const TZipHeaderInfo* a, const TZipHeaderInfo* b) {
        return CompareNames(a->Directory(), a->FileName(), b->Directory(), b->FileName()) < 0;
    };
    std::sort(m_pending.begin(), m_pending.end(), less);
    std::vector<TZipHeaderInfo*> listed;
    listed.reserve(static_cast<std::size_t>(m_list.Count()));
    for (int i = 0; i < m_list.Count(); ++i) listed.push_back(m_list.Items(i));
    std::vector<TZipHeaderInfo*> merged(listed.size() + m_pending.size());
    std::merge(listed.begin(), listed.end(), m_pending.begin(), m_pending.end(), merged.begin(),
               less);
    m_pending.clear();
    // Appending in order: each Add finds its place at the end.
    m_list.Clear();
    for (TZipHeaderInfo* record : merged) m_list.Add(record);
}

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
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    header.ExternalAttributes = FileAttributes(NamePart(path), status);

    try {
        run.source = std::make_unique<TLFNFileStream>(path, kFmOpenRead | kFmShareDenyNone);
    } catch (const EZipError&) {
        return false;  // locked, unreadable or vanished: left out without a word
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

    if (run.names->Contains(header)) {
        if (OnSkippingFile)
            OnSkippingFile(*this, TSkipReason::srNoOverwrite, run.names->IndexOf(header));
        m_totalBytes -= static_cast<std::int64_t>(run.fileSize);
        return false;
    }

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

void TZipWriter::AddMember(TRun& run, const std::string& path) {
    // The owning list first: when its Add fails it frees the record, and the
    // name list must never hold a pointer to a freed record.
    TZipHeaderInfo* record = run.current.release();
    run.membersByPosition->Add(record);
    run.names->Add(record);
    ++run.compressed;
    ++run.endCentral->TotalEntries;
    ++run.endCentral->EntriesThisDisk;
    if (Dispose)
        run.disposeList.push_back(path);
}

void TZipWriter::CopyKeptMember(TRun& run, int index) {
    // The member's bytes as they lie in the old archive, from its local
    // header to the end of its data descriptor, are copied unchanged: the
    // local header's own lengths then always agree with the bytes behind it,
    // whatever program wrote the member, and its sizes (in a ZIP64 field or
    // not) stay as they were. Only its central header (written from the
    // directory) learns its new offset, in a ZIP64 field when the offset
    // needs one.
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
    std::uint64_t from = span.LocalOffset;
    // Inside the kernel when both ends are plain files on the real file
    // system (the test hooks of FileSystem see only ordinary writes).
    auto* archiveFile = dynamic_cast<TLFNFileStream*>(archive);
    if (MultiMode() == TMultiMode::mmNone && FileSystem == nullptr && archiveFile != nullptr &&
        run.temp != nullptr && left > 0) {
        run.out->Flush();
        auto to = static_cast<loff_t>(run.out->Position());
        auto in = static_cast<loff_t>(from);
        while (left > 0) {
            const ssize_t n = ::copy_file_range(archiveFile->Handle(), &in, run.temp->Handle(),
                                                &to, static_cast<std::size_t>(left), 0);
            if (n > 0) {
                left -= static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0)
                throw EReadError("The archive ended inside a member it lists");
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
                break;  // the rest by read and write
            throw EWriteError(std::string("Cannot copy a member: ") + std::strerror(errno));
        }
        from = static_cast<std::uint64_t>(in);
        run.out->SetPosition(static_cast<std::int64_t>(to));
    }
    archive->SetPosition(static_cast<std::int64_t>(from));
    std::vector<std::uint8_t> buffer(left > 0 ? 64 * 1024 : 0);
    while (left > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        archive->ReadBuffer(buffer.data(), chunk);
        WriteToOutput(run, buffer.data(), chunk);
        left -= chunk;
    }
    TZipHeaderInfo* record = run.current.release();
    run.membersByPosition->Add(record);
    run.names->Add(record);
    ++run.endCentral->EntriesThisDisk;
    ++run.endCentral->TotalEntries;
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
