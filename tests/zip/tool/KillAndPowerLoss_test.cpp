// An update interrupted at any moment never harms the old archive:
// kelvane-zip killed with SIGKILL at 20 moments of an update, and the file
// system cut off under it (ext4 shutdown without a log flush, as a power loss)
// at random moments and right after it returned. Afterwards the archive is
// either the old one byte for byte or the complete new one (always the new
// one once the run had returned), and temporaries of killed runs are removed
// by the next run.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>

#include "Ext4Image.h"
#include "ToolSupport.h"

namespace kelvane::testutil {
namespace {

using Clock = std::chrono::steady_clock;

// The tree, an archive of it (the "old" one), then every file changed so an
// update rewrites all of it (the "new" one).
struct UpdateScenario {
    TempFolder temp;
    fs::path tree;
    std::vector<std::uint8_t> oldArchive;
    std::map<std::string, std::vector<std::uint8_t>> newMembers;

    explicit UpdateScenario(const fs::path& archive) {
        tree = temp.Path() / "data";
        MakeWorkTree(tree, 11u, 16, 48 * 1024);
        const PeerResult made =
            RunPeer({ToolPath(), "-r", "-8", archive.string(), "data/*"}, temp.Path());
        if (made.exitCode != 0)
            throw std::runtime_error(made.output);
        oldArchive = ReadBytes(archive);
        const std::time_t later = std::time(nullptr) + 3600;
        MakeWorkTree(tree, 12u, 16, 48 * 1024);
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            if (entry.is_regular_file())
                SetMtime(entry.path(), later);
        newMembers = ExpectedMembers(tree, temp.Path());
    }

    std::vector<std::string> UpdateCommand(const fs::path& archive) const {
        return {ToolPath(), "-r", "-4", archive.string(), "data/*"};
    }
};

bool IsCompleteNew(const fs::path& archive,
                   const std::map<std::string, std::vector<std::uint8_t>>& expected) {
    return fs::exists(archive) && PythonReads(archive, expected, "").exitCode == 0;
}

TEST(KillDuringUpdate, OldArchiveSurvivesSigkillAtTwentyMoments) {
    TempFolder place;
    const fs::path archive = place.Path() / "backup.zip";
    UpdateScenario scenario(archive);

    // How long one whole update takes here (the shorter of two, the first
    // may run on a cold cache); the kill moments spread over it.
    std::chrono::microseconds whole{std::chrono::hours(1)};
    for (int run = 0; run < 2; ++run) {
        WriteFileBytes(archive, scenario.oldArchive);
        const auto start = Clock::now();
        ASSERT_EQ(WaitFor(StartQuietly(scenario.UpdateCommand(archive), scenario.temp.Path())), 0);
        whole = std::min(
            whole, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
        ASSERT_TRUE(IsCompleteNew(archive, scenario.newMembers));
    }

    const unsigned seed = 20261215u;
    std::mt19937 random(seed);
    int killedMidway = 0;
    int oldKept = 0;
    for (int moment = 0; moment < 20; ++moment) {
        WriteFileBytes(archive, scenario.oldArchive);
        const auto delay = whole * moment / 20 + std::chrono::microseconds(random() % 2000);
        const pid_t pid = StartQuietly(scenario.UpdateCommand(archive), scenario.temp.Path());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        const int status = WaitFor(pid);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", moment " + std::to_string(moment) +
                     ", exit " + std::to_string(status));
        if (status == 128 + SIGKILL) {
            ++killedMidway;
            // Killed before the rename: the old archive byte for byte. Killed
            // in the last instants, after the rename (the folder's fsync, the
            // exit): already the whole new one. Never anything else.
            const bool isOld = ReadBytes(archive) == scenario.oldArchive;
            if (isOld)
                ++oldKept;
            EXPECT_TRUE(isOld || IsCompleteNew(archive, scenario.newMembers))
                << "the old archive was harmed";
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(IsCompleteNew(archive, scenario.newMembers));
        }
        EXPECT_LE(Temporaries(place.Path()).size(), 1u);
    }
    EXPECT_GE(oldKept, 8) << "too few kills landed before the rename to mean anything";
    std::cout << "killed inside the run " << killedMidway << " times of 20, " << oldKept
              << " of them before the rename\n";

    // The next run removes what the killed ones left and completes.
    WriteFileBytes(archive, scenario.oldArchive);
    ASSERT_EQ(WaitFor(StartQuietly(scenario.UpdateCommand(archive), scenario.temp.Path())), 0);
    EXPECT_TRUE(Temporaries(place.Path()).empty());
    EXPECT_TRUE(IsCompleteNew(archive, scenario.newMembers));
}

void PutDurably(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    WriteFileBytes(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::fsync(fd);
    ::syncfs(fd);
    ::close(fd);
}

TEST(PowerLossDuringUpdate, ArchiveIsOldOrCompleteNewAfterRemount) {
    if (!PeerAvailable("mkfs.ext4") || !PeerAvailable("losetup"))
        GTEST_SKIP() << "e2fsprogs or losetup missing";
    TempFolder place;
    Ext4Image image(place.Path());
    if (!image.Error().empty())
        GTEST_SKIP() << image.Error();
    if (!image.Mount())
        GTEST_SKIP() << image.Error() << " (needs root and loop devices)";
    const fs::path archive = image.MountPoint() / "backup.zip";
    UpdateScenario scenario(place.Path() / "reference.zip");
    // The reference archive lies outside the image; make the old archive on it.
    image.Unmount();

    const unsigned seed = 7001u;
    std::mt19937 random(seed);
    std::chrono::microseconds whole{0};
    int oldSeen = 0;
    int newSeen = 0;
    for (int round = 0; round < 12; ++round) {
        ASSERT_TRUE(image.Mount()) << image.Error();
        PutDurably(archive, scenario.oldArchive);
        const bool afterReturn = round % 4 == 3;
        const auto start = Clock::now();
        const pid_t pid = StartQuietly(scenario.UpdateCommand(archive), scenario.temp.Path());
        ASSERT_GT(pid, 0);
        int status = -1;
        if (afterReturn || whole.count() == 0) {
            status = WaitFor(pid);
            if (whole.count() == 0)
                whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            ASSERT_TRUE(image.Shutdown()) << "EXT4_IOC_SHUTDOWN refused: " << std::strerror(errno);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole.count() + 1)));
            if (!image.Shutdown())
                FAIL() << "EXT4_IOC_SHUTDOWN refused: " << std::strerror(errno);
            status = WaitFor(pid);
        }
        image.Unmount();
        ASSERT_TRUE(image.Mount()) << image.Error();
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                     ", exit " + std::to_string(status));
        const bool isOld = fs::exists(archive) && ReadBytes(archive) == scenario.oldArchive;
        if (status == 0) {
            EXPECT_FALSE(isOld) << "the run had returned, yet the old archive came back";
            EXPECT_TRUE(IsCompleteNew(archive, scenario.newMembers));
        } else {
            EXPECT_TRUE(isOld || IsCompleteNew(archive, scenario.newMembers))
                << "neither the old nor the new archive";
        }
        ++(isOld ? oldSeen : newSeen);
        image.Unmount();
    }
    std::cout << "power loss: old archive after " << oldSeen << " rounds, new after " << newSeen
              << "\n";
}

}  // namespace
}  // namespace kelvane::testutil
