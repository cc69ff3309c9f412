/*
 * Checks TRegistry against a hive file in a temporary folder. It covers each value type read back
 * through every reader, case-blind names that keep their first case, key paths and depth, deleting
 * and moving key trees, and when pending changes are committed. Changes stay in the object until a
 * commit: on OpenKey, CloseKey, Commit, destruction, a key operation made with no key open, or the
 * end of the outermost Batch. At a commit the file is read again and the object's changes are
 * replayed on it, so changes made by other objects survive.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "tests/platform/FileBytes.h"
#include "tests/support/HiveTraffic.h"
#include "tests/support/TempFolder.h"

namespace kelvane::platform {
namespace {

using test::TempFolder;
using testing::ReadBytes;
using testing::WriteBytes;
using Bytes = std::vector<std::uint8_t>;

class RegistryTest : public ::testing::Test {
  protected:
    TempFolder m_folder;
    const std::filesystem::path m_hive = m_folder / "machine.reg";
};

// What each reader answers for each kind of value, before and after the value
// has gone through the file.
TEST_F(RegistryTest, ReadsAnswerOnlyForTheirOwnType) {
    // A nullopt field means that reader must answer nullopt for the value, so each row also says
    // which readers refuse it.
    struct Row {
        const char* name;
        std::optional<RegDataType> type;
        std::optional<std::uint32_t> size;
        std::optional<std::string> text;
        std::optional<std::int32_t> integer;
        std::optional<double> date;
        std::optional<Bytes> binary;
    };
    // Each size here is (text length + 1) × 2: "text" 4 → 10, "%x%" 3 → 8, and all five bytes of
    // "ab\0cd" → 12. The size counts past the NUL even though ReadString stops there.
    const Row rows[] = {
        {"Sz", RegDataType::String, 10, "text", {}, {}, {}},
        {"Expand", RegDataType::ExpandString, 8, "%x%", {}, {}, {}},
        {"Dword", RegDataType::Dword, 4, {}, -7, {}, {}},
        {"Date",
         RegDataType::Binary,
         8,
         {},
         {},
         45000.75,
         Bytes{0, 0, 0, 0, 0x18, 0xF9, 0xE5, 0x40}},
        {"Bin3", RegDataType::Binary, 3, {}, {}, {}, Bytes{1, 2, 3}},
        {"Nul", RegDataType::String, 12, "ab", {}, {}, {}},
        {"Missing", {}, {}, {}, {}, {}, {}},
    };
    {
        TRegistry reg(m_hive);
        ASSERT_TRUE(reg.OpenKey("Software\\Types", true));
        reg.WriteString("Sz", "text");
        reg.WriteExpandString("Expand", "%x%");
        reg.WriteInteger("Dword", -7);
        reg.WriteDateTime("Date", 45000.75);
        reg.WriteBinaryData("Bin3", {1, 2, 3});
        reg.WriteString("Nul", std::string("ab\0cd", 5));  // text ends at the first NUL
        // Phase 0 reads the pending values from the object; phase 1 closes the key, which commits,
        // and reopens it with a lower-case path, so the answers then come from the file.
        for (int phase = 0; phase < 2; ++phase) {
            if (phase == 1) {  // through the file
                reg.CloseKey();
                ASSERT_TRUE(reg.OpenKey("software\\types", false));
            }
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(row.name) + (phase ? " after commit" : " pending"));
                EXPECT_EQ(reg.ValueExists(row.name), row.type.has_value());
                EXPECT_EQ(reg.GetDataType(row.name), row.type);
                EXPECT_EQ(reg.GetDataSize(row.name), row.size);
                EXPECT_EQ(reg.ReadString(row.name), row.text);
                EXPECT_EQ(reg.ReadInteger(row.name), row.integer);
                EXPECT_EQ(reg.ReadDateTime(row.name), row.date);
                EXPECT_EQ(reg.ReadBinaryData(row.name), row.binary);
            }
        }
    }
    // Another object, another time: the same answers from the file alone.
    TRegistry other(m_hive);
    ASSERT_TRUE(other.OpenKey("Software\\Types", false));
    EXPECT_EQ(other.ReadInteger("Dword"), -7);
    EXPECT_EQ(other.ReadDateTime("Date"), 45000.75);
    // Value names come back in the order they were first written, not sorted.
    EXPECT_EQ(other.GetValueNames(),
              (std::vector<std::string>{"Sz", "Expand", "Dword", "Date", "Bin3", "Nul"}));
}

TEST_F(RegistryTest, ValueAccessNeedsAnOpenKey) {
    TRegistry reg(m_hive);
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_EQ(reg.CurrentPath(), "");
    // With no key open, reads answer nothing and writes throw.
    EXPECT_FALSE(reg.ValueExists("x"));
    EXPECT_EQ(reg.ReadInteger("x"), std::nullopt);
    EXPECT_TRUE(reg.GetKeyNames().empty());
    EXPECT_THROW(reg.WriteInteger("x", 1), RegistryError);
    EXPECT_THROW(reg.WriteString("x", "y"), RegistryError);
    EXPECT_THROW(reg.DeleteValue("x"), RegistryError);
    ASSERT_TRUE(reg.OpenKey("K", true));
    // A value name may not hold a line break or invalid UTF-8; both throw.
    EXPECT_THROW(reg.WriteInteger("two\nlines", 1), RegistryError);
    EXPECT_THROW(reg.WriteInteger("bad \xFF utf-8", 1), RegistryError);
    EXPECT_TRUE(reg.GetValueNames().empty());
    reg.CloseKey();
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_EQ(reg.ReadInteger("x"), std::nullopt);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheFirstCase) {
    TRegistry reg(m_hive);
    ASSERT_TRUE(reg.OpenKey("Software\\Tarvosk\\Группа", true));
    reg.WriteInteger("Pwd", 1);
    reg.WriteString("Имя", "first");
    reg.CloseKey();

    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\tarvosk\\ГРУППА", false));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Tarvosk\\Группа");
    EXPECT_EQ(reg.ReadInteger("PWD"), 1);
    // Writing "PWD" changes the existing "Pwd" in place; the name keeps the case it was first
    // written in.
    reg.WriteInteger("PWD", 2);
    reg.WriteString("ИМЯ", "second");
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Pwd", "Имя"}));
    EXPECT_EQ(reg.ReadString("имя"), "second");
    EXPECT_TRUE(reg.KeyExists("software\\TARVOSK\\группа"));
    EXPECT_FALSE(reg.KeyExists("Software\\Tarvosk\\Группа2"));

    // Subkeys list in the registry's order: upper-cased, '_' after the letters.
    for (const char* name : {"b", "_u", "A", "c"})
        ASSERT_TRUE(reg.OpenKey(std::string("Order\\") + name, true));
    ASSERT_TRUE(reg.OpenKey("order", false));
    // Names are compared upper-cased: "b", "c" become B, C, and '_' (0x5F) comes after 'A'..'Z'
    // (0x41..0x5A), so "_u" is last.
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"A", "b", "c", "_u"}));

    // Paths: outer backslashes are ignored, empty names are not keys.
    EXPECT_TRUE(reg.OpenKey("\\Order\\A\\", false));
    EXPECT_EQ(reg.CurrentPath(), "Order\\A");
    // The doubled backslash makes an empty name, so the open fails even with create set.
    EXPECT_FALSE(reg.OpenKey("Order\\\\A", true));
    EXPECT_EQ(reg.CurrentPath(), "Order\\A");  // a failed open leaves the open key open
    EXPECT_FALSE(reg.OpenKey("Bad\nName", true));
    EXPECT_FALSE(reg.KeyExists("Order\\\\A"));
    // The empty path opens the root, whose subkeys are the two top-level keys created above.
    EXPECT_TRUE(reg.OpenKey("", false));  // the root itself
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Order", "Software"}));
}

TEST_F(RegistryTest, OnlyTheLocalMachineRootExists) {
    {
        TRegistry reg(m_hive);
        ASSERT_TRUE(reg.OpenKey("Software\\Keep", true));
        reg.WriteInteger("v", 1);
    }
    const std::string before = ReadBytes(m_hive);
    // Under these roots every read finds nothing and every change is refused or does nothing; the
    // bytes of the file stay the same.
    for (const RootKey root :
         {RootKey::HKEY_CLASSES_ROOT, RootKey::HKEY_CURRENT_USER, RootKey::HKEY_USERS}) {
        TRegistry reg(m_hive);
        ASSERT_TRUE(reg.OpenKey("Software", false));
        reg.SetRootKey(root);
        EXPECT_EQ(reg.GetRootKey(), root);
        // Changing the root closes the open key.
        EXPECT_FALSE(reg.HasCurrentKey());  // changing the root closes the key
        EXPECT_FALSE(reg.OpenKey("Software", false));
        EXPECT_FALSE(reg.OpenKey("Software\\New", true));
        EXPECT_FALSE(reg.KeyExists("Software\\Keep"));
        EXPECT_FALSE(reg.DeleteKey("Software\\Keep"));
        reg.MoveKey("Software\\Keep", "Software\\Moved", true);
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg.KeyExists("Software\\Keep"));
        EXPECT_FALSE(reg.KeyExists("Software\\Moved"));
    }
    EXPECT_EQ(ReadBytes(m_hive), before);
}

// Keys nest at most 512 deep, as in Windows; a move may not push them deeper.
TEST_F(RegistryTest, KeysNestAtMost512Deep) {
    // path(n) has n levels: path(3) is "D\D\D".
    auto path = [](int depth) {
        std::string out = "D";
        for (int i = 1; i < depth; ++i) out += "\\D";
        return out;
    };
    TRegistry reg(m_hive);
    EXPECT_FALSE(reg.OpenKey(path(513), true));
    ASSERT_TRUE(reg.OpenKey(path(512), true));
    reg.WriteInteger("deepest", 1);
    reg.CloseKey();
    // The tree under D is 512 levels deep; under "Other\Place" it would reach 513, so the move
    // throws before changing anything. Under "Other" it stays at 512.
    EXPECT_THROW(reg.MoveKey(path(1), "Other\\Place", true), RegistryError);
    EXPECT_TRUE(reg.KeyExists(path(512)));
    reg.MoveKey(path(1), "Other", true);
    EXPECT_TRUE(reg.KeyExists("Other" + path(512).substr(1)));
    EXPECT_FALSE(reg.KeyExists("D"));
}

TEST_F(RegistryTest, DeleteKeyTakesItsSubkeys) {
    TRegistry reg(m_hive);
    for (const char* key : {"A\\B\\C\\D", "A\\B2", "AB", "A\\B\\E"}) {
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteString("name", key);
    }
    reg.CloseKey();
    // Matched without case, "a\b" removes A\B, A\B\C\D and A\B\E but not A\B2 or AB: only whole
    // names count, not string prefixes.
    EXPECT_TRUE(reg.DeleteKey("a\\b"));
    EXPECT_FALSE(reg.DeleteKey("A\\B"));
    // Neither "" nor "\" names a key that can be deleted, since the root stays.
    EXPECT_FALSE(reg.DeleteKey(""));
    EXPECT_FALSE(reg.DeleteKey("\\"));
    // Made with no key open, the deletion is in the file already.
    TRegistry other(m_hive);
    for (const auto& [key, exists] :
         std::vector<std::pair<const char*, bool>>{{"A", true},
                                                   {"A\\B", false},
                                                   {"A\\B\\C", false},
                                                   {"A\\B\\C\\D", false},
                                                   {"A\\B\\E", false},
                                                   {"A\\B2", true},
                                                   {"AB", true}}) {
        EXPECT_EQ(other.KeyExists(key), exists) << key;
    }
    ASSERT_TRUE(other.OpenKey("A\\B2", false));
    EXPECT_EQ(other.ReadString("name"), "A\\B2");
}

TEST_F(RegistryTest, DeleteAndReopenKeepsOnlyNewValues) {
    TRegistry reg(m_hive);
    ASSERT_TRUE(reg.OpenKey("GRP\\0\\filelist", true));
    reg.WriteString("ITEM № 0", "*.old");
    reg.WriteString("ITEM № 1", "*.older");
    ASSERT_TRUE(reg.OpenKey("GRP\\0", true));
    ASSERT_TRUE(reg.DeleteKey("GRP\\0\\filelist"));
    // The recreated key starts empty: the old "ITEM № 1" must not come back.
    ASSERT_TRUE(reg.OpenKey("GRP\\0\\filelist", true));
    reg.WriteString("ITEM № 0", "*.*");
    reg.CloseKey();
    TRegistry other(m_hive);
    ASSERT_TRUE(other.OpenKey("grp\\0\\FILELIST", false));
    EXPECT_EQ(other.GetValueNames(), std::vector<std::string>{"ITEM № 0"});
    EXPECT_EQ(other.ReadString("ITEM № 0"), "*.*");
}

TEST_F(RegistryTest, WritesToADeletedOpenKeyFail) {
    TRegistry reg(m_hive);
    ASSERT_TRUE(reg.OpenKey("A\\B", true));
    reg.WriteInteger("v", 1);
    ASSERT_TRUE(reg.DeleteKey("A"));
    // The open key was inside the deleted tree: reads answer nothing and writes throw.
    EXPECT_EQ(reg.ReadInteger("v"), std::nullopt);
    EXPECT_THROW(reg.WriteInteger("v", 2), RegistryError);
    reg.CloseKey();
    EXPECT_FALSE(reg.KeyExists("A"));
}

class MoveKeyTest : public RegistryTest {
  protected:
    // GRP\0 .. GRP\3, each with its name and one mask below.
    void SetUp() override {
        TRegistry reg(m_hive);
        for (int i = 0; i < 4; ++i) {
            const std::string key = "GRP\\" + std::to_string(i);
            ASSERT_TRUE(reg.OpenKey(key, true));
            reg.WriteInteger("FILELISTNUM", i);
            reg.WriteString("GROUPNAME", "g" + std::to_string(i));
            ASSERT_TRUE(reg.OpenKey(key + "\\Filelist", true));
            reg.WriteString("ITEM № 0", "*." + std::to_string(i));
        }
    }

    // "g<n> *.<n>" of a group key, or "none".
    std::string Group(const std::string& key) {
        TRegistry reg(m_hive);
        if (!reg.OpenKey(key, false))
            return "none";
        std::string out = reg.ReadString("GROUPNAME").value_or("?");
        if (reg.GetValueNames() != std::vector<std::string>{"FILELISTNUM", "GROUPNAME"})
            out += " (values?)";
        if (!reg.OpenKey(key + "\\filelist", false))
            return out + " no list";
        if (reg.CurrentPath() != key + "\\Filelist")
            out += " (case?)";
        return out + " " + reg.ReadString("ITEM № 0").value_or("?");
    }
};

TEST_F(MoveKeyTest, DeletingAGroupShiftsTheRestDown) {
    {
        TRegistry reg(m_hive);
        ASSERT_TRUE(reg.OpenKey("Software", true));  // moves made with a key open commit with it
        // Shifting down: GRP\1 is deleted, then 2 → 1 and 3 → 2 in rising order, so each target is
        // free before it is filled.
        ASSERT_TRUE(reg.DeleteKey("GRP\\1"));
        for (int i = 2; i < 4; ++i) {
            reg.MoveKey("GRP\\" + std::to_string(i), "GRP\\" + std::to_string(i - 1), true);
        }
        TRegistry before(m_hive);
        // A second object reads the file, which still holds the old layout because a key is open.
        EXPECT_TRUE(before.KeyExists("GRP\\3"));  // nothing committed yet
    }
    EXPECT_EQ(Group("GRP\\0"), "g0 *.0");
    EXPECT_EQ(Group("GRP\\1"), "g2 *.2");
    EXPECT_EQ(Group("GRP\\2"), "g3 *.3");
    EXPECT_EQ(Group("GRP\\3"), "none");
}

TEST_F(MoveKeyTest, CopiesSkipsAndRefuses) {
    TRegistry reg(m_hive);
    reg.MoveKey("GRP\\0", "Copy\\Deep", false);  // a copy: the source stays
    EXPECT_EQ(Group("GRP\\0"), "g0 *.0");
    EXPECT_EQ(Group("Copy\\Deep"), "g0 *.0");

    // The target exists (found without case), so the move does nothing and both keys keep their
    // contents.
    reg.MoveKey("GRP\\1", "grp\\2", true);  // target exists: skipped
    EXPECT_EQ(Group("GRP\\1"), "g1 *.1");
    EXPECT_EQ(Group("GRP\\2"), "g2 *.2");

    reg.MoveKey("GRP\\9", "GRP\\10", true);  // source missing: skipped
    EXPECT_EQ(Group("GRP\\10"), "none");

    // Into itself would copy the key under itself and then delete both.
    const std::string before = ReadBytes(m_hive);
    // All three throw before writing: a target inside its source, again without case, and a path
    // with an empty name.
    EXPECT_THROW(reg.MoveKey("GRP\\3", "grp\\3\\Inner", true), RegistryError);
    EXPECT_THROW(reg.MoveKey("GRP", "GRP\\0\\x", false), RegistryError);
    EXPECT_THROW(reg.MoveKey("GRP\\3", "bad\\\\name", true), RegistryError);
    EXPECT_EQ(ReadBytes(m_hive), before);
    EXPECT_EQ(Group("GRP\\3"), "g3 *.3");
}

TEST_F(RegistryTest, ChangesCommitOnCloseOnOpenAndOnDestruction) {
    TRegistry observer(m_hive);
    auto writer = std::make_unique<TRegistry>(m_hive);
    ASSERT_TRUE(writer->OpenKey("K1", true));
    writer->WriteInteger("a", 1);
    EXPECT_EQ(writer->ReadInteger("a"), 1);  // own pending changes are seen
    // Pending changes are seen only by their own object.
    EXPECT_FALSE(observer.OpenKey("K1", false));

    ASSERT_TRUE(writer->OpenKey("K2", true));  // opening another key commits
    ASSERT_TRUE(observer.OpenKey("K1", false));
    EXPECT_EQ(observer.ReadInteger("a"), 1);

    writer->WriteInteger("b", 2);
    writer->CloseKey();
    ASSERT_TRUE(observer.OpenKey("K2", false));
    EXPECT_EQ(observer.ReadInteger("b"), 2);

    ASSERT_TRUE(writer->OpenKey("K3", true));
    writer->WriteInteger("c", 3);
    writer->Commit();  // on request, the key staying open
    EXPECT_TRUE(writer->HasCurrentKey());
    ASSERT_TRUE(observer.OpenKey("K3", false));
    EXPECT_EQ(observer.ReadInteger("c"), 3);

    writer->WriteInteger("d", 4);
    writer.reset();
    // The observer had read the file before d was written; reopening makes it read the file again.
    ASSERT_TRUE(observer.OpenKey("K3", false));  // opening reads the file again
    EXPECT_EQ(observer.ReadInteger("d"), 4);
}

TEST_F(RegistryTest, ASaveThatChangesNothingLeavesTheFileAlone) {
    TRegistry reg(m_hive);
    ASSERT_TRUE(reg.OpenKey("K", true));
    reg.WriteInteger("v", 1);
    reg.CloseKey();
    // A second name for the file: a rewrite would replace the hive with a new
    // file and leave the link behind.
    const std::filesystem::path link = m_folder / "link";
    // A hard link shares the inode. A write that skips an unchanged hive keeps both names on one
    // file, and a real rewrite leaves the link on the old file.
    std::filesystem::create_hard_link(m_hive, link);
    ASSERT_TRUE(reg.OpenKey("K", true));
    reg.WriteInteger("v", 1);
    reg.CloseKey();
    EXPECT_TRUE(std::filesystem::equivalent(m_hive, link));
    ASSERT_TRUE(reg.OpenKey("K", true));
    reg.WriteInteger("v", 2);
    reg.CloseKey();
    EXPECT_FALSE(std::filesystem::equivalent(m_hive, link));
    EXPECT_NE(ReadBytes(link), ReadBytes(m_hive));
}

TEST_F(RegistryTest, TwoObjectsKeepEachOthersChanges) {
    TRegistry first(m_hive);
    TRegistry second(m_hive);
    ASSERT_TRUE(first.OpenKey("Shared", true));
    first.WriteInteger("x", 1);
    ASSERT_TRUE(second.OpenKey("Shared", true));
    second.WriteInteger("y", 2);
    second.WriteInteger("x", 20);
    // Opening another key commits y and x=20; CloseKey then commits Gone\Sub.
    ASSERT_TRUE(second.OpenKey("Gone\\Sub", true));
    second.CloseKey();

    // With no key open, the deletion commits at once.
    ASSERT_TRUE(second.DeleteKey("Gone"));
    first.WriteInteger("z", 3);
    first.CloseKey();  // replays x=1 and z=3 on the file that has y and x=20

    TRegistry check(m_hive);
    ASSERT_TRUE(check.OpenKey("Shared", false));
    EXPECT_EQ(check.ReadInteger("x"), 1);  // the later commit wins the same value
    EXPECT_EQ(check.ReadInteger("y"), 2);
    EXPECT_EQ(check.ReadInteger("z"), 3);
    // Trace: the file has y and x=20 from second. first replays x=1 onto the existing x, which
    // keeps its place, and adds z at the end.
    EXPECT_EQ(check.GetValueNames(), (std::vector<std::string>{"y", "x", "z"}));
    EXPECT_FALSE(check.KeyExists("Gone"));
}

// A batch walks many keys on one reading of the hive and commits once; the
// same walk without one reads the hive at every open and commits at every
// close. Counted by the kernel, on the state folder.
TEST_F(RegistryTest, ABatchReadsTheHiveOnceAndCommitsOnce) {
    {
        TRegistry seed(m_hive);
        ASSERT_TRUE(seed.OpenKey("Groups\\Old", true));
        seed.WriteInteger("v", 1);
    }
    constexpr int kKeys = 40;
    // Each round writes its own number, so the checks below can tell this round's values from the
    // last one's.
    const auto walk = [](TRegistry& reg, int round) {
        for (int n = 0; n < kKeys; ++n) {
            ASSERT_TRUE(reg.OpenKey("Groups\\" + std::to_string(n), true));
            reg.WriteInteger("round", round);
            reg.CloseKey();
            EXPECT_TRUE(reg.KeyExists("Groups\\Old"));
        }
        ASSERT_TRUE(reg.DeleteKey("Groups\\Old"));
        reg.MoveKey("Groups\\0", "Groups\\Old", false);
    };
    struct Case {
        const char* what;
        bool batch;
        int reads, commits, writes;
    };
    // A batch reads at its start and commits (a lock, a reading, a write) at
    // its end. Without one, every open and every key operation with no key
    // open reads the hive, and every close, the deletion and the move commit.
    const Case cases[] = {
        {"in a batch", true, 2, 1, 1},
        {"key by key", false, 3 * kKeys + 4, kKeys + 2, kKeys + 2},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        TRegistry reg(m_hive);
        const test::HiveTraffic traffic = test::HiveTraffic::Of(m_hive, [&] {
            if (c.batch) {
                reg.Batch([&] { walk(reg, round); });
            } else {
                walk(reg, round);
            }
        });
        EXPECT_EQ(traffic.reads, c.reads);
        EXPECT_EQ(traffic.commits, c.commits);
        EXPECT_EQ(traffic.writes, c.writes);

        TRegistry check(m_hive);
        // Groups\Old is now a copy of Groups\0, so it must carry round and not the old v.
        for (const std::string key : {"Groups\\0", "Groups\\39", "Groups\\Old"}) {
            ASSERT_TRUE(check.OpenKey(key, false)) << key;
            EXPECT_EQ(check.ReadInteger("round"), round) << key;
            EXPECT_FALSE(check.ValueExists("v")) << key;
        }
        // Put back for the next case.
        check.CloseKey();
        ASSERT_TRUE(check.OpenKey("Groups\\Old", true));
        check.DeleteValue("round");
        check.WriteInteger("v", 1);
    }
}

TEST_F(RegistryTest, ABatchCommitsAtItsOutermostEndAndKeepsOthersChanges) {
    TRegistry reg(m_hive);
    TRegistry other(m_hive);
    TRegistry observer(m_hive);
    reg.Batch([&] {
        ASSERT_TRUE(reg.OpenKey("Shared", true));
        reg.WriteInteger("x", 1);
        reg.Batch([&] {
            ASSERT_TRUE(reg.OpenKey("Inner", true));
            reg.WriteInteger("y", 2);
        });
        // Inside a batch, CloseKey commits nothing, and neither does the end of the inner Batch.
        reg.CloseKey();
        EXPECT_FALSE(observer.KeyExists("Shared"));  // nothing committed yet
        EXPECT_FALSE(observer.KeyExists("Inner"));

        ASSERT_TRUE(other.OpenKey("Shared", true));  // another writer meanwhile
        other.WriteInteger("z", 3);
        other.WriteInteger("x", 30);
        other.CloseKey();
        ASSERT_TRUE(reg.OpenKey("Shared", false));
        // The batch keeps working on the hive as it read it at its start.
        EXPECT_FALSE(reg.ValueExists("z"));  // the batch works on its own reading
    });
    ASSERT_TRUE(observer.OpenKey("Shared", false));
    // The batch commits last, so its x=1 replaces other's 30, while z, which only other wrote, is
    // kept.
    EXPECT_EQ(observer.ReadInteger("x"), 1);  // the later commit wins the same value
    EXPECT_EQ(observer.ReadInteger("z"), 3);
    ASSERT_TRUE(observer.OpenKey("Inner", false));
    EXPECT_EQ(observer.ReadInteger("y"), 2);
    // The commit took the file as it found it; the batch's object sees that now.
    EXPECT_EQ(reg.ReadInteger("z"), 3);
}

// The changes made before a failure are committed, and the failure goes on.
TEST_F(RegistryTest, ABatchThatThrowsStillCommits) {
    TRegistry reg(m_hive);
    EXPECT_THROW(reg.Batch([&] {
        ASSERT_TRUE(reg.OpenKey("K", true));
        reg.WriteInteger("a", 1);
        // The newline in the name makes this write throw; a, written before it, is still committed
        // on the way out.
        reg.WriteInteger("bad\nname", 2);
    }),
                 RegistryError);
    TRegistry check(m_hive);
    ASSERT_TRUE(check.OpenKey("K", false));
    EXPECT_EQ(check.ReadInteger("a"), 1);
    // The next batch begins afresh: it reads and commits again.
    reg.Batch([&] {
        ASSERT_TRUE(reg.OpenKey("K", true));
        reg.WriteInteger("b", 2);
    });
    ASSERT_TRUE(check.OpenKey("K", false));
    EXPECT_EQ(check.ReadInteger("b"), 2);
}

TEST_F(RegistryTest, TextThatIsNotUtf8ComesBackUnchanged) {
    const std::string path = "/srv/\xC0\xEB\xFC\xF4\xE0/\xFF";  // a folder named in Windows-1251
    {
        TRegistry reg(m_hive);
        ASSERT_TRUE(reg.OpenKey("K", true));
        reg.WriteString("NumPath", path);
        reg.WriteString("Plain", "Группа №1");
    }
    const std::string text = ReadBytes(m_hive);
    // Text that is not UTF-8 is stored in a form that keeps the file valid UTF-8, and ReadString
    // gives back the original bytes.
    EXPECT_TRUE(IsValidUtf8(text));
    // Valid UTF-8 text is written as it is.
    EXPECT_NE(text.find("\"Plain\"=\"Группа №1\"\n"), std::string::npos);
    TRegistry reg(m_hive);
    ASSERT_TRUE(reg.OpenKey("K", false));
    EXPECT_EQ(reg.ReadString("NumPath"), path);
}

TEST_F(RegistryTest, AnUnparsableHiveIsNeverOverwritten) {
    const std::string broken =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n\"PWD\"=dword:zz\n";
    TRegistry reg(m_hive);
    ASSERT_TRUE(reg.OpenKey("K", true));
    reg.WriteInteger("mine", 1);
    WriteBytes(m_hive, broken);  // the operator's hand edit went wrong

    try {
        reg.CloseKey();
        ADD_FAILURE() << "committed over a hive it could not read";
    } catch (const RegistryError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(m_hive.string() + ", line 4:"), std::string::npos) << message;
    }
    // The failed commit left the broken file as it was, and the pending value stayed in the
    // object.
    EXPECT_EQ(ReadBytes(m_hive), broken);
    EXPECT_THROW(reg.OpenKey("K", false), RegistryError);
    EXPECT_THROW(reg.KeyExists("K"), RegistryError);
    {
        TRegistry other(m_hive);
        // A new object cannot create a key here either, since creating one would mean overwriting
        // the file.
        EXPECT_THROW(other.OpenKey("K", true), RegistryError);
    }
    EXPECT_EQ(ReadBytes(m_hive), broken);

    // Mended, the hive takes the change that was held back.
    WriteBytes(
        m_hive,
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n\"PWD\"=dword:2\n");
    // The held-back change is replayed onto the mended hive, and PWD, which came from the file, is
    // kept next to it.
    reg.Commit();
    TRegistry check(m_hive);
    ASSERT_TRUE(check.OpenKey("K", false));
    EXPECT_EQ(check.ReadInteger("PWD"), 2);
    EXPECT_EQ(check.ReadInteger("mine"), 1);
}

TEST_F(RegistryTest, ACommitThatCannotWriteFailsLoudly) {
    const std::filesystem::path hive = m_folder / "missing" / "machine.reg";
    auto reg = std::make_unique<TRegistry>(hive);
    ASSERT_TRUE(reg->OpenKey("K", true));
    reg->WriteInteger("v", 1);
    // The folder does not exist, so the write at commit fails and throws.
    EXPECT_THROW(reg->CloseKey(), RegistryError);
    ::testing::internal::CaptureStderr();
    // The destructor tries to commit once more, reports the failure on stderr and swallows it, and
    // creates no folder.
    reg.reset();  // tries once more, says so, never throws
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not saved"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(hive.parent_path()));
}

}  // namespace
}  // namespace kelvane::platform
