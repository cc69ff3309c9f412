/*
 * Tests that PrivateRuntimeFolder creates, or takes again, a folder named "runtime-<effective
 * uid>" inside a given state folder, and keeps its permission bits at exactly 0700. Anything else
 * found in that place is refused with RuntimeFolderError: a symbolic link, a plain file, or a
 * folder owned by another user. Each test builds a fresh TempFolder as the state folder and plants
 * what it needs there. It then calls the function and inspects the result with lstat, so a link is
 * seen as a link rather than as its target.
 */
#include "platform/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/TempFolder.h"

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The name the function is expected to use, built from the effective user id; for example, euid
// 1000 gives "runtime-1000".
std::string OwnName() {
    return "runtime-" + std::to_string(::geteuid());
}

// lstat reports a symbolic link's own mode, not its target's. A failed call is recorded as a test
// failure, and the zeroed mode is returned.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST(RuntimeFolder, CreatedPrivateAndTakenAgain) {
    const TempFolder state;
    // The old mask is restored right after the call, so the rest of the test process keeps its
    // umask.
    const mode_t oldMask = ::umask(0);  // a careless umask does not widen it
    const fs::path folder = PrivateRuntimeFolder(state.Path());
    ::umask(oldMask);
    EXPECT_EQ(folder, state.Path() / OwnName());
    EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
    // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permission bits,
    // so the check also rules out those extra bits.
    EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
    std::ofstream(folder / "kept") << "x";
    // A second call must return the same path and leave the folder's contents alone, which the
    // file written just before it shows.
    EXPECT_EQ(PrivateRuntimeFolder(state.Path()), folder);
    EXPECT_TRUE(fs::exists(folder / "kept"));
}

TEST(RuntimeFolder, OwnFolderWithAWiderModeIsNarrowed) {
    const TempFolder state;
    const fs::path folder = state.Path() / OwnName();
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The mode is widened with chmod because mkdir's mode would be narrowed by the umask, while
    // chmod sets 0777 exactly.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(PrivateRuntimeFolder(state.Path()), folder);
    EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
}

// Whatever stands in the folder's place and is not a folder of ours is
// refused and left as it was.
struct Planted {
    // Used as the test name suffix by the generator in INSTANTIATE_TEST_SUITE_P.
    const char* name;
    // Receives the state folder and the exact place the runtime folder would take, and creates
    // something there.
    std::function<void(const fs::path& state, const fs::path& place)> plant;
};

class RuntimeFolderRefuses : public testing::TestWithParam<Planted> {};

TEST_P(RuntimeFolderRefuses, WhatIsNotItsOwnFolder) {
    const TempFolder state;
    const fs::path place = state.Path() / OwnName();
    GetParam().plant(state.Path(), place);
    struct stat before {};
    // The type and owner are read before the call so that afterwards they can be compared to show
    // the refusal changed nothing.
    ASSERT_EQ(::lstat(place.c_str(), &before), 0);
    EXPECT_THROW(PrivateRuntimeFolder(state.Path()), RuntimeFolderError);
    struct stat after {};
    ASSERT_EQ(::lstat(place.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

const Planted kPlanted[] = {
    {"LinkToAFolderElsewhere",
     [](const fs::path& state, const fs::path& place) {
         fs::create_directory(state / "elsewhere");
         // The target is itself a private folder of this user, so only the link makes this row one
         // to refuse.
         fs::permissions(state / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(state / "elsewhere", place);
     }},
    {"DanglingLink",
     [](const fs::path& state, const fs::path& place) {
         fs::create_directory_symlink(state / "nowhere", place);
     }},
    {"File", [](const fs::path&, const fs::path& place) { std::ofstream(place) << "x"; }},
};

INSTANTIATE_TEST_SUITE_P(Rows, RuntimeFolderRefuses, testing::ValuesIn(kPlanted),
                         [](const testing::TestParamInfo<Planted>& row) {
                             // Each row's name becomes its test name, so the names must stay
                             // unique and use only letters, digits and underscores.
                             return std::string(row.param.name);
                         });

TEST(RuntimeFolder, FolderOfAnotherUserIsRefused) {
    // Giving a folder to another user id with chown needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const TempFolder state;
    const fs::path place = state.Path() / OwnName();
    ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
    ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
    EXPECT_THROW(PrivateRuntimeFolder(state.Path()), RuntimeFolderError);
    // The foreign folder's mode is left at 0700 rather than narrowed or otherwise changed.
    EXPECT_EQ(ModeOf(place) & 07777, 0700u);
}

TEST(RuntimeFolder, MissingStateFolderIsAnError) {
    const TempFolder state;
    EXPECT_THROW(PrivateRuntimeFolder(state.Path() / "gone"), RuntimeFolderError);
    // The missing state folder is not created as a side effect of the failed call.
    EXPECT_FALSE(fs::exists(state.Path() / "gone"));
}

}  // namespace
}  // namespace kelvane::platform
