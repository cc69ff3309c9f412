// kelvane-zip as operators and scripts use it: its output, exit codes and
// messages, and passwords that never come from the command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "DirectoryDamage.h"
#include "ToolSupport.h"
#include "Unprivileged.h"
#include "zip/ZipWriter.h"

namespace kelvane::testutil {
namespace {

class KelvaneZip : public ::testing::Test {
  protected:
    // The variable is cleared so that a password from the shell running the tests cannot change
    // any result here.
    void SetUp() override {
        MakeSourceTree(temp.Path() / "docs", 3u, 50 * 1024);
        ::unsetenv("KELVANE_ZIP_PASSWORD");
    }
    PeerResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), ToolPath());
        return RunPeer(args, temp.Path());
    }
    TempFolder temp;
};

TEST_F(KelvaneZip, CreatesThenReportsNothingToDo) {
    // Standard output is the number of files written: 8 on the first run, then 0 when nothing in
    // the tree is newer than the archive.
    const PeerResult first = Run({"-r", "-8", "out.zip", "docs/*"});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.output, "8\n");
    ExpectPeersAccept(temp.Path() / "out.zip", ExpectedMembers(temp.Path() / "docs", temp.Path()));
    const PeerResult second = Run({"-r", "-8", "out.zip", "docs/*"});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output, "0\n");
}

TEST_F(KelvaneZip, BareFolderArchivesItsWholeTreeWithRecursion) {
    const PeerResult run = Run({"-r", "out.zip", "docs"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "8\n");
    ExpectPeersAccept(temp.Path() / "out.zip", ExpectedMembers(temp.Path() / "docs", temp.Path()));
}

TEST_F(KelvaneZip, JunkPathsStoresBareNames) {
    // With -j only the bare names are stored, so a non-ASCII name must still read back under its
    // own name, with no password.
    const PeerResult run = Run({"-j", "out.zip", "docs/*.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, std::vector<std::uint8_t>> expected;
    for (const char* name : {"empty.txt", "readme.txt", "Отчёт за март.txt"})
        expected[name] = ReadBytes(temp.Path() / "docs" / name);
    ExpectPythonReads(temp.Path() / "out.zip", expected, "");
}

TEST_F(KelvaneZip, PasswordFromFileOrEnvironmentOnly) {
    WriteText(temp.Path() / "pw.txt", "пароль\n");
    // The password file's trailing newline is dropped; the archive opens with "пароль" alone.
    const PeerResult fromFile = Run({"--password-file", "pw.txt", "-r", "a.zip", "docs/*"});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.output;
    ExpectPeersAccept(temp.Path() / "a.zip", ExpectedMembers(temp.Path() / "docs", temp.Path()),
                      "пароль");

    ::setenv("KELVANE_ZIP_PASSWORD", "env-secret", 1);
    const PeerResult fromEnvironment = Run({"-r", "b.zip", "docs/*"});
    ::unsetenv("KELVANE_ZIP_PASSWORD");
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.output;
    ExpectPythonReads(temp.Path() / "b.zip", ExpectedMembers(temp.Path() / "docs", temp.Path()),
                      "env-secret");

    // Both spellings of a password on the command line are refused with exit 2, the message points
    // to the environment variable, and c.zip is never created.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-P", "x", "c.zip", "docs/*"},
          {"--password=x", "c.zip", "docs/*"}}) {
        const PeerResult refused = Run(args);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.output.find("KELVANE_ZIP_PASSWORD"), std::string::npos) << refused.output;
    }
    EXPECT_FALSE(fs::exists(temp.Path() / "c.zip"));
}

// An encrypted member is replaced only with a password: without one the
// update is refused with the member's name, and the archive stays as it was.
TEST_F(KelvaneZip, EncryptedMemberIsNotReplacedWithoutPassword) {
    ::setenv("KELVANE_ZIP_PASSWORD", "secret", 1);
    const PeerResult made = Run({"-r", "enc.zip", "docs/*"});
    ::unsetenv("KELVANE_ZIP_PASSWORD");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // A time 60 seconds ahead makes readme.txt newer than its member, so the run must replace it,
    // which needs the password that was used to encrypt it.
    SetMtime(temp.Path() / "docs" / "readme.txt", std::time(nullptr) + 60);
    const auto before = ReadBytes(temp.Path() / "enc.zip");
    const PeerResult refused = Run({"-r", "enc.zip", "docs/*"});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("\"docs/readme.txt\" is encrypted"), std::string::npos)
        << refused.output;
    // A refused update leaves every byte of the archive as it was.
    EXPECT_TRUE(ReadBytes(temp.Path() / "enc.zip") == before);
}

TEST_F(KelvaneZip, FailuresHaveMessagesAndExitCodes) {
    // Each case gives the arguments, the exit code expected and a piece of text that must appear
    // in the output.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // The codes used are 2 for usage errors, 4 for an archive that cannot be opened or created,
    // and 1 when some entry names no file but the run goes on.
    const std::vector<Case> cases = {
        {{}, 2, "no archive given"},
        {{"out.zip"}, 2, "no entries given"},
        {{"-Z", "out.zip", "docs/*"}, 2, "unknown option -Z"},
        {{"-x", "missing.zip"}, 4, "missing.zip"},
        {{"-t", "-o", "out.zip"}, 2, "-d and -o go with -x only"},
        {{"-t", "-x", "out.zip"}, 2, "only one of -t, -l and -x"},
        {{"-u", "--freshen", "out.zip", "docs/*"}, 2, "only one of"},
        {{"--password-file", "missing.txt", "out.zip", "docs/*"},
         2,
         "cannot read the password file"},
        {{"out.zip", "docs/readme.txt", "docs/nope.txt"}, 1, "no such file"},
        {{"out.zip", "nowhere/*"}, 4, "nowhere"},
        {{"no/such/folder/out.zip", "docs/readme.txt"}, 4, "Cannot create"},
    };
    for (const auto& c : cases) {
        const PeerResult run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // -h succeeds and documents -q in the help text's own column layout.
    const PeerResult help = Run({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: kelvane-zip"), std::string::npos);
    EXPECT_NE(help.output.find("-q                  show no progress line"), std::string::npos)
        << help.output;
}

// Runs kelvane-zip with standard error on `stderrFd` and standard output
// on a pipe; its exit code, and standard output in `out`.
int RunWithStandardError(const std::vector<std::string>& args, const fs::path& folder, int stderrFd,
                         std::string& out) {
    int pipeFds[2];
    // O_CLOEXEC leaves only the child's copy on descriptor 1 after exec; once the parent closes
    // its write end, read sees end of file when the child exits.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so the tool can never wait for input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    // The child changes into the folder itself; this glibc extension leaves the test process's own
    // working folder unchanged.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be the tool's full path; environ is passed
    // so the password variable reaches the child as it is now.
    const int rc = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    char buffer[4096];
    // Reading stops at end of file, retries on EINTR and stops on any other error; if spawning
    // failed nothing is read.
    for (ssize_t n; rc == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    // When spawning fails, -1 stands for the exit code; otherwise WaitFor gives the child's
    // result.
    return rc == 0 ? WaitFor(pid) : -1;
}

// What came out of a pseudo-terminal's master side; the slave is closed.
std::string ReadTerminal(int master) {
    std::string text;
    char buffer[4096];
    // Reads until end of file or an error other than EINTR; the caller must close its own slave
    // descriptor first, or this read would block instead of failing.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;  // EIO: every slave descriptor is closed
    }
    return text;
}

// On a terminal, standard error shows the progress line, drawn over itself
// and cleared at the end, within the terminal's width; -q, or standard
// error on anything but a terminal, shows nothing. Standard output keeps
// its one line whatever standard error is.
TEST_F(KelvaneZip, ProgressLineOnlyOnATerminal) {
    const struct {
        const char* what;
        bool terminal;
        bool quiet;
    } rows[] = {{"terminal", true, false}, {"terminal, -q", true, true}, {"file", false, false}};
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row writes a new archive (p1.zip, p2.zip, …), so each run writes all 8 files and
        // prints "8".
        const std::string archive = "p" + std::to_string(++number) + ".zip";
        std::vector<std::string> args = {"-r", archive, "docs"};
        if (row.quiet)
            args.insert(args.begin(), "-q");
        std::string out;
        std::string err;
        int exitCode = -1;
        if (row.terminal) {
            int master = -1;
            int slave = -1;
            winsize size{};
            // Forty columns are set, so every drawn line must fit in 39 characters, as checked at
            // the end.
            size.ws_col = 40;
            size.ws_row = 24;
            ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
            // The slave side becomes the tool's standard error, so the tool sees a terminal there.
            exitCode = RunWithStandardError(args, temp.Path(), slave, out);
            ::close(slave);
            err = ReadTerminal(master);
            ::close(master);
        } else {
            const fs::path errFile = temp.Path() / "stderr.txt";
            // The file case truncates stderr.txt each time, so err holds only this run's output.
            const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            exitCode = RunWithStandardError(args, temp.Path(), fd, out);
            ::close(fd);
            const auto bytes = ReadBytes(errFile);
            err.assign(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(exitCode, 0) << err;
        EXPECT_EQ(out, "8\n");
        if (!row.terminal || row.quiet) {
            EXPECT_EQ(err, "");
            continue;
        }
        // A carriage return followed by ESC [ K erases the line; each redraw starts with it, and
        // the tool ends with one to clear the line.
        const std::string clear = "\r\x1b[K";
        // The first drawing shows 0 of 8 files before anything is written.
        EXPECT_EQ(err.rfind(clear + "0/8 files  0 B of ", 0), 0u) << err;
        ASSERT_GE(err.size(), clear.size());
        EXPECT_EQ(err.substr(err.size() - clear.size()), clear) << "the line is cleared";
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        // Each piece between two clears is one drawing; its length is measured in bytes and must
        // not pass 39, and none may hold a newline.
        for (std::size_t at = 0; (at = err.find(clear, at)) != std::string::npos;) {
            at += clear.size();
            const std::size_t next = std::min(err.find(clear, at), err.size());
            EXPECT_LE(next - at, 39u) << "wider than the terminal: " << err.substr(at, next - at);
        }
    }
}

// What cannot be read is named on standard error and makes the exit code 1,
// as an entry that names no file does; the archive holds the rest. Run as
// "nobody", since root reads everything.
TEST_F(KelvaneZip, UnreadableEntriesAreNamedAndExitOne) {
    WriteText(temp.Path() / "docs" / "locked.txt", "nobody may read this");
    WriteText(temp.Path() / "docs" / "closed" / "inside.txt", "nor this");
    // The members are listed before the modes change, so this map still holds locked.txt and
    // inside.txt, which are removed from it below.
    const auto readable = ExpectedMembers(temp.Path() / "docs", temp.Path());
    GiveToUnprivileged(temp.Path());
    ::chmod((temp.Path() / "docs" / "locked.txt").c_str(), 0);
    ::chmod((temp.Path() / "docs" / "closed").c_str(), 0);
    // The lambda runs under an unprivileged account and returns one report string, or
    // kCannotDropPrivileges when that cannot be done.
    const std::string answer = RunUnprivileged([&] {
        std::string report;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"only.zip", "docs/locked.txt"},
              {"-r", "tree.zip", "docs"}}) {
            const PeerResult run = Run(args);
            report += std::to_string(run.exitCode) + " " + run.output;
        }
        return report;
    });
    ::chmod((temp.Path() / "docs" / "closed").c_str(), 0755);
    if (answer == kCannotDropPrivileges)
        GTEST_SKIP() << "cannot drop root's privileges here, so nothing is unreadable";
    const std::string denied = std::strerror(EACCES);
    const std::string locked = (temp.Path() / "docs" / "locked.txt").string();
    const std::string closed = (temp.Path() / "docs" / "closed").string();
    // Run one names the only entry, exits 1 and writes 0 files; run two names the folder, then the
    // file, exits 1 and still writes the other 8 files.
    EXPECT_EQ(answer, "1 kelvane-zip: cannot read " + locked + ": " + denied + "\n0\n" +
                          "1 kelvane-zip: cannot read " + closed + ": " + denied +
                          "\nkelvane-zip: cannot read " + locked + ": " + denied + "\n8\n");
    // only.zip is still written, with no members in it.
    ExpectPythonReads(temp.Path() / "only.zip", {}, "");
    auto expected = readable;
    expected.erase("docs/locked.txt");
    expected.erase("docs/closed/inside.txt");
    ExpectPeersAccept(temp.Path() / "tree.zip", expected);
}

// An archive whose directory is damaged is updated into an ordinary one; the
// members its end record announced that could not be found are reported, and
// the exit code says the archive written is not all it should be.
TEST_F(KelvaneZip, DamagedArchiveIsRewrittenAndMissingMembersReported) {
    ASSERT_EQ(Run({"-r", "out.zip", "docs"}).exitCode, 0);
    std::vector<std::uint8_t> bytes = ReadBytes(temp.Path() / "out.zip");
    ASSERT_TRUE(DamageDirectory(bytes, {2, 11, {}}));
    WriteFileBytes(temp.Path() / "out.zip", bytes);
    const PeerResult run = Run({"-r", "out.zip", "docs"});
    // The repaired archive keeps the 8 members that were found, so nothing is newer and the count
    // is 0, but the exit code is 1 because of the lost members.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output, "kelvane-zip: " + (temp.Path() / "out.zip").string() +
                              " was damaged: 8 of the 11 members it announced were found, 3 "
                              "could not be found and were not carried over\n0\n");
    ExpectPeersAccept(temp.Path() / "out.zip", ExpectedMembers(temp.Path() / "docs", temp.Path()));
    // After the rewrite the archive is an ordinary one: a further run gives exit 0 and writes
    // nothing.
    const PeerResult again = Run({"-r", "out.zip", "docs"});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output, "0\n");
}

// The last volume of a set made by our writer, named as the archive to
// update: an error that says so, exit code 4, and the volumes untouched.
TEST_F(KelvaneZip, LastVolumeOfASetIsRefusedWithExitFour) {
    {
        zip::TZipWriter writer;
        zip::TMultiZipInfo info;
        // The writer splits its output into fixed-size blocks of 10000 bytes, so the tree is
        // spread over several numbered volumes next to set.zip.
        info.MultiMode = zip::TMultiMode::mmBlocks;
        info.FirstBlockSize = 10000;
        info.BlockSize = 10000;
        writer.SetMultiZipInfo(info);
        writer.SetZipName((temp.Path() / "set.zip").string());
        writer.SetStorePaths(true);
        writer.Recurse = true;
        writer.FilesList = {(temp.Path() / "docs" / "*").string()};
        // Zip() returns 8, the number of files written, as the tool prints.
        ASSERT_EQ(writer.Zip(), 8);
    }
    int count = 0;
    char last[16];
    // The loop stops at the first set.NNN that is missing, and the step back makes last the
    // highest one found; fewer than 3 volumes fails the assertion.
    do {
        std::snprintf(last, sizeof last, "set.%03d", ++count);
    } while (fs::exists(temp.Path() / last));
    std::snprintf(last, sizeof last, "set.%03d", --count);
    ASSERT_GE(count, 3);
    // The folder's names and the last volume's bytes are saved, to show later that the refused run
    // created, removed and changed nothing.
    const auto names = FolderNames(temp.Path());
    const auto bytes = ReadBytes(temp.Path() / last);
    const PeerResult run = Run({"-r", last, "docs"});
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_NE(run.output.find(std::string(last) + "\" is volume " + std::to_string(count) +
                              " of a multi-volume set and needs volume "),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("a multi-volume archive cannot be updated"), std::string::npos)
        << run.output;
    // The message must contain no "cancel".
    EXPECT_EQ(run.output.find("cancel"), std::string::npos) << run.output;
    EXPECT_EQ(FolderNames(temp.Path()), names);
    EXPECT_TRUE(ReadBytes(temp.Path() / last) == bytes);
}

}  // namespace
}  // namespace kelvane::testutil
