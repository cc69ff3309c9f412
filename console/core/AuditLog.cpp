#include "console/core/AuditLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/CodePage.h"

namespace kelvane::console {

std::string FormatAuditTimeStamp(platform::TDateTime value) {
    const platform::DateTimeParts p = platform::DecodeDateTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", p.day, p.month, p.year,
                  p.hour, p.minute, p.second);
    return text;
}

void AppendLine(std::string_view line, const std::filesystem::path& fileName) noexcept {
    try {
        if (fileName.empty()) {
            return;
        }
        std::string bytes = EncodeLossy(CodePage::Windows1251, line);
        bytes += "\r\n";
        // O_NONBLOCK keeps a FIFO without a reader from hanging the console;
        // ordinary files ignore it.
        const int fd =
            ::open(fileName.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
        if (fd < 0) {
            return;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    } catch (...) {
        // An audit line is never worth disturbing the console's work.
    }
}

void TAuditLog::WriteAudit(std::string_view text) const noexcept {
    if (!AuditEnabled) {
        return;
    }
    try {
        std::string line = FormatAuditTimeStamp(m_clock.Now());
        line += " |";
        line += text;
        AppendLine(line, AuditFileName);
    } catch (...) {
    }
}

}  // namespace kelvane::console
