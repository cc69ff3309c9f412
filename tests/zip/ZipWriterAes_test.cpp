// Members the writer encrypts with AES-256 (AE-2), checked by the peers that
// read them (7z, bsdtar) and byte by byte in the archive: both headers, the
// member data's layout, what an update keeps, and that the number of
// workers changes nothing but the salts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "WriterTestSupport.h"
#include "zip/ZipErrors.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "zip/crypto/AesCipher.h"
#include "zip/format/AesExtraField.h"
#include "zip/format/RecordBytes.h"

namespace kelvane::zip {
namespace {

using namespace kelvane::testutil;

// One member as both its headers describe it, read straight from the bytes.
struct MemberView {
    std::string name;
    std::uint16_t centralFlags = 0;
    std::uint16_t localFlags = 0;
    std::uint16_t centralMethod = 0;
    std::uint16_t localMethod = 0;
    std::uint32_t centralCrc = 0;
    std::uint32_t localCrc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localOffset = 0;
    std::uint64_t dataOffset = 0;
    std::optional<TAesExtra> centralAes;
    std::optional<TAesExtra> localAes;
};

// The members of an archive without ZIP64 records or an archive comment.
std::map<std::string, MemberView> ReadMembers(const std::vector<std::uint8_t>& zip) {
    std::map<std::string, MemberView> members;
    if (zip.size() < 22 || GetU32(&zip[zip.size() - 22]) != 0x06054B50u) {
        ADD_FAILURE() << "no end record where expected";
        return members;
    }
    const std::uint8_t* end = &zip[zip.size() - 22];
    std::size_t at = GetU32(end + 16);
    for (int i = 0; i < GetU16(end + 10); ++i) {
        const std::uint8_t* c = &zip[at];
        if (GetU32(c) != kCentralHeaderSignature) {
            ADD_FAILURE() << "central header " << i << " out of place";
            break;
        }
        MemberView m;
        const std::uint16_t nameLength = GetU16(c + 28);
        const std::uint16_t extraLength = GetU16(c + 30);
        m.name.assign(reinterpret_cast<const char*>(c + 46), nameLength);
        m.centralFlags = GetU16(c + 8);
        m.centralMethod = GetU16(c + 10);
        m.centralCrc = GetU32(c + 16);
        m.compressedSize = GetU32(c + 20);
        m.uncompressedSize = GetU32(c + 24);
        m.localOffset = GetU32(c + 42);
        m.centralAes = FindAesExtra(c + 46 + nameLength, extraLength);
        const std::uint8_t* l = &zip[m.localOffset];
        EXPECT_EQ(GetU32(l), kLocalHeaderSignature) << m.name;
        m.localFlags = GetU16(l + 6);
        m.localMethod = GetU16(l + 8);
        m.localCrc = GetU32(l + 14);
        EXPECT_EQ(GetU32(l + 18), m.compressedSize) << m.name << ": sizes of the two headers";
        const std::uint16_t localName = GetU16(l + 26);
        const std::uint16_t localExtra = GetU16(l + 28);
        m.localAes = FindAesExtra(l + 30 + localName, localExtra);
        m.dataOffset = m.localOffset + 30 + localName + localExtra;
        members[m.name] = m;
        at += 46 + nameLength + extraLength + GetU16(c + 32);
    }
    return members;
}

// The bytes of a member from its local header to the end of its data.
std::vector<std::uint8_t> MemberBytes(const std::vector<std::uint8_t>& zip, const MemberView& m) {
    return {zip.begin() + static_cast<std::ptrdiff_t>(m.localOffset),
            zip.begin() + static_cast<std::ptrdiff_t>(m.dataOffset + m.compressedSize)};
}

void ExpectAesMember(const MemberView& m, std::uint16_t realMethod) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.localMethod, kAesMethod);
    EXPECT_EQ(m.centralMethod, kAesMethod);
    EXPECT_EQ(m.localFlags & 1u, 1u);
    EXPECT_EQ(m.centralFlags & 1u, 1u);
    EXPECT_EQ(m.localCrc, 0u) << "AE-2 stores no CRC";
    EXPECT_EQ(m.centralCrc, 0u) << "AE-2 stores no CRC";
    for (const auto& aes : {m.localAes, m.centralAes}) {
        ASSERT_TRUE(aes.has_value()) << "no 0x9901 block";
        EXPECT_EQ(aes->Version, kAesVersion2);
        EXPECT_EQ(aes->Strength, kAesStrength256);
        EXPECT_EQ(aes->Method, realMethod);
    }
    EXPECT_GE(m.compressedSize, kAesOverhead);
}

bool Contains(const std::vector<std::uint8_t>& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Salts 1, 2, 3... in the order the writer draws them.
std::function<AesSalt()> CountingSalts() {
    return [next = std::uint8_t{0}]() mutable {
        AesSalt salt{};
        salt.fill(++next);
        return salt;
    };
}

// 7z tests and extracts, bsdtar extracts: both must give back `expected`.
void ExpectAesPeersExtract(const fs::path& archive,
                           const std::map<std::string, std::vector<std::uint8_t>>& expected,
                           const std::string& password) {
    // Names without the UTF-8 flag are in 866, which neither peer guesses.
    ExpectPeerOk({"7z", "t", "-mcp=866", "-p" + password, archive.string()});
    TempFolder out;
    ExpectPeerOk({"7z", "x", "-mcp=866", "-p" + password, "-o" + (out.Path() / "7z").string(),
                  archive.string()});
    EXPECT_TRUE(TreeContents(out.Path() / "7z") == expected) << "7z extraction differs";
    fs::create_directories(out.Path() / "bsdtar");
    ExpectPeerOk({"bsdtar", "-x", "--options", "hdrcharset=CP866", "--passphrase", password, "-f",
                  archive.string(), "-C", (out.Path() / "bsdtar").string()});
    EXPECT_TRUE(TreeContents(out.Path() / "bsdtar") == expected) << "bsdtar extraction differs";
}

// A volume set's member as a reader of the set finds it: the directory through
// our reader, the data joined from the volumes from the member's own one on,
// checked and decrypted with the cipher and inflated with zlib.
std::vector<std::uint8_t> AesMemberFromVolumes(const std::vector<fs::path>& volumes,
                                               const TZipHeaderInfo& member,
                                               const std::string& password) {
    std::vector<std::uint8_t> joined;
    for (std::size_t v = member.DiskNumberStart; v < volumes.size(); ++v) {
        const auto bytes = ReadBytes(volumes[v]);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    const std::uint8_t* local = &joined[member.RelativeOffset];
    EXPECT_EQ(GetU32(local), kLocalHeaderSignature);
    EXPECT_TRUE(FindAesExtra(local + 30 + GetU16(local + 26), GetU16(local + 28)).has_value());
    const std::uint8_t* data = local + 30 + GetU16(local + 26) + GetU16(local + 28);
    EXPECT_GE(member.CompressedSize, kAesOverhead);
    AesSalt salt;
    std::copy_n(data, salt.size(), salt.begin());
    AesKeys keys;
    DeriveAesKeys(AesPasswordBytes(password), salt, keys);
    EXPECT_TRUE(std::equal(keys.verifier.begin(), keys.verifier.end(), data + kAesSaltSize));
    const std::size_t encrypted = member.CompressedSize - kAesOverhead;
    const std::uint8_t* body = data + kAesSaltSize + kAesVerifierSize;
    std::vector<std::uint8_t> plain(body, body + encrypted);
    AesMemberCipher cipher(keys, AesMemberCipher::Direction::Decrypt);
    cipher.Process(plain);
    AesCode code;
    std::copy_n(body + encrypted, code.size(), code.begin());
    EXPECT_TRUE(SameAesCode(cipher.Finish(), code)) << member.StoredName() << ": code";
    if (!member.Aes || member.Aes->Method == 0)
        return plain;
    std::vector<std::uint8_t> out(member.UncompressedSize);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = plain.data();
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << member.StoredName();
    inflateEnd(&z);
    return out;
}

class ZipWriterAes : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* peer : {"7z", "bsdtar"})
            if (!PeerAvailable(peer))
                GTEST_SKIP() << peer << " is not installed";
        src = temp.Path() / "src";
        archive = temp.Path() / "out.zip";
        fs::create_directories(src);
    }

    void Configure(TZipWriter& writer, const std::string& password) {
        writer.SetZipName(archive.string());
        writer.Password = password;
        writer.EncryptionMethod = TEncryptionMethod::Aes256;
        writer.FilesList = {(src / "*").string()};
    }

    TempFolder temp;
    fs::path src;
    fs::path archive;
};

// An empty member, one byte, about 3 MB of text with noise in it, and random
// bytes (in stored blocks), at each level the console offers, under an ASCII
// and a Cyrillic password.
struct AesLevelCase {
    int level;
    std::string password;
    unsigned threads;
};

class ZipWriterAesLevels : public ZipWriterAes,
                           public ::testing::WithParamInterface<AesLevelCase> {};

TEST_P(ZipWriterAesLevels, PeersExtractEveryMemberAndHeadersSayAe2) {
    const AesLevelCase& c = GetParam();
    std::mt19937 random(77u + static_cast<unsigned>(c.level));
    WriteText(src / "empty.txt", "");
    WriteText(src / "one.bin", "Z");
    std::string big;
    while (big.size() < 3u * 1024 * 1024) {
        big += "row " + std::to_string(random() % 5000) + " of the journal\n";
        if (random() % 50 == 0)
            big.append(1, static_cast<char>(random()));
    }
    WriteText(src / "big.log", big);
    std::string noise(200000, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    WriteText(src / "noise.bin", noise);

    TZipWriter writer;
    Configure(writer, c.password);
    writer.PackLevel = c.level;
    writer.Threads = c.threads;
    ASSERT_EQ(writer.Zip(), 4);

    ExpectAesPeersExtract(archive, TreeContents(src), c.password);
    const std::vector<std::uint8_t> zip = ReadBytes(archive);
    const auto members = ReadMembers(zip);
    ASSERT_EQ(members.size(), 4u);

    // The same files without a password: each AES member holds the same
    // compressed data, 28 bytes of salt, verifier and code around it, and
    // its block names the method the plain member has in its headers.
    TZipWriter plainWriter;
    Configure(plainWriter, "");
    plainWriter.SetZipName((temp.Path() / "plain.zip").string());
    plainWriter.PackLevel = c.level;
    ASSERT_EQ(plainWriter.Zip(), 4);
    const auto plain = ReadMembers(ReadBytes(temp.Path() / "plain.zip"));
    for (const auto& [name, m] : members) {
        const MemberView& p = plain.at(name);
        ExpectAesMember(m, p.centralMethod);
        EXPECT_EQ(m.compressedSize, p.compressedSize + kAesOverhead) << name;
        EXPECT_EQ(m.uncompressedSize, p.uncompressedSize) << name;
    }
    EXPECT_EQ(members.at("empty.txt").compressedSize,
              kAesOverhead + plain.at("empty.txt").compressedSize)
        << "an empty member is salt, verifier and code around the empty data";
    EXPECT_EQ(members.at("big.log").uncompressedSize, big.size());
    EXPECT_FALSE(Contains(zip, c.password)) << "the password's bytes are in the archive";
    EXPECT_FALSE(Contains(zip, PasswordKey::FromText(c.password).Bytes()));
}

INSTANTIATE_TEST_SUITE_P(Levels, ZipWriterAesLevels,
                         ::testing::Values(AesLevelCase{0, "stored-Pw9", 1},
                                           AesLevelCase{1, "fast-Pw9", 4},
                                           AesLevelCase{6, "Пароль-шесть", 1},
                                           AesLevelCase{8, "Пароль-восемь", 4}));

TEST_F(ZipWriterAes, WrongPasswordAndDamagedDataAreRefused) {
    std::mt19937 random(5u);
    std::string noise(100000, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    WriteText(src / "a.txt", noise);
    WriteText(src / "b.txt", "second member");
    TZipWriter writer;
    Configure(writer, "right-one");
    ASSERT_EQ(writer.Zip(), 2);
    const std::vector<std::uint8_t> before = ReadBytes(archive);

    const PeerResult wrong = RunPeer({"7z", "t", "-pwrong-one", archive.string()});
    EXPECT_NE(wrong.exitCode, 0) << wrong.output;
    EXPECT_NE(wrong.output.find("Wrong password"), std::string::npos) << wrong.output;
    EXPECT_EQ(ReadBytes(archive), before) << "a peer's test changed the archive";

    // One bit of the encrypted data, past salt and verifier: the code no
    // longer matches.
    const MemberView a = ReadMembers(before).at("a.txt");
    ASSERT_GT(a.compressedSize, noise.size());
    std::vector<std::uint8_t> damaged = before;
    damaged[a.dataOffset + kAesSaltSize + kAesVerifierSize + 5000] ^= 0x10;
    const fs::path damagedArchive = temp.Path() / "damaged.zip";
    WriteFileBytes(damagedArchive, damaged);
    const PeerResult flipped = RunPeer({"7z", "t", "-pright-one", damagedArchive.string()});
    EXPECT_NE(flipped.exitCode, 0) << flipped.output;
    ExpectPeerOk({"7z", "t", "-pright-one", archive.string()});
}

TEST_F(ZipWriterAes, SameArchiveWithOneWorkerAndMany) {
    MakeSourceTree(src, 4242u, 2u * 1024 * 1024);
    std::vector<std::vector<std::uint8_t>> archives;
    for (const unsigned threads : {1u, 4u}) {
        TZipWriter writer;
        Configure(writer, "same-bytes");
        writer.SetStorePaths(true);
        writer.Recurse = true;
        writer.PackLevel = 8;
        writer.Threads = threads;
        writer.AesSaltSource = CountingSalts();
        writer.SetZipName((temp.Path() / ("t" + std::to_string(threads) + ".zip")).string());
        writer.Zip();
        archives.push_back(ReadBytes(temp.Path() / ("t" + std::to_string(threads) + ".zip")));
    }
    EXPECT_TRUE(archives[0] == archives[1]) << "the workers changed the archive";

    // Each member has a salt of its own, in list order.
    std::vector<std::uint8_t> salts;
    for (const auto& [name, m] : ReadMembers(archives[0])) {
        salts.push_back(archives[0][m.dataOffset]);
        EXPECT_EQ(std::count(archives[0].begin() + static_cast<std::ptrdiff_t>(m.dataOffset),
                             archives[0].begin() +
                                 static_cast<std::ptrdiff_t>(m.dataOffset + kAesSaltSize),
                             archives[0][m.dataOffset]),
                  static_cast<std::ptrdiff_t>(kAesSaltSize))
            << name;
    }
    std::sort(salts.begin(), salts.end());
    EXPECT_TRUE(std::adjacent_find(salts.begin(), salts.end()) == salts.end())
        << "two members share a salt";

    // Without the seam the salts come from the system's random source.
    TZipWriter writer;
    Configure(writer, "same-bytes");
    writer.SetStorePaths(true);
    writer.Recurse = true;
    writer.PackLevel = 8;
    writer.Zip();
    ExpectAesPeersExtract(archive, ExpectedMembers(src, "/"), "same-bytes");
}

// An archive of every kind of member: one AES member made by 7z, then plain,
// traditional and AES members of ours. An AES update replaces the newer file's
// member with AES and keeps every other member byte for byte.
TEST_F(ZipWriterAes, UpdateKeepsEveryKindOfMemberAndReplacesWithAes) {
    const std::string password = "mixed-Pw";
    const std::time_t dayOld = std::time(nullptr) - 86400;
    fs::create_directories(temp.Path() / "seven");
    WriteText(temp.Path() / "seven" / "seven.txt", std::string(3000, 's') + " by 7z");
    ExpectPeerOk({"7z", "a", "-tzip", "-mem=AES256", "-p" + password, archive.string(),
                  (temp.Path() / "seven" / "seven.txt").string()});
    WriteText(src / "plain.txt", "stored in the clear");
    WriteText(src / "trad.txt", std::string(2000, 't') + " traditional");
    WriteText(src / "ours.txt", std::string(2000, 'o') + " ours");
    const std::vector<std::pair<std::string, TEncryptionMethod>> steps = {
        {"plain.txt", TEncryptionMethod::Aes256},
        {"trad.txt", TEncryptionMethod::Traditional},
        {"ours.txt", TEncryptionMethod::Aes256}};
    for (const auto& [file, method] : steps) {
        SetMtime(src / file, dayOld);
        TZipWriter writer;
        Configure(writer, file == "plain.txt" ? "" : password);
        writer.EncryptionMethod = method;
        writer.FilesList = {(src / file).string()};
        ASSERT_EQ(writer.Zip(), 1) << file;
    }
    const std::vector<std::uint8_t> before = ReadBytes(archive);
    const auto membersBefore = ReadMembers(before);
    ASSERT_EQ(membersBefore.size(), 4u);
    EXPECT_EQ(membersBefore.at("seven.txt").centralMethod, kAesMethod);
    ASSERT_TRUE(membersBefore.at("seven.txt").localAes.has_value());
    ExpectAesMember(membersBefore.at("ours.txt"), 8);
    EXPECT_EQ(membersBefore.at("trad.txt").centralMethod, 8);
    EXPECT_EQ(membersBefore.at("plain.txt").centralFlags & 1u, 0u);

    // Without a password, the newer file of the 7z member would lose its
    // encryption: the handler is asked, refuses, and the archive stays.
    SetMtime(temp.Path() / "seven" / "seven.txt", std::time(nullptr) + 7200);
    {
        TZipWriter writer;
        writer.SetZipName(archive.string());
        writer.FilesList = {(temp.Path() / "seven" / "seven.txt").string()};
        std::vector<std::string> asked;
        writer.OnLoseEncryption = [&](TZipWriter&, const std::string& name, bool& refuse) {
            asked.push_back(name);
            refuse = true;
        };
        EXPECT_THROW(writer.Zip(), EEncryptionLost);
        EXPECT_EQ(asked, std::vector<std::string>{"seven.txt"});
        EXPECT_EQ(ReadBytes(archive), before);
    }
    SetMtime(temp.Path() / "seven" / "seven.txt", dayOld);

    std::string replaced;
    for (int i = 0; i < 100; ++i) replaced += "traditional no more: AES now\n";
    WriteText(src / "trad.txt", replaced);
    TZipWriter writer;
    Configure(writer, password);
    writer.FilesList = {(src / "*").string(), (temp.Path() / "seven" / "*").string()};
    ASSERT_EQ(writer.Zip(), 1);
    const std::vector<std::uint8_t> after = ReadBytes(archive);
    const auto membersAfter = ReadMembers(after);
    ASSERT_EQ(membersAfter.size(), 4u);
    for (const char* kept : {"seven.txt", "plain.txt", "ours.txt"})
        EXPECT_TRUE(MemberBytes(before, membersBefore.at(kept)) ==
                    MemberBytes(after, membersAfter.at(kept)))
            << kept << " was not kept byte for byte";
    ExpectAesMember(membersAfter.at("trad.txt"), 8);

    std::map<std::string, std::vector<std::uint8_t>> expected = TreeContents(src);
    expected["seven.txt"] = ReadBytes(temp.Path() / "seven" / "seven.txt");
    ExpectAesPeersExtract(archive, expected, password);
}

// Volumes are written on one thread straight into their files, the header
// patched afterwards: one volume that holds the whole archive (ends under the
// archive's name), and a set whose members run across volumes.
TEST_F(ZipWriterAes, VolumesHoldAesMembersThePeersOpen) {
    std::mt19937 random(5u);
    std::string noise(150000, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    WriteText(src / "noise.bin", noise);
    WriteText(src / "empty.txt", "");
    WriteText(src / "text.txt", std::string(40000, 'x') + "и конец");
    const std::string password = "тома";

    for (const std::uint64_t blockSize : {std::uint64_t{0}, std::uint64_t{50000}}) {
        SCOPED_TRACE(blockSize);
        fs::remove_all(temp.Path() / "out");
        fs::create_directories(temp.Path() / "out");
        TZipWriter writer;
        Configure(writer, password);
        writer.SetZipName((temp.Path() / "out" / "set.zip").string());
        TMultiZipInfo info;
        info.MultiMode = TMultiMode::mmBlocks;
        if (blockSize != 0)
            info.FirstBlockSize = info.BlockSize = blockSize;
        writer.SetMultiZipInfo(info);
        ASSERT_EQ(writer.Zip(), 3);
        const fs::path first =
            blockSize == 0 ? temp.Path() / "out" / "set.zip" : temp.Path() / "out" / "set.001";
        ASSERT_TRUE(fs::exists(first));
        if (blockSize == 0) {
            const auto members = ReadMembers(ReadBytes(first));
            // Written straight into the volume, even random bytes stay deflated.
            ExpectAesMember(members.at("noise.bin"), 8);
            ExpectAesMember(members.at("text.txt"), 8);
            ExpectAesPeersExtract(first, TreeContents(src), password);
        } else {
            // No peer reads a set of block volumes: the set is read as our
            // reader reads it, each member decrypted from its volumes.
            std::vector<fs::path> volumes;
            for (int n = 1;; ++n) {
                char name[16];
                std::snprintf(name, sizeof name, "set.%03d", n);
                if (!fs::exists(temp.Path() / "out" / name))
                    break;
                volumes.push_back(temp.Path() / "out" / name);
            }
            ASSERT_GE(volumes.size(), 4u);
            TZipReader reader;
            reader.OnGetNextDisk = [&](TZipReader&, int n, std::string& name) {
                name = volumes.at(static_cast<std::size_t>(n - 1)).string();
            };
            reader.SetZipName(volumes.back().string());
            reader.OpenArchive();
            ASSERT_EQ(reader.Count(), 3);
            const auto expected = TreeContents(src);
            std::set<std::uint32_t> disks;
            for (int i = 0; i < reader.Count(); ++i) {
                const TZipHeaderInfo& member = reader.Member(i);
                EXPECT_EQ(member.CompressionMethod, kAesMethod);
                EXPECT_EQ(member.Crc32, 0u) << "AE-2 stores no CRC";
                disks.insert(member.DiskNumberStart);
                EXPECT_TRUE(AesMemberFromVolumes(volumes, member, password) ==
                            expected.at(member.StoredName()))
                    << member.StoredName();
            }
            EXPECT_GE(disks.size(), 2u) << "the members should start in different volumes";
        }
    }
}

}  // namespace
}  // namespace kelvane::zip
