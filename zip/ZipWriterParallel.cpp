// Member writing: one way for one thread and for many, the same archive
// whatever their number.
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
//
// With one thread (Threads == 1) there is no pool: ZipOneFile prepares the
// member, opens it, raises OnSkippingFile or OnStartZip before reading it,
// runs the job's compression on the caller's thread with the percentages
// fired as the file is read and cancellation checked at each compressed
// write, then writes the member as a commit does, without replaying the
// percentages. Multi-volume output alone keeps the placeholder and patch of
// ZipWriterMembers.cpp.
//
// Limits of the pool: OnStartZip sees a member after it has been compressed, so a skip
// there only discards work; the duplicate check also comes after the work.
// The percentages of a member arrive in a burst when it is committed, scaled
// from its compressed bytes to its file size. The update pass is drained
// before OnStartZipInfo so that events keep their serial order.
//
// Memory and the window of jobs: a job holds up to spillLimit bytes of data
// in memory before they move to an unnamed temporary file, and the pool
// admits jobs while what they may hold (their file's size, capped by the
// spill limit) stays within its budget. Thousands of small files may
// therefore be in flight at once, so a worker never waits because the
// member the caller must write next is a long one. Finished members are
// written as soon as everything before them is, not only when the pool is
// full. A job opens its file only when it runs, so descriptors stay few.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zip/io/DirSearch.h"
#include "zip/io/FileUtils.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"
#include "zip/ZipWriterRun.h"

namespace kelvane::zip {
namespace {

constexpr int kEncryptedAttempts = 3;  // as the multi-volume path
constexpr std::uint64_t kReplayChunk = 64 * 1024;
constexpr std::uint64_t kReplayStep = 32 * 1024;
// Memory a job takes besides its data: its record, names and buffers.
constexpr std::size_t kJobOverhead = 1024;
// A member compressed on the caller's thread keeps this much in memory.
constexpr std::size_t kSpillLimitInline = 4u << 20;

}  // namespace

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
    header->ExternalAttributes = FileAttributes(NamePart(path), opened);
    // Not value_or, which would read the clock for every file.
    const auto modified = UnixTimeToDosDateTime(opened.st_mtime);
    header->FileDateTime = modified ? *modified : NowDosDateTime();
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
    const TWriteOutput write = [&](const std::uint8_t* buffer, std::size_t count) {
        if (cancelled.load(std::memory_order_relaxed))
            throw EUserCanceled("User Aborted Operation");
        if (encrypt) {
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
            data = std::make_unique<TSpillBuffer>(spillLimit, spillFolder);
            bytesRead = 0;
            std::uint32_t prePassCrc = 0;
            if (encrypt) {
                prePassCrc = CrcPrePass(*source, crcRegister);
                TMemoryStream bytes;
                WriteEncryptionHeader(bytes, cipher, key, prePassCrc);
                data->Append(bytes.Data().data(), bytes.Data().size());
            }
            crcRegister.Reset();
            result = deflater.Deflate(packLevel, read, write);
            crc = crcRegister.Value();
            if (encrypt && crc != prePassCrc) {
                if (attempt < kEncryptedAttempts) {
                    source->SetPosition(0);
                    continue;
                }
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

bool TZipWriter::ZipOneFile(TRun& run, const std::string& path, const TZipHeaderInfo* replaces) {
    if (MultiMode() != TMultiMode::mmNone)
        return ZipOneFileToVolumes(run, path);
    // One member on this thread: the same steps as a pool's job, with the
    // events where the caller expects them: OnStartZip before the file is
    // read, the percentages as it is read, cancellation at each compressed
    // write.
    auto job = PrepareMember(run, path);
    job->spillLimit = kSpillLimitInline;
    job->replaces = replaces;
    if (job->header == nullptr || !job->Open()) {
        ReportCannotRead(path, job->readError);
        return false;
    }
    if (!AdmitMember(run, *job))
        return false;
    const std::int64_t bytesDoneBefore = m_bytesDone;
    const std::uint64_t fileSize = job->fileSize;
    job->onRead = [&](std::uint64_t readSoFar) {
        if (OnFilePercentDone)
            OnFilePercentDone(*this, Percent(static_cast<std::int64_t>(readSoFar),
                                             static_cast<std::int64_t>(fileSize)));
        m_bytesDone = bytesDoneBefore + static_cast<std::int64_t>(readSoFar);
        if (OnTotalPercentDone)
            OnTotalPercentDone(*this, Percent(m_bytesDone, m_totalBytes));
    };
    job->onWrite = [&] {
        if (DoProcessMessages)
            CheckCancel();
    };
    static const std::atomic<bool> kNeverCancelled{false};
    job->Compress(*run.deflater, kNeverCancelled);
    return WriteCompressed(run, *job, false);
}

unsigned TZipWriter::EffectiveThreads() const {
    if (MultiMode() != TMultiMode::mmNone)
        return 1;
    return Threads == 0 ? TCompressionPool::DefaultThreads() : Threads;
}

std::unique_ptr<TMemberJob> TZipWriter::PrepareMember(TRun& run, const std::string& path,
                                                      const TEntrySeen* seen) {
    auto job = std::make_unique<TMemberJob>();
    job->spillLimit = run.spillLimit;
    job->spillFolder = ArchiveFolder(run.archiveName);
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
    const std::string stored = Store83Names ? PathNameConvert(path) : path;
    header->SetFileName(NamePart(stored));
    header->InternalAttributes = 2;
    if (StorePaths())
        header->SetDirectory(StoredDirectory(stored));

    job->header = std::move(header);
    job->packLevel = PackLevel;
    job->encrypt = !Password.empty();
    if (job->encrypt)
        job->key = PasswordKey::FromText(Password);
    return job;
}

void TZipWriter::EnqueueMember(TRun& run, std::unique_ptr<TMemberJob> job) {
    // What the job may hold in memory once compressed: its data up to the
    // spill limit (deflate never grows data by more than a little), and its
    // record.
    const std::size_t weight =
        job->header == nullptr
            ? kJobOverhead
            : static_cast<std::size_t>(std::min<std::uint64_t>(
                  job->fileSize + job->fileSize / 64 + kJobOverhead, run.spillLimit + kJobOverhead));
    while (!run.pool->CanSubmit(weight)) {
        auto done = run.pool->TakeNext();
        CommitMember(run, static_cast<TMemberJob&>(*done));
    }
    run.pool->Submit(std::move(job), weight);
    // Members already compressed go out now rather than when the pool is
    // full, so the archive grows steadily and their memory is freed early.
    while (auto done = run.pool->TryTakeNext())
        CommitMember(run, static_cast<TMemberJob&>(*done));
}

void TZipWriter::DrainMembers(TRun& run) {
    while (run.pool->Pending() > 0) {
        auto done = run.pool->TakeNext();
        CommitMember(run, static_cast<TMemberJob&>(*done));
    }
}

void TZipWriter::CommitMember(TRun& run, TMemberJob& job) {
    bool written = false;
    if (!job.path.empty()) {
        if (job.header == nullptr)
            ReportCannotRead(job.path, job.readError);  // it could not be opened
        written = CommitCompressed(run, job);
        if (written)
            AddMember(run, job.path, job.replaces != nullptr);
        else
            run.current.reset();
    }
    if (!written && job.kept != nullptr) {
        std::vector<TKeptMember> kept(1);
        kept[0].index = job.keptIndex;
        kept[0].header = std::move(job.kept);
        CopyKeptMembers(run, kept);
    }
    if (!job.keptRun.empty())
        CopyKeptMembers(run, job.keptRun);
}

bool TZipWriter::CommitCompressed(TRun& run, TMemberJob& job) {
    return AdmitMember(run, job) && WriteCompressed(run, job, true);
}

bool TZipWriter::SkipDuplicate(TRun& run, const TZipHeaderInfo& header, std::uint64_t fileSize) {
    int duplicate = 0;
    if (!run.memberNames->Find(header, duplicate))
        return false;
    if (OnSkippingFile)
        OnSkippingFile(*this, TSkipReason::srNoOverwrite, duplicate);
    m_totalBytes -= static_cast<std::int64_t>(fileSize);
    return true;
}

void TZipWriter::ReportCannotRead(const std::string& path, int error) {
    if (error != 0 && error != ENOENT && OnCannotRead)
        OnCannotRead(*this, path, std::strerror(error));
}

bool TZipWriter::AdmitMember(TRun& run, TMemberJob& job) {
    if (job.header == nullptr)
        return false;  // could not be opened
    run.current = std::move(job.header);
    TZipHeaderInfo& header = *run.current;
    header.RelativeOffset = static_cast<std::uint64_t>(OutputPosition(run));
    header.DiskNumberStart = static_cast<std::uint32_t>(CurrentDisk());

    // A file replacing a member takes that member's name, which only the
    // member's twins in an archive that holds the name twice may hold.
    if (job.replaces == nullptr && SkipDuplicate(run, header, job.fileSize))
        return false;
    bool skip = false;
    if (OnStartZip)
        OnStartZip(*this, job.path, header, skip);
    if (skip) {
        m_totalBytes -= static_cast<std::int64_t>(job.fileSize);
        return false;
    }
    if (job.replaces != nullptr)
        CheckEncryptionKept(*job.replaces);
    return true;
}

bool TZipWriter::WriteCompressed(TRun& run, TMemberJob& job, bool replayProgress) {
    TZipHeaderInfo& header = *run.current;
    if (job.sourceKeptChanging || job.data == nullptr) {
        // A read that failed is reported here, after OnStartZip as with
        // one thread, where the file is read only after that event.
        ReportCannotRead(job.path, job.readError);
        m_totalBytes -= static_cast<std::int64_t>(job.fileSize);
        return false;
    }

    const std::uint64_t compressedSize = job.data->Size();
    const bool reserve = MemberMayNeedZip64(job.fileSize) || Needs64(job.bytesRead) ||
                         Needs64(compressedSize);
    if (reserve)
        header.VersionNeeded = std::max(header.VersionNeeded, kZip64VersionNeeded);
    header.Zip64Reserved = reserve;
    header.Crc32 = job.crc;
    header.CompressionMethod = job.result.CompressionMethod;
    header.Flags = static_cast<std::uint16_t>(job.result.OptionFlags |
                                              (job.encrypt ? kFlagEncrypted : 0));
    header.InternalAttributes = job.result.InternalAttributes;
    header.CompressedSize = compressedSize;
    header.UncompressedSize = job.bytesRead;
    SaveLocal(run, header);

    // The percentages as one thread fires them while it reads (about
    // one per kReplayStep bytes read), scaled from the bytes written to the
    // bytes read; each step is one compressed write.
    const std::int64_t bytesDoneBefore = m_bytesDone;
    const std::uint64_t steps = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(compressedSize, (job.bytesRead + kReplayStep - 1) / kReplayStep));
    const std::uint64_t step =
        std::min<std::uint64_t>(kReplayChunk, std::max<std::uint64_t>(1, (compressedSize + steps - 1) / steps));
    std::uint64_t replayed = 0;
    job.data->ReplayTo([&](const std::uint8_t* bytes, std::size_t count) {
        if (!replayProgress) {
            // The percentages and cancellation happened while it was read.
            WriteToOutput(run, bytes, count);
            return;
        }
        while (count > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, step));
            WriteToOutput(run, bytes, n);
            bytes += n;
            count -= n;
            replayed += n;
            const auto read = static_cast<std::int64_t>(static_cast<long double>(job.bytesRead) *
                                                        replayed / compressedSize);
            if (OnFilePercentDone)
                OnFilePercentDone(*this, Percent(read, static_cast<std::int64_t>(job.fileSize)));
            m_bytesDone = bytesDoneBefore + read;
            if (OnTotalPercentDone)
                OnTotalPercentDone(*this, Percent(m_bytesDone, m_totalBytes));
            if (DoProcessMessages)
                CheckCancel();
        }
    });
    if (replayProgress)
        m_bytesDone = bytesDoneBefore + static_cast<std::int64_t>(job.bytesRead);
    job.data.reset();
    if (OnEndZip)
        OnEndZip(*this, job.path, header.UncompressedSize, header.CompressedSize,
                 CurrentZipSize(run));
    return true;
}

}  // namespace kelvane::zip
