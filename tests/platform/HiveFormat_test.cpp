/*
 * Checks the text form of the hive behind TRegistry, an export of HKEY_LOCAL_MACHINE keys. A small
 * tree written through TRegistry must give kSmallTreeText byte for byte. That text in each
 * accepted spelling (CR LF, byte-order marks, UTF-16LE, REGEDIT4 in Windows-1251, hand edits) must
 * parse back to the same tree. Text that cannot be parsed must throw a RegistryError naming the
 * file and the line. Further tests round-trip values the quoted form cannot hold, odd key and
 * value names, HiveQuoted text, and UTF-8 through UTF-16LE.
 */
#include "platform/HiveFormat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/Utf16.h"
#include "tests/platform/FileBytes.h"
#include "tests/support/TempFolder.h"

namespace kelvane::platform {
namespace {

using test::TempFolder;
using testing::ReadBytes;

// What the writer must produce, byte for byte, for the tree WriteSmallTree builds.
const std::string kSmallTreeText =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n"
    "\"PWD\"=dword:00000001\n"
    "\"NumPath\"=\"/home/op/\"\n"
    "\"TIMESTART\"=hex:00,00,00,00,90,25,e6,40\n"
    "\"Quote\"=\"say \\\"hi\\\" to c:\\\\dir\\\\\"\n"
    "\"Ten\"=dword:0000000a\n"
    "\"Neg\"=dword:ffffffff\n"
    "\"Exp\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,2f,00,78,00,00,00\n"
    "\"Lines\"=hex(1):61,00,0a,00,62,00,00,00\n"
    "@=\"default\"\n"
    "\"Имя\"=\"Группа №1\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\Alpha]\n"
    "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\\n"
    "  2f,30,31,32,33,34,35,36,37,38,39,3a,3b\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\week]\n"
    "\"0\"=dword:00000001\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\_last]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\ярлык]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane B]\n"
    "\n";

// Builds, through TRegistry's key and value calls, the tree that kSmallTreeText describes; the
// calling test reads the file only after its TRegistry has gone out of scope.
void WriteSmallTree(TRegistry& reg) {
    // The second argument creates the key when it is missing; paths start below
    // HKEY_LOCAL_MACHINE, the only root the expected text shows.
    ASSERT_TRUE(reg.OpenKey("Software\\Tarvosk\\kelvane", true));
    reg.WriteInteger("PWD", 0);
    reg.WriteString("NumPath", "/home/op/");
    // A double built from its bit pattern, so TIMESTART's hex bytes in the expected text are those
    // eight bytes, low byte first.
    reg.WriteDateTime("TIMESTART", std::bit_cast<double>(std::uint64_t{0x40E6259000000000}));
    // In the file, quotes and backslashes are each escaped with a backslash, as the "Quote" line
    // shows.
    reg.WriteString("Quote", R"(say "hi" to c:\dir\)");
    reg.WriteInteger("Ten", 10);
    // A negative integer is stored as its 32-bit two's complement, so -1 becomes dword:ffffffff.
    reg.WriteInteger("Neg", -1);
    // An expandable string is written as hex(2), its UTF-16LE units plus a final NUL, with %HOME%
    // left as it is.
    reg.WriteExpandString("Exp", "%HOME%/x");
    // The newline keeps this string out of the quoted form, so it is written as hex(1): UTF-16LE
    // with its final NUL.
    reg.WriteString("Lines", "a\nb");
    // The empty value name is the key's default value, written as @.
    reg.WriteString("", "default");
    reg.WriteInteger("pwd", 1);  // the same value: keeps its name and place
    reg.WriteString("Имя", "Группа №1");
    // Created out of order and in other cases: the file sorts them, upper-cased
    // ('_' sorts after the letters), parents before children.
    ASSERT_TRUE(reg.OpenKey("Software\\Tarvosk\\kelvane B", true));
    // Without create, a missing key is not opened. The next line creates it in lower case, and the
    // file keeps that spelling.
    ASSERT_TRUE(reg.OpenKey("Software\\Tarvosk\\kelvane\\ЯРЛЫК", false) == false);
    ASSERT_TRUE(reg.OpenKey("Software\\Tarvosk\\kelvane\\ярлык", true));
    // Names match regardless of case, so this opens the existing kelvane key and adds week under
    // it; the file keeps the first spellings.
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\tarvosk\\KELVANE\\week", true));
    reg.WriteInteger("0", 1);
    ASSERT_TRUE(reg.OpenKey("Software\\Tarvosk\\kelvane\\_last", true));
    // Leading and trailing backslashes in the path are ignored.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Tarvosk\\kelvane\\Alpha\\", true));
    // Sixty bytes, 0 to 59, make the hex list long enough to wrap: the expected text breaks it
    // with a trailing backslash and continuation lines indented by two blanks.
    std::vector<std::uint8_t> bytes(60);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    reg.WriteBinaryData("Long", bytes);
    reg.CloseKey();
}

// Replaces every occurrence of from; the search resumes after the inserted text, so a to that
// contains from is not replaced again.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Builds a UTF-16LE export: the FF FE byte-order mark followed by the text's UTF-16LE units.
std::string Utf16Export(std::string_view utf8) {
    const std::vector<std::uint8_t> units = Utf8ToUtf16Le(utf8);
    return "\xFF\xFE" + std::string(units.begin(), units.end());
}

TEST(HiveFormat, WritesTheExactTextOfASmallTree) {
    TempFolder folder;
    {
        TRegistry reg(folder / "machine.reg");
        WriteSmallTree(reg);
    }
    // Compared as raw bytes, so line endings, letter case, escapes and the order of keys and
    // values must all match.
    EXPECT_EQ(ReadBytes(folder / "machine.reg"), kSmallTreeText);
}

TEST(HiveFormat, EmptyHiveIsTheHeaderAlone) {
    // An empty Hive formats to the header and one blank line, and empty input, blank lines or a
    // lone UTF-8 byte-order mark must parse to that same empty tree.
    EXPECT_EQ(FormatHive(Hive{}), "Windows Registry Editor Version 5.00\n\n");
    for (const std::string_view bytes : {"", "\n\r\n  \n", "\xEF\xBB\xBF"}) {
        EXPECT_EQ(FormatHive(ParseHive(bytes, "x")), FormatHive(Hive{})) << bytes;
    }
}

// Every way an operator may bring the same settings along reads as the same tree.
TEST(HiveFormat, ReadsEveryAcceptedSpelling) {
    // Every LF becomes CR LF, and the parser must take either ending.
    const std::string crlf = Replace(kSmallTreeText, "\n", "\r\n");

    // The older export: Windows-1251 text, and text-typed hex lists in 1251 bytes.
    std::string regedit4 =
        Replace(kSmallTreeText, "Windows Registry Editor Version 5.00", "REGEDIT4");
    // In REGEDIT4 the text-typed hex lists carry one byte per character instead of two UTF-16LE
    // bytes, so the zero high bytes and one byte of the terminator are dropped.
    regedit4 = Replace(regedit4, "hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,2f,00,78,00,00,00",
                       "hex(2):25,48,4f,4d,45,25,2f,78,00");
    regedit4 = Replace(regedit4, "hex(1):61,00,0a,00,62,00,00,00", "hex(1):61,0a,62,00");
    // The Cyrillic names and the numero sign all have 1251 forms, so EncodeExact returns a value
    // here and dereferencing it is sound.
    regedit4 = *EncodeExact(CodePage::Windows1251, Replace(regedit4, "\n", "\r\n"));

    // Hand-edited: one long hex line, short upper-case dword, blanks around '=',
    // comments, missing blank lines, a trailing comma, deletions of a value and a key.
    std::string relaxed = Replace(kSmallTreeText, ",\\\n  ", ",");
    relaxed = Replace(relaxed, "dword:0000000a", "DWORD:A");
    relaxed = Replace(relaxed, "\"NumPath\"=", "  \"NumPath\" =  ");
    relaxed = Replace(relaxed, "90,25,e6,40", "90,25,E6,40,");
    relaxed = Replace(relaxed, "\n\n[", "\n; a comment\n[");
    // A value set and then deleted with =- leaves no trace, so the output matches the tree without
    // it.
    relaxed = Replace(relaxed, "@=\"default\"\n", "@=\"default\"\n\"gone\"=dword:1\n\"gone\"=-\n");
    // A key written and then removed through a [-...] line on its parent vanishes with its
    // subkeys, so nothing of Junk reaches the output.
    relaxed +=
        "[HKEY_LOCAL_MACHINE\\Software\\Junk\\Deep]\n\"x\"=\"y\"\n[-HKEY_LOCAL_"
        "MACHINE\\Software\\Junk]\n";

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"LF", kSmallTreeText},
        {"CR LF", crlf},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + crlf},
        {"UTF-16LE export", Utf16Export(crlf)},
        {"REGEDIT4 in Windows-1251", regedit4},
        {"hand-edited", relaxed},
    };
    // A RegistryError becomes a failure of just this case, so the remaining spellings still run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(FormatHive(ParseHive(c.bytes, "machine.reg")), kSmallTreeText);
        } catch (const RegistryError& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(HiveFormat, UnparsableTextNamesFileAndLine) {
    const std::string head =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n";
    const struct {
        std::string bytes;
        std::string expected;  // part of the message
    } cases[] = {
        {"REGEDIT5\n", "line 1: not a registry export"},
        {"\"a\"=dword:1\n", "line 1: not a registry export"},
        {"Windows Registry Editor Version 5.00\n\n\"a\"=dword:1\n",
         "line 3: value outside a [key]"},
        {head + "\"a\"=\"open\n", "line 4: text in quotes without its closing"},
        {head + "\"a\"=\"c:\\dir\"\n", "line 4: a '\\' in quotes must be followed"},
        {head + "\"a\"=\"x\" y\n", "line 4: text after the closing"},
        {head + "\"a\"=dword:123456789\n", "line 4: dword: needs 1 to 8 hex digits"},
        {head + "\"a\"=dword:\n", "line 4: dword: needs"},
        {head + "\"a\"=hex:00,1g\n", "line 4: hex list items"},
        {head + "\"a\"=hex:00,,01\n", "line 4: hex list items"},
        {head + "\"a\"=hex(12345678a):00\n", "line 4: hex(N)"},
        {head + "\"a\"=hex:00,\\\n", "line 4: hex list continues past the end"},
        {head + "\"a\"=qword:1\n", "line 4: unknown kind of value data"},
        {head + "\"a\"\n", "line 4: expected '='"},
        {head + "\n\n[HKEY_CURRENT_USER\\Software]\n", "line 6: only HKEY_LOCAL_MACHINE"},
        {head + "[HKEY_LOCAL_MACHINE\\Software\n", "line 4: key line without its closing"},
        {head + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "line 4: invalid key name"},
        {head + "[-HKEY_LOCAL_MACHINE]\n", "line 4: the whole of HKEY_LOCAL_MACHINE"},
        {head + "\"a\"=\"\xC3\x28\"\n", "line 4: not valid UTF-8"},
        {head + "just text\n", "line 4: expected a [key]"},
        {head + "\"a\x01\"=dword:1\n", "line 4: invalid value name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        try {
            ParseHive(c.bytes, "/state/machine.reg");
            ADD_FAILURE() << "parsed";
        } catch (const RegistryError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("/state/machine.reg"), std::string::npos) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        }
    }
}

// Each row is a raw type and data plus the one line FormatHive must give for it, and that line
// must parse back to the same type and bytes. Only the tab row, clean text with a single final
// NUL, stays quoted. The other type 1 rows and the three-byte dword fall back to hex(N), with N in
// lowercase hex, so type 11 becomes hex(b).
TEST(HiveFormat, KeepsValuesTheQuotedFormCannotCarry) {
    const struct {
        std::uint32_t type;
        std::vector<std::uint8_t> data;
        std::string line;
    } cases[] = {
        {1, {0x41, 0}, "\"v\"=hex(1):41,00"},  // no final NUL
        {1, {0x41, 0, 0, 0, 0x42, 0, 0, 0}, "\"v\"=hex(1):41,00,00,00,42,00,00,00"},  // inner NUL
        {1, {0x41, 0, 0x00, 0xD8, 0, 0}, "\"v\"=hex(1):41,00,00,d8,00,00"},  // lone surrogate
        {1, {0x41, 0, 0x09, 0, 0, 0}, "\"v\"=\"A\t\""},  // a tab is fine in quotes
        {1, {}, "\"v\"=hex(1):"},
        {4, {1, 2, 3}, "\"v\"=hex(4):01,02,03"},  // a dword of the wrong size
        {0, {}, "\"v\"=hex(0):"},
        {11, {1, 0, 0, 0, 0, 0, 0, 0}, "\"v\"=hex(b):01,00,00,00,00,00,00,00"},
        {0x12345678, {0xFF}, "\"v\"=hex(12345678):ff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Hive hive;
        // Create makes the key path {"K"} and returns that key, on which SetValue stores the raw
        // type and bytes.
        hive.Create({"K"}).SetValue("v", c.type, c.data);
        const std::string text = FormatHive(hive);
        EXPECT_EQ(text, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n" +
                            c.line + "\n\n");
        const Hive back = ParseHive(text, "x");
        const HiveValue* value = back.Find({"K"})->FindValue("v");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->data, c.data);
    }
}

// Values on the root key itself, and key and value names holding ], [, quotes and backslashes,
// must come back unchanged after formatting and parsing.
TEST(HiveFormat, ValuesOfTheRootKeyAndOddNamesRoundTrip) {
    Hive hive;
    hive.Root().SetValue("at root", 4, {1, 0, 0, 0});
    hive.Create({"a]b", "x\"y", "["}).SetValue("back\\slash \"q\"", 3, {});
    hive.Create({"a]b"}).SetValue("@", 3, {0xAB});  // a value named "@" is not the default
    const std::string text = FormatHive(hive);
    // Values of the root key go under a bare [HKEY_LOCAL_MACHINE] line.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE]\n\"at root\"=dword:00000001\n"), std::string::npos)
        << text;
    // A value name escapes backslashes and quotes just as quoted data does; an empty type 3 value
    // is written as hex: with no items.
    EXPECT_NE(text.find("\"back\\\\slash \\\"q\\\"\"=hex:\n"), std::string::npos) << text;
    const Hive back = ParseHive(text, "x");
    EXPECT_EQ(FormatHive(back), text);
    ASSERT_NE(back.Find({"a]b"}), nullptr);
    EXPECT_NE(back.Find({"a]b"})->FindValue("@"), nullptr);
    // The default value has the empty name, so looking up "" must not find the value named "@".
    EXPECT_EQ(back.Find({"a]b"})->FindValue(""), nullptr);
}

// Tests and tools write hive text by hand with HiveQuoted; what they quote
// must read back as the very text.
TEST(HiveFormat, QuotedTextReadsBackAsItself) {
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", "\"\""},
        {"/home/op/archives/", "\"/home/op/archives/\""},
        {"c:\\dir\\", "\"c:\\\\dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\\\"", "\"\\\\\\\"\""},
        {"Группа 1\t*.*", "\"Группа 1\t*.*\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(HiveQuoted(c.text), c.quoted);
        // The header, a blank line and one key line make the smallest export that holds a value.
        const Hive back =
            ParseHive(std::string(kHiveHeader) +
                          "\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=" + HiveQuoted(c.text) + "\n",
                      "x");
        ASSERT_NE(back.Find({"K"}), nullptr);
        const HiveValue* value = back.Find({"K"})->FindValue("v");
        ASSERT_NE(value, nullptr);
        // Quoted data reads back as type 1: the text's UTF-16LE units followed by a two-byte NUL.
        EXPECT_EQ(value->type, 1u);
        std::vector<std::uint8_t> expected = Utf8ToUtf16Le(c.text);
        expected.insert(expected.end(), {0, 0});
        EXPECT_EQ(value->data, expected);
    }
}

// Utf8ToUtf16Le and Utf16LeToUtf8 must reproduce every case here byte for byte, valid UTF-8 or
// not, and IsCleanUtf16Le on the units must agree with IsValidUtf8 on the text.
TEST(Utf16, InvalidUtf8SurvivesTheRoundTrip) {
    // The row with an embedded NUL passes its length, 12, because a literal alone would end at the
    // \0.
    const std::string cases[] = {
        "plain",
        "Группа №1",
        "\xF0\x9F\x98\x80 outside the BMP",
        "\xFF\xFE raw bytes \x80",
        std::string("embedded\0nul", 12),
        "\xED\xA0\x80 encoded surrogate",
        "\xC0\xAF overlong",
    };
    for (const auto& text : cases) {
        const std::vector<std::uint8_t> units = Utf8ToUtf16Le(text);
        EXPECT_EQ(Utf16LeToUtf8(units.data(), units.size()), text);
        EXPECT_EQ(IsCleanUtf16Le(units.data(), units.size()), IsValidUtf8(text)) << text;
    }
}

}  // namespace
}  // namespace kelvane::platform
