// An AES member past 4 GiB: the ZIP64 sizes and the AES block side by side in
// both headers, opened by 7z and bsdtar. A sparse file of zeros with a few
// marked bytes, compressed at level 1, so only some megabytes are encrypted.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "PeerTools.h"
#include "WriterTestSupport.h"
#include "zip/ZipWriter.h"
#include "zip/format/AesExtraField.h"
#include "zip/format/RecordBytes.h"
#include "zip/format/Zip64.h"
#include "zip/format/ZipHeaderInfo.h"

namespace kelvane::zip {
namespace {

namespace fs = std::filesystem;
using testutil::TempFolder;

constexpr std::uint64_t kHugeSize = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 20);

TEST(AesZip64Big, MemberLargerThan4GiB) {
    TempFolder temp;
    struct statvfs st {};
    if (::statvfs(temp.Path().c_str(), &st) != 0 ||
        std::uint64_t{st.f_bavail} * st.f_frsize < (std::uint64_t{1} << 30))
        GTEST_SKIP() << "less than 1 GiB free in " << temp.Path();
    for (const char* peer : {"7z", "bsdtar"})
        if (!testutil::PeerAvailable(peer))
            GTEST_SKIP() << peer << " is not installed";
    const fs::path root = temp.Path() / "src";
    fs::create_directories(root);
    const fs::path huge = root / "disk.img";
    {
        std::fstream out(huge, std::ios::binary | std::ios::out | std::ios::trunc);
        out << "start of the image";
        // The marker is 16 characters, so writing it 16 bytes before kHugeSize makes the file
        // exactly kHugeSize long; the hole between the two writes reads back as zeros and takes no
        // disk space.
        out.seekp(static_cast<std::streamoff>(kHugeSize - 16));
        out << "end of the image";
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(fs::file_size(huge), kHugeSize);
    const fs::path archive = temp.Path() / "big.zip";
    TZipWriter writer;
    writer.SetZipName(archive.string());
    writer.FilesList = {huge.string()};
    writer.PackLevel = 1;
    writer.Password = "big-secret";
    writer.EncryptionMethod = TEncryptionMethod::Aes256;
    // One source file gives one member, so Zip reports a count of 1.
    ASSERT_EQ(writer.Zip(), 1);

    const std::vector<std::uint8_t> zip = testutil::ReadBytes(archive);  // compressed well
    ASSERT_GT(zip.size(), 100u);
    const std::uint8_t* local = zip.data();
    // The fixed local header holds the compression method at offset 8 and the uncompressed size at
    // 22. The method must be the AES method, and the size must be the ZIP64 marker that points to
    // the extra field.
    ASSERT_EQ(GetU32(local), kLocalHeaderSignature);
    EXPECT_EQ(GetU16(local + 8), kAesMethod);
    EXPECT_EQ(GetU32(local + 22), kZip64Marker32);
    // The extra field starts after the 30-byte fixed part and the name, whose length is at offset
    // 26. The extra field's own length is at 28.
    const std::uint8_t* extra = local + 30 + GetU16(local + 26);
    const std::uint16_t extraLength = GetU16(local + 28);
    const auto aes = FindAesExtra(extra, extraLength);
    ASSERT_TRUE(aes.has_value());
    // The AES block records the real compression method, 8, which is deflate.
    EXPECT_EQ(aes->Method, 8);
    const auto wide = FindExtraBlock(extra, extraLength, kZip64ExtraId);
    ASSERT_TRUE(wide.has_value());
    // In the local header the ZIP64 field's first 8 bytes hold the uncompressed size.
    EXPECT_EQ(GetU64(extra + wide->DataOffset()), kHugeSize);

    // 7z decrypts and tests the member with the password passed after -p.
    testutil::ExpectPeerOk({"7z", "t", "-pbig-secret", archive.string()});
    const testutil::PeerResult listed =
        testutil::RunPeer({"bsdtar", "-tvf", archive.string(), "--passphrase", "big-secret"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    // The verbose listing prints the full size only if bsdtar read it from the ZIP64 field.
    EXPECT_NE(listed.output.find(std::to_string(kHugeSize)), std::string::npos) << listed.output;
}

}  // namespace
}  // namespace kelvane::zip
