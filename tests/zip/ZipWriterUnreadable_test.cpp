// Sources that are found but cannot be read: files and folders without read
// permission, and a file whose data fail with an I/O error. Each is left
// out and named by OnCannotRead with the system's reason, the archive holds
// everything else, and the events come in the same order whatever the
// number of threads. A file that vanished before it was opened is not named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Unprivileged.h"
#include "WriterTestSupport.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"

namespace kelvane::zip {
namespace {

using namespace kelvane::testutil;

// The writer's events as lines, paths relative to `base`: what a run told
// its caller, in order.
class EventLog {
  public:
    EventLog(TZipWriter& writer, const fs::path& base) : m_base(base) {
        writer.OnStartZip = [this](TZipWriter&, const std::string& path, TZipHeaderInfo&, bool&) {
            m_lines += "start " + Relative(path) + "\n";
        };
        writer.OnEndZip = [this](TZipWriter&, const std::string& path, std::uint64_t, std::uint64_t,
                                 std::int64_t) { m_lines += "end " + Relative(path) + "\n"; };
        writer.OnCannotRead = [this](TZipWriter&, const std::string& path,
                                     const std::string& reason) {
            m_lines += "cannot read " + Relative(path) + ": " + reason + "\n";
        };
    }
    const std::string& Lines() const { return m_lines; }

  private:
    std::string Relative(const std::string& path) const {
        return path.rfind(m_base.string() + "/", 0) == 0 ? fs::relative(path, m_base).string()
                                                         : path;
    }
    fs::path m_base;
    std::string m_lines;
};

// Only the lines that name something left out.
std::string CannotReadLines(const std::string& lines) {
    std::string kept;
    std::size_t from = 0;
    while (from < lines.size()) {
        const std::size_t end = lines.find('\n', from);
        const std::string line = lines.substr(from, end - from);
        if (line.rfind("cannot read ", 0) == 0)
            kept += line + "\n";
        from = end + 1;
    }
    return kept;
}

struct Config {
    unsigned threads;
    const char* password;
};

const Config kConfigs[] = {{1, ""}, {4, ""}, {1, "pw"}, {4, "pw"}};

class ZipWriterUnreadable : public AgedTreeTest {
  protected:
    void SetUp() override { MakeAgedTree(17u, 40 * 1024); }
};

// An update as "nobody": a member whose newer file may not be read stays as
// it was, a new file and two folders that may not be read are left out, a
// new readable file is added; each left-out item is named once, with the
// reason, where the run meets it.
TEST_F(ZipWriterUnreadable, UnreadableFilesAndFoldersAreNamedAndTheRestArchived) {
    const std::string denied = std::strerror(EACCES);
    std::string firstEvents;
    for (const Config& config : kConfigs) {
        SCOPED_TRACE(std::to_string(config.threads) + " threads, password \"" + config.password +
                     "\"");
        fs::remove_all(temp.Path());
        fs::create_directories(temp.Path());
        MakeAgedTree(17u, 40 * 1024);
        {
            TZipWriter writer;
            Configure(writer);
            writer.Password = config.password;
            ASSERT_EQ(writer.Zip(), 8);
        }
        auto expected = ExpectedMembers(tree, "/");
        WriteText(tree / "readme.txt", "a newer version nobody may read");
        WriteText(tree / "locked.txt", "new and unreadable");
        WriteText(tree / "closed" / "in-closed.txt", "behind a folder nobody may enter");
        WriteText(tree / "unlisted" / "in-unlisted.txt", "behind a folder nobody may list");
        WriteText(tree / "fresh.txt", "new and readable");
        expected[fs::relative(tree / "fresh.txt", "/").string()] = ReadBytes(tree / "fresh.txt");
        GiveToUnprivileged(temp.Path());
        ::chmod((tree / "readme.txt").c_str(), 0);
        ::chmod((tree / "locked.txt").c_str(), 0);
        ::chmod((tree / "closed").c_str(), 0);
        ::chmod((tree / "unlisted").c_str(), 0311);

        const std::string answer = RunUnprivileged([&] {
            TZipWriter writer;
            Configure(writer);
            writer.Threads = config.threads;
            writer.Password = config.password;
            EventLog events(writer, tree);
            // The walk's events come before the archive's directory is
            // read, and its handlers see the component that way.
            int withoutDirectory = 0;
            writer.OnCannotRead = [&, logged = writer.OnCannotRead](TZipWriter& sender,
                                                                    const std::string& path,
                                                                    const std::string& reason) {
                withoutDirectory += sender.MemberList() == nullptr ? 1 : 0;
                logged(sender, path, reason);
            };
            const int compressed = writer.Zip();
            return std::to_string(compressed) + " compressed\n" + events.Lines() +
                   std::to_string(withoutDirectory) + " without a directory\n";
        });
        ::chmod((tree / "closed").c_str(), 0755);
        ::chmod((tree / "unlisted").c_str(), 0755);
        if (answer == kCannotDropPrivileges)
            GTEST_SKIP() << "cannot drop root's privileges here, so nothing is unreadable";
        ASSERT_EQ(answer.rfind("1 compressed\n", 0), 0u) << answer;
        std::string events = answer.substr(answer.find('\n') + 1);
        const std::string folderEventsFirst = "2 without a directory\n";
        ASSERT_GE(events.size(), folderEventsFirst.size());
        EXPECT_EQ(events.substr(events.size() - folderEventsFirst.size()), folderEventsFirst)
            << events;
        events.resize(events.size() - folderEventsFirst.size());
        // Folders as the expansion meets them (listing order), then the
        // update pass, then the new files.
        std::string folders = CannotReadLines(events);
        const std::string files =
            "cannot read readme.txt: " + denied + "\ncannot read locked.txt: " + denied + "\n";
        ASSERT_GE(folders.size(), files.size()) << events;
        EXPECT_EQ(folders.substr(folders.size() - files.size()), files) << events;
        folders.resize(folders.size() - files.size());
        EXPECT_TRUE(folders == "cannot read closed: " + denied +
                                   "\ncannot read unlisted: " + denied + "\n" ||
                    folders == "cannot read unlisted: " + denied +
                                   "\ncannot read closed: " + denied + "\n")
            << events;
        if (firstEvents.empty())
            firstEvents = events;
        EXPECT_EQ(events, firstEvents) << "the events depend on the number of threads";
        ExpectPeersAccept(archive, expected, config.password);
    }
}

// Multi-volume output opens its sources on the caller's thread: a file that
// may not be opened is named there too.
TEST_F(ZipWriterUnreadable, MultiVolumeOutputNamesUnreadableFiles) {
    const auto expected = ExpectedMembers(tree, "/");
    WriteText(tree / "locked.txt", "unreadable");
    GiveToUnprivileged(temp.Path());
    ::chmod((tree / "locked.txt").c_str(), 0);
    const std::string answer = RunUnprivileged([&] {
        TZipWriter writer;
        Configure(writer);
        TMultiZipInfo volumes;
        volumes.MultiMode = TMultiMode::mmBlocks;
        volumes.FirstBlockSize = volumes.BlockSize = 64 << 20;
        writer.SetMultiZipInfo(volumes);
        EventLog events(writer, tree);
        const int compressed = writer.Zip();
        return std::to_string(compressed) + " compressed\n" + CannotReadLines(events.Lines());
    });
    if (answer == kCannotDropPrivileges)
        GTEST_SKIP() << "cannot drop root's privileges here, so nothing is unreadable";
    EXPECT_EQ(answer,
              "8 compressed\ncannot read locked.txt: " + std::string(std::strerror(EACCES)) + "\n");
    ExpectPythonReads(archive, expected, "");
}

// A file that opens but whose data cannot be read is named after its
// OnStartZip, as one thread reads it only after that event, and left out.
// Reading a process's memory at address 0 fails with EIO, for root too.
TEST_F(ZipWriterUnreadable, FileWhoseDataFailIsNamedAfterItsStart) {
    if (::access("/proc/self/mem", R_OK) != 0)
        GTEST_SKIP() << "/proc/self/mem is not readable here";
    const auto expected = ExpectedMembers(tree, "/");
    std::string firstEvents;
    for (const Config& config : kConfigs) {
        SCOPED_TRACE(std::to_string(config.threads) + " threads, password \"" + config.password +
                     "\"");
        fs::remove(archive);
        TZipWriter writer;
        Configure(writer);
        writer.Threads = config.threads;
        writer.Password = config.password;
        writer.FilesList.push_back("/proc/self/mem");
        EventLog events(writer, tree);
        EXPECT_EQ(writer.Zip(), 8);
        const std::string& lines = events.Lines();
        EXPECT_NE(lines.find("start /proc/self/mem\ncannot read /proc/self/mem: " +
                             std::string(std::strerror(EIO)) + "\n"),
                  std::string::npos)
            << lines;
        EXPECT_EQ(lines.find("end /proc/self/mem"), std::string::npos) << lines;
        if (firstEvents.empty())
            firstEvents = lines;
        EXPECT_EQ(lines, firstEvents) << "the events depend on the number of threads";
        ExpectPythonReads(archive, expected, config.password);
    }
}

}  // namespace
}  // namespace kelvane::zip
