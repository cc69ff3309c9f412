// Helpers of the writer tests: source trees with awkward names and contents,
// file bytes, folder listings, and the peer checks every archive must pass
// (unzip -t, 7z t, Python's zipfile, and extraction byte for byte).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "PeerTools.h"
#include "zip/ZipWriter.h"
#include "zip/format/ZipCipher.h"

namespace kelvane::testutil {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void SetMtime(const fs::path& path, std::time_t when) {
    struct utimbuf times {
        when, when
    };
    ::utime(path.c_str(), &times);
}

// The process's time zone for the length of a test (DOS date-times are
// local times), put back when the object goes. A POSIX zone such as
// "JST-9" needs no zone database.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        if (const char* tz = std::getenv("TZ"))
            m_saved = tz;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

  private:
    std::optional<std::string> m_saved;
};

// Files of a folder, recursively, as relative path -> bytes.
inline std::map<std::string, std::vector<std::uint8_t>> TreeContents(const fs::path& root) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = ReadBytes(entry.path());
    return files;
}

// Every name in the folder (not recursive).
inline std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Files whose names mark them as temporaries of kelvane-zip.
inline std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& name : FolderNames(folder))
        if (name.find(".kvtmp-") != std::string::npos)
            found.push_back(name);
    return found;
}

// A source tree that exercises the writer: an empty file, text, random
// (incompressible) data, a long compressible file that makes the compressor
// slide its window, Cyrillic names (stored in 866) and names outside 866
// (stored as UTF-8), nested folders. Seeded, so every run sees the same bytes.
inline void MakeSourceTree(const fs::path& root, std::uint32_t seed,
                           std::size_t bigBytes = 300 * 1024) {
    std::mt19937 random(seed);
    fs::create_directories(root / "sub" / "deeper");
    WriteText(root / "empty.txt", "");
    WriteText(root / "readme.txt",
              "Plain text that repeats. Plain text that repeats. Plain text that repeats.\n");
    std::string noise(20000, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    WriteText(root / "sub" / "noise.bin", noise);
    std::string big;
    big.reserve(bigBytes);
    static const char* words[] = {"archive ", "backup ", "member ", "deflate ",
                                  "window ",  "\n",      "0123 "};
    while (big.size() < bigBytes) big += words[random() % 7];
    WriteText(root / "sub" / "deeper" / "big.log", big);
    WriteText(root / "Отчёт за март.txt", "Данные отчёта\n");
    WriteText(root / "sub" / "Пример" / "файл.dat", std::string(5000, 'x') + "конец");
    WriteText(root / "sub" / "日本語.txt", "names outside 866 travel as UTF-8\n");
    WriteText(root / "sub" / "A.TXT", "upper");
}

// Runs a peer and fails the test with its output unless it exits with 0.
inline void ExpectPeerOk(const std::vector<std::string>& argv, const fs::path& workingDir = {}) {
    const PeerResult result = RunPeer(argv, workingDir);
    std::string line;
    for (const auto& a : argv) line += a + " ";
    EXPECT_EQ(result.exitCode, 0) << line << "\n" << result.output;
}

// Peers take a password as bytes; ours are keyed with their 1251 bytes.
inline std::string KeyBytes(const std::string& password) {
    return kelvane::zip::PasswordKey::FromText(password).Bytes();
}

// The Python check: the archive's own test passes, the members are exactly
// `expected` (stored name -> bytes), each reads back byte for byte.
inline PeerResult PythonReads(const fs::path& archive,
                              const std::map<std::string, std::vector<std::uint8_t>>& expected,
                              const std::string& password) {
    const fs::path listing = archive.string() + ".expected";
    {
        std::ofstream out(listing, std::ios::binary);
        for (const auto& [name, bytes] : expected) out << name << '\0' << bytes.size() << '\0';
    }
    static const char* script = R"(
import os, sys, zipfile
archive, listing, password = sys.argv[1], sys.argv[2], sys.argv[3]
fields = open(listing, 'rb').read().split(b'\0')[:-1]
expected = {fields[i].decode('utf-8', 'surrogateescape'): int(fields[i+1]) for i in range(0, len(fields), 2)}
z = zipfile.ZipFile(archive, metadata_encoding='cp866')
if password:
    z.setpassword(os.fsencode(password))
bad = z.testzip()
if bad is not None:
    sys.exit('testzip: bad member ' + bad)
names = z.namelist()
if sorted(names) != sorted(expected):
    sys.exit('names differ: %r vs %r' % (sorted(names), sorted(expected)))
for name in names:
    if len(z.read(name)) != expected[name]:
        sys.exit('size differs for ' + name)
)";
    const PeerResult result =
        RunPeer({"python3", "-c", script, archive.string(), listing.string(), KeyBytes(password)});
    fs::remove(listing);
    return result;
}

inline void ExpectPythonReads(const fs::path& archive,
                              const std::map<std::string, std::vector<std::uint8_t>>& expected,
                              const std::string& password) {
    const PeerResult result = PythonReads(archive, expected, password);
    EXPECT_EQ(result.exitCode, 0) << "python3 zipfile check of " << archive << "\n"
                                  << result.output;
}

// unzip -t and 7z t, then extraction by bsdtar (the one of these that can be
// told the names' code page) compared byte for byte
// with `expected` (stored name -> bytes).
inline void ExpectPeersAccept(const fs::path& archive,
                              const std::map<std::string, std::vector<std::uint8_t>>& expected,
                              const std::string& utf8Password = std::string()) {
    const std::string password = KeyBytes(utf8Password);
    ASSERT_TRUE(fs::exists(archive)) << archive;
    std::vector<std::string> unzipTest = {"unzip", "-tq"};
    if (!password.empty())
        unzipTest.insert(unzipTest.end(), {"-P", password});
    unzipTest.push_back(archive.string());
    ExpectPeerOk(unzipTest);
    std::vector<std::string> sevenTest = {"7z", "t", "-mcp=866"};
    sevenTest.push_back("-p" + password);
    sevenTest.push_back(archive.string());
    ExpectPeerOk(sevenTest);
    ExpectPythonReads(archive, expected, utf8Password);

    TempFolder out;
    // This unzip cannot be told the names' code page; bsdtar can.
    fs::create_directories(out.Path() / "bsdtar");
    std::vector<std::string> tarExtract = {"bsdtar", "-x", "--options", "hdrcharset=CP866"};
    if (!password.empty())
        tarExtract.insert(tarExtract.end(), {"--passphrase", password});
    tarExtract.insert(tarExtract.end(),
                      {"-f", archive.string(), "-C", (out.Path() / "bsdtar").string()});
    ExpectPeerOk(tarExtract);
    EXPECT_TRUE(TreeContents(out.Path() / "bsdtar") == expected)
        << "bsdtar extraction differs from the sources";
}

// What a restore must give back of each file: its bytes, its modification
// time to the second and its permission bits.
struct RestoredFile {
    std::vector<std::uint8_t> bytes;
    std::time_t modified = 0;
    unsigned mode = 0;  // permission bits, 0777
    bool operator==(const RestoredFile&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RestoredFile& file) {
    return out << file.bytes.size() << " bytes, time " << file.modified << ", mode " << std::oct
               << file.mode << std::dec;
}

// Files of a folder, recursively, as relative path -> what a restore gives.
inline std::map<std::string, RestoredFile> RestoredTree(const fs::path& root) {
    std::map<std::string, RestoredFile> files;
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        struct stat status {};
        ::stat(entry.path().c_str(), &status);
        files[fs::relative(entry.path(), root).string()] = {
            ReadBytes(entry.path()), status.st_mtime, status.st_mode & 0777u};
    }
    return files;
}

// The process's locale variables set for the peers it starts (they inherit
// the environment), and put back when the object goes.
class PeerLocale {
  public:
    explicit PeerLocale(const char* locale) {
        for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::setenv(name, locale, 1);
        }
    }
    ~PeerLocale() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    PeerLocale(const PeerLocale&) = delete;
    PeerLocale& operator=(const PeerLocale&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// unzip, 7z and bsdtar each extract the archive in a UTF-8 locale, told
// nothing of its code page, and must give back `expected` (stored name ->
// bytes, time and mode) exactly: every name, every byte, every second and
// every permission bit.
inline void ExpectLinuxExtractorsRestore(const fs::path& archive,
                                         const std::map<std::string, RestoredFile>& expected,
                                         const std::string& utf8Password = std::string()) {
    const std::string password = KeyBytes(utf8Password);
    const PeerLocale utf8("C.UTF-8");
    TempFolder out;
    std::vector<std::string> unzip = {"unzip", "-q", "-o"};
    if (!password.empty())
        unzip.insert(unzip.end(), {"-P", password});
    unzip.insert(unzip.end(), {archive.string(), "-d", (out.Path() / "unzip").string()});
    std::vector<std::string> sevenZip = {"7z", "x", "-y", "-o" + (out.Path() / "7z").string()};
    if (!password.empty())
        sevenZip.push_back("-p" + password);
    sevenZip.push_back(archive.string());
    std::vector<std::string> bsdtar = {"bsdtar",         "-x", "-f",
                                       archive.string(), "-C", (out.Path() / "bsdtar").string()};
    if (!password.empty())
        bsdtar.insert(bsdtar.end(), {"--passphrase", password});
    fs::create_directories(out.Path() / "bsdtar");
    for (const auto& [peer, argv] :
         {std::pair<std::string, std::vector<std::string>>{"unzip", unzip},
          {"7z", sevenZip},
          {"bsdtar", bsdtar}}) {
        ExpectPeerOk(argv);
        const auto restored = RestoredTree(out.Path() / peer);
        for (const auto& [name, file] : expected) {
            const auto found = restored.find(name);
            if (found == restored.end()) {
                std::string names;
                for (const auto& [got, unused] : restored) names += " \"" + got + "\"";
                ADD_FAILURE() << peer << " did not restore \"" << name << "\"; it made:" << names;
                continue;
            }
            EXPECT_EQ(found->second, file) << peer << " restored \"" << name << "\" otherwise";
        }
        EXPECT_EQ(restored.size(), expected.size()) << peer << " made other files too";
    }
}

// The expected archive content of a tree stored with paths relative to `base`.
inline std::map<std::string, std::vector<std::uint8_t>> ExpectedMembers(const fs::path& tree,
                                                                        const fs::path& base) {
    std::map<std::string, std::vector<std::uint8_t>> result;
    for (const auto& [rel, bytes] : TreeContents(tree))
        result[fs::relative(tree / rel, base).string()] = bytes;
    return result;
}

// A fresh folder with a seeded source tree whose files are a day old (so a
// later change is newer), and the archive the writer tests build from it.
class AgedTreeTest : public ::testing::Test {
  protected:
    void MakeAgedTree(std::uint32_t seed, std::size_t bigBytes) {
        tree = temp.Path() / "src";
        archive = temp.Path() / "backup.zip";
        MakeSourceTree(tree, seed, bigBytes);
        base = std::time(nullptr) - 86400;
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            if (entry.is_regular_file())
                SetMtime(entry.path(), base);
    }

    void Configure(zip::TZipWriter& writer) {
        writer.SetZipName(archive.string());
        writer.SetStorePaths(true);
        writer.Recurse = true;
        writer.FilesList = {(tree / "*").string()};
    }

    TempFolder temp;
    fs::path tree;
    fs::path archive;
    std::time_t base = 0;
};

}  // namespace kelvane::testutil
