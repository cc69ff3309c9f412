// Members through the compression pool (CompressionPool.h): the compressors
// a call starts, and the jobs submitted in list order and committed as the
// pool hands them back, in the same order.
//
// Limits of the pool: OnStartZip sees a member after it has been compressed, so a skip
// there only discards work; the duplicate check also comes after the work.
// The percentages of a member arrive in a burst when it is committed, scaled
// from its compressed bytes to its file size. The update pass is drained
// before OnStartZipInfo so that events keep their serial order.
//
// A new archive's members are submitted while the expansion walks its
// folders (SubmitWhileExpanding), so compressing starts with the first file
// found rather than after the last; they are committed in AppendNewFiles
// like the rest, in list order, after the expansion's own events.
//
// Memory and the window of jobs: a job holds up to kSpillLimit bytes of data
// in memory before they move to an unnamed temporary file, and the pool
// admits jobs while what they may hold (their file's size, capped by the
// spill limit) stays within its budget. Thousands of small files may
// therefore be in flight at once, so a worker never waits because the
// member the caller must write next is a long one. Finished members are
// written as soon as everything before them is, not only when the pool is
// full. A job opens its file only when it runs, so descriptors stay few.
#include <algorithm>

#include "zip/ZipWriterRun.h"

namespace kelvane::zip {
namespace {

// What all jobs of the pool together may hold in memory, and how many jobs
// it holds at most. Nothing is committed while the walk runs, so the jobs
// submitted during it stay in the pool: the bound on their number is how far
// the workers may run ahead of a long walk of small files (16,384 of them
// weigh 16 MiB at least, so the memory bound holds before this one on most
// trees).
constexpr std::size_t kPoolMemory = 24u << 20;
constexpr std::size_t kPoolJobs = 16384;
// Memory a job takes besides its data: its record, names and buffers.
constexpr std::size_t kJobOverhead = 1024;

// What a job may hold in memory once compressed: its data up to the spill
// limit (deflate never grows data by more than a little), and its record.
std::size_t JobWeight(bool compressed, std::uint64_t fileSize) {
    if (!compressed)
        return kJobOverhead;
    return static_cast<std::size_t>(std::min<std::uint64_t>(fileSize + fileSize / 64 + kJobOverhead,
                                                            kSpillLimit + kJobOverhead));
}

}  // namespace

unsigned TZipWriter::TRun::EffectiveThreads() const {
    if (m_writer.MultiMode() != TMultiMode::mmNone)
        return 1;
    return m_writer.Threads == 0 ? TCompressionPool::DefaultThreads() : m_writer.Threads;
}

void TZipWriter::TRun::StartCompressors() {
    if (deflater != nullptr)
        return;  // started before the expansion
    deflater = std::make_unique<TDeflater>();
    if (const unsigned threads = EffectiveThreads(); threads > 1) {
        // Many jobs in flight, bounded by the memory they may hold: while
        // the caller waits for a long member, the other workers go on with
        // the members behind it.
        pool = std::make_unique<TCompressionPool>(threads, kPoolJobs, kPoolMemory);
    }
}

void TZipWriter::TRun::EnqueueMember(std::unique_ptr<TMemberJob> job) {
    const std::size_t weight = JobWeight(job->header != nullptr, job->fileSize);
    while (!pool->CanSubmit(weight)) {
        auto done = pool->TakeNext();
        CommitMember(static_cast<TMemberJob&>(*done));
    }
    pool->Submit(std::move(job), weight);
    // Members already compressed go out now rather than when the pool is
    // full, so the archive grows steadily and their memory is freed early.
    while (auto done = pool->TryTakeNext()) CommitMember(static_cast<TMemberJob&>(*done));
}

// Nothing is committed while the expansion runs (its events come first),
// so submitting stops for good at the first job the pool cannot take; the
// rest wait for AppendNewFiles.
void TZipWriter::TRun::SubmitWhileExpanding(const std::string& path, const TEntrySeen& seen) {
    if (!submitWhileExpanding)
        return;
    const std::size_t weight = JobWeight(seen.regular, seen.size);
    if (!pool->CanSubmit(weight)) {
        submitWhileExpanding = false;
        return;
    }
    pool->Submit(PrepareMember(path, &seen), weight);
    submittedWhileExpanding.push_back(path);
}

std::size_t TZipWriter::TRun::EntriesSubmitted() {
    submitWhileExpanding = false;
    if (submittedWhileExpanding.empty())
        return 0;
    const std::vector<std::string>& files = m_writer.FilesList;
    const std::size_t count = submittedWhileExpanding.size();
    if (files.size() >= count &&
        std::equal(submittedWhileExpanding.begin(), submittedWhileExpanding.end(), files.begin()))
        return count;
    // A handler changed the list: the work done for it is dropped, and the
    // list compressed as it now stands.
    pool.reset();
    deflater.reset();
    StartCompressors();
    return 0;
}

void TZipWriter::TRun::DrainMembers() {
    while (pool->Pending() > 0) {
        auto done = pool->TakeNext();
        CommitMember(static_cast<TMemberJob&>(*done));
    }
}

void TZipWriter::TRun::CommitMember(TMemberJob& job) {
    bool written = false;
    if (!job.path.empty()) {
        if (job.header == nullptr)
            ReportCannotRead(job.path, job.readError);  // it could not be opened
        written = CommitCompressed(job);
        if (written)
            AddMember(job.path, job.replaces != nullptr);
        else
            current.reset();
    }
    if (!written && job.keptIndex >= 0) {
        std::vector<int> kept{job.keptIndex};
        CopyKeptMembers(kept);
    }
    if (!job.keptRun.empty())
        CopyKeptMembers(job.keptRun);
}

bool TZipWriter::TRun::CommitCompressed(TMemberJob& job) {
    return AdmitMember(job) && WriteCompressed(job, true);
}

}  // namespace kelvane::zip
