/*
 * Tests for TCompressionPool and TSpillBuffer. TDeflateJob deflates a borrowed input into a spill
 * buffer. Tests hand jobs to the pool with Submit, only while CanSubmit holds, and get them back
 * with TakeNext. The tests check that TakeNext returns jobs in submission order whatever their
 * finish order, and rethrows only the error of the job it returns. BeforeRun and AfterRun let a
 * test stall or count jobs. Endless makes a job run until Cancel or the pool's destructor stops it
 * at its next write.
 */
#include "zip/CompressionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/zip/DeflateTestSupport.h"
#include "zip/ZipErrors.h"
#include "zip/deflate/Deflate.h"

namespace kelvane::zip {
namespace {

using testing::TBytes;

// Fixed so every input is reproducible; failure messages print it so a failing run can be
// repeated.
constexpr std::uint32_t kSeed = 20261215;

// Compresses one input into a spill buffer the way a member job would: the
// write callback checks the pool's cancel flag first.
class TDeflateJob : public TCompressionJob {
  public:
    // Keeps only a reference to `input`, so the input must outlive the job; every test here keeps
    // it in the test's own scope. Output beyond `memoryLimit` bytes spills to a file under the
    // test temp directory.
    TDeflateJob(const TBytes& input, int level, std::size_t memoryLimit)
        : m_input(input), m_level(level), m_out(memoryLimit, ::testing::TempDir()) {}

    void Run(TDeflater& deflater, const std::atomic<bool>& cancelled) override {
        BeforeRun();
        std::size_t pos = 0;
        // In Endless mode every read is filled with 'k' and never returns 0, so the deflater never
        // reaches end of input and only the cancel check in `write` can stop it.
        TReadInput read = [&](std::uint8_t* buffer, unsigned count) -> unsigned {
            if (Endless) {
                std::fill_n(buffer, count, std::uint8_t{'k'});
                return count;
            }
            const auto n =
                static_cast<unsigned>(std::min<std::size_t>(count, m_input.size() - pos));
            std::copy_n(m_input.begin() + static_cast<long>(pos), n, buffer);
            pos += n;
            return n;
        };
        TWriteOutput write = [&](const std::uint8_t* bytes, std::size_t count) -> std::size_t {
            // Checked before appending, so a cancelled job stops at its next output chunk. The
            // exception leaves Deflate and Run, so AfterRun does not run for that job.
            if (cancelled)
                throw EUserCanceled("User Aborted Operation");
            m_out.Append(bytes, count);
            return count;
        };
        Result = deflater.Deflate(m_level, read, write);
        AfterRun();
    }

    // Replays the spill buffer, memory part and spilled part, into one vector in write order, so
    // tests compare whole streams.
    TBytes Output() const {
        TBytes all;
        m_out.ReplayTo(
            [&](const std::uint8_t* b, std::size_t n) { all.insert(all.end(), b, b + n); });
        return all;
    }
    const TSpillBuffer& Buffer() const { return m_out; }

    // Hooks default to no-ops, so only the tests that stall or count jobs set them.
    std::function<void()> BeforeRun = [] {};
    std::function<void()> AfterRun = [] {};
    bool Endless = false;
    TDeflateResult Result;

  private:
    const TBytes& m_input;
    int m_level;
    TSpillBuffer m_out;
};

// Twenty-four inputs. Every fifth (i = 0, 5, 10, 15, 20) is 200000 to 299999 bytes, the rest under
// 20000. Every third is random bytes, the rest word text. So i = 0 and i = 15 are large random
// members and i = 5 is large text.
std::vector<TBytes> MixedInputs(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<TBytes> inputs;
    for (int i = 0; i < 24; ++i) {
        const std::size_t size = (i % 5 == 0) ? 200000 + rng() % 100000 : rng() % 20000;
        inputs.push_back(i % 3 == 0 ? testing::RandomBytes(size, rng())
                                    : testing::WordText(size, rng()));
    }
    return inputs;
}

// The archive must not depend on the number of workers: each member's data,
// taken back in submission order, equals what one compressor on the caller's
// thread writes. Small memory limits make the larger members spill.
class CompressionPoolThreads : public ::testing::TestWithParam<unsigned> {};

// The reference streams come from one deflater at level 6 run serially. A 16 KiB limit makes the
// large members spill, so spilled output is compared too.
TEST_P(CompressionPoolThreads, SameBytesInSubmissionOrderWhateverTheThreads) {
    const auto inputs = MixedInputs(kSeed);
    TDeflater single;
    std::vector<TBytes> expected;
    for (const auto& in : inputs) expected.push_back(testing::Compress(single, in, 6).Data);

    // The second argument caps pending jobs; with 8 workers the cap of 4 still limits how many
    // jobs are in flight.
    TCompressionPool pool(GetParam(), 4);
    std::vector<TBytes> got;
    auto takeOne = [&] {
        auto job = pool.TakeNext();
        got.push_back(static_cast<TDeflateJob&>(*job).Output());
    };
    for (const auto& in : inputs) {
        while (!pool.CanSubmit()) takeOne();
        ASSERT_LE(pool.Pending(), 4u);
        pool.Submit(std::make_unique<TDeflateJob>(in, 6, 16 * 1024));
    }
    while (pool.Pending() != 0) takeOne();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "member " << i << " seed " << kSeed;
}

INSTANTIATE_TEST_SUITE_P(Workers, CompressionPoolThreads, ::testing::Values(1u, 2u, 8u));

// The first job is held until three later ones have finished: it still comes
// back first.
TEST(CompressionPool, LateFirstJobIsStillTakenFirst) {
    // With two workers, job 0 holds one worker, spinning until the other worker has finished jobs
    // 1 to 3. Job 0 therefore finishes last.
    const TBytes input = testing::WordText(3000, kSeed);
    std::atomic<int> finished{0};
    std::vector<int> finishOrder(4, -1);
    std::atomic<int> finishCount{0};
    TCompressionPool pool(2, 4);
    std::vector<TDeflateJob*> jobs;
    for (int i = 0; i < 4; ++i) {
        auto job = std::make_unique<TDeflateJob>(input, 1, 1 << 20);
        if (i == 0) {
            job->BeforeRun = [&] {
                while (finished.load() < 3)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
        }
        job->AfterRun = [&, i] {
            // The post-increment hands each job its own slot, so finishOrder records the real
            // finish sequence.
            finishOrder[static_cast<std::size_t>(finishCount++)] = i;
            if (i != 0)
                ++finished;
        };
        jobs.push_back(job.get());
        pool.Submit(std::move(job));
    }
    // The first TakeNext must wait for job 0 even though the others finished first.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pool.TakeNext().get(), jobs[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(finishOrder.back(), 0);
}

// Job 1 fails before compressing. Job 0's take succeeds, job 1's take rethrows EReadError, and job
// 2 still yields the same bytes as a fresh deflater, so one failure does not spoil the others.
TEST(CompressionPool, JobErrorReachesTheTakeOfThatJobOnly) {
    const TBytes input = testing::WordText(5000, kSeed);
    TCompressionPool pool(2, 3);
    for (int i = 0; i < 3; ++i) {
        auto job = std::make_unique<TDeflateJob>(input, 6, 1 << 20);
        if (i == 1)
            job->BeforeRun = [] { throw EReadError(); };
        pool.Submit(std::move(job));
    }
    EXPECT_NO_THROW(pool.TakeNext());
    EXPECT_THROW(pool.TakeNext(), EReadError);
    auto last = pool.TakeNext();
    EXPECT_EQ(static_cast<TDeflateJob&>(*last).Output(), testing::Compress(input, 6).Data);
}

// Capacity 2 with one worker. TakeNext on an empty pool throws std::logic_error instead of
// blocking forever. Submit on a full pool throws too, and one take frees a slot.
TEST(CompressionPool, FullOrEmptyPoolIsAProgrammingError) {
    const TBytes input = testing::WordText(100, kSeed);
    TCompressionPool pool(1, 2);
    EXPECT_THROW(pool.TakeNext(), std::logic_error);
    pool.Submit(std::make_unique<TDeflateJob>(input, 6, 1024));
    pool.Submit(std::make_unique<TDeflateJob>(input, 6, 1024));
    EXPECT_FALSE(pool.CanSubmit());
    EXPECT_THROW(pool.Submit(std::make_unique<TDeflateJob>(input, 6, 1024)), std::logic_error);
    pool.TakeNext();
    EXPECT_TRUE(pool.CanSubmit());
}

// A job compressing endless input runs until the pool is cancelled: it stops
// at its next write, the queued jobs never start, and every Take throws.
// Without an explicit Cancel the destructor does the same instead of hanging.
TEST(CompressionPool, CancelStopsTheRunningJobAndDropsTheQueuedOnes) {
    // With `false`, `continue` leaves the inner block, so the pool's destructor must stop the
    // endless job for the loop to return.
    for (const bool explicitCancel : {true, false}) {
        const TBytes input = testing::WordText(2000, kSeed);
        // Counted outside the jobs: a Take that throws has already freed its job.
        std::atomic<int> started{0};
        {
            // One worker, so only job 0 can start; the three others wait in the queue.
            TCompressionPool pool(1, 4);
            for (int i = 0; i < 4; ++i) {
                auto job = std::make_unique<TDeflateJob>(input, 6, 64 * 1024);
                job->Endless = i == 0;
                job->BeforeRun = [&] { ++started; };
                pool.Submit(std::move(job));
            }
            while (started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!explicitCancel)
                continue;  // the destructor cancels
            pool.Cancel();
            EXPECT_FALSE(pool.CanSubmit());
            // All four takes throw, the running job's and the three never-started ones'.
            for (int i = 0; i < 4; ++i) EXPECT_THROW(pool.TakeNext(), EUserCanceled) << i;
            EXPECT_THROW(pool.Submit(std::make_unique<TDeflateJob>(input, 6, 1024)),
                         std::logic_error);
        }
        // Exactly one start shows the queued jobs were dropped, not run after the cancel.
        EXPECT_EQ(started.load(), 1) << (explicitCancel ? "Cancel" : "destructor");
    }
}

// Cases: far under the limit stays in memory. Exactly at the limit (1000 of 1000) stays, so the
// limit is inclusive. One byte over spills. A 64 KiB limit with just over 3 MiB spills most of the
// data.
TEST(SpillBuffer, KeepsSmallDataInMemoryAndSpillsTheRestInOrder) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const TBytes data = testing::RandomBytes(3 * 1024 * 1024 + 17, kSeed);
    const struct {
        std::size_t limit;
        std::size_t total;
        bool spills;
    } cases[] = {{1 << 20, 1000, false},
                 {1000, 1000, false},
                 {1000, 1001, true},
                 {64 * 1024, data.size(), true}};
    for (const auto& c : cases) {
        TSpillBuffer buffer(c.limit, dir.string());
        std::mt19937 rng(kSeed);
        std::size_t pos = 0;
        while (pos < c.total) {
            // Pieces of 1 to 5000 bytes; the +1 keeps every append non-empty so the loop always
            // advances.
            const std::size_t n = std::min<std::size_t>(c.total - pos, 1 + rng() % 5000);
            buffer.Append(data.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(buffer.Spilled(), c.spills) << c.limit << " " << c.total;
        EXPECT_EQ(buffer.Size(), c.total);
        TBytes back;
        buffer.ReplayTo(
            [&](const std::uint8_t* b, std::size_t n) { back.insert(back.end(), b, b + n); });
        EXPECT_EQ(back, TBytes(data.begin(), data.begin() + static_cast<long>(c.total)))
            << c.limit << " " << c.total;
    }
}

}  // namespace
}  // namespace kelvane::zip
