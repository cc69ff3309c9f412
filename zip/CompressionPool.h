// Compressing several members at once while the archive stays the same as
// with one thread.
//
// The caller (the zip operation, on its own thread) submits one job per
// member, in list order. Worker threads, one compressor each, take the
// oldest job nobody has started and run it; a job compresses into its own
// buffer (TSpillBuffer), never into the archive. The caller takes finished
// jobs back strictly in submission order, whatever order they finished in,
// and writes them into the archive itself: headers, events and the archive's
// bytes are therefore produced on the caller's thread in list order, and the
// archive does not depend on the number of workers.
//
// Memory is bounded by the jobs in the pool (submitted and not yet taken):
// at most `capacity` of them, and, when a memory budget is given, jobs whose
// declared weights (what each may hold in memory before its buffer moves to
// a temporary file) add up to at most the budget; one job is always
// admitted, whatever its weight. Plus one compressor per worker (about
// 300 KiB). A wide window of many light jobs keeps every worker busy while
// the oldest job, which the caller waits for, is a long one: the others go
// on with the members behind it. Submitting to a full pool is a programming
// error: the caller takes the oldest result first.
//
// Cancellation: Cancel() raises a flag the running jobs see (a job checks it
// at each compressed write and throws EUserCanceled), drops the jobs not yet
// started, and makes every later Take of an unfinished job throw
// EUserCanceled. An exception a job throws is carried to the caller's thread
// and rethrown by the Take of that job; the jobs after it are unaffected.
// The destructor cancels and joins the workers, so a pool abandoned by an
// exception leaves no thread behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::zip {

class TDeflater;

// A member's compressed data: in memory up to a limit, then in an unnamed
// temporary file, so a large member does not hold its whole output in memory.
class TSpillBuffer {
  public:
    // `memoryLimit` bytes stay in memory; `tempDir` holds the spill file.
    // Writers pass the archive's own folder, which has to take the data
    // anyway: /tmp is often a small file system held in memory, too small
    // for a large member.
    TSpillBuffer(std::size_t memoryLimit, std::string tempDir);
    ~TSpillBuffer();
    TSpillBuffer(const TSpillBuffer&) = delete;
    TSpillBuffer& operator=(const TSpillBuffer&) = delete;

    // Appends; throws EWriteError when the spill file cannot take the bytes.
    void Append(const std::uint8_t* bytes, std::size_t count);
    std::uint64_t Size() const { return m_size; }
    bool Spilled() const { return m_fd >= 0; }
    // Hands every byte, in order, to `sink` in chunks; throws EReadError when
    // the spill file cannot be read back.
    void ReplayTo(const std::function<void(const std::uint8_t*, std::size_t)>& sink) const;

  private:
    std::size_t m_memoryLimit;
    std::string m_tempDir;
    std::vector<std::uint8_t> m_memory;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// One unit of work: compress one member into the job's own storage.
class TCompressionJob {
  public:
    virtual ~TCompressionJob() = default;
    // Runs on a worker thread with that worker's compressor. `cancelled`
    // turns true when the pool is cancelled; the job checks it at each write.
    virtual void Run(TDeflater& deflater, const std::atomic<bool>& cancelled) = 0;
};

class TCompressionPool {
  public:
    // `threads` workers (at least 1); at most `capacity` jobs (at least 1) in
    // the pool at once, and with a non-zero `memoryBudget` at most that much
    // declared weight (see Submit).
    TCompressionPool(unsigned threads, std::size_t capacity, std::size_t memoryBudget = 0);
    ~TCompressionPool();
    TCompressionPool(const TCompressionPool&) = delete;
    TCompressionPool& operator=(const TCompressionPool&) = delete;

    // The number of workers for this machine: one per core, at least 1.
    static unsigned DefaultThreads();

    // Whether Submit may be called with a job of this weight: fewer than
    // `capacity` jobs in the pool, and the weight fits the memory budget (or
    // the pool is empty).
    bool CanSubmit(std::size_t weight = 0) const;
    // Queues a job behind every earlier one; `weight` is the memory it may
    // hold until it is taken. Throws std::logic_error when the pool is full
    // or cancelled.
    void Submit(std::unique_ptr<TCompressionJob> job, std::size_t weight = 0);
    // Jobs submitted and not yet taken.
    std::size_t Pending() const;
    // Waits for the oldest job not yet taken and hands it back (possibly
    // until a few more behind it have finished too); rethrows the
    // exception it ended with, or throws EUserCanceled when the pool was
    // cancelled before it finished. Throws std::logic_error when empty.
    std::unique_ptr<TCompressionJob> TakeNext();
    // As TakeNext when the oldest job has finished; null, without waiting,
    // when it has not (or the pool is empty).
    std::unique_ptr<TCompressionJob> TryTakeNext();
    // Stops running jobs at their next write and drops queued ones.
    void Cancel();

  private:
    enum class TState { Queued, Running, Done };
    struct TSlot {
        std::unique_ptr<TCompressionJob> Job;
        TState State = TState::Queued;
        std::exception_ptr Error;
        std::size_t Weight = 0;
    };

    void WorkerLoop();
    bool FitsLocked(std::size_t weight) const;
    bool FrontReadyLocked() const;
    static constexpr std::size_t kWakeBatch = 16;
    std::unique_ptr<TCompressionJob> TakeFrontLocked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_workAvailable;      // a queued job, or stopping
    std::condition_variable m_jobDone;            // finished jobs wait at the front
    std::deque<std::shared_ptr<TSlot>> m_slots;   // submission order, oldest first
    std::deque<std::shared_ptr<TSlot>> m_queued;  // not started yet, oldest first
    std::size_t m_capacity;
    std::size_t m_memoryBudget;
    std::size_t m_lowQueue;    // fewer queued jobs than this: wake the caller for each
    std::size_t m_weight = 0;  // declared weights of the jobs in m_slots
    std::atomic<bool> m_cancelled{false};
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace kelvane::zip
