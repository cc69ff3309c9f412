#include "zip/ZipTester.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/UniqueFd.h"
#include "zip/CompressionPool.h"
#include "zip/ZipErrors.h"
#include "zip/ZipReader.h"

namespace kelvane::zip {

namespace {

// Results are small; the window only keeps the workers busy while the
// oldest member, which the caller waits for, is a long one.
constexpr std::size_t kJobsInFlight = 256;

// One member tested on a worker. The compressor the pool hands every job is
// not needed here.
class TMemberTestJob final : public TCompressionJob {
  public:
    TMemberTestJob(int fd, std::uint64_t archiveSize, const TZipHeaderInfo& member,
                   const PasswordKey& password, bool multiVolume)
        : m_fd(fd),
          m_archiveSize(archiveSize),
          m_member(member),
          m_password(password),
          m_multiVolume(multiVolume) {}

    void Run(TDeflater&, const std::atomic<bool>& cancelled) override {
        if (m_multiVolume) {
            Check = {TMemberVerdict::UnsupportedMethod, "the archive has several volumes"};
            return;
        }
        TMemberDataReader reader(m_fd, m_archiveSize);
        Check = reader.Read(
            m_member, m_password, [](const std::uint8_t*, std::size_t) {}, &cancelled);
    }

    const TZipHeaderInfo& Member() const { return m_member; }
    TMemberCheck Check;

  private:
    int m_fd;
    std::uint64_t m_archiveSize;
    const TZipHeaderInfo& m_member;
    const PasswordKey& m_password;
    bool m_multiVolume;
};

}  // namespace

TArchiveTestSummary TZipTester::Test(const std::string& archiveName) {
    m_cancelRequested = false;
    TZipReader reader;
    reader.DoProcessMessages = false;
    reader.SetZipName(archiveName);
    reader.OpenArchive();
    TSortedZip* members = reader.MemberList();

    base::UniqueFd fd(::open(archiveName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0)
        throw EFOpenError("Cannot open file \"" + archiveName + "\". " + std::strerror(errno), errno);
    const PasswordKey password =
        Password.empty() ? PasswordKey() : PasswordKey::FromText(Password);
    const bool multiVolume = reader.DiskCount() > 1;

    TArchiveTestSummary summary;
    const int count = members != nullptr ? members->Count() : 0;
    TCompressionPool pool(Threads != 0 ? Threads : TCompressionPool::DefaultThreads(),
                          kJobsInFlight);
    int delivered = 0;
    const auto deliverNext = [&] {
        std::unique_ptr<TCompressionJob> done = pool.TakeNext();
        auto& job = static_cast<TMemberTestJob&>(*done);
        TMemberTestResult result{delivered++, job.Member().StoredName(), std::move(job.Check)};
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
    };
    for (int i = 0; i < count; ++i) {
        while (!pool.CanSubmit()) deliverNext();
        pool.Submit(std::make_unique<TMemberTestJob>(fd.Get(), static_cast<std::uint64_t>(st.st_size),
                                                     *members->Items(i), password, multiVolume));
    }
    while (pool.Pending() != 0) deliverNext();
    return summary;
}

}  // namespace kelvane::zip
