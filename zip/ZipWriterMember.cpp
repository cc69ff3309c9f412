// One member from its file into the archive: the steps every path shares,
// one way for one thread and for many, the same archive whatever their
// number.
//
// A member passes through three steps. Prepare (caller's thread, list order)
// fills in what is known before the source is read: its stored name, and
// its size as the expansion saw it, which weighs the job in the pool. Run
// (a worker of the pool) opens the source, takes its attributes, date and
// size from the open file, and compresses it into the job's own spill
// buffer, with the worker's own compressor and, when encrypting, the job's
// own cipher; it raises no event. Commit (caller's thread, list order again, as TakeNext hands jobs
// back) does everything around the compression in the order one thread
// does it: the duplicate check and OnSkippingFile, OnStartZip, the local
// header, the data (replayed in chunks that fire the percentages and check
// cancellation, so a cancel takes effect at the next write as before),
// OnEndZip and the member's record. A source the job could not open or read
// is left out, and OnCannotRead names it where one thread would: in place of
// OnStartZip when it could not be opened, after OnStartZip when its data
// could not be read.
//
// The local header is written once, with final values, and is the same
// bytes a placeholder and its patch leave in multi-volume output: the ZIP64
// field is reserved on the same decision (the size at open, or sizes that
// turn out to need it). The compressed data are the same bytes because each member
// is compressed alone, from its start, at the same level.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zip/ZipErrors.h"
#include "zip/ZipWriterRun.h"
#include "zip/format/AesExtraField.h"
#include "zip/io/ArchiveOutput.h"
#include "zip/io/DirSearch.h"
#include "zip/io/FileUtils.h"

namespace kelvane::zip {
namespace {

// A commit fires the percentages about once per this many bytes read, as
// one thread fires them while it reads.
constexpr std::uint64_t kReadPerProgressStep = 32 * 1024;
// And writes at most this many bytes between two of them.
constexpr std::uint64_t kLargestProgressWrite = 64 * 1024;

}  // namespace

void DescribeSourceFile(TZipHeaderInfo& header, const std::string& path,
                        const struct stat& status) {
    header.SetUnixAttributes(status.st_mode, FileAttributes(NamePart(path), status));
    // Not value_or, which would read the clock for every file.
    const auto modified = UnixTimeToDosDateTime(status.st_mtime);
    header.FileDateTime = modified ? *modified : NowDosDateTime();
    header.ModifiedTime = static_cast<std::int64_t>(status.st_mtime);
}

void TMemberJob::Run(TDeflater& deflater, const std::atomic<bool>& cancelled) {
    if (path.empty() || header == nullptr)
        return;
    if (Open())
        Compress(deflater, cancelled);
}

bool TMemberJob::Open() {
    // Opened when the job runs rather than when prepared: the pool holds
    // many jobs, and only the running ones need a descriptor. A file that
    // cannot be opened now is left out and its errno kept for the report;
    // one that is no regular file any more was replaced, not refused.
    try {
        source = std::make_unique<TLFNFileStream>(path, kFmOpenRead | kFmShareDenyNone);
    } catch (const EStreamError& error) {
        readError = error.ErrorCode() != 0 ? error.ErrorCode() : EIO;
        header.reset();
        return false;
    }
    struct stat opened {};
    const bool known = ::fstat(source->Handle(), &opened) == 0;
    if (!known || !S_ISREG(opened.st_mode)) {
        if (!known)
            readError = errno;
        source.reset();
        header.reset();
        return false;
    }
    DescribeSourceFile(*header, path, opened);
    fileSize = static_cast<std::uint64_t>(opened.st_size);
    header->UncompressedSize = fileSize;
    return true;
}

void TMemberJob::Compress(TDeflater& deflater, const std::atomic<bool>& cancelled) {
    Crc32Register crcRegister;
    TZipCipher cipher;
    std::vector<std::uint8_t> cipherBuffer;
    const TReadInput read = [&](std::uint8_t* buffer, unsigned count) -> unsigned {
        const std::size_t got = source->Read(buffer, count);
        if (got == 0)
            return 0u;
        bytesRead += got;
        crcRegister.UpdateCrc(buffer, got);
        if (onRead)
            onRead(bytesRead);
        return static_cast<unsigned>(got);
    };
    std::unique_ptr<AesMemberCipher> aesCipher;
    const TWriteOutput write = [&](const std::uint8_t* buffer, std::size_t count) {
        if (cancelled.load(std::memory_order_relaxed))
            throw EUserCanceled("User Aborted Operation");
        if (aesCipher != nullptr) {
            // A copy: the compressor's window bytes are read again by later matches.
            cipherBuffer.assign(buffer, buffer + count);
            aesCipher->Process(cipherBuffer);
            data->Append(cipherBuffer.data(), count);
        } else if (encrypt) {
            cipherBuffer.resize(count);
            cipher.Encrypt(buffer, cipherBuffer.data(), count);
            data->Append(cipherBuffer.data(), count);
        } else {
            data->Append(buffer, count);
        }
        if (onWrite)
            onWrite();
        return count;
    };
    try {
        for (int attempt = 1;; ++attempt) {
            data = std::make_unique<TSpillBuffer>(kSpillLimit, spillFolder);
            bytesRead = 0;
            std::uint32_t prePassCrc = 0;
            if (aes) {
                AesKeys keys;
                DeriveAesKeys(key.Bytes(), aesSalt, keys);
                aesCipher =
                    std::make_unique<AesMemberCipher>(keys, AesMemberCipher::Direction::Encrypt);
                data->Append(aesSalt.data(), aesSalt.size());
                data->Append(keys.verifier.data(), keys.verifier.size());
            } else if (encrypt) {
                prePassCrc = CrcPrePass(*source, crcRegister);
                TMemoryStream bytes;
                WriteEncryptionHeader(bytes, cipher, key, prePassCrc);
                data->Append(bytes.Data().data(), bytes.Data().size());
            }
            crcRegister.Reset();
            result = deflater.Deflate(packLevel, read, write);
            crc = crcRegister.Value();
            if (aesCipher != nullptr) {
                const AesCode code = aesCipher->Finish();
                data->Append(code.data(), code.size());
                aesCipher.reset();
            }
            const TEncryptedPasses passes =
                CompareEncryptedPasses(encrypt && !aes, prePassCrc, crc, attempt);
            if (passes == TEncryptedPasses::WriteAgain) {
                source->SetPosition(0);
                continue;
            }
            if (passes == TEncryptedPasses::GiveUp) {
                sourceKeptChanging = true;
                data.reset();
            }
            break;
        }
    } catch (const EReadError& error) {
        // Only the source is read here (the spill buffer raises EWriteError):
        // the file opened but its data could not be read, an I/O error most
        // likely. What was compressed of it is dropped.
        readError = error.ErrorCode() != 0 ? error.ErrorCode() : EIO;
        data.reset();
    }
    source.reset();
}

void TZipWriter::TRun::SetStoredName(TZipHeaderInfo& header, const std::string& path) const {
    const std::string stored = m_writer.Store83Names ? PathNameConvert(path) : path;
    header.SetFileName(NamePart(stored));
    if (m_writer.StorePaths())
        header.SetDirectory(m_writer.StoredDirectory(stored));
}

std::unique_ptr<TMemberJob> TZipWriter::TRun::PrepareMember(const std::string& path,
                                                            const TEntrySeen* seen) {
    auto job = std::make_unique<TMemberJob>();
    job->spillFolder = ArchiveFolder(archiveName);
    job->path = path;

    // The steps before the first event, but for opening the file, which
    // the job does when it runs and which settles what the file is. The
    // size here only weighs the job in the pool; the expansion has just
    // seen it, and asking again costs a walk over the whole path per file.
    // A file that is missing or no regular file now is left out without a
    // word; one whose status cannot be read is reported when committed.
    if (seen != nullptr) {
        if (!seen->regular)
            return job;
        job->fileSize = seen->size;
    } else {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            job->readError = errno;
            return job;
        }
        if (!S_ISREG(status.st_mode))
            return job;
        job->fileSize = static_cast<std::uint64_t>(status.st_size);
    }
    auto header = std::make_unique<TZipHeaderInfo>();
    SetStoredName(*header, path);
    header->InternalAttributes = 2;

    job->header = std::move(header);
    job->packLevel = m_writer.PackLevel;
    job->encrypt = !m_writer.Password.empty();
    job->aes = job->encrypt && m_writer.EncryptionMethod == TEncryptionMethod::Aes256;
    if (job->aes) {
        job->key = PasswordKey(std::string(AesPasswordBytes(m_writer.Password)));
        job->aesSalt = m_writer.AesSaltSource ? m_writer.AesSaltSource() : RandomAesSalt();
    } else if (job->encrypt) {
        job->key = PasswordKey::FromText(m_writer.Password);
    }
    return job;
}

bool TZipWriter::TRun::SkipDuplicate(const TZipHeaderInfo& header, std::uint64_t bytes) {
    int duplicate = 0;
    if (!memberNames->Find(header, duplicate))
        return false;
    if (m_writer.OnSkippingFile)
        m_writer.OnSkippingFile(m_writer, TSkipReason::srNoOverwrite, duplicate);
    m_writer.m_totalBytes -= static_cast<std::int64_t>(bytes);
    return true;
}

void TZipWriter::TRun::ReportCannotRead(const std::string& path, int error) {
    if (error != 0 && error != ENOENT && m_writer.OnCannotRead)
        m_writer.OnCannotRead(m_writer, path, std::strerror(error));
}

bool TZipWriter::TRun::AdmitMember(TMemberJob& job) {
    if (job.header == nullptr)
        return false;  // could not be opened
    current = std::move(job.header);
    TZipHeaderInfo& header = *current;
    header.RelativeOffset = static_cast<std::uint64_t>(OutputPosition());
    header.DiskNumberStart = static_cast<std::uint32_t>(m_writer.CurrentDisk());

    // A file replacing a member takes that member's name, which only the
    // member's twins in an archive that holds the name twice may hold.
    if (job.replaces == nullptr && SkipDuplicate(header, job.fileSize))
        return false;
    bool skip = false;
    if (m_writer.OnStartZip)
        m_writer.OnStartZip(m_writer, job.path, header, skip);
    if (skip) {
        m_writer.m_totalBytes -= static_cast<std::int64_t>(job.fileSize);
        return false;
    }
    if (job.replaces != nullptr)
        CheckEncryptionKept(*job.replaces);
    return true;
}

// The AES block belongs in both headers. The local header takes it as extra
// bytes written behind the record. A record made here writes no block of a
// caller's into its central header, so the member's record becomes the one
// read back from the central header it is to have, block included, which the
// central directory then writes as read (with its offset, as for a kept
// member), and which a later update keeps as any member read from an archive.
bool TZipWriter::TRun::WriteCompressed(TMemberJob& job, bool replayProgress) {
    TZipHeaderInfo& header = *current;
    std::int64_t& totalBytes = m_writer.m_totalBytes;
    std::int64_t& bytesDone = m_writer.m_bytesDone;
    if (job.sourceKeptChanging || job.data == nullptr) {
        // A read that failed is reported here, after OnStartZip as with
        // one thread, where the file is read only after that event.
        ReportCannotRead(job.path, job.readError);
        totalBytes -= static_cast<std::int64_t>(job.fileSize);
        return false;
    }

    const std::uint64_t compressedSize = job.data->Size();
    const bool reserve =
        MemberMayNeedZip64(job.fileSize) || Needs64(job.bytesRead) || Needs64(compressedSize);
    if (reserve)
        header.VersionNeeded = std::max(header.VersionNeeded, kZip64VersionNeeded);
    header.Zip64Reserved = reserve;
    // AE-2 stores no CRC: the authentication code vouches for the data.
    header.Crc32 = job.aes ? 0 : job.crc;
    header.CompressionMethod = job.aes ? kAesMethod : job.result.CompressionMethod;
    header.Flags =
        static_cast<std::uint16_t>(job.result.OptionFlags | (job.encrypt ? kFlagEncrypted : 0));
    header.InternalAttributes = job.result.InternalAttributes;
    header.CompressedSize = compressedSize;
    header.UncompressedSize = job.bytesRead;
    if (job.aes) {
        header.VersionNeeded = std::max(header.VersionNeeded, kAesVersionNeeded);
        header.Aes = TAesExtra{kAesVersion2, kAesStrength256, job.result.CompressionMethod};
    }
    SaveLocal(header);

    // The percentages as one thread fires them while it reads (about one
    // per kReadPerProgressStep bytes read), scaled from the bytes written to
    // the bytes read; each step is one compressed write.
    const std::int64_t bytesDoneBefore = bytesDone;
    const std::uint64_t steps = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(
               compressedSize, (job.bytesRead + kReadPerProgressStep - 1) / kReadPerProgressStep));
    const std::uint64_t step = std::min<std::uint64_t>(
        kLargestProgressWrite, std::max<std::uint64_t>(1, (compressedSize + steps - 1) / steps));
    std::uint64_t replayed = 0;
    job.data->ReplayTo([&](const std::uint8_t* bytes, std::size_t count) {
        if (!replayProgress) {
            // The percentages and cancellation happened while it was read.
            WriteToOutput(bytes, count);
            return;
        }
        while (count > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, step));
            WriteToOutput(bytes, n);
            bytes += n;
            count -= n;
            replayed += n;
            const auto read = static_cast<std::int64_t>(static_cast<long double>(job.bytesRead) *
                                                        replayed / compressedSize);
            if (m_writer.OnFilePercentDone)
                m_writer.OnFilePercentDone(m_writer,
                                           Percent(read, static_cast<std::int64_t>(job.fileSize)));
            bytesDone = bytesDoneBefore + read;
            if (m_writer.OnTotalPercentDone)
                m_writer.OnTotalPercentDone(m_writer, Percent(bytesDone, totalBytes));
            if (m_writer.DoProcessMessages)
                m_writer.CheckCancel();
        }
    });
    if (replayProgress)
        bytesDone = bytesDoneBefore + static_cast<std::int64_t>(job.bytesRead);
    job.data.reset();
    if (m_writer.OnEndZip)
        m_writer.OnEndZip(m_writer, job.path, header.UncompressedSize, header.CompressedSize,
                          CurrentZipSize());
    return true;
}

void TZipWriter::TRun::AddMember(const std::string& path, bool replacesMember) {
    TZipHeaderInfo* record = current.release();
    // The owning list first: when its Add fails it frees the record, and
    // the name list must never hold a pointer to a freed record.
    membersByPosition->Add(record);
    if (replacesMember) {
        HoldArchiveName(*record);
    } else {
        memberNames->Add(record);
        ++endCentral->TotalEntries;
        ++endCentral->EntriesThisDisk;
    }
    ++compressed;
    if (m_writer.Dispose)
        disposeList.push_back(path);
}

}  // namespace kelvane::zip
