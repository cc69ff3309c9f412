// Members compressed by several workers: the archive, the events and a
// cancellation behave exactly as with one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "WriterTestSupport.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"
#include "zip/io/DirSearch.h"

namespace kelvane::zip {
namespace {

using namespace kelvane::testutil;

constexpr std::uint32_t kSeed = 1010u;

class ZipWriterParallel : public AgedTreeTest {
  protected:
    void SetUp() override {
        MakeAgedTree(kSeed, 200 * 1024);
        // Many small files in nested folders, and two larger ones: one that
        // compresses well and one of noise larger than a job keeps in memory
        // with many workers, so its data go through the spill file.
        std::mt19937 random(kSeed);
        for (int i = 0; i < 150; ++i) {
            std::string text = "member " + std::to_string(i) + "\n";
            for (int k = 0; k < static_cast<int>(random() % 400); ++k)
                text += std::to_string(random() % 50) + " ";
            WriteText(tree / "many" / std::to_string(i % 7) / std::to_string(i % 3) /
                          ("f" + std::to_string(i) + ".txt"),
                      text);
        }
        std::string log;
        while (log.size() < 3u * 1024 * 1024)
            log += "line " + std::to_string(random() % 997) + " of a log\n";
        WriteText(tree / "large" / "app.log", log);
        std::string noise(2u * 1024 * 1024, '\0');
        for (auto& c : noise) c = static_cast<char>(random());
        WriteText(tree / "large" / "noise.bin", noise);
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            if (entry.is_regular_file())
                SetMtime(entry.path(), base);
    }

    void Configure(TZipWriter& writer, unsigned threads, const fs::path& target) {
        AgedTreeTest::Configure(writer);
        writer.SetZipName(target.string());
        writer.PackLevel = 8;
        writer.Threads = threads;
    }

    // Some files newer with new content, one new file: an update recompresses
    // some members in place, copies the others and appends one.
    void TouchSome() {
        WriteText(tree / "readme.txt", "changed, and longer than it was before the update\n");
        WriteText(tree / "many" / "3" / "1" / "f10.txt", "changed too");
        WriteText(tree / "many" / "new.txt", "a new file");
        for (const auto& p : {tree / "readme.txt", tree / "many" / "3" / "1" / "f10.txt",
                              tree / "many" / "new.txt"})
            SetMtime(p, base + 3600);
    }
};

TEST_F(ZipWriterParallel, SameArchiveWhateverTheNumberOfWorkers) {
    const unsigned counts[] = {1, 2, 8};
    std::vector<std::uint8_t> created[3];
    for (int i = 0; i < 3; ++i) {
        TZipWriter writer;
        Configure(writer, counts[i], temp.Path() / ("t" + std::to_string(counts[i]) + ".zip"));
        EXPECT_GT(writer.Zip(), 150);
        created[i] = ReadBytes(temp.Path() / ("t" + std::to_string(counts[i]) + ".zip"));
        EXPECT_TRUE(created[i] == created[0]) << counts[i] << " workers, seed " << kSeed;
    }
    ExpectPeersAccept(temp.Path() / "t8.zip", ExpectedMembers(tree, "/"));

    TouchSome();
    std::vector<std::uint8_t> updated[3];
    for (int i = 0; i < 3; ++i) {
        const fs::path target = temp.Path() / ("t" + std::to_string(counts[i]) + ".zip");
        TZipWriter writer;
        Configure(writer, counts[i], target);
        EXPECT_EQ(writer.Zip(), 3);
        updated[i] = ReadBytes(target);
        EXPECT_TRUE(updated[i] == updated[0]) << "update, " << counts[i] << " workers";
    }
    ExpectPeersAccept(temp.Path() / "t8.zip", ExpectedMembers(tree, "/"));
}

// The attributes are taken from the file as it is opened, not from a look
// before: a file made read-only between the listing and the compression is
// stored read-only. A new archive's files may be opened while the walk still
// runs, before any event; the files an update adds are opened after
// OnStartZipInfo, which gives the test its moment between the two, so the
// archive holds one other member already.
TEST_F(ZipWriterParallel, AttributesAreTheOpenedFiles) {
    WriteText(tree / ".hidden", "dot file");
    WriteText(temp.Path() / "other.txt", "a member of the archive before");
    for (const unsigned threads : {1u, 2u}) {
        fs::permissions(tree / "readme.txt", fs::perms::owner_write, fs::perm_options::add);
        const fs::path target = temp.Path() / ("a" + std::to_string(threads) + ".zip");
        {
            TZipWriter before;
            before.SetZipName(target.string());
            before.FilesList = {(temp.Path() / "other.txt").string()};
            ASSERT_EQ(before.Zip(), 1);
        }
        TZipWriter writer;
        Configure(writer, threads, target);
        writer.PackLevel = 0;  // the attributes do not depend on it; storing is quick
        writer.OnStartZipInfo = [&](TZipWriter&, int, std::int64_t, TEndCentral&, bool&) {
            fs::permissions(
                tree / "readme.txt",
                fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        };
        ASSERT_GT(writer.Zip(), 150);
        std::map<std::string, std::uint32_t> attributes;
        for (int i = 0; i < writer.Count(); ++i)
            attributes[writer.Member(i).FileName()] = writer.Member(i).ExternalAttributes;
        // The Windows attributes below, the file's type and permissions above.
        const auto expected = [&](const char* name, std::uint32_t windows) {
            struct stat status {};
            EXPECT_EQ(::stat((tree / name).c_str(), &status), 0) << name;
            return ((status.st_mode & 0170777u) << 16) | windows;
        };
        EXPECT_EQ(attributes["readme.txt"], expected("readme.txt", kFaArchive | kFaReadOnly))
            << threads << " workers";
        EXPECT_EQ(attributes["readme.txt"] >> 16, 0100444u) << "written while it was read-only";
        EXPECT_EQ(attributes[".hidden"], expected(".hidden", kFaArchive | kFaHidden))
            << threads << " workers";
        EXPECT_EQ(attributes["app.log"], expected("large/app.log", kFaArchive))
            << threads << " workers";
    }
}

// Members compressed while the walk ran are dropped when OnStartZipInfo
// changes the list: the archive holds the list as the handler left it, in
// its order, the same bytes whatever the number of workers.
TEST_F(ZipWriterParallel, ListChangedBeforeTheFirstMemberIsWhatIsArchived) {
    std::vector<std::uint8_t> first;
    for (const unsigned threads : {1u, 2u, 8u}) {
        const fs::path target = temp.Path() / ("c" + std::to_string(threads) + ".zip");
        TZipWriter writer;
        Configure(writer, threads, target);
        std::vector<std::string> kept;
        writer.OnStartZipInfo = [&](TZipWriter& w, int, std::int64_t, TEndCentral&, bool&) {
            // Every third file, last first.
            for (std::size_t i = 0; i < w.FilesList.size(); i += 3) kept.push_back(w.FilesList[i]);
            std::reverse(kept.begin(), kept.end());
            w.FilesList = kept;
        };
        const int written = writer.Zip();
        ASSERT_EQ(written, static_cast<int>(kept.size())) << threads << " workers";
        ASSERT_GT(kept.size(), 50u);
        std::vector<std::string> members;
        for (int i = 0; i < writer.Count(); ++i) members.push_back(writer.Member(i).StoredName());
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ("/" + members[i], kept[i]) << i << ", " << threads << " workers";
        const auto bytes = ReadBytes(target);
        if (first.empty())
            first = bytes;
        EXPECT_TRUE(bytes == first) << threads << " workers";
    }
}

TEST_F(ZipWriterParallel, EncryptedMembersFromWorkersDecrypt) {
    TZipWriter writer;
    Configure(writer, 8, archive);
    writer.Password = "Пароль-7";
    EXPECT_GT(writer.Zip(), 150);
    ExpectPeersAccept(archive, ExpectedMembers(tree, "/"), "Пароль-7");
}

// What a caller sees, in order: members started, skipped and ended (with
// their sizes and the archive's size), and the last total percentage.
std::vector<std::string> RecordEvents(TZipWriter& writer, bool& percentsOrdered) {
    auto events = std::make_shared<std::vector<std::string>>();
    auto lastFile = std::make_shared<int>(-1);
    auto lastTotal = std::make_shared<int>(-1);
    percentsOrdered = true;
    bool* ordered = &percentsOrdered;
    writer.OnStartZip = [=](TZipWriter&, const std::string& name, TZipHeaderInfo&, bool& skip) {
        events->push_back("start " + name);
        *lastFile = -1;
        skip = name.find("f20.txt") != std::string::npos;
    };
    writer.OnSkippingFile = [=](TZipReader&, TSkipReason reason, int index) {
        events->push_back("skipping " + std::to_string(static_cast<int>(reason)) + " " +
                          std::to_string(index));
    };
    writer.OnEndZip = [=](TZipWriter&, const std::string& name, std::uint64_t size,
                          std::uint64_t compressed, std::int64_t zipSize) {
        events->push_back("end " + name + " " + std::to_string(size) + " " +
                          std::to_string(compressed) + " " + std::to_string(zipSize));
    };
    writer.OnFilePercentDone = [=](TZipReader&, int percent) {
        if (percent < *lastFile || percent > 100)
            *ordered = false;
        *lastFile = percent;
    };
    writer.OnTotalPercentDone = [=](TZipReader&, int percent) {
        if (percent < *lastTotal || percent > 100)
            *ordered = false;
        *lastTotal = percent;
    };
    writer.Zip();
    events->push_back("total " + std::to_string(*lastTotal));
    return *events;
}

TEST_F(ZipWriterParallel, EventsArriveInListOrderOnTheCallersThread) {
    std::vector<std::string> seen[2];
    const unsigned counts[] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        TZipWriter writer;
        Configure(writer, counts[i], temp.Path() / ("e" + std::to_string(i) + ".zip"));
        // The same file a second time: skipped as a duplicate.
        writer.FilesList.push_back((tree / "readme.txt").string());
        bool ordered = false;
        seen[i] = RecordEvents(writer, ordered);
        EXPECT_TRUE(ordered) << counts[i] << " workers: a percentage went back or past 100";
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[0].back(), "total 100");
}

// Every byte read counts once towards the total, however the members were
// compressed: the count ends at the sum of the files' sizes.
TEST_F(ZipWriterParallel, BytesDoneEndsAtTheFilesTotal) {
    for (const unsigned threads : {1u, 2u, 8u}) {
        TZipWriter writer;
        Configure(writer, threads, temp.Path() / ("b" + std::to_string(threads) + ".zip"));
        EXPECT_GT(writer.Zip(), 150);
        EXPECT_GT(writer.TotalBytes(), 0);
        EXPECT_EQ(writer.BytesDone(), writer.TotalBytes()) << threads << " workers";
    }
}

// A member whose data outgrow a job's memory spills into the archive's own
// folder, which must take the data anyway, not into /tmp, which is often a
// small file system held in memory. Seen from inside a percentage event,
// while the spill file is open: an unnamed file's descriptor links to its
// folder.
TEST_F(ZipWriterParallel, SpillFileLiesInTheArchivesFolder) {
    std::mt19937 random(kSeed + 1);
    std::string noise(6u * 1024 * 1024, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    WriteText(tree / "large" / "noise6.bin", noise);
    for (const unsigned threads : {1u, 2u}) {
        const fs::path out = temp.Path() / ("out" + std::to_string(threads));
        fs::create_directories(out);
        TZipWriter writer;
        Configure(writer, threads, out / "backup.zip");
        std::vector<std::string> unnamed;
        writer.OnFilePercentDone = [&](TZipReader&, int) {
            for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                const std::string target = fs::read_symlink(fd.path(), error).string();
                if (!error && target.ends_with(" (deleted)"))
                    unnamed.push_back(target);
            }
        };
        EXPECT_GT(writer.Zip(), 150);
        ASSERT_FALSE(unnamed.empty()) << threads << " workers: no spill file seen";
        for (const auto& target : unnamed)
            EXPECT_TRUE(target.starts_with(out.string() + "/"))
                << threads << " workers: " << target;
        ExpectPeerOk({"unzip", "-tq", (out / "backup.zip").string()});
    }
}

TEST_F(ZipWriterParallel, CancelInTheMiddleLeavesTheArchiveAsItWas) {
    {
        TZipWriter writer;
        Configure(writer, 1, archive);
        writer.Zip();
    }
    const auto before = ReadBytes(archive);
    for (const int cancelAfter : {1, 40, 150}) {
        TZipWriter writer;
        Configure(writer, 8, archive);
        writer.ZipAction = TZipAction::zaReplace;  // every member compressed again
        int ended = 0;
        writer.OnEndZip = [&](TZipWriter& sender, const std::string&, std::uint64_t, std::uint64_t,
                              std::int64_t) {
            if (++ended == cancelAfter)
                sender.RequestCancel();
        };
        EXPECT_THROW(writer.Zip(), EUserCanceled) << "cancelled after " << cancelAfter;
        EXPECT_LE(ended, cancelAfter + 1);
        EXPECT_TRUE(ReadBytes(archive) == before) << "cancelled after " << cancelAfter;
        EXPECT_TRUE(Temporaries(temp.Path()).empty());
    }
}

}  // namespace
}  // namespace kelvane::zip
