// The system event log: the text file `eventlog` in the state folder, one line
// per event, each line also sent to syslog.
//
// Line format (UTF-8, LF line end, fields separated by one TAB):
//   <local time YYYY-MM-DD HH:MM:SS> TAB <source> TAB <type> TAB <category>
//   TAB <event identifier> TAB <text>
// type is one of Error, Warning, Information, AuditSuccess, AuditFailure;
// category and identifier are decimal. In source and text a backslash is
// written `\\`, TAB `\t`, CR `\r`, LF `\n` and any other control character
// `\xHH`, so every event stays one line and the fields stay apart whatever the
// text holds. Example:
//   2026-12-15 10:00:00	KelvaneSched	Information	0	0	Error excute
//   "/usr/bin/kelvane"
//   /:a
//
// Error channel: Report answers false when the line could not be appended
// (the event log never throws; a service must not fail because of its log).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::platform {

enum class EventType : std::uint16_t {
    Error = 0x0001,
    Warning = 0x0002,
    Information = 0x0004,
    AuditSuccess = 0x0008,
    AuditFailure = 0x0010,
};

const char* EventTypeName(EventType type);

class EventLog {
  public:
    // RegisterEventSource: events of `source` go to the state folder's log.
    explicit EventLog(std::string source);
    EventLog(std::string source, std::filesystem::path stateFolder);

    // ReportEvent with one string.
    bool Report(EventType type, std::uint16_t category, std::uint32_t eventId,
                std::string_view text) const;

    // The line Report writes for the given local time (without the LF).
    static std::string FormatLine(const std::string& localTime, std::string_view source,
                                  EventType type, std::uint16_t category, std::uint32_t eventId,
                                  std::string_view text);

    const std::filesystem::path& File() const { return m_file; }

  private:
    std::string m_source;
    std::filesystem::path m_file;  // empty when the state folder was refused
};

}  // namespace kelvane::platform
