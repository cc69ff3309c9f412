// The archive test: damage of every kind found in the member it hits and
// nowhere else, archives of the peers passed, encrypted members with the
// right and the wrong password. Damaged archives are sound ones with one
// byte changed, so each row names the one fault it plants.
#include "zip/ZipTester.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "PeerTools.h"
#include "WriterTestSupport.h"
#include "zip/ZipWriter.h"
#include "zip/format/RecordBytes.h"
#include "zip/format/ZipHeaderInfo.h"

namespace kelvane::zip {
namespace {

namespace fs = std::filesystem;
using testutil::PeerAvailable;
using testutil::PeerResult;
using testutil::ReadBytes;
using testutil::RunPeer;
using testutil::TempFolder;
using testutil::WriteFileBytes;
using testutil::WriteText;

// Three members in a seeded tree: compressible, random and small.
void MakeTree(const fs::path& root) {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    WriteText(root / "tree/a.txt", text);
    std::string noise(50000, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    WriteText(root / "tree/sub/b.bin", noise);
    WriteText(root / "tree/c.txt", "the last member\n");
}

std::vector<TMemberTestResult> TestArchive(const fs::path& archive,
                                           const std::string& password = {}, unsigned threads = 2) {
    TZipTester tester;
    tester.Password = password;
    tester.Threads = threads;
    std::vector<TMemberTestResult> results;
    tester.OnMemberTested = [&](TZipTester&, const TMemberTestResult& r) { results.push_back(r); };
    const TArchiveTestSummary summary = tester.Test(archive.string());
    EXPECT_EQ(summary.Tested, static_cast<int>(results.size()));
    return results;
}

// Offsets of one member's records in an archive: its central header (found
// by name) and the local header that header points to.
struct MemberOffsets {
    std::size_t central = 0;
    std::size_t local = 0;
    std::size_t dataStart = 0;
    std::uint64_t compressedSize = 0;
};

MemberOffsets FindMember(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    for (std::size_t at = 0; at + kCentralHeaderSize < bytes.size(); ++at) {
        if (GetU32(&bytes[at]) != kCentralHeaderSignature)
            continue;
        const std::uint16_t nameLength = GetU16(&bytes[at + 28]);
        if (std::string(bytes.begin() + at + 46, bytes.begin() + at + 46 + nameLength) != name)
            continue;
        MemberOffsets found;
        found.central = at;
        found.local = GetU32(&bytes[at + 42]);
        found.compressedSize = GetU32(&bytes[at + 20]);
        found.dataStart = found.local + kLocalHeaderSize + GetU16(&bytes[found.local + 26]) +
                          GetU16(&bytes[found.local + 28]);
        return found;
    }
    ADD_FAILURE() << name << " not found";
    return {};
}

struct DamageCase {
    const char* name;
    const char* member;  // the member damaged
    std::function<void(std::vector<std::uint8_t>&, const MemberOffsets&)> damage;
    std::vector<TMemberVerdict> expected;  // any of these
};

void PrintTo(const DamageCase& row, std::ostream* out) {
    *out << row.name;
}

const DamageCase kDamageCases[] = {
    {"FlippedDataByte",
     "tree/a.txt",
     [](auto& b, const MemberOffsets& m) { b[m.dataStart + m.compressedSize / 2] ^= 0x20; },
     {TMemberVerdict::BadData, TMemberVerdict::CrcMismatch, TMemberVerdict::SizeMismatch}},
    {"FlippedStoredDataByte",
     "tree/c.txt",
     [](auto& b, const MemberOffsets& m) { b[m.dataStart + 2] ^= 0x01; },
     {TMemberVerdict::CrcMismatch}},
    {"CentralCrcField",
     "tree/sub/b.bin",
     [](auto& b, const MemberOffsets& m) { b[m.central + 17] ^= 0x10; },
     {TMemberVerdict::CrcMismatch}},
    {"LocalCrcField",
     "tree/sub/b.bin",
     [](auto& b, const MemberOffsets& m) { b[m.local + 14] ^= 0x10; },
     {TMemberVerdict::HeaderMismatch}},
    {"LocalNameByte",
     "tree/a.txt",
     [](auto& b, const MemberOffsets& m) { b[m.local + 31] ^= 0x01; },
     {TMemberVerdict::HeaderMismatch}},
    {"LocalMethod",
     "tree/a.txt",
     [](auto& b, const MemberOffsets& m) { b[m.local + 8] = 0; },
     {TMemberVerdict::HeaderMismatch}},
    {"LocalSignature",
     "tree/a.txt",
     [](auto& b, const MemberOffsets& m) { b[m.local] = 'Q'; },
     {TMemberVerdict::HeaderMismatch}},
    {"LocalUncompressedSize",
     "tree/sub/b.bin",
     [](auto& b, const MemberOffsets& m) { b[m.local + 22] ^= 0x01; },
     {TMemberVerdict::HeaderMismatch}},
    {"CentralUncompressedSizeSmaller",
     "tree/a.txt",
     [](auto& b, const MemberOffsets& m) { b[m.central + 25] -= 1; },
     {TMemberVerdict::SizeMismatch}},
    {"UnsupportedMethod",
     "tree/c.txt",
     [](auto& b, const MemberOffsets& m) { b[m.central + 10] = b[m.local + 8] = 12; },
     {TMemberVerdict::UnsupportedMethod}},
};

class ArchiveTestDamage : public ::testing::TestWithParam<DamageCase> {
  protected:
    void SetUp() override {
        if (!PeerAvailable("zip"))
            GTEST_SKIP() << "zip is not installed";
        MakeTree(temp.Path());
        // -0 for c.txt keeps one stored member; the rest deflated.
        ASSERT_EQ(
            RunPeer({"zip", "-qrX", "t.zip", "tree", "-x", "tree/c.txt"}, temp.Path()).exitCode, 0);
        ASSERT_EQ(RunPeer({"zip", "-qX0", "t.zip", "tree/c.txt"}, temp.Path()).exitCode, 0);
    }
    TempFolder temp;
};

TEST_P(ArchiveTestDamage, FindsTheDamagedMemberOnly) {
    const DamageCase& row = GetParam();
    const fs::path archive = temp.Path() / "t.zip";
    for (const auto& r : TestArchive(archive))
        ASSERT_TRUE(r.Check.Sound()) << "before damage: " << r.Name << ": " << r.Check.Detail;
    std::vector<std::uint8_t> bytes = ReadBytes(archive);
    row.damage(bytes, FindMember(bytes, row.member));
    WriteFileBytes(archive, bytes);

    int damaged = 0;
    for (const auto& r : TestArchive(archive)) {
        if (r.Name != row.member) {
            EXPECT_TRUE(r.Check.Sound()) << r.Name << ": " << r.Check.Detail;
            continue;
        }
        ++damaged;
        EXPECT_NE(std::find(row.expected.begin(), row.expected.end(), r.Check.Verdict),
                  row.expected.end())
            << r.Name << ": " << VerdictText(r.Check.Verdict) << ": " << r.Check.Detail;
        EXPECT_FALSE(r.Check.Detail.empty());
    }
    EXPECT_EQ(damaged, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveTestDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& row) { return std::string(row.param.name); });

// An archive cut off inside its last member has no directory: the members
// are found by their local headers, the cut one reported as truncated.
TEST_F(ArchiveTestDamage, TruncatedLastMember) {
    const fs::path archive = temp.Path() / "t.zip";
    std::vector<std::uint8_t> bytes = ReadBytes(archive);
    const MemberOffsets last = FindMember(bytes, "tree/c.txt");  // added last
    bytes.resize(last.dataStart + last.compressedSize / 2);
    WriteFileBytes(archive, bytes);

    TZipTester tester;
    std::vector<TMemberTestResult> results;
    tester.OnMemberTested = [&](TZipTester&, const TMemberTestResult& r) { results.push_back(r); };
    const TArchiveTestSummary summary = tester.Test(archive.string());
    EXPECT_TRUE(summary.Rebuilt);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().Name, "tree/c.txt");
    EXPECT_EQ(results.back().Check.Verdict, TMemberVerdict::Truncated)
        << results.back().Check.Detail;
    EXPECT_EQ(summary.Damaged, 1);
}

// Results come in archive order whatever the number of threads.
TEST(ArchiveTest, ResultsInArchiveOrder) {
    if (!PeerAvailable("zip"))
        GTEST_SKIP() << "zip is not installed";
    TempFolder temp;
    for (int i = 0; i < 300; ++i)
        WriteText(temp.Path() / "many" / ("f" + std::to_string(i)), std::string(i * 37, 'x'));
    ASSERT_EQ(RunPeer({"zip", "-qrX", "m.zip", "many"}, temp.Path()).exitCode, 0);
    const auto one = TestArchive(temp.Path() / "m.zip", {}, 1);
    const auto four = TestArchive(temp.Path() / "m.zip", {}, 4);
    ASSERT_EQ(one.size(), 301u);
    ASSERT_EQ(four.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(four[i].Name, one[i].Name);
        EXPECT_EQ(four[i].Index, static_cast<int>(i));
        EXPECT_TRUE(four[i].Check.Sound()) << four[i].Name;
    }
}

// Members larger than the reader's 256 KiB read-ahead, deflated and stored,
// among runs of small ones that share jobs: damage inside a large member's
// second window and in a small member behind it is found there and nowhere
// else, in archive order, with one worker and with several.
TEST(ArchiveTest, LargeMembersAmongSmallOnes) {
    if (!PeerAvailable("zip"))
        GTEST_SKIP() << "zip is not installed";
    TempFolder temp;
    std::string noise(700000, '\0');
    std::uint32_t x = 777;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    for (int i = 0; i < 150; ++i)
        WriteText(temp.Path() / "t" / ("a" + std::to_string(1000 + i)), std::string(i * 53, 'y'));
    WriteText(temp.Path() / "t" / "b-deflated", noise);
    WriteText(temp.Path() / "t" / "c-stored", noise.substr(0, 600000));
    for (int i = 0; i < 150; ++i)
        WriteText(temp.Path() / "t" / ("d" + std::to_string(1000 + i)), std::string(i * 41, 'z'));
    ASSERT_EQ(RunPeer({"zip", "-qrX", "m.zip", "t", "-x", "t/c-stored"}, temp.Path()).exitCode, 0);
    ASSERT_EQ(RunPeer({"zip", "-qX0", "m.zip", "t/c-stored"}, temp.Path()).exitCode, 0);
    const fs::path archive = temp.Path() / "m.zip";
    std::vector<std::uint8_t> bytes = ReadBytes(archive);
    const MemberOffsets large = FindMember(bytes, "t/b-deflated");
    const MemberOffsets stored = FindMember(bytes, "t/c-stored");
    const MemberOffsets small = FindMember(bytes, "t/d1100");
    ASSERT_GT(large.compressedSize, 2u * 256 * 1024);
    bytes[large.dataStart + 300000] ^= 0x40;
    bytes[stored.dataStart + 590000] ^= 0x01;
    bytes[small.dataStart + small.compressedSize / 2] ^= 0x10;
    WriteFileBytes(archive, bytes);

    const auto one = TestArchive(archive, {}, 1);
    const auto three = TestArchive(archive, {}, 3);
    ASSERT_EQ(one.size(), 303u);  // the folder too
    ASSERT_EQ(three.size(), one.size());
    const std::unordered_set<std::string> damaged = {"t/b-deflated", "t/c-stored", "t/d1100"};
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(three[i].Name, one[i].Name);
        EXPECT_EQ(three[i].Check.Verdict, one[i].Check.Verdict) << one[i].Name;
        EXPECT_EQ(one[i].Check.Sound(), damaged.count(one[i].Name) == 0)
            << one[i].Name << ": " << one[i].Check.Detail;
    }
}

// Archives of the peers, each in its own way of writing (data descriptors
// from a stream, ZIP64 fields, 7-Zip's headers), pass whole.
struct PeerCase {
    const char* name;
    const char* program;
    std::vector<std::string> argv;  // run in the folder holding "tree"
};

void PrintTo(const PeerCase& row, std::ostream* out) {
    *out << row.name;
}

const PeerCase kPeerCases[] = {
    {"Zip", "zip", {"zip", "-qr", "p.zip", "tree"}},
    {"ZipStreamed", "zip", {"sh", "-c", "zip -qr - tree | cat > p.zip"}},
    {"ZipZip64", "zip", {"sh", "-c", "zip -qr -fz - tree | cat > p.zip"}},
    {"SevenZip", "7z", {"7z", "a", "-tzip", "-bd", "p.zip", "tree"}},
    {"SevenZipStored", "7z", {"7z", "a", "-tzip", "-mx0", "-bd", "p.zip", "tree"}},
    {"Bsdtar", "bsdtar", {"bsdtar", "--format", "zip", "-cf", "p.zip", "tree"}},
    {"Python",
     "python3",
     {"python3", "-c",
      "import zipfile,os\n"
      "with zipfile.ZipFile('p.zip','w',zipfile.ZIP_DEFLATED) as z:\n"
      "  for d,_,fs in os.walk('tree'):\n"
      "    for f in fs: z.write(os.path.join(d,f))\n"}},
    {"PythonStreamed",
     "python3",
     {"python3", "-c",
      "import zipfile,os\n"
      "class S:\n"
      "  def __init__(s,f): s.f=f\n"
      "  def write(s,b): return s.f.write(b)\n"
      "  def flush(s): s.f.flush()\n"
      "with open('p.zip','wb') as raw, zipfile.ZipFile(S(raw),'w',zipfile.ZIP_DEFLATED) as z:\n"
      "  for d,_,fs in os.walk('tree'):\n"
      "    for f in fs:\n"
      "      with z.open(os.path.join(d,f),'w',force_zip64=True) as m: "
      "m.write(open(os.path.join(d,f),'rb').read())\n"}},
};

class ArchiveTestPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(ArchiveTestPeers, PassesWhole) {
    const PeerCase& row = GetParam();
    if (!PeerAvailable(row.program))
        GTEST_SKIP() << row.program << " is not installed";
    TempFolder temp;
    MakeTree(temp.Path());
    const PeerResult made = RunPeer(row.argv, temp.Path());
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto results = TestArchive(temp.Path() / "p.zip");
    int files = 0;
    for (const auto& r : results) {
        EXPECT_TRUE(r.Check.Sound())
            << r.Name << ": " << VerdictText(r.Check.Verdict) << ": " << r.Check.Detail;
        files += r.Name.ends_with('/') ? 0 : 1;
    }
    EXPECT_EQ(files, 3);
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveTestPeers, ::testing::ValuesIn(kPeerCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Traditional encryption: the check byte from the CRC (zip to a file) and
// from the DOS time (zip to a stream, with data descriptors); a wrong or
// missing password is each encrypted member's result, not the archive's.
struct EncryptedCase {
    const char* name;
    std::vector<std::string> argv;
};

void PrintTo(const EncryptedCase& row, std::ostream* out) {
    *out << row.name;
}

// zip keys the password with its bytes as given and the engine with their
// Windows-1251 form, which agree for ASCII.
const EncryptedCase kEncryptedCases[] = {
    {"CheckByteFromCrc", {"zip", "-qr", "-P", "open sesame", "e.zip", "tree"}},
    {"CheckByteFromTime", {"sh", "-c", "zip -qr -P 'open sesame' - tree | cat > e.zip"}},
};

class ArchiveTestEncrypted : public ::testing::TestWithParam<EncryptedCase> {};

TEST_P(ArchiveTestEncrypted, RightWrongAndNoPassword) {
    if (!PeerAvailable("zip"))
        GTEST_SKIP() << "zip is not installed";
    TempFolder temp;
    MakeTree(temp.Path());
    ASSERT_EQ(RunPeer(GetParam().argv, temp.Path()).exitCode, 0);
    const fs::path archive = temp.Path() / "e.zip";
    for (const auto& r : TestArchive(archive, "open sesame"))
        EXPECT_TRUE(r.Check.Sound()) << r.Name << ": " << r.Check.Detail;
    for (const auto& r : TestArchive(archive)) {
        if (!r.Name.ends_with('/')) {
            EXPECT_EQ(r.Check.Verdict, TMemberVerdict::WrongPassword) << r.Name;
        }
    }
    // One wrong password in 256 passes the check byte; its data then fail.
    for (const auto& r : TestArchive(archive, "open sesame!")) {
        if (r.Name.ends_with('/'))
            continue;
        EXPECT_FALSE(r.Check.Sound()) << r.Name;
        if (r.Check.Verdict != TMemberVerdict::WrongPassword)
            std::cout << r.Name << " passed the check byte: " << r.Check.Detail << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveTestEncrypted, ::testing::ValuesIn(kEncryptedCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The repair of a damaged member: an update told to compress it again from
// its file puts sound bytes in its place although the file is not newer,
// and copies every other member as it was. A damaged member whose file is
// gone can only stay as it is.
TEST(ArchiveRepair, RecompressesTheNamedMemberFromItsFile) {
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        TempFolder temp;
        MakeTree(temp.Path());
        const fs::path archive = temp.Path() / "r.zip";
        auto update = [&](std::unordered_set<std::string> recompress) {
            TZipWriter writer;
            writer.SetZipName(archive.string());
            writer.SetRootDir(temp.Path().string());
            writer.SetRelativePaths(true);
            writer.Recurse = true;
            writer.Threads = threads;
            writer.PackLevel = 8;
            writer.FilesList = {(temp.Path() / "tree" / "*").string()};
            writer.RecompressMembers = std::move(recompress);
            return writer.Zip();
        };
        ASSERT_EQ(update({}), 3);
        std::vector<std::uint8_t> bytes = ReadBytes(archive);
        const MemberOffsets a = FindMember(bytes, "tree/a.txt");
        const MemberOffsets b = FindMember(bytes, "tree/sub/b.bin");
        const std::vector<std::uint8_t> memberB(bytes.begin() + b.local,
                                                bytes.begin() + b.dataStart + b.compressedSize);
        bytes[a.dataStart + a.compressedSize / 2] ^= 0x20;
        bytes[b.dataStart + 7] ^= 0x01;
        WriteFileBytes(archive, bytes);
        fs::remove(temp.Path() / "tree/sub/b.bin");

        update({"tree/a.txt", "tree/sub/b.bin"});
        for (const auto& r : TestArchive(archive)) {
            if (r.Name == "tree/sub/b.bin")
                EXPECT_FALSE(r.Check.Sound()) << "its file is gone";
            else
                EXPECT_TRUE(r.Check.Sound()) << r.Name << ": " << r.Check.Detail;
        }
        bytes = ReadBytes(archive);
        const MemberOffsets kept = FindMember(bytes, "tree/sub/b.bin");
        std::vector<std::uint8_t> damagedB = memberB;
        damagedB[b.dataStart + 7 - b.local] ^= 0x01;
        EXPECT_TRUE(std::equal(damagedB.begin(), damagedB.end(), bytes.begin() + kept.local))
            << "a member without its file is copied as it is";
    }
}

}  // namespace
}  // namespace kelvane::zip
