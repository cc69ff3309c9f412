// Starting a program from a test with the test's environment changed, and
// with its output in a log file. The one place the tests build an exec's
// argument and environment lists: header-only and free of any test framework,
// like the other support headers.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::test {

// What execve takes, built before the fork: the child of a test that runs
// threads may not allocate, so it only calls Exec. The program is args[0]
// as given (not looked up on PATH); the environment is the test's own with
// `environment` applied: a variable it names gets its value there, and an
// empty value removes the variable.
class ExecLists {
  public:
    ExecLists(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment)
        : m_args(args) {
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (environment.count(entry.substr(0, entry.find('='))) == 0)
                m_env.push_back(entry);
        }
        for (const auto& [key, value] : environment) {
            if (!value.empty())
                m_env.push_back(key + "=" + value);
        }
        for (auto& a : m_args) m_argv.push_back(a.data());
        m_argv.push_back(nullptr);
        for (auto& e : m_env) m_envp.push_back(e.data());
        m_envp.push_back(nullptr);
    }
    ExecLists(const ExecLists&) = delete;
    ExecLists& operator=(const ExecLists&) = delete;

    // In the child: becomes the program, or ends with 127 as a shell would.
    [[noreturn]] void Exec() const {
        ::execve(m_argv[0], m_argv.data(), m_envp.data());
        ::_exit(127);
    }

  private:
    std::vector<std::string> m_args;
    std::vector<std::string> m_env;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

// Starts `args` as ExecLists describes, standard output and error both into
// `log` (created or emptied; a child that cannot open it ends with 127).
// Throws when no process could be made; the caller waits for the child.
inline pid_t StartLogged(const std::vector<std::string>& args, const std::filesystem::path& log,
                         const std::map<std::string, std::string>& environment = {}) {
    const ExecLists lists(args, environment);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            ::_exit(127);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        lists.Exec();
    }
    return pid;
}

}  // namespace kelvane::test
