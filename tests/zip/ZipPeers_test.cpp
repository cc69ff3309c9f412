// Archives written with the engine's records, checked by independent readers:
// unzip, 7z and Python's zipfile must accept them, decrypt the encrypted
// members with the password, and report every name exactly as it went in.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "HandMadeArchive.h"
#include "PeerTools.h"
#include "zip/format/ZipCipher.h"

namespace kelvane::zip {
namespace {

using testutil::BuildStoredArchive;
using testutil::HandMadeMember;
using testutil::PeerAvailable;
using testutil::RunPeer;
using testutil::TempFolder;

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// Python's zipfile decodes a name without flag bit 11 as cp437 and one with it
// as UTF-8. Re-encoding orig_filename with the same codec gives back the exact
// bytes on disk, which the script then decodes the way this engine means them
// (UTF-8 under bit 11, else Python's own cp866 codec), independently of our
// tables. It prints one line per member: flag bits, UTF-8 name, data (hex).
constexpr const char* kZipfileScript = R"PY(
import sys, zipfile
path, pwd = sys.argv[1], bytes.fromhex(sys.argv[2])
with zipfile.ZipFile(path) as z:
    for info in z.infolist():
        utf8 = bool(info.flag_bits & 0x800)
        raw = info.orig_filename.encode('utf-8' if utf8 else 'cp437')
        name = raw.decode('utf-8') if utf8 else raw.decode('cp866')
        data = z.read(info, pwd=pwd if info.flag_bits & 1 else None)
        print(info.flag_bits, name.encode('utf-8').hex(), data.hex())
    bad = z.testzip() if not pwd else None
    print('testzip', bad)
)PY";

std::string ExpectedZipfileReport(const std::vector<HandMadeMember>& members) {
    std::ostringstream out;
    for (const auto& m : members) {
        const std::string name = m.directory + m.fileName;
        const bool utf8 = EncodeArchiveName(name).utf8;
        out << ((m.encrypt ? 1 : 0) | (utf8 ? 0x800 : 0)) << ' ' << Hex(name) << ' '
            << Hex(m.content) << '\n';
    }
    return out.str();
}

class ZipPeers : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* peer : {"unzip", "7z", "python3"}) {
            if (!PeerAvailable(peer))
                GTEST_SKIP() << peer << " is not installed";
        }
    }

    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto path = m_folder.Path() / name;
        testutil::WriteFileBytes(path, bytes);
        return path.string();
    }

    TempFolder m_folder;
};

const std::vector<HandMadeMember> kMembers = {
    {"", "readme.txt", "plain text member\n", false, ""},
    {"Документы/", "Отчёт за май.txt", "кириллица в 866\n", false, "замечание"},
    {"資料/", "日本語.txt", "names outside 866 go as UTF-8\n", false, ""},
    {"", "€uro.txt", "the euro sign has no 866 form\n", false, ""},
    {"secret/", "пароль.bin", std::string("\x00\x01\x02\xFF encrypted stored data", 26), true, ""},
    {"secret/", "empty.txt", "", true, ""},  // encrypted and empty: only the 12-byte header
};

TEST_F(ZipPeers, UnzipSevenZipAndPythonAcceptTheArchive) {
    const PasswordKey password = PasswordKey::FromText("pass");
    const std::string archive =
        Write("records.zip", BuildStoredArchive(kMembers, password, "archive comment"));

    const auto unzip = RunPeer({"unzip", "-t", "-P", "pass", archive});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
    EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;

    const auto unzipWrong = RunPeer({"unzip", "-t", "-P", "wrong", archive});
    EXPECT_NE(unzipWrong.exitCode, 0) << "a wrong password must not pass:\n" << unzipWrong.output;

    const auto sevenZip = RunPeer({"7z", "t", "-ppass", archive});
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
    EXPECT_NE(sevenZip.output.find("Everything is Ok"), std::string::npos) << sevenZip.output;

    const auto python = RunPeer({"python3", "-c", kZipfileScript, archive, Hex("pass")});
    ASSERT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output, ExpectedZipfileReport(kMembers) + "testzip None\n");
}

TEST_F(ZipPeers, PlainArchivePassesPythonTestzip) {
    std::vector<HandMadeMember> plain;
    for (const auto& m : kMembers) {
        if (!m.encrypt)
            plain.push_back(m);
    }
    const std::string archive = Write("plain.zip", BuildStoredArchive(plain));
    const auto python = RunPeer({"python3", "-c", kZipfileScript, archive, ""});
    ASSERT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output, ExpectedZipfileReport(plain) + "testzip None\n");
    const auto unzip = RunPeer({"unzip", "-t", archive});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
}

// Passwords outside ASCII are keyed with their 1251 bytes, or UTF-8 bytes for
// characters 1251 lacks; the peers get exactly those bytes.
TEST_F(ZipPeers, NonAsciiPasswordsDecryptWithTheirKeyBytes) {
    for (const char* text : {"секрет", "パスワード", "ключ€"}) {
        const PasswordKey password = PasswordKey::FromText(text);
        const std::vector<HandMadeMember> members = {
            {"", "data.bin", "the data behind a non-ASCII password", true, ""}};
        const std::string archive = Write("password.zip", BuildStoredArchive(members, password));

        const auto unzip = RunPeer({"unzip", "-t", "-P", password.Bytes(), archive});
        EXPECT_EQ(unzip.exitCode, 0) << text << '\n' << unzip.output;
        const auto python =
            RunPeer({"python3", "-c", kZipfileScript, archive, Hex(password.Bytes())});
        ASSERT_EQ(python.exitCode, 0) << text << '\n' << python.output;
        EXPECT_EQ(python.output, ExpectedZipfileReport(members) + "testzip None\n") << text;
    }
}

}  // namespace
}  // namespace kelvane::zip
