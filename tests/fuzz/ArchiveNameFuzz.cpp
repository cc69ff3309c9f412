// libFuzzer harness for the archive-name formatter (console/core/ArchiveName.h).
// The input: one byte choosing the regional settings, eight giving the
// instant (milliseconds either side of the epoch, reaching past the years
// 1 to 9999 on both sides), and the pattern. The name built must hold none of
// the characters the cleaning removes, be valid UTF-8 when the pattern is,
// and be the cleaned pattern's parts put together; each field's text, as
// FormatNameField gives it, at most kFieldLimit characters of valid UTF-8. A
// difference, an exception, a crash, a hang or a sanitizer report is a
// finding.
//
// Build (clang only): cmake -DKELVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...
// Run: tools/fuzz.sh archive_name 60
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "console/core/ArchiveName.h"
#include "console/core/ArchiveNameSyntax.h"
#include "platform/CodePage.h"
#include "tests/console/core/SampleRegionalSettings.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using namespace kelvane;
using fuzz::Check;

// Past the year 9999 one way and before the year 1 the other.
constexpr std::int64_t kMillisecondsEitherSide = 3'000'000LL * 86'400'000LL;

class FixedClock final : public platform::Clock {
  public:
    explicit FixedClock(platform::TDateTime now) : m_now(now) {}
    platform::TDateTime Now() const override { return m_now; }

  private:
    platform::TDateTime m_now;
};

// Two eras, one of them counting backwards, and names long enough to reach
// a field's limit with few of them.
console::RegionalSettings WithEras() {
    console::RegionalSettings r = test::Russian();
    r.eras = {console::Era{{1989, 1, 8}, {9999, 12, 31}, 1, true, "平成"},
              console::Era{{1, 1, 1}, {1989, 1, 7}, 1, false, "до эпохи"}};
    r.longMonthNames[4] = std::string(40, 'M');
    r.timeAmString = "утра";
    r.timePmString = "вечера";
    return r;
}

const console::RegionalSettings& Regional(std::uint8_t choice) {
    static const console::RegionalSettings kChoices[] = {
        console::RegionalSettings{}, test::Russian(), test::English(), WithEras()};
    return kChoices[choice % std::size(kChoices)];
}

std::size_t Characters(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9)
        return 0;
    const console::RegionalSettings& regional = Regional(data[0]);
    std::int64_t milliseconds = 0;
    std::memcpy(&milliseconds, data + 1, sizeof milliseconds);
    milliseconds %= kMillisecondsEitherSide;
    const platform::TDateTime instant = static_cast<double>(milliseconds) / 86'400'000.0;
    const std::string_view pattern(reinterpret_cast<const char*>(data + 9), size - 9);
    const bool validPattern = IsValidUtf8(pattern);

    const std::string name = console::BuildArchiveName(pattern, FixedClock(instant), regional);
    Check(name.find_first_of(":\\/*,;{}'\"") == std::string::npos,
          "the name holds no character the cleaning removes");
    Check(!validPattern || IsValidUtf8(name), "the name of a UTF-8 pattern is UTF-8");

    std::string parts;
    for (const console::PatternPart& part : console::SplitNamePattern(pattern)) {
        if (!part.isField) {
            parts += part.text;
            continue;
        }
        const std::string field = console::FormatNameField(part.text, instant, regional);
        Check(Characters(field) <= console::kFieldLimit, "a field is cut at its limit");
        Check(!validPattern || IsValidUtf8(field), "a field's text is UTF-8");
        parts += field;
    }
    Check(name == console::CleanNameText(parts), "the name is its parts put together, cleaned");
    return 0;
}
