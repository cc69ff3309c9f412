// Parallel member writing: the same archive as one thread writes, sooner.
//
// A member passes through three steps. Prepare (caller's thread, list order)
// stats and opens the source and fills in what the serial path knows before
// it compresses: attributes, date, stored name. Run (a worker of the pool)
// compresses the source into the job's own spill buffer, with the worker's
// own compressor and, when encrypting, the job's own cipher; it raises no
// event. Commit (caller's thread, list order again, as TakeNext hands jobs
// back) does everything the serial path does around the compression, in the
// same order: the duplicate check and OnSkippingFile, OnStartZip, the local
// header, the data (replayed in chunks that fire the percentages and check
// cancellation, so a cancel takes effect at the next write as before),
// OnEndZip and the member's record.
//
// The local header is written once, with final values, and is the same
// bytes the serial path's placeholder and patch leave: the ZIP64 field is
// reserved on the same decision (the size at open, or sizes that turn out
// to need it). The compressed data are the same bytes because each member
// is compressed alone, from its start, at the same level.
//
// Limits: OnStartZip sees a member after it has been compressed, so a skip
// there only discards work; the duplicate check also comes after the work.
// The percentages of a member arrive in a burst when it is committed, scaled
// from its compressed bytes to its file size. The update pass is drained
// before OnStartZipInfo so that events keep their serial order. Memory: at
// most two jobs per worker in the pool, each holding up to spillLimit bytes
// in memory before its data move to an unnamed temporary file.
#include <sys/stat.h>

#include <algorithm>

#include "zip/DirSearch.h"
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

constexpr int kEncryptedAttempts = 3;  // as the serial path
constexpr std::uint64_t kReplayChunk = 64 * 1024;
constexpr std::uint64_t kReplayStep = 32 * 1024;

}  // namespace

void TMemberJob::Run(TDeflater& deflater, const std::atomic<bool>& cancelled) {
    if (path.empty() || source == nullptr)
        return;
    Crc32Register crcRegister;
    TZipCipher cipher;
    std::vector<std::uint8_t> cipherBuffer;
    const TReadInput read = [&](std::uint8_t* buffer, unsigned count) -> unsigned {
        const std::size_t got = source->Read(buffer, count);
        bytesRead += got;
        crcRegister.UpdateCrc(buffer, got);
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
        return count;
    };
    for (int attempt = 1;; ++attempt) {
        data = std::make_unique<TSpillBuffer>(spillLimit);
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
    source.reset();
}

unsigned TZipWriter::EffectiveThreads() const {
    if (MultiMode() != TMultiMode::mmNone)
        return 1;
    return Threads == 0 ? TCompressionPool::DefaultThreads() : Threads;
}

std::unique_ptr<TMemberJob> TZipWriter::PrepareMember(TRun& run, const std::string& path) {
    auto job = std::make_unique<TMemberJob>();
    job->spillLimit = run.spillLimit;
    job->path = path;
    auto header = std::make_unique<TZipHeaderInfo>();

    // The serial path's steps up to its first event; a file that cannot be
    // opened now is left out without a word, as there.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return job;
    header->ExternalAttributes = FileAttributes(NamePart(path), status);
    std::unique_ptr<TLFNFileStream> source;
    try {
        source = std::make_unique<TLFNFileStream>(path, kFmOpenRead | kFmShareDenyNone);
    } catch (const EZipError&) {
        return job;
    }
    struct stat opened {};
    if (::fstat(source->Handle(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return job;
    header->FileDateTime = UnixTimeToDosDateTime(opened.st_mtime).value_or(NowDosDateTime());
    job->fileSize = static_cast<std::uint64_t>(opened.st_size);
    header->UncompressedSize = job->fileSize;
    const std::string stored = Store83Names ? PathNameConvert(path) : path;
    header->SetFileName(NamePart(stored));
    header->InternalAttributes = 2;
    if (StorePaths())
        header->SetDirectory(StoredDirectory(stored));

    job->header = std::move(header);
    job->source = std::move(source);
    job->packLevel = PackLevel;
    job->encrypt = !Password.empty();
    if (job->encrypt)
        job->key = PasswordKey::FromText(Password);
    return job;
}

void TZipWriter::EnqueueMember(TRun& run, std::unique_ptr<TMemberJob> job) {
    while (!run.pool->CanSubmit()) {
        auto done = run.pool->TakeNext();
        CommitMember(run, static_cast<TMemberJob&>(*done));
    }
    run.pool->Submit(std::move(job));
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
        written = CommitCompressed(run, job);
        if (written)
            AddMember(run, job.path);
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
    if (job.header == nullptr)
        return false;  // could not be opened when prepared
    run.current = std::move(job.header);
    TZipHeaderInfo& header = *run.current;
    header.RelativeOffset = static_cast<std::uint64_t>(OutputPosition(run));
    header.DiskNumberStart = static_cast<std::uint32_t>(CurrentDisk());

    int duplicate = 0;
    if (run.memberNames->Find(header, duplicate)) {
        if (OnSkippingFile)
            OnSkippingFile(*this, TSkipReason::srNoOverwrite, duplicate);
        m_totalBytes -= static_cast<std::int64_t>(job.fileSize);
        return false;
    }
    bool skip = false;
    if (OnStartZip)
        OnStartZip(*this, job.path, header, skip);
    if (skip || job.sourceKeptChanging || job.data == nullptr) {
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

    // The percentages as the serial path fires them while it reads (about
    // one per kReplayStep bytes read), scaled from the bytes written to the
    // bytes read; each step is one compressed write.
    const std::int64_t bytesDoneBefore = m_bytesDone;
    const std::uint64_t steps = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(compressedSize, (job.bytesRead + kReplayStep - 1) / kReplayStep));
    const std::uint64_t step =
        std::min<std::uint64_t>(kReplayChunk, std::max<std::uint64_t>(1, (compressedSize + steps - 1) / steps));
    std::uint64_t replayed = 0;
    job.data->ReplayTo([&](const std::uint8_t* bytes, std::size_t count) {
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
    m_bytesDone = bytesDoneBefore + static_cast<std::int64_t>(job.bytesRead);
    job.data.reset();
    if (OnEndZip)
        OnEndZip(*this, job.path, header.UncompressedSize, header.CompressedSize,
                 CurrentZipSize(run));
    return true;
}

}  // namespace kelvane::zip
