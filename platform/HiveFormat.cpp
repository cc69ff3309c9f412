/*
 * Reads and writes the settings hive as registry-export text. ParseHive removes a UTF-16LE or
 * UTF-8 byte-order mark, checks the header line and lets a Parser walk the lines once. Key lines
 * select, create or delete a key under the single root; value lines set or delete values on the
 * selected key; hex lists may run over several lines. A REGEDIT4 header marks text whose
 * string-typed hex data hold Windows-1251 bytes. FormatHive writes a Hive back in the form the
 * parser reads: quoted strings where exact, dword: numbers, hex lists otherwise.
 */
#include "platform/HiveFormat.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/Utf16.h"

namespace kelvane::platform {
namespace {

constexpr std::string_view kRegedit4Header = "REGEDIT4";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kBlanks = " \t";
// A hex line, its trailing '\' included, stays within this many columns.
constexpr std::size_t kHexLineWidth = 78;
// Continuation lines start with this indent; the parser trims it away.
constexpr std::string_view kHexContinuationIndent = "  ";

// The data types as raw numbers, so they compare directly with the type read from hex(N).
constexpr std::uint32_t kRegSz = static_cast<std::uint32_t>(RegDataType::String);
constexpr std::uint32_t kRegExpandSz = static_cast<std::uint32_t>(RegDataType::ExpandString);
constexpr std::uint32_t kRegBinary = static_cast<std::uint32_t>(RegDataType::Binary);
constexpr std::uint32_t kRegDword = static_cast<std::uint32_t>(RegDataType::Dword);
constexpr std::uint32_t kRegMultiSz = 7;

// Only spaces and tabs count as blanks; a line of blanks trims to an empty view.
std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Only s is lowered, so prefix must be given in lowercase, as "dword:" and "hex" are.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i])
            return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 1 to 8 hex digits, the whole of `s`.
std::optional<std::uint32_t> ParseHex32(std::string_view s) {
    // Eight digits at most means the shift never drops a bit: "ffffffff" gives 0xFFFFFFFF, while
    // "" and "123456789" give nothing.
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : s) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

[[noreturn]] void Fail(const std::filesystem::path& file, std::size_t lineNumber,
                       std::string_view reason) {
    throw RegistryError("settings hive " + file.string() + ", line " + std::to_string(lineNumber) +
                        ": " + std::string(reason));
}

// Appends the two zero bytes of a UTF-16 terminator.
std::vector<std::uint8_t> WithNul(std::vector<std::uint8_t> utf16) {
    utf16.push_back(0);
    utf16.push_back(0);
    return utf16;
}

// The lines are views into the text given to the constructor, and m_file is a reference, so both
// must outlive Run.
class Parser {
  public:
    Parser(std::string_view text, const std::filesystem::path& file, bool hexTextIsAnsi)
        : m_file(file), m_hexTextIsAnsi(hexTextIsAnsi) {
        // Lines split at LF with one trailing CR removed; a text ending in LF yields no empty last
        // line.
        while (!text.empty()) {
            const std::size_t cut = text.find('\n');
            std::string_view line = text.substr(0, cut);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            m_lines.push_back(line);
            if (cut == std::string_view::npos)
                break;
            text.remove_prefix(cut + 1);
        }
    }

    // The first line has been checked by the caller.
    Hive Run(bool checkUtf8) {
        // Index 0 is the header. m_index is a member because HexValue moves it past continuation
        // lines, and the loop goes on after them. Line numbers in messages count from 1.
        for (m_index = 1; m_index < m_lines.size(); ++m_index) {
            const std::size_t lineNumber = m_index + 1;
            if (checkUtf8 && !IsValidUtf8(m_lines[m_index]))
                Fail(lineNumber, "not valid UTF-8");
            const std::string_view line = Trim(m_lines[m_index]);
            if (line.empty() || line.front() == ';')
                continue;
            if (line.front() == '[') {
                Section(line, lineNumber);
            } else if (line.front() == '"' || line.front() == '@') {
                Value(line, lineNumber, checkUtf8);
            } else {
                Fail(lineNumber, "expected a [key] or a \"value\" line");
            }
        }
        return std::move(m_hive);
    }

  private:
    [[noreturn]] void Fail(std::size_t lineNumber, std::string_view reason) const {
        platform::Fail(m_file, lineNumber, reason);
    }

    void Section(std::string_view line, std::size_t lineNumber) {
        if (line.back() != ']')
            Fail(lineNumber, "key line without its closing ']'");
        std::string_view inner = line.substr(1, line.size() - 2);
        // For [-HKEY_LOCAL_MACHINE\Software\X] the minus marks a deletion, the root is compared
        // after FoldName, and the rest, its leading backslash included, goes to SplitKeyPath.
        const bool deletion = !inner.empty() && inner.front() == '-';
        if (deletion)
            inner.remove_prefix(1);
        const std::size_t cut = inner.find('\\');
        const std::string_view root = inner.substr(0, cut);
        if (FoldName(root) != kHiveRootName) {
            Fail(lineNumber,
                 "only HKEY_LOCAL_MACHINE is kept in this hive, not \"" + std::string(root) + "\"");
        }
        const std::string_view rest =
            cut == std::string_view::npos ? std::string_view{} : inner.substr(cut);
        const std::optional<KeyPath> path = SplitKeyPath(rest);
        if (!path)
            Fail(lineNumber, "invalid key name");
        // After a deletion no key is selected, so value lines before the next key line fail.
        if (deletion) {
            if (path->empty())
                Fail(lineNumber, "the whole of HKEY_LOCAL_MACHINE cannot be deleted");
            m_hive.Delete(*path);
            m_current = nullptr;
            m_currentPath.clear();
        } else if (m_current && IsChildOfCurrent(*path)) {
            // Sections come parent first: no need to walk down from the root.
            m_current = &m_current->CreateChild(path->back());
            m_currentPath = *path;
        } else {
            m_current = &m_hive.Create(*path);
            m_currentPath = *path;
        }
    }

    bool IsChildOfCurrent(const KeyPath& path) const {
        return path.size() == m_currentPath.size() + 1 &&
               std::equal(m_currentPath.begin(), m_currentPath.end(), path.begin());
    }

    // A quoted text at s[pos] == '"' with \\ and \" escapes; pos ends past it.
    std::string Quoted(std::string_view s, std::size_t& pos, std::size_t lineNumber) const {
        // Only backslash-backslash and backslash-quote are escapes: the quoted text "a\"b" reads
        // as a"b. Any other character after a backslash, or a missing closing quote, fails the
        // line; pos ends one past the closing quote.
        std::string out;
        for (++pos; pos < s.size(); ++pos) {
            const char c = s[pos];
            if (c == '"') {
                ++pos;
                return out;
            }
            if (c == '\\') {
                if (pos + 1 >= s.size() || (s[pos + 1] != '\\' && s[pos + 1] != '"')) {
                    Fail(lineNumber, "a '\\' in quotes must be followed by '\\' or '\"'");
                }
                out += s[++pos];
            } else {
                out += c;
            }
        }
        Fail(lineNumber, "text in quotes without its closing '\"'");
    }

    void Value(std::string_view line, std::size_t lineNumber, bool checkUtf8) {
        // '@' names the default value, kept under the empty name. The data form is chosen by its
        // start: a lone '-' deletes the value, a quote gives a NUL-terminated UTF-16LE string,
        // dword: a 4-byte number and hex a byte list.
        std::size_t pos = 0;
        std::string name;
        if (line.front() == '@') {
            pos = 1;
        } else {
            name = Quoted(line, pos, lineNumber);
        }
        const std::string_view afterName = Trim(line.substr(pos));
        if (afterName.empty() || afterName.front() != '=')
            Fail(lineNumber, "expected '=' after the value name");
        const std::string_view data = Trim(afterName.substr(1));
        // This check follows the syntax checks, so a malformed line outside any key reports its
        // syntax error first.
        if (!m_current)
            Fail(lineNumber, "value outside a [key] section");
        if (!IsValidValueName(name))
            Fail(lineNumber, "invalid value name");

        if (data == "-") {
            m_current->DeleteValue(name);
        } else if (!data.empty() && data.front() == '"') {
            std::size_t at = 0;
            const std::string text = Quoted(data, at, lineNumber);
            if (at != data.size())
                Fail(lineNumber, "text after the closing '\"'");
            m_current->SetValue(name, kRegSz, WithNul(Utf8ToUtf16Le(text)));
        } else if (StartsWithNoCase(data, "dword:")) {
            const std::optional<std::uint32_t> number = ParseHex32(data.substr(6));
            if (!number)
                Fail(lineNumber, "dword: needs 1 to 8 hex digits");
            // Stored little-endian: dword:0000007b becomes the bytes 7b 00 00 00.
            std::vector<std::uint8_t> bytes(4);
            for (std::size_t i = 0; i < 4; ++i)
                bytes[i] = static_cast<std::uint8_t>(*number >> (8 * i));
            m_current->SetValue(name, kRegDword, std::move(bytes));
        } else if (StartsWithNoCase(data, "hex")) {
            HexValue(name, data.substr(3), lineNumber, checkUtf8);
        } else {
            Fail(lineNumber, "unknown kind of value data");
        }
    }

    void HexValue(const std::string& name, std::string_view typeAndData, std::size_t lineNumber,
                  bool checkUtf8) {
        // hex:41,42 gives a binary value; hex(2):41,00 gives type 2 with the bytes 41 00.
        std::uint32_t type = kRegBinary;
        if (!typeAndData.empty() && typeAndData.front() == '(') {
            const std::size_t close = typeAndData.find(')');
            if (close == std::string_view::npos)
                Fail(lineNumber, "hex( without its ')'");
            const std::optional<std::uint32_t> number =
                ParseHex32(typeAndData.substr(1, close - 1));
            if (!number)
                Fail(lineNumber, "hex(N): needs 1 to 8 hex digits for N");
            type = *number;
            typeAndData.remove_prefix(close + 1);
        }
        if (typeAndData.empty() || typeAndData.front() != ':')
            Fail(lineNumber, "expected ':' after hex");
        std::string list(typeAndData.substr(1));
        // A trailing backslash continues the list on the next line, trimmed and appended; written
        // lists end each such line with a comma, so "41,\" then "42" joins to 41,42. Errors in the
        // list name its first line.
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            if (++m_index >= m_lines.size())
                Fail(lineNumber, "hex list continues past the end of the file");
            if (checkUtf8 && !IsValidUtf8(m_lines[m_index]))
                Fail(m_index + 1, "not valid UTF-8");
            list += Trim(m_lines[m_index]);
        }
        std::vector<std::uint8_t> bytes;
        std::string_view rest = list;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = Trim(rest.substr(0, comma));
            const bool last = comma == std::string_view::npos;
            rest = last ? std::string_view{} : rest.substr(comma + 1);
            // One trailing comma is accepted after at least one byte; an empty list, as in hex:,
            // gives no bytes, while a lone comma fails.
            if (item.empty() && last && !bytes.empty())
                break;  // a trailing comma
            const std::optional<std::uint32_t> byte = ParseHex32(item);
            if (!byte || item.size() > 2)
                Fail(lineNumber, "hex list items are bytes of 1 or 2 hex digits");
            bytes.push_back(static_cast<std::uint8_t>(*byte));
        }
        // In REGEDIT4 text the string-typed hex lists hold Windows-1251 bytes; they are decoded
        // and stored as UTF-16LE like the rest of the hive.
        if (m_hexTextIsAnsi && (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz)) {
            const std::string ansi(bytes.begin(), bytes.end());
            bytes = Utf8ToUtf16Le(Decode(CodePage::Windows1251, ansi));
        }
        m_current->SetValue(name, type, std::move(bytes));
    }

    const std::filesystem::path& m_file;
    const bool m_hexTextIsAnsi;
    std::vector<std::string_view> m_lines;
    std::size_t m_index = 0;  // into m_lines
    Hive m_hive;
    HiveKey* m_current = nullptr;  // the key of the section being read
    KeyPath m_currentPath;         // its path as written in the section line
};

// The text a REG_SZ carries when the quoted form holds it exactly.
std::optional<std::string> QuotableText(const std::vector<std::uint8_t>& data) {
    // Data qualify only when their even length ends in a two-byte NUL and the text before it
    // passes IsCleanUtf16Le with no control character but tab, since the quoted form has no escape
    // for a line break. 41 00 00 00 gives A; data without the terminator fall back to a hex list.
    const std::size_t size = data.size();
    if (size < 2 || size % 2 != 0 || data[size - 2] != 0 || data[size - 1] != 0)
        return std::nullopt;
    if (!IsCleanUtf16Le(data.data(), size - 2))
        return std::nullopt;
    std::string text = Utf16LeToUtf8(data.data(), size - 2);
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            return std::nullopt;
    }
    return text;
}

// A new line starts before a byte when its three characters plus the backslash would pass
// kHexLineWidth, and each line holds at least one byte. Every byte but the last is followed by a
// comma, so a continued line ends in a comma and backslash, which the parser joins back. Empty
// data leave only the prefix, read back as no bytes.
void AppendHexList(std::string& out, std::string line, const std::vector<std::uint8_t>& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    bool lineHasBytes = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Room for "xx," and the continuation mark.
        if (lineHasBytes && line.size() + 3 + 1 > kHexLineWidth) {
            out += line;
            out += "\\\n";
            line = kHexContinuationIndent;
        }
        line += kDigits[data[i] >> 4];
        line += kDigits[data[i] & 0xF];
        if (i + 1 < data.size())
            line += ',';
        lineHasBytes = true;
    }
    out += line;
    out += '\n';
}

void AppendValue(std::string& out, const HiveValue& value) {
    std::string line;
    // An empty name is written as @, the default value the parser reads back under the empty name.
    if (value.name.empty()) {
        line = "@";
    } else {
        line = HiveQuoted(value.name);
    }
    line += '=';
    if (value.type == kRegSz) {
        if (const std::optional<std::string> text = QuotableText(value.data)) {
            line += HiveQuoted(*text);
            out += line;
            out += '\n';
            return;
        }
    }
    // Only exactly four bytes take the dword form, printed from the last byte to the first: 7b 00
    // 00 00 gives dword:0000007b.
    if (value.type == kRegDword && value.data.size() == 4) {
        static constexpr char kDigits[] = "0123456789abcdef";
        line += "dword:";
        for (int i = 3; i >= 0; --i) {
            line += kDigits[value.data[static_cast<std::size_t>(i)] >> 4];
            line += kDigits[value.data[static_cast<std::size_t>(i)] & 0xF];
        }
        out += line;
        out += '\n';
        return;
    }
    if (value.type == kRegBinary) {
        line += "hex:";
    } else {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string number;
        // Other types show their number in lowercase hex without leading zeros, so type 2 gives
        // hex(2): and 0 gives hex(0):.
        std::uint32_t type = value.type;
        do {
            number.insert(number.begin(), kDigits[type & 0xF]);
            type >>= 4;
        } while (type != 0);
        line += "hex(" + number + "):";
    }
    AppendHexList(out, std::move(line), value.data);
}

void AppendKey(std::string& out, const HiveKey& key, const std::string& path, bool isRoot) {
    // The root's key line is written only when it holds values; every other key gets its line even
    // without values, so empty keys survive a round trip. Parents precede children, which lets the
    // parser take its child shortcut, and each section ends with a blank line.
    if (!isRoot || !key.Values().empty()) {
        out += '[';
        out += path;
        out += "]\n";
        for (const auto& value : key.Values()) AppendValue(out, value);
        out += '\n';
    }
    for (const auto& entry : key.subkeys) {
        AppendKey(out, *entry.second, path + '\\' + entry.second->name, false);
    }
}

}  // namespace

Hive ParseHive(std::string_view bytes, const std::filesystem::path& file) {
    std::string decoded;
    bool fromUtf16 = false;
    // Text with a UTF-16LE mark is converted to UTF-8 first and then skips the UTF-8 check; text
    // of blanks and line ends only, with or without a mark, gives an empty hive.
    if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
        bytes.remove_prefix(kUtf16LeBom.size());
        decoded = Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        bytes = decoded;
        fromUtf16 = true;
    } else if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        bytes.remove_prefix(kUtf8Bom.size());
    }
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return Hive{};

    std::string_view header = bytes.substr(0, bytes.find('\n'));
    if (!header.empty() && header.back() == '\r')
        header.remove_suffix(1);
    header = Trim(header);
    // The header is compared after removing one CR and trimming blanks.
    if (header == kHiveHeader) {
        return Parser(bytes, file, false).Run(!fromUtf16);
    }
    if (header == kRegedit4Header) {
        if (fromUtf16)
            return Parser(bytes, file, true).Run(false);
        // REGEDIT4 text without the UTF-16 mark is read as Windows-1251 throughout; every byte
        // decodes, so no UTF-8 check is needed. The decoded string outlives the Parser that views
        // it.
        const std::string text = Decode(CodePage::Windows1251, bytes);
        return Parser(text, file, true).Run(false);
    }
    Fail(file, 1,
         "not a registry export (the first line must be \"" + std::string(kHiveHeader) + "\")");
}

std::string FormatHive(const Hive& hive) {
    // The header, a blank line, then the key tree from the root under its name.
    std::string out(kHiveHeader);
    out += "\n\n";
    AppendKey(out, hive.Root(), std::string(kHiveRootName), true);
    return out;
}

// Escapes exactly the two characters Quoted accepts after a backslash: a"b\c is written "a\"b\\c".
std::string HiveQuoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace kelvane::platform
