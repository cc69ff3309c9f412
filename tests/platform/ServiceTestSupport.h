// Helpers for tests that start real service processes: a fresh state folder
// that leaves nothing running behind it, and a child-process runner that
// captures both output streams with a bounded wait.
#pragma once

#include "platform/ServiceManager.h"
#include "platform/ServiceRuntime.h"
#include "tests/support/ProcessStart.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::test {

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// False once the process has ended (a zombie counts as ended).
inline bool ProcessAlive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Parent pid and process group of a process, from /proc.
inline bool ParentAndGroup(pid_t pid, pid_t& parent, pid_t& group) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    return static_cast<bool>(fields >> state >> parent >> group);
}

// A temporary state folder. The test process becomes a child subreaper, so the
// services it starts (and what they start) are re-parented to it rather than
// to init; on destruction every one of them still alive is killed with its
// process group and reaped, then the folder is removed. Nothing outlives the
// test, and no zombie is left even where init does not reap.
class TempStateFolder {
  public:
    TempStateFolder() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~TempStateFolder() { KillAdopted(); }  // before the folder goes
    TempStateFolder(const TempStateFolder&) = delete;
    TempStateFolder& operator=(const TempStateFolder&) = delete;

    const std::filesystem::path& Path() const { return m_folder.Path(); }

    // Kills and reaps every child of this process in a process group of its
    // own (services, what they started) until none is left; bounded.
    static void KillAdopted() {
        const pid_t self = ::getpid();
        const pid_t ownGroup = ::getpgrp();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool any = false;
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos)
                    continue;
                const pid_t pid = std::stoi(name);
                pid_t parent = 0, group = 0;
                if (!ParentAndGroup(pid, parent, group) || parent != self)
                    continue;
                any = true;
                if (group != ownGroup && group > 1)
                    ::kill(-group, SIGKILL);
                ::kill(pid, SIGKILL);
            }
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            if (!any || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

  private:
    TempFolder m_folder;
};

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs a program with extra environment variables (an empty value removes the
// variable); kills it after 60 s.
inline ProcessResult RunProcess(const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& environment = {}) {
    const ExecLists lists(args, environment);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        lists.Exec();
    }
    ::close(out[1]);
    ::close(err[1]);
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& p : fds) {
        if (p.fd >= 0)
            ::close(p.fd);
    }
    if (open > 0)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace kelvane::test
