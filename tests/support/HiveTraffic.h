// What a piece of work did to the settings hive, as the kernel saw it: how
// often the hive file was opened (each reading of it, the commit's reading
// included), how often its lock file was opened (each commit takes the lock)
// and how often a new hive was renamed over it (each write). Counted with
// inotify on the state folder, so the registry under test is watched from
// outside, not asked. Header-only and free of any test framework.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace kelvane::test {

struct HiveTraffic {
    int reads = 0;    // the hive file opened
    int commits = 0;  // its lock file opened
    int writes = 0;   // a file renamed over the hive

    // Runs `work` and counts what it did to `hiveFile`.
    static HiveTraffic Of(const std::filesystem::path& hiveFile,
                          const std::function<void()>& work) {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        // The closes are watched too, though not counted: the kernel folds an
        // event into the one before it when both are alike, and a close
        // between two opens keeps them apart.
        if (::inotify_add_watch(fd, hiveFile.parent_path().c_str(),
                                IN_OPEN | IN_CLOSE | IN_MOVED_TO) < 0)
            throw std::runtime_error(std::string("inotify_add_watch: ") + std::strerror(errno));
        work();

        const std::string hive = hiveFile.filename().string();
        const std::string lock = hive + ".lock";
        HiveTraffic traffic;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;  // EAGAIN: every event is in
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? std::string(event->name) : std::string();
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                    throw std::runtime_error("inotify: events lost");
                if ((event->mask & IN_OPEN) != 0 && name == hive)
                    ++traffic.reads;
                if ((event->mask & IN_OPEN) != 0 && name == lock)
                    ++traffic.commits;
                if ((event->mask & IN_MOVED_TO) != 0 && name == hive)
                    ++traffic.writes;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return traffic;
    }
};

}  // namespace kelvane::test
