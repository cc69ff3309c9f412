/*
 * Tests helper functions of the zip code: Percent rounding and clamping, string slicing and
 * separator swaps, C-string copies, DOS date and time conversion to day-count doubles, file and
 * folder existence, changing the current folder, and CopyFile with its failures. Date values count
 * days with the time of day as a fraction, and invalid DOS values yield no result.
 */
#include "zip/io/FileUtils.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>

#include "tests/support/TempFolder.h"
#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

TEST(Percent, RoundsHalvesToEvenWithinZeroToHundred) {
    struct Case {
        std::int64_t done, total;
        int expected;
    };
    // Total of 0 or less gives 0 and results stay within 0..100. Halves go to even: 1/200, 3/200,
    // 5/200, 7/200 are 0.5, 1.5, 2.5, 3.5, giving 0, 2, 2, 4; 1/8 and 3/8 give 12 and 38. Values
    // near the int64 maximum must not overflow.
    const Case cases[] = {
        {5, 0, 0},
        {5, -3, 0},
        {199, 200, 100},
        {1, 3, 33},
        {2, 3, 67},
        {1, 200, 0},
        {3, 200, 2},
        {5, 200, 2},
        {7, 200, 4},
        {0, 10, 0},
        {10, 10, 100},
        {11, 10, 100},
        {-4, 10, 0},
        {1, 8, 12},
        {3, 8, 38},
        {std::numeric_limits<std::int64_t>::max() / 2, std::numeric_limits<std::int64_t>::max(),
         50},
        {std::numeric_limits<std::int64_t>::max() - 1, std::numeric_limits<std::int64_t>::max(),
         100},
        {std::int64_t{1} << 40, std::int64_t{3} << 40, 33},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Percent(c.done, c.total), c.expected) << c.done << " of " << c.total;
    EXPECT_EQ(Percent(std::int32_t{199}, std::int32_t{200}), 100);
    // 2e9 of 2.1e9 is 95.24%, so 95; the 32-bit form must not overflow either.
    EXPECT_EQ(Percent(std::int32_t{2'000'000'000}, std::int32_t{2'100'000'000}), 95);
    EXPECT_EQ(Percent(std::int32_t{5}, std::int32_t{0}), 0);
}

TEST(TextUtilities, SlicesSeparatorsAndCopies) {
    EXPECT_EQ(RightStr("archive.zip", 4), ".zip");
    EXPECT_EQ(RightStr("zip", 10), "zip");
    EXPECT_EQ(RightStr("zip", 0), "");
    EXPECT_EQ(LeftStr("archive.zip", 7), "archive");
    EXPECT_EQ(LeftStr("zip", 10), "zip");
    char text[] = "a\\b/c\\d";
    // The conversion works in place and returns the same pointer.
    EXPECT_EQ(BackslashesToSlashes(text), text);
    EXPECT_STREQ(text, "a/b/c/d");
    EXPECT_STREQ(SlashesToBackslashes(text), "a\\b\\c\\d");
    std::string s = "x\\y";
    EXPECT_EQ(BackslashesToSlashes(s), "x/y");
    // StrNew hands back an owning pointer; StrPas turns a null pointer into an empty string.
    auto copy = StrNew("copy");
    EXPECT_EQ(StrPas(copy.get()), "copy");
    EXPECT_EQ(StrPas(nullptr), "");
    // Only the first n bytes are compared.
    EXPECT_TRUE(CompareNBytes("abcX", "abcY", 3));
    EXPECT_FALSE(CompareNBytes("abcX", "abcY", 4));
    EXPECT_EQ(Min(-2, 3), -2);
    EXPECT_EQ(Max(-2, 3), 3);
    // The path comes back unchanged, spaces and long names included.
    EXPECT_EQ(PathNameConvert("/home/op/Long Folder Name/file.text"),
              "/home/op/Long Folder Name/file.text");
    EXPECT_EQ(VolumeLabel("/"), "");
    EXPECT_TRUE(SetVolumeLabel("/", "PKBACK# 001"));
}

class FileUtilsTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return (m_folder / name).string(); }
    test::TempFolder m_folder;
    const std::string m_dir = m_folder.Path().string();
};

TEST_F(FileUtilsTest, FileDateIsTheDosTimeOfTheLocalClock) {
    std::ofstream(Path("f.txt")) << "x";
    std::tm local{};
    local.tm_year = 121, local.tm_mon = 5, local.tm_mday = 15;
    local.tm_hour = 10, local.tm_min = 20, local.tm_sec = 31, local.tm_isdst = -1;
    const timeval times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimes(Path("f.txt").c_str(), times), 0);
    // 15 June 2021 is day 44362 after 30 December 1899; DOS keeps 10:20:30.
    const double expected = 44362.0 + (10 * 3600 + 20 * 60 + 30) / 86400.0;
    EXPECT_NEAR(FileDate(Path("f.txt")), expected, 1e-9);

    // Missing file, or a time before 1980: the present local time instead.
    EXPECT_NEAR(FileDate(Path("missing")), NowDateTime(), 1.0 / 24);
    // 100000 seconds after 1970 lies before 1980, which DOS time cannot hold.
    const timeval old[2] = {{100000, 0}, {100000, 0}};
    ASSERT_EQ(::utimes(Path("f.txt").c_str(), old), 0);
    EXPECT_NEAR(FileDate(Path("f.txt")), NowDateTime(), 1.0 / 24);
}

TEST_F(FileUtilsTest, DosDateTimeConversions) {
    EXPECT_EQ(
        DosDateTimeToDateTime(((41u << 9 | 6u << 5 | 15u) << 16) | (10u << 11 | 20u << 5 | 15u)),
        std::optional<double>(44362.0 + (10 * 3600 + 20 * 60 + 30) / 86400.0));
    // 0 has month 0; 29 February needs a leap year, so 2021 fails and 2020 passes; hour 24 is out
    // of range.
    EXPECT_FALSE(DosDateTimeToDateTime(0).has_value());                     // month 0
    EXPECT_FALSE(DosDateTimeToDateTime((41u << 9 | 2u << 5 | 29u) << 16));  // 29 Feb 2021
    EXPECT_TRUE(DosDateTimeToDateTime((40u << 9 | 2u << 5 | 29u) << 16));   // 29 Feb 2020
    EXPECT_FALSE(DosDateTimeToDateTime(((41u << 9 | 1u << 5 | 1u) << 16) | (24u << 11)));
}

TEST_F(FileUtilsTest, ExistenceAndCurrentFolder) {
    std::ofstream(Path("f")) << "x";
    EXPECT_TRUE(FileExists(Path("f")));
    // A folder is not a file and a file is not a folder.
    EXPECT_FALSE(FileExists(m_dir));
    EXPECT_FALSE(FileExists(Path("none")));
    EXPECT_TRUE(DirectoryExists(m_dir));
    EXPECT_FALSE(DirectoryExists(Path("f")));

    const std::string before = CurrentFolder();
    ChangeFolder(m_dir);
    EXPECT_EQ(CurrentFolder(0), m_dir);
    ChangeFolder(before);
    try {
        ChangeFolder(Path("none"));
        ADD_FAILURE() << "changed into a missing folder";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(Path("none")), std::string::npos);
    }
    // A failed change leaves the current folder where it was.
    EXPECT_EQ(CurrentFolder(), before);
}

TEST_F(FileUtilsTest, CopyFileCopiesWholeOrRaises) {
    std::string content;
    // i*7 truncated to char runs through every byte value, including zero.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7);
    std::ofstream(Path("src"), std::ios::binary) << content;
    // The longer target must be cut down to the source's length, so the read asks for 10 bytes
    // more than the source has.
    std::ofstream(Path("dst"), std::ios::binary) << std::string(9000, 'z');  // longer: truncated
    CopyFile(Path("src"), Path("dst"));
    std::ifstream in(Path("dst"), std::ios::binary);
    std::string back(content.size() + 10, '\0');
    in.read(back.data(), static_cast<std::streamsize>(back.size()));
    back.resize(static_cast<std::size_t>(in.gcount()));
    EXPECT_EQ(back, content);

    EXPECT_THROW(CopyFile(Path("none"), Path("dst2")), EInOutError);
    ASSERT_EQ(::symlink(Path("src").c_str(), Path("alias").c_str()), 0);
    // The target is a link to the source; the copy must raise and leave the source intact, as the
    // next lines check.
    EXPECT_THROW(CopyFile(Path("src"), Path("alias")), EInOutError);
    std::ifstream again(Path("src"), std::ios::binary);
    std::string kept(content.size() + 10, '\0');
    again.read(kept.data(), static_cast<std::streamsize>(kept.size()));
    EXPECT_EQ(static_cast<std::size_t>(again.gcount()), content.size());
    EXPECT_THROW(CopyFile(Path("src"), Path("no/folder/dst")), EInOutError);
    if (::access("/dev/full", W_OK) == 0) {
        try {
            // /dev/full takes the open but no data; the copy must fail with ENOSPC rather than
            // look complete.
            CopyFile(Path("src"), "/dev/full");
            ADD_FAILURE() << "a copy onto a full device looked complete";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), ENOSPC);
        }
    }
}

}  // namespace
}  // namespace kelvane::zip
