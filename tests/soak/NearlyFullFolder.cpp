/*
 * Runs a program in a mount namespace of its own, where one folder is covered by a tmpfs sized to
 * what the folder holds plus a requested margin. The constructor tries once whether such a mount
 * works at all. Start copies the folder aside and launches a shell wrapper that mounts, restores
 * the files, runs the program and copies what it left back to the side copy. Finish must follow
 * Start, since it uses the folder and wrapper that Start recorded; it waits for the wrapper and
 * moves the side copy over the real folder.
 */
#include "tests/soak/NearlyFullFolder.h"

#include "tests/platform/ServiceTestSupport.h"
#include "tests/soak/SoakProcess.h"
#include "tests/support/ProcessStart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kelvane::soak {
namespace fs = std::filesystem;

namespace {

// Size estimates are made in whole pages of this many bytes.
constexpr std::uint64_t kPage = 4096;

// The program's own exit status goes to a file: the wrapper's status tells
// only whether the mount and the copies worked.
constexpr const char* kWrapper = R"(set -u
copy=$1 folder=$2 options=$3 pidfile=$4 status=$5
shift 5
cp -a "$folder"/. "$copy"/ || exit 90
mount -t tmpfs -o "$options" kelvane-soak "$folder" || exit 91
cp -a "$copy"/. "$folder"/ || exit 92
"$@" &
echo $! > "$pidfile"
wait $!
echo $? > "$status"
rm -rf "$copy" && mkdir "$copy" && cp -a "$folder"/. "$copy"/ || exit 93
)";

// As root a mount namespace is enough; otherwise a user namespace that maps the caller to root
// must come first, so that mount is allowed inside it.
std::vector<std::string> Unshare() {
    if (::geteuid() == 0)
        return {"/usr/bin/unshare", "--mount"};
    return {"/usr/bin/unshare", "--user", "--map-root-user", "--mount"};
}

// Counts one page per entry for its metadata, plus each regular file rounded up to whole pages; a
// 5000-byte file counts 4096 + 8192 = 12288.
std::uint64_t PagesHeld(const fs::path& folder) {
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        bytes += kPage;
        if (entry.is_regular_file())
            bytes += (entry.file_size() + kPage - 1) / kPage * kPage;
    }
    return bytes;
}

}  // namespace

TNearlyFullFolder::TNearlyFullFolder(fs::path work) : m_work(std::move(work)) {
    fs::create_directories(m_work / "probe");
    // A 64k throwaway mount under probe tells early whether Start can work; it ends with its
    // namespace.
    std::vector<std::string> probe = Unshare();
    probe.insert(probe.end(), {"/bin/sh", "-c", "mount -t tmpfs -o size=64k kelvane-soak \"$1\"",
                               "sh", (m_work / "probe").string()});
    const test::ProcessResult result = test::RunProcess(probe);
    if (result.exitCode != 0)
        m_unavailable = "cannot mount a tmpfs in a namespace of its own: " + result.err;
}

pid_t TNearlyFullFolder::Start(const fs::path& folder, std::uint64_t freeBytes,
                               const std::vector<std::string>& args, const fs::path& log,
                               const std::map<std::string, std::string>& environment) {
    m_folder = folder;
    const fs::path copy = m_work / "copy";
    const fs::path pidFile = m_work / "pid";
    const fs::path status = m_work / "status";
    // Leftovers from an earlier Start would otherwise be copied onto the tmpfs, or read as this
    // run's pid and status.
    fs::remove_all(copy);
    fs::create_directories(copy);
    fs::remove(pidFile);
    fs::remove(status);
    struct stat info {};
    ::stat(folder.c_str(), &info);
    // An empty folder with freeBytes 10000 gets 0 + 16 * 4096 + 12288 = 77824 bytes.
    const std::uint64_t size =
        PagesHeld(folder) + 16 * kPage + (freeBytes + kPage - 1) / kPage * kPage;
    std::ostringstream options;
    options << "size=" << size << ",mode=" << std::oct << (info.st_mode & 07777);
    std::vector<std::string> wrapped = Unshare();
    wrapped.insert(wrapped.end(), {"/bin/sh", "-c", kWrapper, "sh", copy.string(), folder.string(),
                                   options.str(), pidFile.string(), status.string()});
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    m_wrapper = test::StartLogged(wrapped, log, environment);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // The id counts only once its line ends in a newline, so a half-written line is not
        // parsed; a dead wrapper, or 30 s without an id, gives 0.
        const std::string pid = test::ReadFile(pidFile);
        if (!pid.empty() && pid.back() == '\n')
            return static_cast<pid_t>(std::stol(pid));
        if (!test::ProcessAlive(m_wrapper))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

int TNearlyFullFolder::Finish() {
    // A wrapper exit of 90 to 93 names the copy or mount step that failed.
    const TEnded wrapper = WaitEnded(m_wrapper, std::chrono::minutes(3));
    if (!wrapper.ended || wrapper.exitCode != 0)
        throw std::runtime_error("the nearly full folder's wrapper failed: exit " +
                                 std::to_string(wrapper.exitCode));
    const std::string status = test::ReadFile(m_work / "status");
    // What the program left replaces what the folder held before it.
    for (const auto& entry : fs::directory_iterator(m_folder)) fs::remove_all(entry.path());
    for (const auto& entry : fs::directory_iterator(m_work / "copy"))
        fs::rename(entry.path(), m_folder / entry.path().filename());
    const int code = std::stoi(status);
    // The shell reports a program ended by a signal as 128 plus the signal number, e.g. 137 for
    // SIGKILL, and that becomes -1.
    return code > 128 ? -1 : code;
}

}  // namespace kelvane::soak
