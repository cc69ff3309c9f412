// The hive under load, in real processes: concurrent writers, a reader polling
// while they write, writers killed while they hold the lock, and a program
// started while the lock is held.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/HiveFile.h"
#include "platform/HiveFormat.h"
#include "platform/Registry.h"
#include "tests/platform/FileBytes.h"
#include "tests/support/TempFolder.h"

namespace kelvane::platform {
namespace {

using test::TempFolder;
using testing::ReadBytes;
using testing::WriteBytes;

// Runs `body` in a child process; its return value is the exit code.
pid_t Spawn(const std::function<int()>& body) {
    // After fork the child works on its own copy of the parent's memory, so references that `body`
    // captured point into that copy.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 99 is the exit code when `body` throws. The child always leaves through _exit, so it
        // never returns into the test runner's code.
        int code = 99;
        try {
            code = body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "child %d: %s\n", static_cast<int>(::getpid()), error.what());
        }
        ::_exit(code);
    }
    return pid;
}

// The exit code, or 1000 + the signal that ended the process.
int Wait(pid_t pid) {
    int status = 0;
    // waitpid may be interrupted by a signal; it is retried on EINTR only, and any other failure
    // gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A process killed by a signal reports 1000 + its number, so SIGKILL (9) shows as 1009 and can
    // never clash with an exit code (0..255).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Non-blocking: returns false while the child still runs. Once it returns true the child has been
// reaped, so it must not be waited for again.
bool Exited(pid_t pid, int& code) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return true;
}

// Children wait on Pass() until Open() releases them all at once.
class Gate {
  public:
    // O_CLOEXEC keeps the pipe out of any program a child might exec.
    Gate() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
    }
    ~Gate() {
        for (const int fd : m_fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    // read returns end of file only when every copy of the write end is closed. Each forked child
    // holds one, so it must close its own before waiting; otherwise no child would ever be let
    // through.
    void Pass() {
        ::close(m_fds[1]);
        m_fds[1] = -1;
        char byte;
        while (::read(m_fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // Closing the parent's write end is the last close once every child has passed, so all blocked
    // readers see end of file together.
    void Open() {
        ::close(m_fds[1]);
        m_fds[1] = -1;
    }
    // The child keeps its write end for this, so a Gate used with Signal must not also use Pass in
    // the same child.
    void Signal() {  // one byte from a child to the parent
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_fds[1], &byte, 1);
    }
    // The parent still holds a write end, so this blocks until a child writes its byte. A child
    // that writes nothing is left to end first: once the child is gone, got can only be 1 if a
    // byte was sent.
    bool Await() {
        char byte;
        ssize_t got;
        while ((got = ::read(m_fds[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        return got == 1;
    }

  private:
    int m_fds[2] = {-1, -1};
};

bool CanLockNow(const std::filesystem::path& hive) {
    // No lock file yet also counts as "cannot lock".
    const int fd = ::open(HiveLock::LockPathFor(hive).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB makes the attempt fail at once if another open file holds the lock. Closing the
    // descriptor then drops a lock this call took.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

std::vector<std::string> TemporaryFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 is a prefix test, so any "machine.reg.tmp…" name counts, including
        // the ".tmpKILLED" file made below.
        if (name.rfind("machine.reg.tmp", 0) == 0)
            names.push_back(name);
    }
    return names;
}

// A hive of some size, so that a torn or half-written file would show, and a
// key that sorts last, so that a whole hive always ends in the same text.
constexpr int kBigValues = 100;
constexpr std::string_view kLastBlock =
    "[HKEY_LOCAL_MACHINE\\Software\\zzz end]\n\"end\"=\"end\"\n\n";
// 100 values of 400 bytes each make the hive at least 40,000 bytes. The reader test uses that
// floor to spot a short file without reading it.
void WriteBigKey(const std::filesystem::path& hive) {
    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey("Software\\Big", true));
    for (int i = 0; i < kBigValues; ++i)
        reg.WriteString("value " + std::to_string(i), std::string(400, 'x'));
    ASSERT_TRUE(reg.OpenKey("Software\\zzz end", true));
    reg.WriteString("end", "end");
}

// A cheap test: a hive cut off anywhere after its header loses the trailing block of the
// last-sorted key.
bool EndsWell(std::string_view bytes) {
    return bytes.starts_with(kHiveHeader) && bytes.ends_with(kLastBlock);
}

// Nothing but whole hives: every value of the big key is there.
::testing::AssertionResult IsWholeHive(const std::filesystem::path& hive) {
    // Only a full parse shows a middle part that is missing while both ends are intact.
    const std::string bytes = ReadBytes(hive);
    if (!EndsWell(bytes))
        return ::testing::AssertionFailure() << "torn: " << bytes.size() << " bytes";
    try {
        const Hive parsed = ParseHive(bytes, hive);
        const HiveKey* big = parsed.Find({"Software", "Big"});
        if (!big || big->Values().size() != kBigValues) {
            return ::testing::AssertionFailure()
                   << "the big key is incomplete (" << bytes.size() << " bytes)";
        }
    } catch (const RegistryError& error) {
        return ::testing::AssertionFailure() << error.what();
    }
    return ::testing::AssertionSuccess();
}

class RegistryLoadTest : public ::testing::Test {
  protected:
    TempFolder m_folder{TempFolder::InMemoryBase()};
    const std::filesystem::path m_hive = m_folder / "machine.reg";
};

TEST_F(RegistryLoadTest, ConcurrentWritersLoseNoChange) {
    constexpr int kWriters = 2;
    constexpr int kChanges = 200;
    Gate gate;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop moves on before the child runs; the rest is by
        // reference into the child's copy.
        writers.push_back(Spawn([&, w] {
            // All writers start together after gate.Open, so their commits overlap as much as they
            // can.
            gate.Pass();
            TRegistry reg(m_hive);
            for (int i = 0; i < kChanges; ++i) {
                if (!reg.OpenKey("Load", true))
                    return 2;
                reg.WriteInteger("w" + std::to_string(w) + " " + std::to_string(i), i);
                reg.CloseKey();
            }
            return 0;
        }));
    }
    gate.Open();
    for (const pid_t pid : writers) EXPECT_EQ(Wait(pid), 0);

    TRegistry reg(m_hive);
    ASSERT_TRUE(reg.OpenKey("Load", false));
    // 2 writers × 200 values = 400 names: a commit that overwrote another writer's change would
    // lower this count.
    EXPECT_EQ(reg.GetValueNames().size(), std::size_t{kWriters * kChanges});
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kChanges; ++i) {
            ASSERT_EQ(reg.ReadInteger("w" + std::to_string(w) + " " + std::to_string(i)), i)
                << w << " " << i;
        }
    }
    // Every commit must remove or rename its temporary file.
    EXPECT_TRUE(TemporaryFiles(m_folder.Path()).empty());
}

TEST_F(RegistryLoadTest, AReaderNeverSeesATornFile) {
    constexpr int kCommits = 40;
    WriteBigKey(m_hive);
    const pid_t writer = Spawn([&] {
        TRegistry reg(m_hive);
        for (int i = 1; i <= kCommits; ++i) {
            if (!reg.OpenKey("Software\\Counter", true))
                return 2;
            reg.WriteInteger("n", i);
            reg.WriteString("pad " + std::to_string(i % 7),
                            std::string(static_cast<std::size_t>(i), 'p'));
            reg.CloseKey();
        }
        return 0;
    });

    int reads = 0;
    int changes = 0;
    // The inode is part of what counts as a change, so a replaced file still counts as new even
    // when its size and time match the last look.
    decltype(std::make_tuple(ino_t{}, off_t{}, time_t{}, long{})) lastSeen{};
    int code = -1;
    std::int32_t last = 0;
    TRegistry reader(m_hive);
    while (!Exited(writer, code)) {
        // A half-written hive lives for microseconds, so the cheapest look comes
        // most often: its size; then, once the file has changed, its ends; and
        // for every fourth change all of it (parsing must not starve the writer).
        struct stat info {};
        ASSERT_EQ(::stat(m_hive.c_str(), &info), 0);
        // The size floor from WriteBigKey: anything shorter cannot be a whole hive.
        ASSERT_GE(info.st_size, kBigValues * 400) << "torn after " << reads << " looks";
        ++reads;
        const auto seen =
            std::make_tuple(info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        if (seen == lastSeen)
            continue;
        lastSeen = seen;
        const std::string bytes = ReadBytes(m_hive);
        ASSERT_TRUE(EndsWell(bytes))
            << "torn after " << reads << " looks: " << bytes.size() << " bytes";
        // Only every fourth change is parsed, so parsing does not starve the writer.
        if (++changes % 4 != 0)
            continue;
        ASSERT_TRUE(IsWholeHive(m_hive));
        // The same through the registry: counts only go up.
        if (reader.OpenKey("Software\\Counter", false)) {
            const std::optional<std::int32_t> n = reader.ReadInteger("n");
            ASSERT_TRUE(n.has_value());
            // Each commit raises n by one, so a reading that went down would mean an older hive
            // came back.
            ASSERT_GE(*n, last);
            last = *n;
        }
    }
    EXPECT_EQ(code, 0);
    EXPECT_GT(reads, 0);
    ASSERT_TRUE(reader.OpenKey("Software\\Counter", false));
    // After the writer exits, a fresh OpenKey reads the file again and must see the 40th commit.
    EXPECT_EQ(reader.ReadInteger("n"), kCommits);
}

TEST_F(RegistryLoadTest, AWriterKilledHoldingTheLockHarmsNothing) {
    WriteBigKey(m_hive);
    const std::string before = ReadBytes(m_hive);
    Gate ready;
    const pid_t writer = Spawn([&] {
        // The lock is held for the rest of the child's life, since pause never returns.
        HiveLock lock(m_hive);
        // Killed half way through writing its new hive.
        WriteBytes(m_hive.string() + ".tmpKILLED", before.substr(0, before.size() / 2));
        ready.Signal();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(ready.Await());
    // The lock is visibly held before the kill, so the later success is due to the kernel dropping
    // the lock of a dead process.
    EXPECT_FALSE(CanLockNow(m_hive));
    ::kill(writer, SIGKILL);
    EXPECT_EQ(Wait(writer), 1000 + SIGKILL);

    // The half-written temporary file never replaced the hive: its bytes are as they were.
    EXPECT_EQ(ReadBytes(m_hive), before);
    EXPECT_TRUE(CanLockNow(m_hive));
    {
        TRegistry reg(m_hive);
        ASSERT_TRUE(reg.OpenKey("Software\\After", true));
        reg.WriteInteger("v", 1);
    }
    EXPECT_TRUE(IsWholeHive(m_hive));
    EXPECT_TRUE(TemporaryFiles(m_folder.Path()).empty());  // the next writer cleared it away
}

TEST_F(RegistryLoadTest, WritersKilledAtRandomMomentsLeaveAWholeHive) {
    WriteBigKey(m_hive);
    const unsigned seed = 20261215;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 6; ++round) {
        Gate ready;
        const pid_t writer = Spawn([&] {
            TRegistry reg(m_hive);
            for (int i = 0;; ++i) {
                if (!reg.OpenKey("Software\\Churn", true))
                    return 2;
                reg.WriteString("round", std::string(static_cast<std::size_t>(i % 50), 'c'));
                reg.CloseKey();
                // The signal comes after the first commit, so every kill falls somewhere inside a
                // loop of commits.
                if (i == 0)
                    ready.Signal();
            }
        });
        ASSERT_TRUE(ready.Await());
        // Up to 19,999,999 ns, which is just under 20 ms.
        const timespec pause{0, static_cast<long>(random() % 20'000'000)};  // up to 20 ms
        ::nanosleep(&pause, nullptr);
        ::kill(writer, SIGKILL);
        EXPECT_EQ(Wait(writer), 1000 + SIGKILL);
        // Whatever step the kill interrupted, the hive on disk is whole and the lock is free.
        ASSERT_TRUE(IsWholeHive(m_hive)) << "round " << round;
        ASSERT_TRUE(CanLockNow(m_hive)) << "round " << round;
    }
    TRegistry reg(m_hive);
    ASSERT_TRUE(reg.OpenKey("Software\\After", true));
    reg.WriteInteger("v", 1);
    reg.CloseKey();
    EXPECT_TRUE(IsWholeHive(m_hive));
    EXPECT_TRUE(TemporaryFiles(m_folder.Path()).empty());
}

TEST_F(RegistryLoadTest, AProgramStartedUnderTheLockDoesNotKeepIt) {
    auto lock = std::make_unique<HiveLock>(m_hive);
    int execSeen[2];
    // O_CLOEXEC lets this pipe report the exec: a successful exec closes the child's write end
    // without writing. Only a failed exec writes a byte.
    ASSERT_EQ(::pipe2(execSeen, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        const char failed = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(execSeen[1], &failed, 1);
        ::_exit(127);
    }
    ::close(execSeen[1]);
    // The parent closed its own write end, so read sees end of file as soon as the child's copy
    // goes with the exec.
    char byte;
    ssize_t got;
    while ((got = ::read(execSeen[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(execSeen[0]);
    ASSERT_EQ(got, 0) << "exec failed";  // end of file: the exec closed the pipe

    // canonical resolves the lock path the same way the /proc/<pid>/fd links show their targets,
    // so the two can be compared as paths.
    const std::filesystem::path lockFile =
        std::filesystem::canonical(HiveLock::LockPathFor(m_hive));
    const std::filesystem::path fds = "/proc/" + std::to_string(child) + "/fd";
    int seen = 0;
    // Each open descriptor of the child is a symlink to its file, and none may be the lock file.
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        EXPECT_NE(target, lockFile) << "descriptor " << entry.path().filename();
        ++seen;
    }
    // A listing that read nothing would prove nothing.
    EXPECT_GT(seen, 0);

    // flock locks belong to the open file; a descriptor inherited by sleep would keep the lock
    // after the parent's HiveLock is gone.
    lock.reset();
    EXPECT_TRUE(CanLockNow(m_hive));  // while the child still lives
    ::kill(child, SIGKILL);
    EXPECT_EQ(Wait(child), 1000 + SIGKILL);
}

}  // namespace
}  // namespace kelvane::platform
