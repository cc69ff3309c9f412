// Failures of a Zip call: cancellation, a full disk, failing fsync, rename
// and writes, sources that vanish or change while they are read. In every
// case the old archive is byte-identical afterwards and no temporary file
// remains. (Sources that cannot be read are left out and named:
// ZipWriterUnreadable_test.cpp.)
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "WriterTestSupport.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"

namespace kelvane::zip {
namespace {

using namespace kelvane::testutil;

class ZipWriterFailure : public AgedTreeTest {
  protected:
    void SetUp() override { MakeAgedTree(99u, 400 * 1024); }

    // An existing archive of the tree, then a change that the next run must
    // recompress (the big file) and a new file it must append.
    std::vector<std::uint8_t> MakeOldArchive() {
        TZipWriter writer;
        Configure(writer);
        writer.Zip();
        auto bytes = ReadBytes(archive);
        WriteText(tree / "sub" / "deeper" / "big.log", std::string(300 * 1024, 'q') + "changed");
        SetMtime(tree / "sub" / "deeper" / "big.log", base + 3600);
        WriteText(tree / "zz-new.bin", std::string(200 * 1024, 'n'));
        return bytes;
    }

    void ExpectUntouched(const std::vector<std::uint8_t>& before) {
        EXPECT_TRUE(ReadBytes(archive) == before) << "the old archive changed";
        EXPECT_EQ(FolderNames(temp.Path()), (std::vector<std::string>{"backup.zip", "src"}))
            << "a temporary file was left";
    }
};

// Cancel from OnFilePercentDone at the n-th event.
struct CancelCase {
    const char* name;
    bool update;
    int atEvent;
};
void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class ZipWriterCancel : public ZipWriterFailure,
                        public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ZipWriterCancel, CancellationLeavesTheOldArchiveAndNoTemporary) {
    const CancelCase& c = GetParam();
    std::vector<std::uint8_t> before;
    if (c.update)
        before = MakeOldArchive();
    TZipWriter writer;
    Configure(writer);
    int events = 0;
    writer.OnFilePercentDone = [&](TZipReader& sender, int) {
        if (++events == c.atEvent)
            sender.RequestCancel();
    };
    try {
        writer.Zip();
        FAIL() << "no cancellation";
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User Aborted Operation");
    }
    if (c.update) {
        ExpectUntouched(before);
    } else {
        EXPECT_EQ(FolderNames(temp.Path()), std::vector<std::string>{"src"});
    }
    // The component still works after the failure.
    writer.OnFilePercentDone = nullptr;
    writer.FilesList = {(tree / "*").string()};
    EXPECT_GT(writer.Zip(), 0);
    ExpectPythonReads(archive, ExpectedMembers(tree, "/"), "");
}

INSTANTIATE_TEST_SUITE_P(Points, ZipWriterCancel,
                         ::testing::Values(CancelCase{"NewFirstRead", false, 1},
                                           CancelCase{"NewLater", false, 6},
                                           CancelCase{"UpdateRecompress", true, 1},
                                           CancelCase{"UpdateRecompressLate", true, 4},
                                           CancelCase{"UpdateAppend", true, 10}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ZipWriterFailure, StopNowFromStartZipInfoCancelsBeforeWriting) {
    const auto before = MakeOldArchive();
    TZipWriter writer;
    Configure(writer);
    writer.OnStartZipInfo = [](TZipWriter&, int, std::int64_t, TEndCentral&, bool& stopNow) {
        stopNow = true;
    };
    try {
        writer.Zip();
        FAIL() << "no cancellation";
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User canceled Zip operation.");
    }
    ExpectUntouched(before);
}

// File-system calls that fail on purpose.
class FailingOps : public TFileSystemOps {
  public:
    int failWriteAtCall = -1;  // the n-th write fails with ENOSPC (counting from 1)
    int writeError = ENOSPC;
    bool failFsync = false;
    bool failRename = false;
    bool shortWrite = false;  // the failing write takes half instead of failing
    int writes = 0;
    ssize_t Write(int fd, const void* buffer, std::size_t count) override {
        if (++writes == failWriteAtCall) {
            if (shortWrite && count > 1)
                return TFileSystemOps::Write(fd, buffer, count / 2);
            errno = writeError;
            return -1;
        }
        if (shortWrite && writes > failWriteAtCall && failWriteAtCall > 0) {
            errno = ENOSPC;
            return -1;
        }
        return TFileSystemOps::Write(fd, buffer, count);
    }
    int Fsync(int fd) override {
        if (failFsync) {
            errno = EIO;
            return -1;
        }
        return TFileSystemOps::Fsync(fd);
    }
    int Rename(const std::string& from, const std::string& to) override {
        if (failRename) {
            errno = EXDEV;
            return -1;
        }
        return TFileSystemOps::Rename(from, to);
    }
};

struct OpsCase {
    const char* name;
    int failWriteAtCall;
    int writeError;
    bool shortWrite;
    bool failFsync;
    bool failRename;
};
// Named rows, so CTest lists the row's name instead of its raw bytes.
void PrintTo(const OpsCase& c, std::ostream* os) {
    *os << c.name;
}

class ZipWriterOps : public ZipWriterFailure, public ::testing::WithParamInterface<OpsCase> {};

TEST_P(ZipWriterOps, FailedFileSystemCallsLeaveTheOldArchive) {
    const OpsCase& c = GetParam();
    const auto before = MakeOldArchive();
    // One worker and several. Members reach the archive whole, through the
    // output's buffer, in few writes, so the failing write comes early.
    for (const unsigned threads : {1u, 4u}) {
        auto ops = std::make_shared<FailingOps>();
        ops->failWriteAtCall = std::min(c.failWriteAtCall, 2);
        ops->writeError = c.writeError;
        ops->shortWrite = c.shortWrite;
        ops->failFsync = c.failFsync;
        ops->failRename = c.failRename;
        TZipWriter writer;
        Configure(writer);
        writer.Threads = threads;
        writer.FileSystem = ops;
        EXPECT_THROW(writer.Zip(), EZipError) << threads << " threads";
        ExpectUntouched(before);

        // The component still holds the old archive's directory as a fresh
        // read gives it, the kept members' records included, and its next
        // update, which works from that directory, writes a whole archive.
        TZipReader fresh;
        fresh.SetZipName(archive.string());
        fresh.OpenArchive();
        ASSERT_NE(writer.MemberList(), nullptr);
        ASSERT_EQ(writer.MemberList()->Count(), fresh.MemberList()->Count());
        for (int i = 0; i < fresh.MemberList()->Count(); ++i) {
            const TZipHeaderInfo& held = *writer.MemberList()->Items(i);
            const TZipHeaderInfo& read = *fresh.MemberList()->Items(i);
            EXPECT_EQ(held.StoredName(), read.StoredName());
            EXPECT_EQ(held.RelativeOffset, read.RelativeOffset) << read.StoredName();
            EXPECT_EQ(held.DiskNumberStart, read.DiskNumberStart) << read.StoredName();
            EXPECT_EQ(held.ExtraFieldLength, read.ExtraFieldLength) << read.StoredName();
        }
        writer.FileSystem = nullptr;
        writer.FilesList = {(tree / "*").string()};
        EXPECT_EQ(writer.Zip(), 2) << threads << " threads";
        ExpectPythonReads(archive, ExpectedMembers(tree, "/"), "");
        WriteText(archive, std::string(before.begin(), before.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ZipWriterOps,
    ::testing::Values(OpsCase{"FirstWriteNoSpace", 1, ENOSPC, false, false, false},
                      OpsCase{"LaterWriteIoError", 4, EIO, false, false, false},
                      OpsCase{"ShortWriteThenFull", 5, ENOSPC, true, false, false},
                      OpsCase{"Fsync", -1, 0, false, true, false},
                      OpsCase{"Rename", -1, 0, false, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A real full disk: the archive's folder on a 1 MiB tmpfs.
TEST_F(ZipWriterFailure, FullDiskLeavesTheOldArchive) {
    const fs::path small = temp.Path() / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); needs root";
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    archive = small / "backup.zip";
    TZipWriter writer;
    Configure(writer);
    writer.FilesList = {(tree / "*.txt").string()};
    writer.Recurse = false;
    writer.Zip();
    const auto before = ReadBytes(archive);
    std::string noise(1536 * 1024, '\0');
    std::mt19937 random(5);
    for (auto& ch : noise) ch = static_cast<char>(random());
    WriteText(tree / "noise-large.bin", noise);
    writer.FilesList = {(tree / "*").string()};
    EXPECT_THROW(writer.Zip(), EWriteError);
    EXPECT_TRUE(ReadBytes(archive) == before);
    EXPECT_EQ(FolderNames(small), std::vector<std::string>{"backup.zip"});
}

// Nothing of a file that vanished before it was opened is lost, so it is
// not named as unreadable either.
// A new archive's files may be opened while the walk still runs, before any
// event; the files an update adds are opened after OnStartZipInfo, which
// lets the file vanish between the listing and the open. So the archive
// holds one other member already.
TEST_F(ZipWriterFailure, VanishedSourceIsLeftOutAndOthersWritten) {
    const fs::path other = temp.Path() / "other.txt";
    WriteText(other, "a member of the archive before");
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        fs::remove(archive);
        {
            TZipWriter before;
            before.SetZipName(archive.string());
            before.FilesList = {other.string()};
            ASSERT_EQ(before.Zip(), 1);
        }
        WriteText(tree / "readme.txt", "here until the members are written");
        TZipWriter writer;
        Configure(writer);
        writer.Threads = threads;
        writer.OnStartZipInfo = [&](TZipWriter&, int, std::int64_t, TEndCentral&, bool&) {
            fs::remove(tree / "readme.txt");
        };
        writer.OnCannotRead = [](TZipWriter&, const std::string& path, const std::string&) {
            ADD_FAILURE() << path << " was named as unreadable";
        };
        EXPECT_EQ(writer.Zip(), 7);
        auto expected = ExpectedMembers(tree, "/");
        expected["other.txt"] = ReadBytes(other);
        ExpectPythonReads(archive, expected, "");
    }
}

// A file that shrinks while it is compressed is described as it was read,
// and an encrypted file changed between the CRC pre-pass and the
// compression is written again, so its password check still holds.
TEST_F(ZipWriterFailure, SourcesChangingWhileReadGiveConsistentMembers) {
    for (const std::string password : {"", "pw"}) {
        fs::remove(archive);
        const fs::path changing = tree / "sub" / "deeper" / "big.log";
        WriteText(changing, std::string(400 * 1024, 'a'));
        TZipWriter writer;
        Configure(writer);
        // The change must land while the file is being read, which only the
        // calling thread's compression lets an event handler do.
        writer.Threads = 1;
        writer.Password = password;
        writer.FilesList = {changing.string()};
        bool changed = false;
        writer.OnFilePercentDone = [&](TZipReader&, int) {
            if (!changed) {
                changed = true;
                if (password.empty())
                    fs::resize_file(changing, 70000);
                else
                    WriteText(changing, std::string(400 * 1024, 'b'));
            }
        };
        EXPECT_EQ(writer.Zip(), 1);
        ExpectPeerOk(
            {"unzip", "-tq", "-P", password.empty() ? "none" : password, archive.string()});
        ExpectPythonReads(archive,
                          {{fs::relative(changing, "/").string(),
                            std::vector<std::uint8_t>(password.empty() ? 70000 : 400 * 1024)}},
                          password);
    }
}

TEST_F(ZipWriterFailure, LeftoverTemporaryOfAKilledRunIsRemovedByTheNext) {
    TZipWriter writer;
    Configure(writer);
    writer.Zip();
    const fs::path leftover = temp.Path() / ".backup.zip.kvtmp-Ab12Cd";
    WriteText(leftover, "half an archive");
    const fs::path unrelated = temp.Path() / ".backup.zip.kvtmp-too-long-to-be-ours";
    WriteText(unrelated, "someone else's");
    writer.FilesList = {(tree / "*").string()};
    writer.Zip();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(unrelated));
}

}  // namespace
}  // namespace kelvane::zip
