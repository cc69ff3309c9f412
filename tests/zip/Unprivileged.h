// Meeting "permission denied" in tests. Root reads every file whatever its
// permission bits, and the tests run as root in CI, so the part of a test
// that must be refused runs in a forked child that is "nobody" when the
// tests run as root (and keeps the test's own user otherwise).
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace kelvane::testutil {

inline constexpr uid_t kNobody = 65534;
// What RunUnprivileged answers when root's privileges cannot be dropped.
inline constexpr const char* kCannotDropPrivileges = "cannot drop privileges";

// In a child process: becomes "nobody" when running as root (and stays the
// test's own user otherwise); false when root's privileges cannot be dropped.
inline bool DropRootPrivileges() {
    return ::geteuid() != 0 ||
           (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

// Runs `work` in a child process without root's privileges and returns what
// it returned, "raised: " and the message of an exception it raised, or
// kCannotDropPrivileges. The child only reports: expectations belong to the
// caller, on the text it gets back.
inline std::string RunUnprivileged(const std::function<std::string()>& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string answer;
        if (!DropRootPrivileges()) {
            answer = kCannotDropPrivileges;
        } else {
            try {
                answer = work();
            } catch (const std::exception& e) {
                answer = std::string("raised: ") + e.what();
            }
        }
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t n = ::write(pipeFds[1], answer.data() + done, answer.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

// Gives the folder and everything in it to "nobody" when running as root,
// so the child of RunUnprivileged may write there (an archive, its
// temporary file). Permission bits are left as they are.
inline void GiveToUnprivileged(const std::filesystem::path& folder) {
    if (::geteuid() != 0)
        return;
    ::lchown(folder.c_str(), kNobody, kNobody);
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        ::lchown(it->path().c_str(), kNobody, kNobody);
}

}  // namespace kelvane::testutil
