// The audit log: one time-stamped line per notable event, appended to a plain
// text file in Windows-1251 with CR LF line ends and no byte-order mark.
//
// The writer never reports a failure of its own: a line that cannot be written
// (no file name, missing folder, no right to write, disk full) is dropped and
// the next event tries again. The file is opened and closed for every line so
// that another program may read, move or delete it at any time.
//
// One refusal is told: the log often lies in a folder others may write, and
// the console runs as root, so a symbolic link planted under the log's name
// would have every event appended to whatever it points at. A final link is
// never followed; the line is dropped and OnLinkRefused lets the console say
// so elsewhere, since the log cannot tell of it in itself.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/OleDateTime.h"

namespace kelvane::console {

// The mark of an audit line that tells of a failure.
inline constexpr std::string_view kErrorPrefix = "ERROR:";

enum class TAppendResult { Written, Failed, RefusedLink };

// Appends the UTF-8 line in Windows-1251 followed by CR LF; creates the file
// when it does not exist. A file name that is a symbolic link is refused, not
// followed (RefusedLink); every other failure is Failed, and silent.
TAppendResult AppendLine(std::string_view line, const std::filesystem::path& fileName) noexcept;

class TAuditLog {
  public:
    explicit TAuditLog(const platform::Clock& clock) : m_clock(clock) {}

    // Writes "<time stamp> |<text>" when auditing is on; otherwise nothing.
    void WriteAudit(std::string_view text) const noexcept;

    // Set by LoadSettings (AUDIT is 1) and at once by every click on "Аудит".
    bool AuditEnabled = false;
    // Set by LoadSettings from the audit file name box.
    std::string AuditFileName;
    // A line was refused because AuditFileName is a symbolic link; raised for
    // every such line (the handler decides how often to tell).
    std::function<void(const std::string& fileName)> OnLinkRefused;

    // The first "ERROR:" line since ForgetErrors, whether auditing is on or
    // not: the failure notice of a run names it.
    const std::string& FirstError() const { return m_firstError; }
    void ForgetErrors() { m_firstError.clear(); }

  private:
    const platform::Clock& m_clock;
    mutable std::string m_firstError;
};

}  // namespace kelvane::console
