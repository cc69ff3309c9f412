#include "zip/ZipTester.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "zip/CompressionPool.h"
#include "zip/ZipErrors.h"
#include "zip/ZipReader.h"
#include "zip/format/RecordBytes.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {

namespace {

// Results are small; the window only keeps the workers busy while the
// oldest batch, which the caller waits for, is a long one.
constexpr std::size_t kJobsInFlight = 256;
// Neighbouring small members go to one job, up to this many bytes of the
// archive or this many members: a job per member costs a queue round and a
// wake-up apiece. A run as long as the reader's read-ahead comes in one
// read; a shorter one would leave the rest of that read to be read again by
// the worker that takes the next run.
constexpr std::uint64_t kBatchBytes = kMemberReadAhead;
constexpr std::size_t kBatchMembers = 128;

// One member-data reader per worker, kept for all the members it tests: a
// reader made per member would allocate and clear its buffers and build an
// inflater for every one, which on an archive of many small files costs
// more than inflating them.
class TWorkerReaders {
  public:
    TWorkerReaders(int fd, std::uint64_t archiveSize) : m_fd(fd), m_archiveSize(archiveSize) {}

    // The calling worker's reader; only that worker uses it.
    TMemberDataReader& ForThisThread() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::unique_ptr<TMemberDataReader>& reader = m_readers[std::this_thread::get_id()];
        if (reader == nullptr)
            reader = std::make_unique<TMemberDataReader>(m_fd, m_archiveSize);
        return *reader;
    }

  private:
    int m_fd;
    std::uint64_t m_archiveSize;
    std::mutex m_mutex;
    std::map<std::thread::id, std::unique_ptr<TMemberDataReader>> m_readers;
};

// A run of members, neighbours in archive order, tested on one worker. The
// compressor the pool hands every job is not needed here.
class TMemberTestJob final : public TCompressionJob {
  public:
    TMemberTestJob(TWorkerReaders& readers, const TSortedZip& members, int first, int end,
                   const TReadPassword& password, bool multiVolume)
        : m_readers(readers),
          m_members(members),
          m_first(first),
          m_end(end),
          m_password(password),
          m_multiVolume(multiVolume) {}

    // A read the system refuses ends the run there: the members before it
    // keep their results, and the error is raised after them, as it would
    // be with one job per member.
    void Run(TDeflater&, const std::atomic<bool>& cancelled) override {
        Checks.reserve(static_cast<std::size_t>(m_end - m_first));
        if (m_multiVolume) {
            Checks.assign(static_cast<std::size_t>(m_end - m_first),
                          {TMemberVerdict::UnsupportedMethod, "the archive has several volumes"});
            return;
        }
        TMemberDataReader& reader = m_readers.ForThisThread();
        const auto ignore = [](const std::uint8_t*, std::size_t) {};
        try {
            for (int i = m_first; i < m_end; ++i)
                Checks.push_back(reader.Read(*m_members.Items(i), m_password, ignore, &cancelled));
        } catch (const EUserCanceled&) {
            throw;
        } catch (...) {
            Error = std::current_exception();
        }
    }

    int First() const { return m_first; }
    std::vector<TMemberCheck> Checks;  // from member First() on, in order
    std::exception_ptr Error;          // what stopped the run after Checks

  private:
    TWorkerReaders& m_readers;
    const TSortedZip& m_members;
    int m_first;
    int m_end;
    const TReadPassword& m_password;
    bool m_multiVolume;
};

// The end of the batch that starts at member `first`: its neighbours while
// they are small enough to share a job.
int BatchEnd(const TSortedZip& members, int first) {
    const int count = members.Count();
    std::uint64_t bytes = 0;
    int end = first;
    while (end < count && end - first < static_cast<int>(kBatchMembers)) {
        const TZipHeaderInfo& member = *members.Items(end);
        // The central header's lengths stand in for the local header's.
        bytes += kLocalHeaderSize + member.FileNameLength() + member.ExtraFieldLength +
                 member.CompressedSize;
        if (end > first && bytes > kBatchBytes)
            break;
        ++end;
    }
    return end;
}

// The member the walk over local headers stopped at, when it begins there
// and the archive ends inside it: a rebuilt directory lists only whole
// members, so the one cut off would otherwise go unreported.
std::optional<std::string> CutOffMemberName(int fd, std::uint64_t archiveSize, std::uint64_t at) {
    if (at >= archiveSize)
        return std::nullopt;
    const std::uint64_t available = std::min<std::uint64_t>(archiveSize - at, 65536 + 30);
    std::vector<std::uint8_t> bytes(available);
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (got < 4 || GetU32(bytes.data()) != kLocalHeaderSignature)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    TMemoryStream stream(bytes);
    TZipHeaderInfo local;
    if (!local.ReadLocalFromStream(stream))
        return std::string("(the member at offset ") + std::to_string(at) + ")";
    return local.StoredName();
}

}  // namespace

TArchiveTestSummary TZipTester::Test(const std::string& archiveName) {
    m_cancelRequested = false;
    TZipReader reader;
    OpenForReadingBack(reader, archiveName);
    TSortedZip* members = reader.MemberList();

    base::UniqueFd fd(::open(archiveName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0)
        throw EFOpenError("Cannot open file \"" + archiveName + "\". " + std::strerror(errno),
                          errno);
    const TReadPassword password = TReadPassword::FromText(Password);
    const bool multiVolume = reader.DiskCount() > 1;

    TArchiveTestSummary summary;
    summary.Rebuilt = reader.Rebuilt();
    const int count = members != nullptr ? members->Count() : 0;
    // Before the pool, so its workers are gone before their readers.
    TWorkerReaders readers(fd.Get(), static_cast<std::uint64_t>(st.st_size));
    TCompressionPool pool(Threads != 0 ? Threads : TCompressionPool::DefaultThreads(),
                          kJobsInFlight);
    int delivered = 0;
    const auto deliverNext = [&] {
        std::unique_ptr<TCompressionJob> done = pool.TakeNext();
        auto& job = static_cast<TMemberTestJob&>(*done);
        for (std::size_t k = 0; k < job.Checks.size(); ++k) {
            const int index = job.First() + static_cast<int>(k);
            TMemberTestResult result{delivered++, members->Items(index)->StoredName(),
                                     std::move(job.Checks[k])};
            ++summary.Tested;
            if (!result.Check.Sound())
                ++summary.Damaged;
            if (OnMemberTested)
                OnMemberTested(*this, result);
            if (ProcessMessages)
                ProcessMessages();
            if (m_cancelRequested) {
                m_cancelRequested = false;
                pool.Cancel();
                throw EUserCanceled("User Aborted Operation");
            }
        }
        if (job.Error)
            std::rethrow_exception(job.Error);
    };
    for (int first = 0; first < count;) {
        while (!pool.CanSubmit()) deliverNext();
        const int end = BatchEnd(*members, first);
        pool.Submit(
            std::make_unique<TMemberTestJob>(readers, *members, first, end, password, multiVolume));
        first = end;
    }
    while (pool.Pending() != 0) deliverNext();

    if (summary.Rebuilt && count > 0) {
        const TMemberSpan last = reader.MemberSpan(*members->Items(count - 1));
        if (auto name =
                CutOffMemberName(fd.Get(), static_cast<std::uint64_t>(st.st_size), last.End())) {
            TMemberTestResult result{
                count,
                std::move(*name),
                {TMemberVerdict::Truncated, "the archive ends inside this member"}};
            ++summary.Tested;
            ++summary.Damaged;
            if (OnMemberTested)
                OnMemberTested(*this, result);
        }
    }
    return summary;
}

}  // namespace kelvane::zip
