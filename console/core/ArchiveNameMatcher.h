// Which file names the archive-name pattern makes: the names BuildArchiveName
// (console/core/ArchiveName.h) gives for some instant, followed by the
// extension the run adds. Retention removes only archives that pass it, so
// it errs on the side of "not ours": a name it cannot account for is left
// alone.
//
// The matcher reads the pattern with the builder's own reader
// (console/core/ArchiveNameSyntax.h). Literal text must be there exactly, as
// cleaned; each field piece takes what it can show: digits of the piece's
// width and range, the regional day and month names, the era names, the
// morning and afternoon texts. Every piece of one name shows one instant, so
// two pieces showing the same item must agree ("{mm}-{m}" never matches
// "03-4"), and a name showing the year, month and day must show a real date
// with its own weekday. Nothing of the pattern is compiled into a regular
// expression: literal text is compared byte for byte, whatever it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/ArchiveNameSyntax.h"
#include "console/core/RegionalSettings.h"
#include "platform/OleDateTime.h"

namespace kelvane::console {

class ArchiveNameMatcher {
  public:
    // `pattern` as the edit box holds it (untrimmed), read with `regional`:
    // the settings the names were built with.
    ArchiveNameMatcher(std::string_view pattern, const RegionalSettings& regional);

    // Whether the pattern holds anything that changes with the instant.
    // Without it every run writes the same archive.
    bool HasDateFields() const { return m_hasDateFields; }

    // Whether `fileName` (a bare name, no folder) is a name the pattern makes
    // for some instant between the years 1 and 9999, followed by `extension`
    // (".zip" for the built-in writer). The "-" a field shows for a clock
    // that cannot be read is not counted as made.
    bool Matches(std::string_view fileName, std::string_view extension) const;

    // For a name that matches and shows the year in four digits, the month
    // and the day: the local date-time it shows, items it does not show
    // taken as zero (an hour on the 12-hour clock without its half as
    // morning). Otherwise nothing.
    std::optional<platform::TDateTime> ShownInstant(std::string_view fileName,
                                                    std::string_view extension) const;

  private:
    struct Part {
        bool isField = false;
        std::string cleaned;             // literal text, cleaned
        std::vector<FieldPiece> pieces;  // a field's pieces
    };
    class Search;

    RegionalSettings m_regional;
    std::vector<Part> m_parts;
    bool m_hasDateFields = false;
};

}  // namespace kelvane::console
