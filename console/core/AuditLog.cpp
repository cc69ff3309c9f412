#include "console/core/AuditLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CodePage.h"

namespace kelvane::console {

TAppendResult AppendLine(std::string_view line, const std::filesystem::path& fileName) noexcept {
    try {
        if (fileName.empty()) {
            return TAppendResult::Failed;
        }
        std::string bytes = EncodeLossy(CodePage::Windows1251, line);
        bytes += "\r\n";
        // O_NONBLOCK keeps a FIFO without a reader from hanging the console;
        // ordinary files ignore it. O_NOFOLLOW: see the header.
        const int fd = ::open(
            fileName.c_str(),
            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0644);
        if (fd < 0) {
            // ELOOP also comes from a path with too many links on the way;
            // only a link at the name itself is the refusal.
            struct stat named {};
            return errno == ELOOP && ::lstat(fileName.c_str(), &named) == 0 &&
                           S_ISLNK(named.st_mode)
                       ? TAppendResult::RefusedLink
                       : TAppendResult::Failed;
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
        return done == bytes.size() ? TAppendResult::Written : TAppendResult::Failed;
    } catch (...) {
        // An audit line is never worth disturbing the console's work.
        return TAppendResult::Failed;
    }
}

void TAuditLog::WriteAudit(std::string_view text) const noexcept {
    try {
        if (m_firstError.empty() && text.starts_with(kErrorPrefix)) {
            m_firstError = text;
        }
    } catch (...) {
    }
    if (!AuditEnabled) {
        return;
    }
    try {
        std::string line = platform::FormatDateTime(m_clock.Now());
        line += " |";
        line += text;
        if (AppendLine(line, AuditFileName) == TAppendResult::RefusedLink && OnLinkRefused) {
            OnLinkRefused(AuditFileName);
        }
    } catch (...) {
    }
}

}  // namespace kelvane::console
