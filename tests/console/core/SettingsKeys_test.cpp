// The default-taking reads of the settings store on a real hive, and the
// names and helpers of the settings layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/core/RegistryDefaults.h"
#include "console/core/SettingsKeys.h"
#include "tests/support/TempFolder.h"

namespace kelvane::console {
namespace {

namespace fs = std::filesystem;
using platform::RegDataType;
using platform::TRegistry;

// Each test gets its own hive file in a fresh temporary folder. The root key is open and holds one
// value of each type: DW is a dword of 7, SZ a string, EX an expand string and BIN two binary
// bytes.
class RegistryDefaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_reg = std::make_unique<TRegistry>(m_temp / "machine.reg");
        m_reg->SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
        // The key must be open before the writes below; ASSERT_TRUE stops the test here if it
        // cannot be opened.
        ASSERT_TRUE(m_reg->OpenKey(kRootKey, true));
        m_reg->WriteInteger("DW", 7);
        m_reg->WriteString("SZ", "text");
        m_reg->WriteExpandString("EX", "expand");
        m_reg->WriteBinaryData("BIN", {1, 2});
    }
    // Releases the registry in TearDown, so machine.reg is closed while the temporary folder still
    // exists.
    void TearDown() override { m_reg.reset(); }
    const test::TempFolder m_temp;
    std::unique_ptr<TRegistry> m_reg;
};

TEST_F(RegistryDefaultsTest, ReadStringDef) {
    const struct {
        const char* name;
        const char* result;
        bool written;  // the default replaced the value
    } cases[] = {
        {"SZ", "text", false}, {"EX", "expand", false}, {"MISSING", "", false},
        {"DW", "def", true},   {"BIN", "def", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadStringDef(*m_reg, c.name, "def"), c.result) << c.name;
        // After the read, only MISSING is still absent, because a missing string is never written
        // back.
        EXPECT_EQ(m_reg->ValueExists(c.name), std::string_view(c.name) != "MISSING") << c.name;
        if (c.written) {
            EXPECT_EQ(m_reg->GetDataType(c.name), RegDataType::String) << c.name;
            EXPECT_EQ(m_reg->ReadString(c.name), "def") << c.name;
        }
    }
    EXPECT_EQ(m_reg->GetDataType("EX"), RegDataType::ExpandString);
}

// Every case ends as a Dword that holds the result: DW keeps 7, and MISSING, SZ and BIN get 5
// written. Unlike the string read, this creates a missing value.
TEST_F(RegistryDefaultsTest, ReadIntegerDef) {
    const struct {
        const char* name;
        std::int32_t result;
    } cases[] = {{"DW", 7}, {"MISSING", 5}, {"SZ", 5}, {"BIN", 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(ReadIntegerDef(*m_reg, c.name, 5), c.result) << c.name;
        EXPECT_EQ(m_reg->GetDataType(c.name), RegDataType::Dword) << c.name;
        EXPECT_EQ(m_reg->ReadInteger(c.name), c.result) << c.name;
    }
}

// With the key closed, the integer read's write-back throws RegistryError. The string read finds
// nothing, writes nothing and returns "".
TEST_F(RegistryDefaultsTest, WriteBackWithoutOpenKeyFails) {
    m_reg->CloseKey();
    EXPECT_THROW(ReadIntegerDef(*m_reg, "DW", 1), platform::RegistryError);
    // A missing string writes nothing, so nothing fails.
    EXPECT_EQ(ReadStringDef(*m_reg, "SZ", "x"), "");
}

// TIMESTART gives the clock's Now, 123.5, and writes nothing. ADD_OPTION " " gives "-r".
// TYPE_START "2" gives 0, but the string stays as it was. A missing NumPath gives the fourth
// argument, "/h/", and is not created. Saving trims FILEPFX but stores ADD_BAT as given.
TEST_F(RegistryDefaultsTest, GeneralValueRules) {
    // A fixed clock, so the TIMESTART result can be compared exactly.
    struct NowClock final : platform::Clock {
        platform::TDateTime Now() const override { return 123.5; }
    } clock;
    m_reg->WriteInteger("TIMESTART", 1);
    m_reg->WriteString("ADD_OPTION", " ");
    m_reg->WriteString("TYPE_START", "2");
    EXPECT_EQ(std::get<platform::TDateTime>(
                  LoadGeneralValue(*m_reg, FindGeneralValue("TIMESTART"), clock, "/h/")),
              123.5);
    EXPECT_EQ(m_reg->GetDataType("TIMESTART"), RegDataType::Dword);  // nothing written
    EXPECT_EQ(std::get<std::string>(
                  LoadGeneralValue(*m_reg, FindGeneralValue("ADD_OPTION"), clock, "/h/")),
              "-r");
    EXPECT_EQ(std::get<std::int32_t>(
                  LoadGeneralValue(*m_reg, FindGeneralValue("TYPE_START"), clock, "/h/")),
              0);
    EXPECT_EQ(m_reg->GetDataType("TYPE_START"), RegDataType::String);
    EXPECT_EQ(
        std::get<std::string>(LoadGeneralValue(*m_reg, FindGeneralValue("NumPath"), clock, "/h/")),
        "/h/");
    EXPECT_FALSE(m_reg->ValueExists("NumPath"));

    SaveGeneralValue(*m_reg, FindGeneralValue("FILEPFX"), std::string("\t a b \r"));
    SaveGeneralValue(*m_reg, FindGeneralValue("ADD_BAT"), std::string(" b "));
    EXPECT_EQ(m_reg->ReadString("FILEPFX"), "a b");
    EXPECT_EQ(m_reg->ReadString("ADD_BAT"), " b ");
}

TEST(SettingsKeys, Names) {
    EXPECT_EQ(ItemValueName(0), "ITEM \xE2\x84\x96 0");
    EXPECT_EQ(ItemValueName(12), "ITEM \xE2\x84\x96 12");
    EXPECT_EQ(DefaultGroupName(1), "ГРУППА № 1");
    EXPECT_EQ(GroupKey(3), "Software\\Tarvosk\\kelvane\\GRP\\3");
    // Tabs, blanks, CR and LF go from both ends and inner blanks stay; an all-blank text becomes
    // empty.
    EXPECT_EQ(TrimBlanks("\t  x y \r\n"), "x y");
    EXPECT_EQ(TrimBlanks("   "), "");
}

// Only names made of the item prefix and a decimal index count, with the prefix matched in any
// letter case. The indices come back ascending, and other names are skipped.
TEST(SettingsKeys, ItemIndices) {
    using Indices = std::vector<int>;
    const std::string item = "ITEM \xE2\x84\x96 ";
    EXPECT_EQ(ItemIndices({}), Indices{});
    EXPECT_EQ(ItemIndices({item + "0", item + "7", "GROUPNAME", item + "3"}), (Indices{0, 3, 7}));
    EXPECT_EQ(ItemIndices({"item \xE2\x84\x96 4"}), Indices{4});  // names ignore letter case
    // 2147483647, the largest int, is still accepted.
    EXPECT_EQ(ItemIndices({item + "2147483647", item + "1"}), (Indices{1, 2147483647}));
    // Rejected are a leading zero, a non-digit, no digits, a sign, a missing sign character, and
    // anything above the int range, such as 2147483648.
    EXPECT_EQ(ItemIndices({item + "05", item + "x", item + "", item + "-1", "ITEM 9",
                           item + "99999999999", item + "2147483648", item + "+1"}),
              Indices{});
}

// Counts the matches by name, so each entry of kGeneralValues must appear exactly once in
// kSaveOrder.
TEST(SettingsKeys, EveryValueIsLoadedAndSavedOnce) {
    for (const GeneralValue& value : kGeneralValues) {
        int saved = 0;
        for (std::string_view name : kSaveOrder) {
            saved += name == value.name ? 1 : 0;
        }
        EXPECT_EQ(saved, 1) << value.name;
    }
}

}  // namespace
}  // namespace kelvane::console
