/*
 * Records events as one tab-separated line appended to the state folder's eventlog file, and sends
 * an escaped copy of each event to syslog. The constructors only fix the source name and the file
 * path. Each Report call builds its line through FormatLine, whose AppendEscaped pass keeps
 * control characters from breaking lines or fields. It then calls syslog, and finally opens,
 * appends to and closes the file. The only failure signal is Report's false return.
 */
#include "platform/EventLog.h"

#include "platform/StateFolder.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

namespace kelvane::platform {
namespace {

// Backslash, tab, CR and LF get two-character escapes; other bytes below 0x20, and DEL, become
// \xHH built from the two nibbles, so 0x1B gives \x1b. Bytes from 0x80 up pass unchanged, which
// keeps UTF-8 characters whole.
void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    out += "\\x";
                    out += kHex[u >> 4];
                    out += kHex[u & 0xF];
                } else {
                    out += c;
                }
        }
    }
}

std::string LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    // The format yields 19 characters, well inside the 32-byte buffer.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// The audit types share priorities with Error and Information; the return after the switch covers
// numbers outside the enumeration.
int SyslogPriority(EventType type) {
    switch (type) {
        case EventType::Error:
        case EventType::AuditFailure:
            return LOG_ERR;
        case EventType::Warning:
            return LOG_WARNING;
        case EventType::Information:
        case EventType::AuditSuccess:
            return LOG_INFO;
    }
    return LOG_INFO;
}

}  // namespace

const char* EventTypeName(EventType type) {
    switch (type) {
        case EventType::Error:
            return "Error";
        case EventType::Warning:
            return "Warning";
        case EventType::Information:
            return "Information";
        case EventType::AuditSuccess:
            return "AuditSuccess";
        case EventType::AuditFailure:
            return "AuditFailure";
    }
    return "Information";
}

EventLog::EventLog(std::string source) : m_source(std::move(source)) {
    try {
        // If the state folder cannot be resolved the path stays empty, and Report then reaches
        // only syslog and answers false.
        m_file = StateFolder() / "eventlog";
    } catch (const std::exception&) {
        m_file.clear();  // syslog still gets the events
    }
}

EventLog::EventLog(std::string source, std::filesystem::path stateFolder)
    : m_source(std::move(source)), m_file(std::move(stateFolder) / "eventlog") {}

std::string EventLog::FormatLine(const std::string& localTime, std::string_view source,
                                 EventType type, std::uint16_t category, std::uint32_t eventId,
                                 std::string_view text) {
    std::string line = localTime;
    line += '\t';
    AppendEscaped(line, source);
    line += '\t';
    line += EventTypeName(type);
    line += '\t';
    line += std::to_string(category);
    line += '\t';
    line += std::to_string(eventId);
    line += '\t';
    AppendEscaped(line, text);
    return line;
}

bool EventLog::Report(EventType type, std::uint16_t category, std::uint32_t eventId,
                      std::string_view text) const {
    const std::string line =
        FormatLine(LocalTimeNow(), m_source, type, category, eventId, text) + '\n';
    // The escaped text keeps syslog's line one line too.
    std::string escapedText;
    AppendEscaped(escapedText, text);
    std::string escapedSource;
    AppendEscaped(escapedSource, m_source);
    ::syslog(LOG_USER | SyslogPriority(type), "%s: %s", escapedSource.c_str(), escapedText.c_str());

    // Syslog has already been called, so an event reaches it even when the file is missing or
    // cannot be opened.
    if (m_file.empty())
        return false;
    // O_NOFOLLOW refuses a symbolic link as the log file itself, and 0600 applies only when the
    // file is created here.
    const int fd =
        ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // One write per line: with O_APPEND concurrent writers never interleave
    // inside a line.
    std::size_t done = 0;
    bool ok = true;
    // A short write resumes at the first unwritten byte and EINTR retries; any other error stops
    // with false.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace kelvane::platform
