// Starting kelvane-zip from tests: to completion (RunPeer) or in the
// background, to be killed or to have its file system cut off.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "WriterTestSupport.h"

namespace kelvane::testutil {

inline std::string ToolPath() {
    return KELVANE_ZIP_TOOL;
}

// Starts the program with its output on /dev/null; the pid, or -1.
inline pid_t StartQuietly(const std::vector<std::string>& argv, const fs::path& workingDir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for the child; its exit code, or 128 + signal.
inline int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A tree large enough that an update at level 8 takes a while: many files
// of mixed, partly compressible content. Seeded.
inline void MakeWorkTree(const fs::path& root, std::uint32_t seed, int files,
                         std::size_t bytesEach) {
    std::mt19937 random(seed);
    for (int i = 0; i < files; ++i) {
        std::string data(bytesEach, '\0');
        for (std::size_t k = 0; k < data.size(); ++k)
            data[k] = (random() % 4 == 0) ? static_cast<char>(random())
                                          : static_cast<char>('a' + (k / 7) % 26);
        WriteText(root / ("dir" + std::to_string(i % 5)) / ("файл-" + std::to_string(i) + ".dat"),
                  data);
    }
}

}  // namespace kelvane::testutil
