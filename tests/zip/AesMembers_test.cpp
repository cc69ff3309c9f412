// AES members read back by the archive test and the restore. Archives of the
// peers that write them (7z, bsdtar) pass and come back byte for byte;
// members built here, each with one fault, get the verdict the format makes
// of it; a wrong password is told from damage; a member that fails leaves no
// file behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "PeerTools.h"
#include "WriterTestSupport.h"
#include "zip/ZipExtractor.h"
#include "zip/ZipReader.h"
#include "zip/ZipTester.h"
#include "zip/crypto/AesCipher.h"
#include "zip/format/AesExtraField.h"
#include "zip/format/Crc32.h"
#include "zip/format/RecordBytes.h"

namespace kelvane::zip {
namespace {

namespace fs = std::filesystem;
using testutil::PeerAvailable;
using testutil::ReadBytes;
using testutil::RunPeer;
using testutil::TempFolder;
using testutil::WriteFileBytes;
using testutil::WriteText;

constexpr const char* kPassword = "secret";

// One stored AES-256 member, "m.txt", with a fixed salt so every fault
// planted in it gives the same answer on every run. Where its records lie:
struct BuiltArchive {
    std::vector<std::uint8_t> bytes;
    std::size_t localExtra = 0;    // the local header's 0x9901 block
    std::size_t data = 0;          // the salt, first byte of the member's data
    std::size_t dataSize = 0;      // salt to code
    std::size_t central = 0;       // the central header
    std::size_t centralExtra = 0;  // its 0x9901 block
};

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, static_cast<std::uint16_t>(value));
    Put16(out, static_cast<std::uint16_t>(value >> 16));
}

BuiltArchive BuildAesArchive(const std::string& content, std::uint16_t version) {
    AesSalt salt;
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(0x40 + i);
    AesKeys keys;
    DeriveAesKeys(AesPasswordBytes(kPassword), salt, keys);
    std::vector<std::uint8_t> encrypted(content.begin(), content.end());
    AesMemberCipher cipher(keys, AesMemberCipher::Direction::Encrypt);
    cipher.Process(encrypted);
    const AesCode code = cipher.Finish();
    // Laid out by offsets: GCC 12's optimiser, under ThreadSanitizer, takes
    // an insert of an array's range for a read past the array.
    std::vector<std::uint8_t> data(kAesOverhead + encrypted.size());
    std::copy(salt.begin(), salt.end(), data.begin());
    std::copy(keys.verifier.begin(), keys.verifier.end(), data.begin() + kAesSaltSize);
    std::copy(encrypted.begin(), encrypted.end(), data.begin() + kAesSaltSize + kAesVerifierSize);
    std::copy(code.begin(), code.end(), data.end() - kAesCodeSize);

    const std::string name = "m.txt";
    std::vector<std::uint8_t> extra;
    AppendAesExtra(extra, TAesExtra{version, kAesStrength256, 0});
    const std::uint32_t crc = version == kAesVersion1 ? Crc32Of(content.data(), content.size()) : 0;
    const auto fields = [&](std::vector<std::uint8_t>& out) {
        Put16(out, 51);  // version needed: AES
        Put16(out, kFlagEncrypted);
        Put16(out, kAesMethod);
        Put32(out, 0x58913A21);  // a DOS date-time in 2024
        Put32(out, crc);
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Put32(out, static_cast<std::uint32_t>(content.size()));
        Put16(out, static_cast<std::uint16_t>(name.size()));
        Put16(out, static_cast<std::uint16_t>(extra.size()));
    };
    BuiltArchive built;
    std::vector<std::uint8_t>& out = built.bytes;
    Put32(out, kLocalHeaderSignature);
    fields(out);
    out.insert(out.end(), name.begin(), name.end());
    built.localExtra = out.size();
    out.insert(out.end(), extra.begin(), extra.end());
    built.data = out.size();
    built.dataSize = data.size();
    out.insert(out.end(), data.begin(), data.end());
    built.central = out.size();
    Put32(out, kCentralHeaderSignature);
    Put16(out, (3 << 8) | 51);  // made on Unix
    fields(out);
    Put16(out, 0);               // comment length
    Put16(out, 0);               // disk
    Put16(out, 0);               // internal attributes
    Put32(out, 0100644u << 16);  // a regular file, rw-r--r--
    Put32(out, 0);               // local header offset
    out.insert(out.end(), name.begin(), name.end());
    built.centralExtra = out.size();
    out.insert(out.end(), extra.begin(), extra.end());
    const std::size_t centralSize = out.size() - built.central;
    Put32(out, 0x06054B50u);
    Put32(out, 0);
    Put16(out, 1);
    Put16(out, 1);
    Put32(out, static_cast<std::uint32_t>(centralSize));
    Put32(out, static_cast<std::uint32_t>(built.central));
    Put16(out, 0);
    return built;
}

std::vector<TMemberTestResult> TestArchive(const fs::path& archive, const std::string& password) {
    TZipTester tester;
    tester.Password = password;
    tester.Threads = 2;
    std::vector<TMemberTestResult> results;
    tester.OnMemberTested = [&](TZipTester&, const TMemberTestResult& r) { results.push_back(r); };
    tester.Test(archive.string());
    return results;
}

// The restore's results by name; `destination` is made first.
std::map<std::string, TMemberExtractResult> Extract(const fs::path& archive,
                                                    const fs::path& destination,
                                                    const std::string& password) {
    fs::create_directories(destination);
    TZipExtractor extractor;
    extractor.Password = password;
    std::map<std::string, TMemberExtractResult> results;
    extractor.OnMemberExtracted = [&](TZipExtractor&, const TMemberExtractResult& r) {
        results[r.Name] = r;
    };
    extractor.Extract(archive.string(), destination.string());
    return results;
}

bool EmptyFolder(const fs::path& folder) {
    return fs::is_empty(folder);
}

// --- faults planted in a member built here --------------------------------

struct FaultCase {
    const char* name;
    std::uint16_t version;
    std::function<void(BuiltArchive&)> plant;  // none: the member as built
    TMemberVerdict expected;
};

void PrintTo(const FaultCase& row, std::ostream* out) {
    *out << row.name;
}

// Both headers' copies of a field, at `offset` from each header's start
// (the local header's fields lie 4 bytes further on than the central's).
void PatchBoth(BuiltArchive& a, std::size_t localOffset, std::uint8_t value) {
    a.bytes[localOffset] = value;
    a.bytes[a.central + localOffset + 2] = value;
}

const FaultCase kFaultCases[] = {
    {"Ae2RecordsCrcZero", kAesVersion2, nullptr, TMemberVerdict::Sound},
    {"Ae1RecordsTheCrc", kAesVersion1, nullptr, TMemberVerdict::Sound},
    {"Ae1WithAnotherCrc", kAesVersion1,
     [](BuiltArchive& a) { PatchBoth(a, 14, static_cast<std::uint8_t>(a.bytes[14] ^ 0x01)); },
     TMemberVerdict::CrcMismatch},
    {"Aes128", kAesVersion2,
     [](BuiltArchive& a) { a.bytes[a.localExtra + 8] = a.bytes[a.centralExtra + 8] = 1; },
     TMemberVerdict::UnsupportedMethod},
    {"BZip2UnderAes", kAesVersion2,
     [](BuiltArchive& a) { a.bytes[a.localExtra + 9] = a.bytes[a.centralExtra + 9] = 12; },
     TMemberVerdict::UnsupportedMethod},
    {"AesBlockVersion3", kAesVersion2,
     [](BuiltArchive& a) { a.bytes[a.localExtra + 4] = a.bytes[a.centralExtra + 4] = 3; },
     TMemberVerdict::UnsupportedMethod},
    {"Method99WithoutAesBlock", kAesVersion2,
     [](BuiltArchive& a) { a.bytes[a.localExtra] = a.bytes[a.centralExtra] = 0x02; },
     TMemberVerdict::HeaderMismatch},
    {"LocalAesBlockDiffers", kAesVersion2, [](BuiltArchive& a) { a.bytes[a.localExtra + 4] = 1; },
     TMemberVerdict::HeaderMismatch},
    {"NotFlaggedEncrypted", kAesVersion2, [](BuiltArchive& a) { PatchBoth(a, 6, 0); },
     TMemberVerdict::HeaderMismatch},
    {"ShorterThanSaltVerifierAndCode", kAesVersion2,
     [](BuiltArchive& a) { PatchBoth(a, 18, static_cast<std::uint8_t>(kAesOverhead - 1)); },
     TMemberVerdict::BadData},
};

class AesMemberFaults : public ::testing::TestWithParam<FaultCase> {
  protected:
    TempFolder temp;
};

TEST_P(AesMemberFaults, VerdictOfTestAndRestore) {
    const FaultCase& row = GetParam();
    BuiltArchive archive = BuildAesArchive("a member encrypted with AES-256\n", row.version);
    if (row.plant)
        row.plant(archive);
    WriteFileBytes(temp.Path() / "a.zip", archive.bytes);

    const std::vector<TMemberTestResult> results = TestArchive(temp.Path() / "a.zip", kPassword);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Check.Verdict, row.expected)
        << VerdictText(results[0].Check.Verdict) << ": " << results[0].Check.Detail;

    const auto extracted = Extract(temp.Path() / "a.zip", temp.Path() / "out", kPassword);
    ASSERT_EQ(extracted.count("m.txt"), 1u);
    if (row.expected == TMemberVerdict::Sound) {
        EXPECT_EQ(extracted.at("m.txt").Outcome, TExtractOutcome::Extracted);
        EXPECT_EQ(ReadBytes(temp.Path() / "out/m.txt").size(), 32u);
    } else {
        EXPECT_EQ(extracted.at("m.txt").Outcome, TExtractOutcome::Damaged);
        EXPECT_EQ(extracted.at("m.txt").Check.Verdict, row.expected);
        EXPECT_TRUE(EmptyFolder(temp.Path() / "out"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AesMemberFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Every byte of the member's data flipped in turn, for both versions: a
// byte of the salt gives other keys and of the verifier another check
// value, so the password no longer opens the member (with this salt and
// password no flip happens to match the verifier; one in 65536 would, and
// would then fail the code); a byte of the encrypted data or of the code
// fails the code. Never sound, and the restore writes nothing.
TEST(AesMemberFlips, EveryByteOfTheData) {
    TempFolder temp;
    for (const std::uint16_t version : {kAesVersion1, kAesVersion2}) {
        const BuiltArchive built = BuildAesArchive(std::string(100, 'q'), version);
        for (std::size_t i = 0; i < built.dataSize; ++i) {
            SCOPED_TRACE("AE-" + std::to_string(version) + ", data byte " + std::to_string(i));
            std::vector<std::uint8_t> bytes = built.bytes;
            bytes[built.data + i] ^= 0x01;
            WriteFileBytes(temp.Path() / "f.zip", bytes);
            const TMemberVerdict expected = i < kAesSaltSize + kAesVerifierSize
                                                ? TMemberVerdict::WrongPassword
                                                : TMemberVerdict::CodeMismatch;
            const std::vector<TMemberTestResult> results =
                TestArchive(temp.Path() / "f.zip", kPassword);
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0].Check.Verdict, expected) << results[0].Check.Detail;

            const fs::path out =
                temp.Path() / ("out" + std::to_string(version) + "-" + std::to_string(i));
            const auto extracted = Extract(temp.Path() / "f.zip", out, kPassword);
            EXPECT_EQ(extracted.at("m.txt").Check.Verdict, expected);
            EXPECT_TRUE(EmptyFolder(out));
        }
    }
}

// A wrong password, and none, are told as such by the test and the
// restore, not as damage; the right one opens the member.
TEST(AesMemberPassword, WrongOrNoneIsToldApartFromDamage) {
    TempFolder temp;
    WriteFileBytes(temp.Path() / "p.zip", BuildAesArchive("plain text\n", kAesVersion2).bytes);
    for (const std::string password : {"Secret", ""}) {
        SCOPED_TRACE("password \"" + password + "\"");
        const std::vector<TMemberTestResult> results = TestArchive(temp.Path() / "p.zip", password);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Check.Verdict, TMemberVerdict::WrongPassword);
        const fs::path out = temp.Path() / ("out" + std::to_string(password.size()));
        const auto extracted = Extract(temp.Path() / "p.zip", out, password);
        EXPECT_EQ(extracted.at("m.txt").Outcome, TExtractOutcome::Damaged);
        EXPECT_EQ(extracted.at("m.txt").Check.Verdict, TMemberVerdict::WrongPassword);
        EXPECT_TRUE(EmptyFolder(out));
    }
    const auto extracted = Extract(temp.Path() / "p.zip", temp.Path() / "right", kPassword);
    EXPECT_EQ(extracted.at("m.txt").Outcome, TExtractOutcome::Extracted);
    EXPECT_EQ(ReadBytes(temp.Path() / "right/m.txt"),
              std::vector<std::uint8_t>({'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', '\n'}));
}

// --- archives of the peers ---------------------------------------------------

// An empty file, one byte and some 3 MB of seeded text, half of it
// compressible, so Deflate has long and short matches and stored blocks.
std::map<std::string, std::string> MakePeerTree(const fs::path& folder) {
    std::string big;
    std::uint32_t x = 20240517;
    while (big.size() < 3'000'000) {
        x = x * 1103515245u + 12345u;
        big += (x >> 31) != 0 ? "a line that repeats itself, over and over\n"
                              : std::to_string(x) + " " + std::to_string(x >> 7) + "\n";
    }
    const std::map<std::string, std::string> files = {
        {"empty", ""}, {"one", "x"}, {"big.txt", big}};
    for (const auto& [name, content] : files) WriteText(folder / name, content);
    return files;
}

// The archive is read the way the test and the restore read it, and every
// member must be AES: a peer that quietly left a member plain would prove
// nothing.
void ExpectAllAes(const fs::path& archive, std::map<std::uint16_t, int>* versions = nullptr) {
    TZipReader reader;
    OpenForReadingBack(reader, archive.string());
    for (int i = 0; i < reader.Count(); ++i) {
        const TZipHeaderInfo& member = *reader.MemberList()->Items(i);
        if (member.UncompressedSize == 0 && member.CompressionMethod != kAesMethod)
            continue;  // bsdtar leaves an empty file plain
        EXPECT_EQ(member.CompressionMethod, kAesMethod) << member.StoredName();
        ASSERT_TRUE(member.Aes) << member.StoredName();
        if (versions != nullptr)
            ++(*versions)[member.Aes.value_or(TAesExtra{}).Version];
    }
}

void ExpectSoundAndRestored(const fs::path& archive, const std::string& password,
                            const std::map<std::string, std::string>& files,
                            const fs::path& destination) {
    const std::vector<TMemberTestResult> results = TestArchive(archive, password);
    EXPECT_EQ(results.size(), files.size());
    for (const TMemberTestResult& r : results)
        EXPECT_TRUE(r.Check.Sound())
            << r.Name << ": " << VerdictText(r.Check.Verdict) << ": " << r.Check.Detail;
    const auto extracted = Extract(archive, destination, password);
    for (const auto& [name, content] : files) {
        ASSERT_EQ(extracted.count(name), 1u) << name;
        EXPECT_EQ(extracted.at(name).Outcome, TExtractOutcome::Extracted) << name;
        const std::vector<std::uint8_t> back = ReadBytes(destination / name);
        EXPECT_TRUE(back == std::vector<std::uint8_t>(content.begin(), content.end())) << name;
    }
}

TEST(AesPeerArchives, SevenZipAtEveryLevel) {
    if (!PeerAvailable("7z"))
        GTEST_SKIP() << "7z not installed";
    TempFolder temp;
    const auto files = MakePeerTree(temp.Path() / "src");
    for (const char* level : {"-mx0", "-mx1", "-mx9"}) {
        SCOPED_TRACE(level);
        const fs::path archive = temp.Path() / (std::string("7z") + level + ".zip");
        const auto made = RunPeer({"7z", "a", "-tzip", "-mem=AES256", std::string("-p") + kPassword,
                                   level, archive.string(), "empty", "one", "big.txt"},
                                  temp.Path() / "src");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ExpectAllAes(archive);
        ExpectSoundAndRestored(archive, kPassword, files,
                               temp.Path() / (std::string("out") + level));
    }
}

// A byte in the middle of a deflated member's encrypted data: what the
// inflater makes of it does not matter, the code tells the data were altered.
TEST(AesPeerArchives, SevenZipDeflatedMemberAlteredFailsItsCode) {
    if (!PeerAvailable("7z"))
        GTEST_SKIP() << "7z not installed";
    TempFolder temp;
    MakePeerTree(temp.Path() / "src");
    const fs::path archive = temp.Path() / "d.zip";
    ASSERT_EQ(RunPeer({"7z", "a", "-tzip", "-mem=AES256", std::string("-p") + kPassword, "-mx9",
                       archive.string(), "big.txt"},
                      temp.Path() / "src")
                  .exitCode,
              0);
    std::vector<std::uint8_t> bytes = ReadBytes(archive);
    bytes[bytes.size() / 2] ^= 0x10;  // inside big.txt's data, the archive's bulk
    WriteFileBytes(archive, bytes);
    const std::vector<TMemberTestResult> results = TestArchive(archive, kPassword);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Check.Verdict, TMemberVerdict::CodeMismatch) << results[0].Check.Detail;
    const auto extracted = Extract(archive, temp.Path() / "out", kPassword);
    EXPECT_EQ(extracted.at("big.txt").Check.Verdict, TMemberVerdict::CodeMismatch);
    EXPECT_TRUE(EmptyFolder(temp.Path() / "out"));
}

// bsdtar writes AE-1 for the larger member and AE-2 for the small one, both
// with data descriptors; its Cyrillic password is keyed with its UTF-8 bytes,
// and 7z reads that archive with the same password (7z itself refuses to
// write AES with a password outside ASCII).
TEST(AesPeerArchives, BsdtarBothVersionsAndACyrillicPassword) {
    if (!PeerAvailable("bsdtar"))
        GTEST_SKIP() << "bsdtar not installed";
    TempFolder temp;
    const auto files = MakePeerTree(temp.Path() / "src");
    const std::string cyrillic = "пароль Ёж";
    for (const std::string& password : {std::string(kPassword), cyrillic}) {
        SCOPED_TRACE(password);
        const fs::path archive = temp.Path() / (std::to_string(password.size()) + ".zip");
        const auto made =
            RunPeer({"bsdtar", "--format", "zip", "--options", "zip:encryption=aes256",
                     "--passphrase", password, "-cf", archive.string(), "empty", "one", "big.txt"},
                    temp.Path() / "src");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::map<std::uint16_t, int> versions;
        ExpectAllAes(archive, &versions);
        EXPECT_EQ(versions[kAesVersion1], 1);
        EXPECT_EQ(versions[kAesVersion2], 1);
        ExpectSoundAndRestored(archive, password, files,
                               temp.Path() / ("out" + std::to_string(password.size())));
        if (PeerAvailable("7z")) {
            const auto checked = RunPeer({"7z", "t", "-p" + password, archive.string()});
            EXPECT_EQ(checked.exitCode, 0) << checked.output;
        }
    }
    const std::vector<TMemberTestResult> wrong =
        TestArchive(temp.Path() / (std::to_string(cyrillic.size()) + ".zip"), "пароль ёж");
    ASSERT_EQ(wrong.size(), 3u);
    for (const TMemberTestResult& r : wrong) {
        if (r.Name != "empty") {
            EXPECT_EQ(r.Check.Verdict, TMemberVerdict::WrongPassword) << r.Name;
        }
    }
}

}  // namespace
}  // namespace kelvane::zip
