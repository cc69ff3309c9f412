// The file groups in a real hive: the list of groups, the group commands'
// writes, and one group's lists read and written as the window does. Every
// check reads the hive file again through a second registry object, so what
// counts is what was committed.
#include "console/core/GroupStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "console/core/SettingsKeys.h"
#include "tests/support/TempFolder.h"

namespace kelvane::console {
namespace {

using platform::RegDataType;
using platform::RootKey;
using platform::TRegistry;
using Strings = std::vector<std::string>;

const std::string kDefaultName1 = "ГРУППА № 1";

class GroupStoreTest : public ::testing::Test {
  protected:
    GroupStoreTest() { m_reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE); }

    // Values written behind the store's back, committed at once.
    void Put(const std::string& key, const std::string& name, std::int32_t value) {
        TRegistry reg(m_hive);
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteInteger(name, value);
    }
    void Put(const std::string& key, const std::string& name, const std::string& text) {
        TRegistry reg(m_hive);
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteString(name, text);
    }
    void PutItems(const std::string& key, const Strings& items) {
        for (std::size_t k = 0; k < items.size(); ++k) {
            Put(key, ItemValueName(static_cast<int>(k)), items[k]);
        }
    }

    // What the hive file holds now.
    struct Stored {
        std::optional<RegDataType> type;
        std::optional<std::int32_t> number;
        std::optional<std::string> text;
    };
    Stored Get(const std::string& key, const std::string& name) const {
        TRegistry reg(m_hive);
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        if (!reg.OpenKey(key, false)) {
            return {};
        }
        return {reg.GetDataType(name), reg.ReadInteger(name), reg.ReadString(name)};
    }
    bool KeyExists(const std::string& key) const {
        TRegistry reg(m_hive);
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        return reg.KeyExists(key);
    }
    Strings ValueNames(const std::string& key) const {
        TRegistry reg(m_hive);
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        return reg.OpenKey(key, false) ? reg.GetValueNames() : Strings{};
    }
    std::optional<std::int32_t> GroupCount() const {
        return Get(std::string(kRootKey), std::string(kGroupCount)).number;
    }
    static std::string Masks(int group) { return GroupKey(group) + std::string(kMaskSubkey); }
    static std::string Folders(int group) { return GroupKey(group) + std::string(kFolderSubkey); }

    const test::TempFolder m_folder;
    const std::filesystem::path m_hive = m_folder / "machine.reg";
    TRegistry m_reg{m_hive};
};

// --------------------------------------------------------------- the groups

// Every case would open (and make) GRP\\<n> for every n below a count of
// 0x7fffffff if the list followed the count alone; the list ends where the
// hive's group keys do.
TEST_F(GroupStoreTest, GroupNamesFollowTheCountAsFarAsTheHiveHoldsGroups) {
    constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* what;
        std::optional<std::int32_t> count;                // GROUPCOUNT as a DWORD
        const char* countText;                            // or as a string
        std::vector<std::pair<int, std::string>> stored;  // GRP\\<n> and its GROUPNAME
        Strings names;
        std::optional<std::int32_t> countAfter;
    };
    const Case cases[] = {
        {"empty hive", std::nullopt, nullptr, {}, {kDefaultName1}, 1},
        {"three groups",
         3,
         nullptr,
         {{0, ""}, {1, "Docs"}, {2, "C"}},
         {kDefaultName1, "Docs", "C"},
         3},
        {"a group key missing between two",
         4,
         nullptr,
         {{0, "A"}, {2, "C"}},
         {"A", "ГРУППА № 2", "C"},
         4},
        {"count past the last group key", 3, nullptr, {{1, "Docs"}}, {kDefaultName1, "Docs"}, 3},
        {"group keys past the count", 2, nullptr, {{0, "A"}, {5, "F"}}, {"A"}, 2},
        {"no group", 0, nullptr, {}, {kDefaultName1}, 0},
        {"negative count", -2, nullptr, {{0, "A"}}, {"A"}, -2},
        {"count of another type", std::nullopt, "5", {{0, "A"}, {1, "B"}}, {"A"}, 1},
        {"count from a damaged store", kHuge, nullptr, {{0, "A"}, {1, "B"}}, {"A", "B"}, kHuge},
        {"group number from a damaged store",
         kHuge,
         nullptr,
         {{kHuge - 1, "Far"}},
         {kDefaultName1, "ГРУППА № 2"},
         kHuge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempFolder folder;
        const std::filesystem::path hive = folder / "machine.reg";
        {
            TRegistry reg(hive);
            reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
            reg.OpenKey(kRootKey, true);
            if (c.count) {
                reg.WriteInteger(kGroupCount, *c.count);
            } else if (c.countText) {
                reg.WriteString(kGroupCount, c.countText);
            }
            for (const auto& [n, name] : c.stored) {
                reg.OpenKey(GroupKey(n), true);
                if (!name.empty()) {
                    reg.WriteString(kGroupName, name);
                }
            }
        }
        TRegistry reg(hive);
        EXPECT_EQ(ReadGroupNames(reg), c.names);
        EXPECT_FALSE(reg.HasCurrentKey());
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        reg.OpenKey(kRootKey, false);
        EXPECT_EQ(reg.ReadInteger(kGroupCount), c.countAfter);
        // Reading makes no group key.
        TRegistry check(hive);
        check.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        const bool groups = check.OpenKey(kGroupsKey, false);
        EXPECT_EQ(groups ? check.GetKeyNames().size() : 0, c.stored.size());
    }
}

TEST_F(GroupStoreTest, AddedGroupKeepsItsNameAsEntered) {
    AddGroup(m_reg, 1, "Фото");
    AddGroup(m_reg, 2, "");
    EXPECT_FALSE(m_reg.HasCurrentKey());
    EXPECT_EQ(GroupCount(), 3);
    EXPECT_EQ(Get(GroupKey(1), std::string(kGroupName)).text, "Фото");
    const Stored empty = Get(GroupKey(2), std::string(kGroupName));
    EXPECT_EQ(empty.type, RegDataType::String);
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(ReadGroupNames(m_reg), (Strings{kDefaultName1, "Фото", "ГРУППА № 3"}));
}

TEST_F(GroupStoreTest, RenameReadsAndWritesTheStoredName) {
    EXPECT_EQ(ReadGroupName(m_reg, 4), "");
    EXPECT_TRUE(KeyExists(GroupKey(4)));  // opened with creation, as the window always did
    WriteGroupName(m_reg, 4, "Архив");
    EXPECT_FALSE(m_reg.HasCurrentKey());
    EXPECT_EQ(Get(GroupKey(4), std::string(kGroupName)).text, "Архив");
    EXPECT_EQ(ReadGroupName(m_reg, 4), "Архив");
}

// Four groups g0..g3 with a folder list each; some keys missing on purpose.
TEST_F(GroupStoreTest, DeleteClosesTheGap) {
    struct Case {
        const char* what;
        std::vector<int> present;  // the groups whose key exists
        int selected;
        std::vector<std::optional<std::string>> after;  // GROUPNAME of GRP\0..3, nullopt = no key
    };
    const Case cases[] = {
        {"second of four", {0, 1, 2, 3}, 1, {"g0", "g2", "g3", std::nullopt}},
        {"last of four", {0, 1, 2, 3}, 3, {"g0", "g1", "g2", std::nullopt}},
        // The missing key's move is skipped; the one behind still moves down.
        {"first, with GRP\\2 missing", {0, 1, 3}, 0, {"g1", std::nullopt, "g3", std::nullopt}},
        // Nothing selected: only the count goes down.
        {"none selected", {0, 1, 2, 3}, -1, {"g0", "g1", "g2", "g3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempFolder folder;
        const std::filesystem::path hive = folder / "machine.reg";
        TRegistry reg(hive);
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        for (const int n : c.present) {
            reg.OpenKey(GroupKey(n), true);
            reg.WriteString(kGroupName, "g" + std::to_string(n));
            reg.OpenKey(GroupKey(n) + std::string(kFolderSubkey), true);
            reg.WriteString(ItemValueName(0), "/data/" + std::to_string(n));
        }
        reg.CloseKey();

        DeleteGroup(reg, 4, c.selected);
        EXPECT_FALSE(reg.HasCurrentKey());

        TRegistry check(hive);
        check.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(check.OpenKey(kRootKey, false));
        EXPECT_EQ(check.ReadInteger(kGroupCount), 3);
        for (int n = 0; n < 4; ++n) {
            SCOPED_TRACE(n);
            const std::optional<std::string>& name = c.after[static_cast<std::size_t>(n)];
            ASSERT_EQ(check.OpenKey(GroupKey(n), false), name.has_value());
            if (name) {
                EXPECT_EQ(check.ReadString(kGroupName), *name);
                // The lists move with their group.
                ASSERT_TRUE(check.OpenKey(GroupKey(n) + std::string(kFolderSubkey), false));
                EXPECT_EQ(check.ReadString(ItemValueName(0)), "/data/" + name->substr(1));
            }
        }
    }
}

// ----------------------------------------------------------- one group's lists

TEST_F(GroupStoreTest, CountsAreRepairedWhenMissingOrMistyped) {
    Put(GroupKey(0), std::string(kFolderCount), 4);
    Put(GroupKey(0), std::string(kMaskCount), std::string("2"));
    const GroupCounts first = ReadGroupCounts(m_reg, 0);
    EXPECT_EQ(first.folders, 4);
    EXPECT_EQ(first.masks, 0);
    EXPECT_EQ(Get(GroupKey(0), std::string(kMaskCount)).type, RegDataType::Dword);

    Put(GroupKey(1), std::string(kGroupName), std::string("g"));
    const GroupCounts missing = ReadGroupCounts(m_reg, 1);
    EXPECT_EQ(missing.folders, 0);
    EXPECT_EQ(missing.masks, 0);
    EXPECT_EQ(Get(GroupKey(1), std::string(kFolderCount)).number, 0);
    EXPECT_EQ(Get(GroupKey(1), std::string(kMaskCount)).number, 0);
    EXPECT_FALSE(m_reg.HasCurrentKey());

    // A group with no key has no list, and reading its counts makes no key.
    const GroupCounts none = ReadGroupCounts(m_reg, 2);
    EXPECT_EQ(none.folders, 0);
    EXPECT_EQ(none.masks, 0);
    EXPECT_FALSE(KeyExists(GroupKey(2)));
    EXPECT_FALSE(m_reg.HasCurrentKey());
}

TEST_F(GroupStoreTest, MasksAreReadOnePastTheirCount) {
    PutItems(Masks(0), {"*.txt", "  ", "*.doc", "*.xls", "*.pdf"});
    struct Case {
        std::int32_t count;
        Strings masks;
    };
    const Case cases[] = {
        {0, {"*.txt"}},
        {2, {"*.txt", "*.doc"}},  // the blank one is left out
        {3, {"*.txt", "*.doc", "*.xls"}},
        {1'000'000'000, {"*.txt", "*.doc", "*.xls", "*.pdf"}},  // stops at the last present
        {-1, {"*.*"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadGroupMasks(m_reg, 0, c.count), c.masks) << c.count;
        EXPECT_FALSE(m_reg.HasCurrentKey());
    }
    EXPECT_EQ(ReadGroupMasks(m_reg, 5, 3), Strings{"*.*"});  // none stored
}

TEST_F(GroupStoreTest, FoldersAreReadUpToTheirCount) {
    PutItems(Folders(0), {"/a", "", "/c", "/d"});
    struct Case {
        std::int32_t count;
        Strings folders;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"/a"}},
        {3, {"/a", "/c"}},
        {1'000'000'000, {"/a", "/c", "/d"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadGroupFolders(m_reg, 0, c.count), c.folders) << c.count;
    }
}

// Counts and item numbers as large as a DWORD holds: the lists walk the
// items present, so each read is as quick as the key is small, and no number
// overflows. Reading item by item up to the count would take minutes and
// step past 2147483647.
TEST_F(GroupStoreTest, ListsReadOnlyTheItemsPresentWhateverTheNumbers) {
    constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
    Put(Folders(0), ItemValueName(kHuge), std::string("/last"));
    Put(Folders(0), ItemValueName(0), std::string("/a"));
    Put(Folders(0), ItemValueName(5), std::string("/five"));
    Put(Masks(0), ItemValueName(kHuge), std::string("*.last"));
    Put(Masks(0), ItemValueName(1), std::string("*.one"));
    struct Case {
        std::int32_t count;
        Strings folders;  // below the count
        Strings masks;    // up to and including the count
    };
    const Case cases[] = {
        {kHuge, {"/a", "/five"}, {"*.one", "*.last"}},
        {kHuge - 1, {"/a", "/five"}, {"*.one"}},
        {6, {"/a", "/five"}, {"*.one"}},
        {5, {"/a"}, {"*.one"}},
        {0, {}, {"*.*"}},
        {kLowest, {}, {"*.*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(ReadGroupFolders(m_reg, 0, c.count), c.folders);
        EXPECT_EQ(ReadGroupMasks(m_reg, 0, c.count), c.masks);
    }
    EXPECT_FALSE(KeyExists(Folders(1)));
    EXPECT_TRUE(ReadGroupFolders(m_reg, 1, kHuge).empty());
    EXPECT_FALSE(KeyExists(Folders(1)));  // reading made no key
}

// A run needs a folder in some group, read as the load reads the lists.
TEST_F(GroupStoreTest, AnyGroupListsAFolder) {
    struct Value {
        std::string key;
        std::string name;
        std::variant<std::int32_t, std::string> data;
    };
    const std::string folders = std::string(kFolderCount);
    struct Case {
        const char* what;
        std::vector<Value> stored;
        int groups;
        bool any;
    };
    const Case cases[] = {
        {"no group key", {}, 1, false},
        {"blank folders only",
         {{GroupKey(0), folders, 2},
          {Folders(0), ItemValueName(0), "  "},
          {Folders(0), ItemValueName(1), ""}},
         1,
         false},
        // Repaired to 0 folders, as every load repairs it.
        {"folder count of another type",
         {{GroupKey(0), folders, "1"}, {Folders(0), ItemValueName(0), "/a"}},
         1,
         false},
        {"a folder in the third group",
         {{GroupKey(0), folders, 0},
          {GroupKey(2), folders, 1},
          {Folders(2), ItemValueName(0), "/c"}},
         3,
         true},
        {"a folder only past the groups listed",
         {{GroupKey(1), folders, 1}, {Folders(1), ItemValueName(0), "/b"}},
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempFolder folder;
        TRegistry reg(folder / "machine.reg");
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        for (const Value& value : c.stored) {
            reg.OpenKey(value.key, true);
            if (const auto* number = std::get_if<std::int32_t>(&value.data)) {
                reg.WriteInteger(value.name, *number);
            } else {
                reg.WriteString(value.name, std::get<std::string>(value.data));
            }
        }
        reg.CloseKey();
        EXPECT_EQ(AnyGroupListsAFolder(reg, c.groups), c.any);
        EXPECT_FALSE(reg.HasCurrentKey());
    }
}

// An item of another type reads as blank and is written back as an empty text.
TEST_F(GroupStoreTest, MistypedItemIsRepairedAndLeftOut) {
    Put(Folders(0), ItemValueName(0), 7);
    Put(Folders(0), ItemValueName(1), std::string("/b"));
    EXPECT_EQ(ReadGroupFolders(m_reg, 0, 2), Strings{"/b"});
    const Stored repaired = Get(Folders(0), ItemValueName(0));
    EXPECT_EQ(repaired.type, RegDataType::String);
    EXPECT_EQ(repaired.text, "");
}

TEST_F(GroupStoreTest, WriteGroupStoresMasksAnewAndFoldersOverTheOldOnes) {
    PutItems(Masks(2), {"old0", "old1", "old2"});
    PutItems(Folders(2), {"/old0", "/old1", "/old2"});
    GroupRecord record;
    record.name = "Почта";
    record.folderCount = 2;
    record.maskCount = 2;
    record.masks = {" *.eml ", "*.msg"};
    record.folders = {"\t/mail ", "   "};

    WriteGroup(m_reg, 2, record);
    EXPECT_FALSE(m_reg.HasCurrentKey());

    EXPECT_EQ(Get(GroupKey(2), std::string(kGroupName)).text, "Почта");
    EXPECT_EQ(Get(GroupKey(2), std::string(kFolderCount)).number, 2);
    EXPECT_EQ(Get(GroupKey(2), std::string(kMaskCount)).number, 2);
    EXPECT_EQ(ValueNames(Masks(2)), (Strings{ItemValueName(0), ItemValueName(1)}));
    EXPECT_EQ(Get(Masks(2), ItemValueName(0)).text, "*.eml");
    // Folder 0 is written over, the blank folder 1 leaves the old value, and
    // the old folder 2 stays behind the count.
    EXPECT_EQ(Get(Folders(2), ItemValueName(0)).text, "/mail");
    EXPECT_EQ(Get(Folders(2), ItemValueName(1)).text, "/old1");
    EXPECT_EQ(Get(Folders(2), ItemValueName(2)).text, "/old2");

    const GroupCounts counts = ReadGroupCounts(m_reg, 2);
    EXPECT_EQ(ReadGroupMasks(m_reg, 2, counts.masks), (Strings{"*.eml", "*.msg"}));
    EXPECT_EQ(ReadGroupFolders(m_reg, 2, counts.folders), (Strings{"/mail", "/old1"}));
}

TEST_F(GroupStoreTest, WriteGroupWithNoMasksLeavesTheAllFilesDefaultToTheRead) {
    PutItems(Masks(0), {"*.txt"});
    GroupRecord record;
    record.name = "g";
    WriteGroup(m_reg, 0, record);
    EXPECT_TRUE(ValueNames(Masks(0)).empty());
    EXPECT_EQ(ReadGroupMasks(m_reg, 0, 0), Strings{std::string(kAllFilesMask)});
}

}  // namespace
}  // namespace kelvane::console
