// The date-time texts of installed locales, read through the C library and
// handed over in UTF-8.
#include "platform/LocaleTime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "tests/support/TempFolder.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kelvane::platform {
namespace {

using test::TempFolder;

TEST(LocaleTime, CLocale) {
    for (const char* name : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(name);
        const std::optional<LocaleTimeData> data = ReadLocaleTime(name);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(data->dateFormat, "%m/%d/%y");
        EXPECT_EQ(data->timeFormat, "%H:%M:%S");
        EXPECT_EQ(data->dateTimeFormat, "%a %b %e %H:%M:%S %Y");
        EXPECT_EQ(data->timeFormatAmPm, "%I:%M:%S %p");
        EXPECT_EQ(data->abbreviatedDays[0], "Sun");
        EXPECT_EQ(data->days[2], "Tuesday");
        EXPECT_EQ(data->abbreviatedMonths[2], "Mar");
        EXPECT_EQ(data->months[11], "December");
        EXPECT_EQ(data->am, "AM");
        EXPECT_EQ(data->pm, "PM");
        EXPECT_TRUE(data->eras.empty());
    }
}

TEST(LocaleTime, LocaleNotInstalled) {
    EXPECT_FALSE(ReadLocaleTime("xx_NOWHERE.UTF-8").has_value());
}

TEST(LocaleTime, ProcessLocaleNameFollowsSetlocale) {
    const std::string saved = std::setlocale(LC_TIME, nullptr);
    ASSERT_NE(std::setlocale(LC_TIME, "C.UTF-8"), nullptr);
    const std::string name = ProcessLocaleTimeName();
    std::setlocale(LC_TIME, saved.c_str());
    EXPECT_EQ(name, "C.UTF-8");
    EXPECT_EQ(ProcessLocaleTimeName(), saved);
}

// Locale texts in another character set arrive as UTF-8. The locale is
// compiled for the test into a folder of its own (LOCPATH), since a machine
// need not have it installed.
TEST(LocaleTime, TextsOfAnotherCharacterSetBecomeUtf8) {
    const TempFolder folder;
    const std::string command =
        "localedef -i ru_RU -f KOI8-R '" + (folder / "ru_RU.KOI8-R").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "localedef cannot compile ru_RU.KOI8-R here";
    }
    ASSERT_EQ(setenv("LOCPATH", folder.Path().c_str(), 1), 0);
#if defined(__SANITIZE_ADDRESS__)
    // The C library keeps the search path of a locale loaded through LOCPATH
    // for the life of the process; that is not ours to free.
    __lsan_disable();
#endif
    const std::optional<LocaleTimeData> koi8 = ReadLocaleTime("ru_RU.KOI8-R");
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    unsetenv("LOCPATH");
    ASSERT_TRUE(koi8.has_value());

    EXPECT_EQ(koi8->dateFormat, "%d.%m.%Y");
    EXPECT_EQ(koi8->timeFormat, "%T");
    EXPECT_EQ(koi8->abbreviatedDays[2], "Вт");
    EXPECT_EQ(koi8->abbreviatedMonths[2], "мар");
    EXPECT_TRUE(koi8->days[2] == "Вторник" || koi8->days[2] == "вторник") << koi8->days[2];
}

}  // namespace
}  // namespace kelvane::platform
