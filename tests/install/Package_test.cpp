// The Debian package built by cpack: what it holds and declares, and, as
// root and only when asked (KELVANE_PACKAGE_TEST=1, set by test.sh), a real
// `apt install` of it, one automatic backup by the installed console, and
// `dpkg -r`, after which the operator's settings, logs and archives are
// still there, unchanged.
#include "tests/install/InstallTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <set>

namespace kelvane::test {
namespace {

fs::path PackageFile() {
    return fs::path(KELVANE_BUILD_DIR) / ("kelvane_" + std::string(KELVANE_VERSION) + "_amd64.deb");
}

class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::is_regular_file(PackageFile()))
            GTEST_SKIP() << PackageFile() << " is not built (cpack in the build folder)";
    }
};

TEST_F(PackageTest, ListsEveryInstalledFileAndDeclaresItsLibraries) {
    const ProcessResult contents = RunProcess({"/usr/bin/dpkg", "-c", PackageFile().string()});
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    std::set<std::string> files;
    std::istringstream lines(contents.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == 'd')
            continue;
        const auto name = line.find("./");
        ASSERT_NE(name, std::string::npos) << line;
        files.insert(line.substr(name + 2));
    }
    std::set<std::string> expected;
    for (const std::string& file : InstalledFiles()) expected.insert("usr/" + file);
    EXPECT_EQ(files, expected) << contents.out;

    const ProcessResult depends =
        RunProcess({"/usr/bin/dpkg-deb", "-f", PackageFile().string(), "Depends"});
    for (const char* library : {"libqt6widgets6", "libqt6gui6", "libqt6core6", "libc6",
                                "qt6-translations-l10n", "libqt6svg6"})
        EXPECT_NE(depends.out.find(library), std::string::npos) << depends.out;
    const ProcessResult name =
        RunProcess({"/usr/bin/dpkg-deb", "-f", PackageFile().string(), "Package", "Version"});
    EXPECT_EQ(name.out, "Package: kelvane\nVersion: " + std::string(KELVANE_VERSION) + "\n");
}

// Removes the package on every way out of the test.
struct PackageRemover {
    ~PackageRemover() {
        if (armed)
            RunToEnd({"/usr/bin/dpkg", "-r", "kelvane"}, "/dev/null");
    }
    bool armed = false;
};

TEST_F(PackageTest, AptInstallBackupAndRemoveKeepsTheOperatorsFiles) {
    const char* asked = std::getenv("KELVANE_PACKAGE_TEST");
    if (!asked || std::string(asked) != "1")
        GTEST_SKIP() << "installs into the system: set KELVANE_PACKAGE_TEST=1 (test.sh does, "
                        "as root)";
    if (::geteuid() != 0)
        GTEST_SKIP() << "apt install needs root";
    if (RunProcess({"/usr/bin/dpkg", "-s", "kelvane"}).exitCode == 0)
        GTEST_SKIP() << "kelvane is installed on this machine already; left alone";
    // Root's own state folder: when it holds a registered scheduler service,
    // removing the package would unregister it, so the test stays away. When
    // it holds only settings, they must come through unchanged. When it does
    // not exist, the test registers the service there itself and removes the
    // folder afterwards.
    const fs::path rootState = "/var/lib/kelvane";
    const bool rootStateExisted = fs::exists(rootState);
    std::string rootHiveOwn;
    const auto listing = [&rootState] {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(rootState, error))
            names.insert(entry.path().string());
        return names;
    };
    const std::set<std::string> rootStateOwn =
        rootStateExisted ? listing() : std::set<std::string>{};
    if (rootStateExisted) {
        rootHiveOwn = ReadFile(rootState / "machine.reg");
        std::string lower = rootHiveOwn;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("\\services\\kelvanesched]") != std::string::npos)
            GTEST_SKIP() << "root's scheduler service is registered here; left alone";
    }

    TempStateFolder home;
    const fs::path aptLog = home.Path() / "apt.log";
    PackageRemover remover;
    const int installed = RunToEnd({"/usr/bin/apt-get", "install", "-y", "-q",
                                    "--no-install-recommends", PackageFile().string()},
                                   aptLog, {{"DEBIAN_FRONTEND", "noninteractive"}});
    remover.armed = true;
    ASSERT_EQ(installed, 0) << ReadFile(aptLog);
    for (const std::string& file : InstalledFiles())
        EXPECT_TRUE(fs::exists("/usr/" + file)) << file;

    const PreparedHome prepared(home.Path());
    const ProcessResult run = RunAutomaticBackup("/usr/bin/kelvane", prepared);
    {
        SCOPED_TRACE("the installed console");
        ExpectAutomaticBackup("/usr/bin/kelvane", prepared, run);
    }

    // Root registers the scheduler service in its own state folder; removing
    // the package unregisters it, since its program goes away.
    if (!rootStateExisted) {
        const ProcessResult registered =
            RunProcess({"/usr/bin/kelvanesched", "/Install", "/SILENT"},
                       {{"KELVANE_SYSTEMD_UNIT_DIR", ""}, {"KELVANE_HOME", ""}});
        EXPECT_EQ(registered.exitCode, 0) << registered.err;
        EXPECT_NE(ReadFile(rootState / "machine.reg").find("KelvaneSched"), std::string::npos);
    }

    std::vector<std::pair<fs::path, std::string>> kept;
    for (const fs::path& file :
         {prepared.home / "machine.reg", prepared.audit, prepared.Archive(), prepared.RunLog()}) {
        if (fs::exists(file))
            kept.emplace_back(file, ReadFile(file));
    }

    const fs::path dpkgLog = home.Path() / "dpkg.log";
    const int removed = RunToEnd({"/usr/bin/dpkg", "-r", "kelvane"}, dpkgLog);
    remover.armed = removed != 0;
    ASSERT_EQ(removed, 0) << ReadFile(dpkgLog);
    EXPECT_FALSE(fs::exists("/usr/bin/kelvane"));
    EXPECT_FALSE(fs::exists("/usr/share/kelvane"));
    for (const auto& [file, text] : kept) EXPECT_EQ(ReadFile(file), text) << file;

    const std::string rootHiveAfter = ReadFile(rootState / "machine.reg");
    if (rootStateExisted) {
        EXPECT_EQ(rootHiveAfter, rootHiveOwn);
        EXPECT_EQ(listing(), rootStateOwn);
        return;
    }
    EXPECT_EQ(rootHiveAfter.find("KelvaneSched"), std::string::npos) << rootHiveAfter;
    EXPECT_NE(rootHiveAfter.find("[HKEY_LOCAL_MACHINE"), std::string::npos) << rootHiveAfter;
    std::error_code error;
    fs::remove_all(rootState, error);
}

}  // namespace
}  // namespace kelvane::test
