// Archives written by other programs, updated by kelvane-zip: what the update
// does not replace must stay byte for byte what the other program wrote (only
// where a member now lies may change), the replaced file must not come back as
// a second member beside its old one, and every peer must still read the
// result. Each row builds its archive with a peer at test time from the same
// small tree, then one file is touched and one added before the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ToolSupport.h"

namespace kelvane::testutil {
namespace {

constexpr const char* kArchive = "peer.zip";
constexpr const char* kTouched = "t/отчёт.txt";
constexpr const char* kAdded = "t/sub/new.txt";
constexpr const char* kTouchedContent = "отчёт, rewritten after the archive was made\n";
constexpr const char* kAddedContent = "a file the archive did not have\n";

// The tree every peer archives, as `folder`/t. Its files are a day old, so the
// touched one is newer than its member whatever the clock's resolution. The
// repeated text makes the peers deflate rather than store.
void MakeTree(const fs::path& folder) {
    std::string repeated;
    while (repeated.size() < 3000) repeated += "every peer compresses this line. ";
    WriteText(folder / "t" / "a.txt", repeated);
    WriteText(folder / kTouched, "отчёт as first archived\n");
    WriteText(folder / "t" / "sub" / "日本.txt", "a name with no 866 form\n");
    WriteText(folder / "t" / "sub" / "empty.txt", "");
    const std::time_t dayOld = std::time(nullptr) - 86400;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "t"))
        SetMtime(entry.path(), dayOld);
}

void TouchOneAddOne(const fs::path& folder) {
    WriteText(folder / kTouched, kTouchedContent);
    WriteText(folder / kAdded, kAddedContent);
}

// The peers, each run in the tree's parent so they store "t/..." as
// kelvane-zip will.
PeerResult MakeWithInfoZip(const fs::path& folder, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"zip", "-r"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {kArchive, "t"});
    return RunPeer(argv, folder);
}

PeerResult MakeWithSevenZip(const fs::path& folder, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"7z", "a", "-tzip"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {kArchive, "t"});
    return RunPeer(argv, folder);
}

PeerResult MakeWithBsdtar(const fs::path& folder, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"bsdtar"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-cf", kArchive, "t"});
    return RunPeer(argv, folder);
}

// options[0] is the body of the script; it finds `archive` and files().
PeerResult MakeWithPython(const fs::path& folder, const std::vector<std::string>& options) {
    static const std::string prelude = R"PY(
import os, sys, warnings, zipfile
warnings.simplefilter('ignore')
archive = sys.argv[1]
def files():
    for parent, dirs, names in os.walk('t'):
        dirs.sort()
        for name in sorted(names):
            yield os.path.join(parent, name)
)PY";
    return RunPeer({"python3", "-c", prelude + options.at(0), kArchive}, folder);
}

using Maker = PeerResult (*)(const fs::path&, const std::vector<std::string>&);

struct ForeignCase {
    const char* name;
    const char* program;
    Maker make;
    std::vector<std::string> options;
    std::string password = {};
    bool aes = false;  // neither unzip nor Python's zipfile can read these
    // unzip's known refusal of the updated archive, when it has one: the
    // text it gives. Debian's unzip 6.0 takes any archive holding both a
    // Unicode path field and data descriptors for overlapping members
    // ("possible zip bomb"), even one Python's zipfile writes alone, though
    // every span is whole and apart: 7z, bsdtar and Python's zipfile read
    // it, and without the field unzip would warn of every such name. The
    // row accepts that refusal, word for word, or a pass from a fixed unzip.
    const char* unzipRefusal = nullptr;
};

void PrintTo(const ForeignCase& row, std::ostream* out) {
    *out << row.name;
}

// Python sets bit 11 for the names outside ASCII, and made-by Unix.
const ForeignCase kPythonComments = {"PythonComments", "python3", MakeWithPython, {R"PY(
with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
    z.comment = b'archive comment written by the peer'
    for f in files():
        z.write(f)
        z.getinfo(f).comment = ('member comment of ' + f).encode('utf-8')
)PY"}};

// Info-ZIP here stores the names' UTF-8 bytes without flag bit 11 (and without
// a Unicode path field), made-by Unix: the row for names in a Unix writer's own
// bytes. 7z and bsdtar set bit 11 for the same names.
const std::vector<ForeignCase> kCases = {
    {"InfoZip", "zip", MakeWithInfoZip, {}},
    {"InfoZipTraditionalEncryption", "zip", MakeWithInfoZip, {"-P", "secret"}, "secret"},
    {"SevenZip", "7z", MakeWithSevenZip, {}},
    {"SevenZipAes256", "7z", MakeWithSevenZip, {"-mem=AES256", "-psecret"}, "secret", true},
    {"Bsdtar", "bsdtar", MakeWithBsdtar, {"-a"}},
    {"PythonUtf8Names", "python3", MakeWithPython, {R"PY(
with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
    for f in files():
        z.write(f)
)PY"}},
    kPythonComments,
    // A stream without tell() makes zipfile write flag bit 3 and a data
    // descriptor after each member, as it does into a pipe.
    {"PythonDataDescriptor",
     "python3",
     MakeWithPython,
     {R"PY(
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(archive, 'wb') as raw, zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as z:
    for f in files():
        z.write(f)
)PY"},
     "",
     false,
     "overlapped components"},
    // With its limit at 0, zipfile writes what it writes past 4 GiB: the sizes
    // in a ZIP64 field of each local header, sizes and (but for the first
    // member) offsets in ZIP64 fields of the central records, and the ZIP64
    // end records.
    {"PythonZip64", "python3", MakeWithPython, {R"PY(
zipfile.ZIP64_LIMIT = 0
with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
    for f in files():
        info = zipfile.ZipInfo.from_file(f)
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(f, 'rb') as src, z.open(info, 'w', force_zip64=True) as dst:
            dst.write(src.read())
)PY"}},
    // Readers take either copy; an update must keep both, not pick one.
    {"PythonDuplicateName", "python3", MakeWithPython, {R"PY(
with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
    for f in files():
        z.write(f)
    z.writestr('t/a.txt', b'a second member under the same name\n')
)PY"}},
    // On Unix a backslash is a character of a file name, not a separator.
    {"PythonBackslashName", "python3", MakeWithPython, {R"PY(
with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
    for f in files():
        z.write(f)
    z.writestr('d\\b.txt', b'a backslash inside the stored name\n')
)PY"}},
    // Old Windows tools separated folders with backslashes: such a member is
    // the file it names, replaced in place rather than added a second time.
    {"PythonBackslashFolders", "python3", MakeWithPython, {R"PY(
with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
    for f in files():
        z.write(f, f.replace('/', '\\'))
)PY"}},
    // Append mode after the stub, so the offsets count the stub's bytes.
    {"PythonLeadingStub", "python3", MakeWithPython, {R"PY(
with open(archive, 'wb') as out:
    out.write(b'#!/bin/sh\nexit 0\n'.ljust(1000, b'#'))
with zipfile.ZipFile(archive, 'a', zipfile.ZIP_DEFLATED) as z:
    for f in files():
        z.write(f)
)PY"}},
};

// ---------------------------------------------------------------------------
// The archive record by record, read by the test's own parser (raw bytes) and
// by Python's zipfile (names as a reader means them, and the data).

// Where each field of a record starts, to say which one changed.
using Layout = std::vector<std::pair<std::size_t, const char*>>;

struct MemberRecord {
    std::string storedName;             // the name's bytes
    std::string name;                   // UTF-8, decoded as a reader decodes it
    std::vector<std::uint8_t> central;  // with the local-header offset fields zeroed
    std::vector<std::uint8_t> local;    // local header, data, data descriptor
    Layout centralLayout;
    Layout localLayout;
    std::string data;  // as Python's zipfile reads it, or "!" and the error's type
};

struct ParsedArchive {
    std::vector<std::uint8_t> leading;  // bytes before the first member
    std::string comment;
    std::vector<MemberRecord> members;  // in central directory order
    std::string testzip;                // "None" when Python's testzip finds no bad member
};

class Bytes {
  public:
    explicit Bytes(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    std::uint64_t Get(std::uint64_t at, int size) const {
        Need(at, static_cast<std::uint64_t>(size));
        std::uint64_t value = 0;
        for (int k = size - 1; k >= 0; --k) value = (value << 8) | m_bytes[at + k];
        return value;
    }
    std::vector<std::uint8_t> Slice(std::uint64_t from, std::uint64_t to) const {
        Need(from, to - from);
        return {m_bytes.begin() + static_cast<std::ptrdiff_t>(from),
                m_bytes.begin() + static_cast<std::ptrdiff_t>(to)};
    }
    std::string Text(std::uint64_t from, std::uint64_t size) const {
        const auto slice = Slice(from, from + size);
        return {slice.begin(), slice.end()};
    }

  private:
    void Need(std::uint64_t at, std::uint64_t size) const {
        if (at > m_bytes.size() || size > m_bytes.size() - at)
            throw std::runtime_error("a record runs past the end of the archive (byte " +
                                     std::to_string(at) + ")");
    }
    const std::vector<std::uint8_t>& m_bytes;
};

// Finds the ZIP64 field among the extra fields at [from, to).
std::optional<std::uint64_t> Zip64Field(const Bytes& bytes, std::uint64_t from, std::uint64_t to) {
    while (from + 4 <= to) {
        const auto id = bytes.Get(from, 2);
        const auto size = bytes.Get(from + 2, 2);
        if (id == 1)
            return from + 4;
        from += 4 + size;
    }
    return std::nullopt;
}

ParsedArchive ParseRecords(const std::vector<std::uint8_t>& raw) {
    const Bytes bytes(raw);
    if (raw.size() < 22)
        throw std::runtime_error("shorter than an end record");
    std::optional<std::uint64_t> end;
    for (std::uint64_t at = raw.size() - 22;; --at) {
        if (bytes.Get(at, 4) == 0x06054b50 && at + 22 + bytes.Get(at + 20, 2) == raw.size()) {
            end = at;
            break;
        }
        if (at == 0 || raw.size() - at > 22 + 0xFFFF)
            break;
    }
    if (!end)
        throw std::runtime_error("no end of central directory record");
    ParsedArchive archive;
    archive.comment = bytes.Text(*end + 22, bytes.Get(*end + 20, 2));
    std::uint64_t entries = bytes.Get(*end + 10, 2);
    std::uint64_t centralOffset = bytes.Get(*end + 16, 4);
    if (*end >= 20 && bytes.Get(*end - 20, 4) == 0x07064b50) {
        const std::uint64_t end64 = bytes.Get(*end - 20 + 8, 8);
        if (bytes.Get(end64, 4) != 0x06064b50)
            throw std::runtime_error("the ZIP64 locator points at no ZIP64 end record");
        entries = bytes.Get(end64 + 32, 8);
        centralOffset = bytes.Get(end64 + 48, 8);
    }
    std::uint64_t firstLocal = centralOffset;
    std::uint64_t at = centralOffset;
    for (std::uint64_t index = 0; index < entries; ++index) {
        if (bytes.Get(at, 4) != 0x02014b50)
            throw std::runtime_error("central record " + std::to_string(index) + " at byte " +
                                     std::to_string(at) + " has no signature");
        MemberRecord member;
        const std::uint64_t flags = bytes.Get(at + 8, 2);
        std::uint64_t compressed = bytes.Get(at + 20, 4);
        const std::uint64_t nameLength = bytes.Get(at + 28, 2);
        const std::uint64_t extraLength = bytes.Get(at + 30, 2);
        const std::uint64_t commentLength = bytes.Get(at + 32, 2);
        const std::uint64_t size = 46 + nameLength + extraLength + commentLength;
        member.storedName = bytes.Text(at + 46, nameLength);
        member.central = bytes.Slice(at, at + size);
        member.centralLayout = {{0, "signature"},
                                {4, "version made by"},
                                {6, "version needed"},
                                {8, "flags"},
                                {10, "method"},
                                {12, "time"},
                                {14, "date"},
                                {16, "CRC"},
                                {20, "compressed size"},
                                {24, "size"},
                                {28, "name length"},
                                {30, "extra length"},
                                {32, "comment length"},
                                {34, "disk"},
                                {36, "internal attributes"},
                                {38, "external attributes"},
                                {42, "local header offset"},
                                {46, "name"},
                                {46 + nameLength, "extra field"},
                                {46 + nameLength + extraLength, "comment"}};
        std::uint64_t localOffset = bytes.Get(at + 42, 4);
        std::fill(member.central.begin() + 42, member.central.begin() + 46, 0);
        if (const auto zip64 =
                Zip64Field(bytes, at + 46 + nameLength, at + 46 + nameLength + extraLength)) {
            std::uint64_t field = *zip64;
            if (bytes.Get(at + 24, 4) == 0xFFFFFFFF)
                field += 8;
            if (compressed == 0xFFFFFFFF) {
                compressed = bytes.Get(field, 8);
                field += 8;
            }
            if (localOffset == 0xFFFFFFFF) {
                localOffset = bytes.Get(field, 8);
                std::fill_n(member.central.begin() + static_cast<std::ptrdiff_t>(field - at), 8, 0);
            }
        }
        if (bytes.Get(localOffset, 4) != 0x04034b50)
            throw std::runtime_error("the local header of \"" + member.storedName +
                                     "\" is not at byte " + std::to_string(localOffset));
        const std::uint64_t localName = bytes.Get(localOffset + 26, 2);
        const std::uint64_t localExtra = bytes.Get(localOffset + 28, 2);
        const std::uint64_t data = localOffset + 30 + localName + localExtra;
        std::uint64_t localEnd = data + compressed;
        if (flags & 0x8) {
            const bool signature = bytes.Get(localEnd, 4) == 0x08074b50;
            const bool wide = Zip64Field(bytes, localOffset + 30 + localName, data).has_value();
            localEnd += (signature ? 4 : 0) + 4 + (wide ? 16 : 8);
        }
        member.local = bytes.Slice(localOffset, localEnd);
        member.localLayout = {{0, "signature"},
                              {4, "version needed"},
                              {6, "flags"},
                              {8, "method"},
                              {10, "time"},
                              {12, "date"},
                              {14, "CRC"},
                              {18, "compressed size"},
                              {22, "size"},
                              {26, "name length"},
                              {28, "extra length"},
                              {30, "name"},
                              {30 + localName, "extra field"},
                              {30 + localName + localExtra, "data"},
                              {30 + localName + localExtra + compressed, "data descriptor"}};
        firstLocal = std::min(firstLocal, localOffset);
        archive.members.push_back(std::move(member));
        at += size;
    }
    archive.leading = bytes.Slice(0, firstLocal);
    return archive;
}

// One line per central record: the name as a reader means it, in hex, then
// "=" and the data in hex, or "!" and why it could not be read. A name carries
// its UTF-8 bytes under flag bit 11; without it, a Unicode path field (0x7075,
// version 1) whose CRC-32 is that of the name's bytes holds the UTF-8 name
// (the engine writes one for every name outside ASCII); else one made on DOS,
// OS/2 or Windows (the engine wrote made-by DOS before it recorded modes) is
// an OEM name, 866 for this engine, and one made on Unix holds the bytes of
// the file's name, UTF-8 here. First, when asked, the verdict of zipfile's
// own testzip.
constexpr const char* kListScript = R"PY(
import struct, sys, zipfile, zlib
path, password, testzip = sys.argv[1], sys.argv[2].encode(), sys.argv[3] == 'testzip'
def unicode_path(extra, raw):
    at = 0
    while at + 4 <= len(extra):
        block, size = struct.unpack_from('<HH', extra, at)
        data = extra[at + 4:at + 4 + size]
        if block == 0x7075 and size >= 5 and data[0] == 1:
            if struct.unpack_from('<I', data, 1)[0] == zlib.crc32(raw):
                return data[5:]
            return None
        at += 4 + size
    return None
with zipfile.ZipFile(path) as z:
    if password:
        z.setpassword(password)
    if testzip:
        try:
            print('testzip', repr(z.testzip()).replace(' ', '_'))
        except Exception as e:
            print('testzip', type(e).__name__)
    for info in z.infolist():
        utf8 = info.flag_bits & 0x800
        raw = info.orig_filename.encode('utf-8' if utf8 else 'cp437')
        oem = not utf8 and info.create_system in (0, 6, 11, 14)
        unicode = None if utf8 else unicode_path(info.extra, raw)
        name = unicode if unicode is not None else raw.decode('cp866').encode('utf-8') if oem else raw
        name = name.replace(b'\\', b'/')  # names read from archives separate folders so too
        try:
            data = '=' + z.read(info).hex()
        except Exception as e:
            data = '!' + type(e).__name__
        print(name.hex(), data)
)PY";

std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
        out += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    return out;
}

// Python's testzip is left out for AES, which zipfile cannot decrypt.
ParsedArchive ReadArchive(const fs::path& archive, const std::string& password, bool aes) {
    ParsedArchive parsed = ParseRecords(ReadBytes(archive));
    const PeerResult listing = RunPeer(
        {"python3", "-c", kListScript, archive.string(), password, aes ? "list" : "testzip"});
    if (listing.exitCode != 0)
        throw std::runtime_error("python3 zipfile cannot list the archive: " + listing.output);
    std::istringstream lines(listing.output);
    std::string name;
    std::string data;
    if (!aes)
        lines >> name >> parsed.testzip;
    std::size_t index = 0;
    while (index < parsed.members.size() && lines >> name >> data) {
        parsed.members[index].name = FromHex(name);
        parsed.members[index].data = data.starts_with('=') ? FromHex(data.substr(1)) : data;
        ++index;
    }
    if (index != parsed.members.size() || lines >> name)
        throw std::runtime_error(
            "python3 zipfile lists other records than the central directory (" +
            std::to_string(parsed.members.size()) + "): " + listing.output);
    return parsed;
}

// ---------------------------------------------------------------------------
// The checks.

std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t k = from; k < std::min(to, bytes.size()) && k < from + 32; ++k) {
        out += digits[bytes[k] >> 4];
        out += digits[bytes[k] & 0xF];
    }
    return out.empty() ? "(nothing)" : out;
}

// A field of a record's fixed part as a number; any other as bytes in hex.
std::string FieldText(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to,
                      bool number) {
    if (!number || to > bytes.size())
        return Hex(bytes, from, to);
    std::uint64_t value = 0;
    for (std::size_t k = to; k > from; --k) value = (value << 8) | bytes[k - 1];
    std::ostringstream out;
    out << value << " (0x" << std::hex << value << ")";
    return out.str();
}

// Which field holds the first byte that differs, and its value before and now.
std::string Difference(const std::vector<std::uint8_t>& before,
                       const std::vector<std::uint8_t>& now, const Layout& layout) {
    std::size_t at = 0;
    while (at < before.size() && at < now.size() && before[at] == now[at]) ++at;
    std::size_t field = 0;
    while (field + 1 < layout.size() && layout[field + 1].first <= at) ++field;
    const std::size_t from = layout[field].first;
    const std::size_t to = field + 1 < layout.size() ? layout[field + 1].first : before.size();
    // The fixed part, every field a number, ends where the name starts.
    bool number = true;
    for (std::size_t k = 0; k <= field; ++k)
        number = number && std::string_view(layout[k].second) != "name";
    std::ostringstream out;
    out << layout[field].second << " (byte " << at << "): was "
        << FieldText(before, from, to, number) << ", now " << FieldText(now, from, to, number)
        << "; the record had " << before.size() << " bytes, now " << now.size();
    return out.str();
}

std::string Names(const ParsedArchive& archive) {
    std::string out;
    for (const auto& m : archive.members) out += (out.empty() ? "" : ", ") + m.name;
    return out;
}

// Every record of `before` but those named `replaced` is in `after` with the
// same bytes, apart from where its local header lies.
void ExpectKeptMembersUnchanged(const ParsedArchive& before, const ParsedArchive& after,
                                const std::string& replaced) {
    std::vector<bool> used(after.members.size(), false);
    for (const auto& old : before.members) {
        if (old.name == replaced)
            continue;
        std::optional<std::size_t> same;
        std::optional<std::size_t> sameName;
        for (std::size_t i = 0; i < after.members.size() && !same; ++i) {
            const auto& m = after.members[i];
            if (used[i] || m.storedName != old.storedName)
                continue;
            if (m.central == old.central && m.local == old.local)
                same = i;
            else if (!sameName)
                sameName = i;
        }
        if (same) {
            used[*same] = true;
            continue;
        }
        if (!sameName) {
            ADD_FAILURE() << "kept member \"" << old.name
                          << "\" is gone: no record stores its name's bytes; names now: "
                          << Names(after);
            continue;
        }
        used[*sameName] = true;
        const MemberRecord& now = after.members[*sameName];
        EXPECT_TRUE(now.central == old.central)
            << "kept member \"" << old.name << "\": central record changed in its "
            << Difference(old.central, now.central, old.centralLayout);
        EXPECT_TRUE(now.local == old.local)
            << "kept member \"" << old.name << "\": local header or data changed in its "
            << Difference(old.local, now.local, old.localLayout);
    }
}

std::map<std::string, int> CountNames(const ParsedArchive& archive) {
    std::map<std::string, int> counts;
    for (const auto& m : archive.members) ++counts[m.name];
    return counts;
}

void ExpectNoNewDuplicates(const ParsedArchive& before, const ParsedArchive& after) {
    const auto had = CountNames(before);
    for (const auto& [name, count] : CountNames(after)) {
        const auto was = had.find(name);
        const int wasCount = was == had.end() ? 0 : was->second;
        EXPECT_TRUE(count == 1 || count <= wasCount)
            << "\"" << name << "\" names " << count << " records, " << wasCount << " before";
    }
}

void ExpectHolds(const ParsedArchive& archive, const std::string& name,
                 const std::string& content) {
    int found = 0;
    for (const auto& m : archive.members) {
        if (m.name != name)
            continue;
        ++found;
        EXPECT_EQ(m.data, content) << "member \"" << name << "\"";
    }
    EXPECT_EQ(found, 1) << "records named \"" << name << "\"; names: " << Names(archive);
}

// unzip -t and 7z t, each with the password, and Python's testzip as
// ReadArchive ran it; neither unzip nor Python can decrypt AES, 7z can.
// `unzipRefusal`: unzip's known refusal, accepted in place of its pass.
void ExpectPeerTestsPass(const fs::path& archive, const std::string& password, bool aes,
                         const ParsedArchive& parsed, const char* unzipRefusal = nullptr) {
    if (unzipRefusal != nullptr) {
        const PeerResult unzip = RunPeer({"unzip", "-tq", archive.string()});
        if (unzip.exitCode != 0) {
            EXPECT_NE(unzip.output.find(unzipRefusal), std::string::npos) << unzip.output;
        }
        EXPECT_EQ(parsed.testzip, "None") << "python3 zipfile testzip of " << archive;
    } else if (!aes) {
        std::vector<std::string> unzip = {"unzip", "-tq"};
        if (!password.empty())
            unzip.insert(unzip.end(), {"-P", password});
        unzip.push_back(archive.string());
        ExpectPeerOk(unzip);
        EXPECT_EQ(parsed.testzip, "None") << "python3 zipfile testzip of " << archive;
    }
    std::vector<std::string> sevenZip = {"7z", "t"};
    if (!password.empty())
        sevenZip.push_back("-p" + password);
    sevenZip.push_back(archive.string());
    ExpectPeerOk(sevenZip);
}

PeerResult RunKelvaneZip(const fs::path& folder, const std::string& password,
                         const std::vector<std::string>& options) {
    std::vector<std::string> argv = {ToolPath(), "-r"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {kArchive, "t"});
    if (!password.empty())
        ::setenv("KELVANE_ZIP_PASSWORD", password.c_str(), 1);
    PeerResult result = RunPeer(argv, folder);
    ::unsetenv("KELVANE_ZIP_PASSWORD");
    return result;
}

void SkipUnlessInstalled(const ForeignCase& row) {
    for (const char* peer : {row.program, "unzip", "7z", "python3"}) {
        if (!PeerAvailable(peer))
            GTEST_SKIP() << peer << " is not installed; the " << row.name << " row needs it";
    }
}

// The tree and the peer's archive of it, which the peers themselves accept.
// First thing in a test: any failure so far is the peer's archive's.
void MakeForeignArchive(const fs::path& folder, const ForeignCase& row, ParsedArchive& parsed) {
    MakeTree(folder);
    const PeerResult made = row.make(folder, row.options);
    ASSERT_EQ(made.exitCode, 0) << row.program << " could not make the archive:\n" << made.output;
    const fs::path archive = folder / kArchive;
    ASSERT_NO_THROW(parsed = ReadArchive(archive, row.password, row.aes));
    ExpectPeerTestsPass(archive, row.password, row.aes, parsed);
    ASSERT_FALSE(::testing::Test::HasFailure())
        << "the peers reject " << row.name << "'s own archive";
}

class ForeignArchiveUpdate : public ::testing::TestWithParam<ForeignCase> {
  protected:
    void SetUp() override { SkipUnlessInstalled(GetParam()); }
    TempFolder temp;
};

TEST_P(ForeignArchiveUpdate, KeepsWhatThePeerWrote) {
    const ForeignCase& row = GetParam();
    const fs::path archive = temp.Path() / kArchive;
    ParsedArchive before;
    ASSERT_NO_FATAL_FAILURE(MakeForeignArchive(temp.Path(), row, before));
    ASSERT_EQ(CountNames(before)[kTouched], 1) << "names: " << Names(before);

    TouchOneAddOne(temp.Path());
    const PeerResult update = RunKelvaneZip(temp.Path(), row.password, {});
    ASSERT_EQ(update.exitCode, 0) << update.output;

    ParsedArchive after;
    ASSERT_NO_THROW(after = ReadArchive(archive, row.password, row.aes));
    ExpectPeerTestsPass(archive, row.password, row.aes, after, row.unzipRefusal);
    ExpectKeptMembersUnchanged(before, after, kTouched);
    ExpectNoNewDuplicates(before, after);
    ExpectHolds(after, kTouched, kTouchedContent);
    ExpectHolds(after, kAdded, kAddedContent);
    EXPECT_TRUE(after.leading == before.leading)
        << "the " << before.leading.size() << " bytes before the first member are now "
        << after.leading.size() << " bytes: " << Hex(after.leading, 0, after.leading.size());
    EXPECT_EQ(after.comment, before.comment) << "archive comment";
}

INSTANTIATE_TEST_SUITE_P(Peers, ForeignArchiveUpdate, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Nothing newer and nothing new: an update, or a freshen, that has nothing to
// do leaves every record and comment as the peer wrote it.
class ForeignArchiveNoOpUpdate : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { SkipUnlessInstalled(kPythonComments); }
    TempFolder temp;
};

TEST_P(ForeignArchiveNoOpUpdate, KeepsEveryComment) {
    ParsedArchive before;
    ASSERT_NO_FATAL_FAILURE(MakeForeignArchive(temp.Path(), kPythonComments, before));

    const PeerResult update = RunKelvaneZip(temp.Path(), "", {GetParam()});
    EXPECT_EQ(update.exitCode, 0) << update.output;

    ParsedArchive after;
    ASSERT_NO_THROW(after = ReadArchive(temp.Path() / kArchive, "", false));
    EXPECT_EQ(after.comment, before.comment) << "archive comment";
    EXPECT_EQ(after.members.size(), before.members.size()) << "names now: " << Names(after);
    ExpectKeptMembersUnchanged(before, after, "");
}

INSTANTIATE_TEST_SUITE_P(Modes, ForeignArchiveNoOpUpdate, ::testing::Values("-u", "--freshen"),
                         [](const auto& mode) {
                             return std::string(mode.param) == "-u" ? "Update" : "Freshen";
                         });

// A case-sensitive file system holds both; the archive must too, through a
// second update that replaces one of them.
TEST(NamesDifferingInCase, StayTwoMembersThroughAnUpdate) {
    for (const char* peer : {"unzip", "7z", "python3"}) {
        if (!PeerAvailable(peer))
            GTEST_SKIP() << peer << " is not installed";
    }
    TempFolder temp;
    const fs::path archive = temp.Path() / kArchive;
    WriteText(temp.Path() / "t" / "case.txt", "lower-case name\n");
    WriteText(temp.Path() / "t" / "Case.txt", "capitalised name\n");
    SetMtime(temp.Path() / "t" / "case.txt", std::time(nullptr) - 86400);
    SetMtime(temp.Path() / "t" / "Case.txt", std::time(nullptr) - 86400);

    const PeerResult first = RunKelvaneZip(temp.Path(), "", {});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const PeerResult listing = RunPeer({"unzip", "-l", archive.string()});
    EXPECT_NE(listing.output.find("t/case.txt"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("t/Case.txt"), std::string::npos) << listing.output;

    WriteText(temp.Path() / "t" / "Case.txt", "capitalised name, touched\n");
    const PeerResult second = RunKelvaneZip(temp.Path(), "", {});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    ParsedArchive after;
    ASSERT_NO_THROW(after = ReadArchive(archive, "", false));
    ExpectPeerTestsPass(archive, "", false, after);
    ExpectHolds(after, "t/case.txt", "lower-case name\n");
    ExpectHolds(after, "t/Case.txt", "capitalised name, touched\n");
}

}  // namespace
}  // namespace kelvane::testutil
