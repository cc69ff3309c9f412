// The audit log: one time-stamped line per notable event, appended to a plain
// text file in Windows-1251 with CR LF line ends and no byte-order mark.
//
// The writer never reports a failure of its own: a line that cannot be written
// (no file name, missing folder, no right to write, disk full) is dropped and
// the next event tries again. The file is opened and closed for every line so
// that another program may read, move or delete it at any time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/OleDateTime.h"

namespace kelvane::console {

// "dd.mm.yyyy hh:nn:ss" of the local date-time value.
std::string FormatAuditTimeStamp(platform::TDateTime value);

// Appends the UTF-8 line in Windows-1251 followed by CR LF; creates the file
// when it does not exist. Every failure is silent.
void AppendLine(std::string_view line, const std::filesystem::path& fileName) noexcept;

class TAuditLog {
  public:
    explicit TAuditLog(const platform::Clock& clock) : m_clock(clock) {}

    // Writes "<time stamp> |<text>" when auditing is on; otherwise nothing.
    void WriteAudit(std::string_view text) const noexcept;

    // Set by LoadSettings (AUDIT is 1) and at once by every click on "Аудит".
    bool AuditEnabled = false;
    // Set by LoadSettings from the audit file name box.
    std::string AuditFileName;

  private:
    const platform::Clock& m_clock;
};

}  // namespace kelvane::console
