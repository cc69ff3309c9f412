// The audit log's bytes: time stamp, Windows-1251, CR LF, no byte-order mark,
// appended line by line, and silent about every failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/core/AuditLog.h"
#include "tests/support/TempFolder.h"

namespace kelvane::console {
namespace {

namespace fs = std::filesystem;

class FixedClock final : public platform::Clock {
  public:
    platform::TDateTime Now() const override { return now; }
    platform::TDateTime now = 0;
};

platform::TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    platform::DateTimeParts p;
    p.year = y;
    p.month = mo;
    p.day = d;
    p.hour = h;
    p.minute = mi;
    p.second = s;
    p.millisecond = ms;
    return platform::EncodeDateTime(p);
}

std::string ReadAll(const fs::path& file) {
    std::string bytes;
    if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            bytes.append(buffer, n);
        }
        std::fclose(in);
    }
    return bytes;
}

class AuditLogTest : public ::testing::Test {
  protected:
    const test::TempFolder m_temp;
    const fs::path m_folder = m_temp.Path();
};

TEST_F(AuditLogTest, LinesAreWindows1251WithCrLfAndAppended) {
    FixedClock clock;
    clock.now = At(2024, 3, 5, 9, 7, 2);
    TAuditLog audit(clock);
    audit.AuditEnabled = true;
    audit.AuditFileName = (m_folder / "audit.log").string();
    {
        std::ofstream existing(audit.AuditFileName, std::ios::binary);
        existing << "old\r\n";
    }
    audit.WriteAudit("Запуск программы");
    clock.now = At(2024, 3, 5, 21, 0, 9);
    audit.WriteAudit(
        "ERROR:x \xE2\x82\xAC \xE4\xB8\xAD");  // euro sign is in 1251, the CJK one is not
    EXPECT_EQ(
        ReadAll(audit.AuditFileName),
        "old\r\n"
        "05.03.2024 09:07:02 |\xC7\xE0\xEF\xF3\xF1\xEA \xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB\r\n"
        "05.03.2024 21:00:09 |ERROR:x \x88 ?\r\n");
}

TEST_F(AuditLogTest, NewFileHasNoByteOrderMark) {
    FixedClock clock;
    TAuditLog audit(clock);
    audit.AuditEnabled = true;
    audit.AuditFileName = (m_folder / "new.log").string();
    audit.WriteAudit("x");
    EXPECT_EQ(ReadAll(audit.AuditFileName), "30.12.1899 00:00:00 |x\r\n");
}

TEST_F(AuditLogTest, OffWritesNothing) {
    FixedClock clock;
    TAuditLog audit(clock);
    audit.AuditFileName = (m_folder / "off.log").string();
    audit.WriteAudit("Запуск программы");
    EXPECT_FALSE(fs::exists(audit.AuditFileName));
}

// The failure notice names the first error of a run even when no audit log
// is kept: an unattended run's operator may have switched it off.
TEST_F(AuditLogTest, FirstErrorIsKeptWhetherAuditingIsOnOrOff) {
    FixedClock clock;
    for (const bool enabled : {true, false}) {
        TAuditLog audit(clock);
        audit.AuditEnabled = enabled;
        audit.AuditFileName = (m_folder / "first.log").string();
        audit.WriteAudit("Создание Архива:Старт");
        audit.WriteAudit("Error in lower case is no error line");
        EXPECT_EQ(audit.FirstError(), "");
        audit.WriteAudit("ERROR:Создание Архива:первая");
        audit.WriteAudit("ERROR:Создание Архива:вторая");
        EXPECT_EQ(audit.FirstError(), "ERROR:Создание Архива:первая");
        audit.ForgetErrors();
        EXPECT_EQ(audit.FirstError(), "");
        audit.WriteAudit("ERROR:третья");
        EXPECT_EQ(audit.FirstError(), "ERROR:третья");
    }
}

TEST_F(AuditLogTest, FailuresAreSilent) {
    FixedClock clock;
    TAuditLog audit(clock);
    audit.AuditEnabled = true;
    const fs::path locked = m_folder / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string names[] = {
        "",
        (m_folder / "missing" / "audit.log").string(),
        m_folder.string(),  // a folder
        (locked / "audit.log").string(),
    };
    for (const std::string& name : names) {
        audit.AuditFileName = name;
        EXPECT_NO_THROW(audit.WriteAudit("line")) << name;
    }
    EXPECT_FALSE(fs::exists(m_folder / "missing"));
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_FALSE(fs::exists(locked / "audit.log"));
    }
    // The next event tries again.
    audit.AuditFileName = (m_folder / "ok.log").string();
    audit.WriteAudit("line");
    EXPECT_EQ(ReadAll(audit.AuditFileName), "30.12.1899 00:00:00 |line\r\n");
}

// A link planted as the audit file would have root append to whatever it
// points at: a file that exists, or one the link's target names into being.
// Neither is touched; each refused line is told through the hook, and only
// a link is (the other failures stay silent).
TEST_F(AuditLogTest, SymbolicLinkAsTheFileIsRefusedAndTold) {
    FixedClock clock;
    TAuditLog audit(clock);
    audit.AuditEnabled = true;
    std::vector<std::string> told;
    audit.OnLinkRefused = [&](const std::string& name) { told.push_back(name); };
    const fs::path outside = m_folder / "outside";
    std::ofstream(outside, std::ios::binary) << "not the audit's";
    const struct {
        const char* link;
        fs::path target;
    } cases[] = {{"to-file.log", outside}, {"dangling.log", m_folder / "created-through-link"}};
    for (const auto& c : cases) {
        const fs::path link = m_folder / c.link;
        fs::create_symlink(c.target, link);
        audit.AuditFileName = link.string();
        audit.WriteAudit("line");
        audit.WriteAudit("line");
        EXPECT_EQ(AppendLine("line", link), TAppendResult::RefusedLink) << c.link;
        EXPECT_TRUE(fs::is_symlink(link)) << c.link;
        EXPECT_EQ(told, (std::vector<std::string>{link.string(), link.string()}));
        told.clear();
    }
    EXPECT_EQ(ReadAll(outside), "not the audit's");
    EXPECT_FALSE(fs::exists(m_folder / "created-through-link"));

    audit.AuditFileName = (m_folder / "missing" / "audit.log").string();
    audit.WriteAudit("line");
    audit.AuditFileName = (m_folder / "audit.log").string();
    audit.WriteAudit("line");
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(AppendLine("line", m_folder / "audit.log"), TAppendResult::Written);
}

TEST_F(AuditLogTest, FifoWithoutReaderDoesNotHang) {
    const fs::path fifo = m_folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    AppendLine("line", fifo);  // must return
    SUCCEED();
}

}  // namespace
}  // namespace kelvane::console
