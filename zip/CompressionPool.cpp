#include "zip/CompressionPool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "zip/ZipErrors.h"
#include "zip/deflate/Deflate.h"

namespace kelvane::zip {

namespace {

// Reading a spill file back goes through a buffer of this size.
constexpr std::size_t kSpillReadBuffer = 256 * 1024;

void WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count != 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError();
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

// An unnamed file in `dir`: nothing to remove afterwards, nothing another
// user can open.
int OpenUnnamedFile(const std::string& dir) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    std::string path = dir + "/kelvane-spill-XXXXXX";
    const int named = ::mkostemp(path.data(), O_CLOEXEC);
    if (named < 0)
        throw EWriteError();
    ::unlink(path.c_str());
    return named;
}

}  // namespace

TSpillBuffer::TSpillBuffer(std::size_t memoryLimit, std::string tempDir)
    : m_memoryLimit(memoryLimit), m_tempDir(std::move(tempDir)) {}

TSpillBuffer::~TSpillBuffer() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void TSpillBuffer::Append(const std::uint8_t* bytes, std::size_t count) {
    if (m_fd < 0 && m_memory.size() + count <= m_memoryLimit) {
        m_memory.insert(m_memory.end(), bytes, bytes + count);
        m_size += count;
        return;
    }
    if (m_fd < 0) {
        m_fd = OpenUnnamedFile(m_tempDir);
        WriteAll(m_fd, m_memory.data(), m_memory.size());
        std::vector<std::uint8_t>().swap(m_memory);
    }
    WriteAll(m_fd, bytes, count);
    m_size += count;
}

void TSpillBuffer::ReplayTo(
    const std::function<void(const std::uint8_t*, std::size_t)>& sink) const {
    if (m_fd < 0) {
        if (!m_memory.empty())
            sink(m_memory.data(), m_memory.size());
        return;
    }
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(kSpillReadBuffer, m_size)));
    std::uint64_t offset = 0;
    while (offset < m_size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), m_size - offset));
        const ssize_t n = ::pread(m_fd, chunk.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EReadError();
        sink(chunk.data(), static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

TCompressionPool::TCompressionPool(unsigned threads, std::size_t capacity, std::size_t memoryBudget)
    : m_capacity(std::max<std::size_t>(capacity, 1)),
      m_memoryBudget(memoryBudget),
      m_lowQueue(2 * std::size_t{std::max(threads, 1u)}) {
    threads = std::max(threads, 1u);
    m_workers.reserve(threads);
    try {
        for (unsigned i = 0; i < threads; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_workAvailable.notify_all();
        for (auto& w : m_workers) w.join();
        throw;
    }
}

TCompressionPool::~TCompressionPool() {
    Cancel();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_workAvailable.notify_all();
    for (auto& w : m_workers) w.join();
}

unsigned TCompressionPool::DefaultThreads() {
    return std::max(std::thread::hardware_concurrency(), 1u);
}

bool TCompressionPool::FitsLocked(std::size_t weight) const {
    if (m_slots.size() >= m_capacity)
        return false;
    return m_memoryBudget == 0 || m_slots.empty() || m_weight + weight <= m_memoryBudget;
}

bool TCompressionPool::CanSubmit(std::size_t weight) const {
    std::lock_guard lock(m_mutex);
    return !m_cancelled && FitsLocked(weight);
}

std::size_t TCompressionPool::Pending() const {
    std::lock_guard lock(m_mutex);
    return m_slots.size();
}

void TCompressionPool::Submit(std::unique_ptr<TCompressionJob> job, std::size_t weight) {
    if (job == nullptr)
        throw std::invalid_argument("no job");
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            throw std::logic_error("compression pool cancelled");
        if (!FitsLocked(weight))
            throw std::logic_error("compression pool full");
        auto slot = std::make_shared<TSlot>();
        slot->Job = std::move(job);
        slot->Weight = weight;
        m_weight += weight;
        m_queued.push_back(slot);
        m_slots.push_back(std::move(slot));
    }
    m_workAvailable.notify_one();
}

// The oldest slot, which has finished: out of the pool, its job or error to
// the caller. Unlocks before rethrowing.
std::unique_ptr<TCompressionJob> TCompressionPool::TakeFrontLocked(
    std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<TSlot> slot = std::move(m_slots.front());
    m_slots.pop_front();
    m_weight -= slot->Weight;
    lock.unlock();
    if (slot->Error)
        std::rethrow_exception(slot->Error);
    return std::move(slot->Job);
}

std::unique_ptr<TCompressionJob> TCompressionPool::TakeNext() {
    std::unique_lock lock(m_mutex);
    if (m_slots.empty())
        throw std::logic_error("compression pool empty");
    const std::shared_ptr<TSlot> slot = m_slots.front();
    m_jobDone.wait(lock, [&] { return slot->State == TState::Done; });
    return TakeFrontLocked(lock);
}

std::unique_ptr<TCompressionJob> TCompressionPool::TryTakeNext() {
    std::unique_lock lock(m_mutex);
    if (m_slots.empty() || m_slots.front()->State != TState::Done)
        return nullptr;
    return TakeFrontLocked(lock);
}

void TCompressionPool::Cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        for (auto& slot : m_queued) {
            slot->State = TState::Done;
            slot->Error = std::make_exception_ptr(EUserCanceled("User Aborted Operation"));
        }
        m_queued.clear();
    }
    m_jobDone.notify_all();
}

void TCompressionPool::WorkerLoop() {
    // One compressor per worker, made once and reused for every job it runs.
    std::unique_ptr<TDeflater> deflater;
    for (;;) {
        std::shared_ptr<TSlot> slot;
        {
            std::unique_lock lock(m_mutex);
            m_workAvailable.wait(lock, [&] { return m_stopping || !m_queued.empty(); });
            if (m_stopping)
                return;
            slot = std::move(m_queued.front());
            m_queued.pop_front();
            slot->State = TState::Running;
        }
        std::exception_ptr error;
        try {
            if (deflater == nullptr)
                deflater = std::make_unique<TDeflater>();
            slot->Job->Run(*deflater, m_cancelled);
        } catch (...) {
            error = std::current_exception();
        }
        bool wake;
        {
            std::lock_guard lock(m_mutex);
            slot->Error = error;
            slot->State = TState::Done;
            wake = FrontReadyLocked();
        }
        if (wake)
            m_jobDone.notify_all();
    }
}

// Only the oldest job is ever waited for, but waking the caller for each of
// thousands of small members costs two context switches apiece, more than
// compressing one. While plenty of work is queued the caller is woken for a
// run of finished jobs at the front; once the queue runs low (large members
// fill the memory budget with a few jobs, or the list is ending) it is woken
// for each, so it frees their memory and queues more before a worker idles.
// The last job to finish always wakes it.
bool TCompressionPool::FrontReadyLocked() const {
    if (m_slots.empty() || m_slots.front()->State != TState::Done)
        return false;
    if (m_queued.size() < m_lowQueue)
        return true;
    std::size_t done = 0;
    for (const auto& slot : m_slots) {
        if (slot->State != TState::Done)
            return false;
        if (++done == kWakeBatch)
            return true;
    }
    return true;  // every job in the pool has finished
}

}  // namespace kelvane::zip
