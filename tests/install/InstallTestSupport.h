// Shared by the installation and package tests: the files an installation
// must hold, a prepared state folder with one group to back up, and the checks
// of one automatic backup made by an installed console.
#pragma once

#include "platform/CodePage.h"
#include "platform/HiveFormat.h"
#include "tests/platform/ServiceTestSupport.h"
#include "tests/support/OneGroupHive.h"
#include "tests/support/ProcessStart.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::test {

namespace fs = std::filesystem;
using platform::HiveQuoted;

// Every file an installation holds, relative to its prefix. The package
// must list exactly these under /usr.
inline const std::vector<std::string>& InstalledFiles() {
    static const std::vector<std::string> files = {
        "bin/kelvane",
        "bin/kelvanesched",
        "bin/kelvane-sc",
        "bin/kelvane-zip",
        "share/kelvane/kelvane.html",
        "share/kelvane/kelvane.svg",
        "share/applications/kelvane.desktop",
        "share/icons/hicolor/scalable/apps/kelvane.svg",
        "share/man/man1/kelvane.1.gz",
        "share/man/man1/kelvanesched.1.gz",
        "share/man/man1/kelvane-sc.1.gz",
        "share/man/man1/kelvane-zip.1.gz",
        "share/doc/kelvane/README.md",
        "share/doc/kelvane/SERVICES.md",
        "share/doc/kelvane/ARCHITECTURE.md",
        "share/doc/kelvane/examples/mail-on-failure.sh",
    };
    return files;
}

inline bool IsExecutable(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

inline void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A state folder whose hive names one group: the folder <home>/source with
// two files (one in a sub-folder) and the mask "*.*"; the archives go to
// <home>/archives/ under the name "backup"; auditing on into <home>/audit.log.
struct PreparedHome {
    explicit PreparedHome(const fs::path& folder) : home(folder) {
        source = home / "source";
        archives = home / "archives";
        audit = home / "audit.log";
        WriteText(source / "report.txt", "quarterly figures\n");
        WriteText(source / "sub" / "notes.txt", std::string(4000, 'n') + "\n");
        fs::create_directories(archives);
        WriteText(home / "machine.reg", OneGroupHive{.prefix = "backup",
                                                     .groupName = "Documents",
                                                     .source = source,
                                                     .archives = archives,
                                                     .auditLog = audit}
                                            .Text());
    }

    fs::path Archive() const { return archives / "backup.zip"; }
    fs::path RunLog() const { return archives / "backup.log"; }

    fs::path home, source, archives, audit;
};

// Runs a program that may take minutes (apt, dpkg with their triggers) to its
// end, without KELVANE_HOME and with `environment` applied as StartLogged
// does; both output streams go to `log`. Returns the exit code, -1 when it
// could not run or was killed.
inline int RunToEnd(const std::vector<std::string>& args, const fs::path& log,
                    std::map<std::string, std::string> environment = {}) {
    environment.emplace("KELVANE_HOME", "");
    pid_t pid = -1;
    try {
        pid = StartLogged(args, log, environment);
    } catch (const std::runtime_error&) {
        return -1;  // no process; callers tidying up must not throw
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The audit log in UTF-8.
inline std::string AuditText(const fs::path& file) {
    return Decode(CodePage::Windows1251, ReadFile(file));
}

// Runs the console program in automatic mode as the scheduler service would:
// no display, the prepared state folder.
inline ProcessResult RunAutomaticBackup(const fs::path& program, const PreparedHome& prepared) {
    return RunProcess({program.string(), "/:a"}, {{"KELVANE_HOME", prepared.home.string()},
                                                  {"HOME", prepared.home.string()},
                                                  {"DISPLAY", ""},
                                                  {"WAYLAND_DISPLAY", ""},
                                                  {"QT_QPA_PLATFORM", ""}});
}

// What an automatic backup must leave: exit code 0, the audit lines of an
// automatic start and the program's own path stored for the service; then,
// unless the backup run is still a stub, the archive with both files (checked
// by unzip) and the run log.
inline void ExpectAutomaticBackup(const fs::path& program, const PreparedHome& prepared,
                                  const ProcessResult& run) {
    SCOPED_TRACE("out: " + run.out + "\nerr: " + run.err);
    EXPECT_EQ(run.exitCode, 0);
    const std::string audit = AuditText(prepared.audit);
    EXPECT_NE(audit.find("|Запуск программы\r\n"), std::string::npos) << audit;
    EXPECT_NE(audit.find("|Автоматический режим\r\n"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("Завершение работы программы"), std::string::npos) << audit;
    const std::string hive = ReadFile(prepared.home / "machine.reg");
    EXPECT_NE(hive.find("\"PROGRAMMPATH\"=" + HiveQuoted(program.string())), std::string::npos)
        << hive;

    // The backup run itself.
    ASSERT_TRUE(fs::is_regular_file(prepared.Archive())) << prepared.Archive() << "\n" << audit;
    const ProcessResult test = RunProcess({"/usr/bin/unzip", "-t", prepared.Archive().string()});
    EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
    const ProcessResult names = RunProcess({"/usr/bin/unzip", "-Z1", prepared.Archive().string()});
    EXPECT_NE(names.out.find("source/report.txt"), std::string::npos) << names.out;
    EXPECT_NE(names.out.find("source/sub/notes.txt"), std::string::npos) << names.out;
    EXPECT_TRUE(fs::is_regular_file(prepared.RunLog())) << prepared.RunLog();
    EXPECT_NE(audit.find("|Создание Архива: Добавлено файлов 2\r\n"), std::string::npos) << audit;
    EXPECT_NE(audit.find("|Создание Архива:Окончание\r\n"), std::string::npos) << audit;
}

}  // namespace kelvane::test
