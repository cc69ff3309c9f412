/*
 * Implements the files and socket exchange that let a service manager and a running service
 * process find and talk to each other through the `services/` folder. ServiceFiles derives the
 * four per-service paths, FileLock takes and probes whole-file open-file-description locks on
 * them, and ReadStatusFile/WriteStatusFile keep the `key=value` status file. For controls, the
 * dispatcher calls ListenOnControlSocket, accepts a connection, then ReadControlRequest and
 * WriteControlReply, while the manager calls SendControl. Both sides exchange fixed arrays of
 * native 32-bit words through ReadAll/WriteAll, each bounded by one steady-clock deadline, so the
 * two ends must keep the same word order.
 */
#include "platform/ServiceRuntime.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "base/UniqueFd.h"

namespace kelvane::platform::service_runtime {
namespace {

using base::UniqueFd;

using Clock = std::chrono::steady_clock;

// First word of every request and reply; a peer whose first word differs is refused, by
// ReadControlRequest returning false or by SendControl reporting a time-out.
constexpr std::uint32_t kMagic = 0x3143534B;  // "KSC1"
// Reply layout is the magic, the error number, then the eight ServiceStatus fields in declaration
// order: 10 words, 40 bytes.
constexpr std::size_t kReplyWords = 10;

// Lower-cases only ASCII A to Z and leaves every other byte, including UTF-8, unchanged. So
// "MySvc" and "mysvc" map to the same files, matching service names compared without letter case.
std::string FileStem(std::string_view name) {
    std::string stem(name);
    for (char& c : stem) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return stem;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamps at 0 once the deadline has passed, so poll returns at once instead of taking a
    // negative time-out as "wait forever".
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for the descriptor to become ready; false on time-out or error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The remaining time is recomputed on each pass, so a retry after EINTR does not stretch
        // the total wait past the deadline.
        const int r = ::poll(&p, 1, RemainingMs(deadline));
        // Readiness includes error and hang-up events; the send or recv that follows reports those
        // as failures.
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool WriteAll(int fd, const void* data, std::size_t size, Clock::time_point deadline) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        if (!WaitFor(fd, POLLOUT, deadline))
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE.
        // MSG_DONTWAIT keeps a blocking socket from stalling past the deadline when the buffer
        // fills after poll.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        // Partial sends advance the cursor, for example a 40-byte reply going out as 32 and then 8
        // bytes.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size, Clock::time_point deadline) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        if (!WaitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
        // Zero means the peer closed before the full size arrived, so a truncated message is never
        // accepted.
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// sun_path holds 108 bytes. A deep state folder is reached through the
// services folder's descriptor instead; /proc/self/fd/N/... is short.
class SocketAddress {
  public:
    explicit SocketAddress(const std::filesystem::path& file) {
        std::memset(&m_address, 0, sizeof m_address);
        m_address.sun_family = AF_UNIX;
        std::string path = file.string();
        if (path.size() >= sizeof m_address.sun_path) {
            m_dirFd =
                UniqueFd(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (m_dirFd.Get() < 0)
                return;
            path =
                "/proc/self/fd/" + std::to_string(m_dirFd.Get()) + "/" + file.filename().string();
            if (path.size() >= sizeof m_address.sun_path)
                return;
        }
        // No NUL is copied: the memset zeroing plus size below 108 leaves at least one terminating
        // zero byte.
        std::memcpy(m_address.sun_path, path.data(), path.size());
        m_valid = true;
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool Valid() const { return m_valid; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t Size() const { return sizeof m_address; }

  private:
    sockaddr_un m_address{};
    UniqueFd m_dirFd;  // open while the address names a path through it
    bool m_valid = false;
};

struct flock WholeFileLock(short type) {
    // Start 0 with length 0 covers the whole file, including bytes past its end, so an empty lock
    // file can still be locked.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;  // must be 0 for open-file-description locks
    return lock;
}

}  // namespace

// Rejects names that could leave the services folder or make odd file names: empty, over 256
// bytes, "." and "..", control bytes below 0x20, DEL and either slash. Bytes from 0x80 up are
// allowed, so the limit counts bytes, not characters.
bool IsValidServiceName(std::string_view name) {
    if (name.empty() || name.size() > 256 || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '/' || c == '\\' || u == 0x7F)
            return false;
    }
    return true;
}

// Only builds paths; nothing is created or checked. For example, "MyService" under
// /var/lib/kelvane gives /var/lib/kelvane/services/myservice.run, .start, .status and .sock.
ServiceFiles::ServiceFiles(const std::filesystem::path& stateFolder, std::string_view serviceName)
    : folder(stateFolder / "services") {
    const std::string stem = FileStem(serviceName);
    runLock = folder / (stem + ".run");
    startLock = folder / (stem + ".start");
    status = folder / (stem + ".status");
    socket = folder / (stem + ".sock");
}

WinError EnsureServicesFolder(const std::filesystem::path& folder) {
    // The 0700 mode is still reduced by the process umask.
    if (::mkdir(folder.c_str(), 0700) == 0)
        return ERROR_SUCCESS;
    if (errno != EEXIST)
        return WinErrorFromErrno(errno);
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the name fails the folder test even when
    // it points to a folder.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    // Running as root, files another user can plant here would steer which
    // process root believes is a service: the same rule as for the hive.
    if (::geteuid() == 0 && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

std::optional<FileLock> FileLock::Acquire(const std::filesystem::path& file,
                                          std::chrono::milliseconds wait, WinError& error) {
    // O_CREAT lets the first caller create the lock file. O_NOFOLLOW makes open fail on a symbolic
    // link at the name, and that errno is reported.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0) {
        error = WinErrorFromErrno(errno);
        return std::nullopt;
    }
    const auto deadline = Clock::now() + wait;
    for (;;) {
        struct flock lock = WholeFileLock(F_WRLCK);
        // The lock belongs to this open file description, not the process. Two FileLocks in one
        // process therefore conflict, and the kernel drops the lock when the descriptor closes.
        if (::fcntl(fd.Get(), F_OFD_SETLK, &lock) == 0) {
            error = ERROR_SUCCESS;
            return FileLock(std::move(fd));
        }
        // EAGAIN and EACCES both signal a conflicting lock, since POSIX allows either; EINTR is
        // simply retried.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            error = WinErrorFromErrno(errno);
            return std::nullopt;
        }
        // Checked only after an attempt, so a wait of 0 still tries once. A 100 ms wait makes
        // about ten attempts, 10 ms apart.
        if (Clock::now() >= deadline) {
            error = ERROR_SERVICE_DATABASE_LOCKED;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool FileLock::IsHeld(const std::filesystem::path& file) {
    // Opens a fresh description, so a lock held by this same process through another FileLock also
    // counts as held. A missing file reads as not held.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0)
        return false;
    struct flock lock = WholeFileLock(F_WRLCK);
    // Asking about a write lock reports any conflicting read or write lock; a failed query is
    // reported as not held.
    if (::fcntl(fd.Get(), F_OFD_GETLK, &lock) != 0)
        return false;
    return lock.l_type != F_UNLCK;
}

// Lines without '=' or without a leading number are skipped, unknown keys are ignored, and a
// repeated key keeps its last value. Fields never seen keep the ServiceStatus defaults.
std::optional<ServiceStatus> ReadStatusFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    ServiceStatus status;
    bool sawState = false;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        std::uint32_t value = 0;
        try {
            // stoul skips leading blanks and stops at the first non-digit, so "pid=12x" reads 12.
            const unsigned long parsed = std::stoul(line.substr(eq + 1));
            if (parsed > 0xFFFFFFFFul)
                continue;
            value = static_cast<std::uint32_t>(parsed);
        } catch (const std::exception&) {
            continue;
        }
        if (key == "state") {
            // A state outside the enum's 1..7, such as state=9, rejects the whole file rather than
            // keeping a default.
            if (value < 1 || value > 7)
                return std::nullopt;
            status.currentState = static_cast<ServiceState>(value);
            sawState = true;
        } else if (key == "type") {
            status.serviceType = value;
        } else if (key == "accepted") {
            status.controlsAccepted = value;
        } else if (key == "exit") {
            status.win32ExitCode = value;
        } else if (key == "specific") {
            status.serviceSpecificExitCode = value;
        } else if (key == "checkpoint") {
            status.checkPoint = value;
        } else if (key == "waithint") {
            status.waitHint = value;
        } else if (key == "pid") {
            status.processId = value;
        }
    }
    if (!sawState)
        return std::nullopt;
    return status;
}

bool WriteStatusFile(const std::filesystem::path& file, const ServiceStatus& status) {
    std::ostringstream text;
    text << "state=" << static_cast<std::uint32_t>(status.currentState) << '\n'
         << "type=" << status.serviceType << '\n'
         << "accepted=" << status.controlsAccepted << '\n'
         << "exit=" << status.win32ExitCode << '\n'
         << "specific=" << status.serviceSpecificExitCode << '\n'
         << "checkpoint=" << status.checkPoint << '\n'
         << "waithint=" << status.waitHint << '\n'
         << "pid=" << status.processId << '\n';
    const std::string data = text.str();
    const std::filesystem::path temp = file.string() + ".tmp";
    // O_TRUNC discards a temporary file left by an earlier failed write.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0)
        return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd.Release());
    // On failure the previous status file is left as it was and the temporary file is removed.
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

int ListenOnControlSocket(const std::filesystem::path& socketFile, WinError& error) {
    const SocketAddress address(socketFile);
    if (!address.Valid()) {
        error = ERROR_INVALID_NAME;
        return -1;
    }
    // The caller takes ownership of the returned descriptor through Release; on any failure
    // UniqueFd closes it.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0) {
        error = WinErrorFromErrno(errno);
        return -1;
    }
    ::unlink(socketFile.c_str());  // stale from a crashed run; we hold the run lock
    // chmod narrows the socket file to 0600, so only its owner can connect. The first failing
    // call's errno is reported, and the backlog allows 16 pending connections.
    if (::bind(fd.Get(), address.Get(), address.Size()) != 0 ||
        ::chmod(socketFile.c_str(), 0600) != 0 || ::listen(fd.Get(), 16) != 0) {
        error = WinErrorFromErrno(errno);
        return -1;
    }
    error = ERROR_SUCCESS;
    return fd.Release();
}

ControlReply SendControl(const std::filesystem::path& socketFile, std::uint32_t control,
                         std::chrono::milliseconds timeout) {
    ControlReply reply;
    // The deadline is taken before the address is built, so one budget covers the whole write and
    // read.
    const auto deadline = Clock::now() + timeout;
    const SocketAddress address(socketFile);
    if (!address.Valid()) {
        reply.error = ERROR_INVALID_NAME;
        return reply;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) {
        reply.error = WinErrorFromErrno(errno);
        return reply;
    }
    if (::connect(fd.Get(), address.Get(), address.Size()) != 0) {
        // No listener: the process is gone or has closed its socket on the way out.
        reply.error = ERROR_SERVICE_NOT_ACTIVE;
        return reply;
    }
    // Request is two words, magic then control: 8 bytes.
    const std::array<std::uint32_t, 2> request{kMagic, control};
    std::array<std::uint32_t, kReplyWords> words{};
    // A failed write or read, a wrong magic, or a state outside 1..7 all report
    // ERROR_SERVICE_REQUEST_TIMEOUT. For example, a reply with words[3] equal to 0 is reported as
    // a time-out.
    if (!WriteAll(fd.Get(), request.data(), sizeof request, deadline) ||
        !ReadAll(fd.Get(), words.data(), sizeof words, deadline) || words[0] != kMagic ||
        words[3] < 1 || words[3] > 7) {
        reply.error = ERROR_SERVICE_REQUEST_TIMEOUT;
        return reply;
    }
    // The service's own error number is passed through unchanged, and the status is filled in even
    // when that error is nonzero.
    reply.error = words[1];
    reply.status.serviceType = words[2];
    reply.status.currentState = static_cast<ServiceState>(words[3]);
    reply.status.controlsAccepted = words[4];
    reply.status.win32ExitCode = words[5];
    reply.status.serviceSpecificExitCode = words[6];
    reply.status.checkPoint = words[7];
    reply.status.waitHint = words[8];
    reply.status.processId = words[9];
    return reply;
}

bool ReadControlRequest(int connection, std::uint32_t& control, std::chrono::milliseconds timeout) {
    std::array<std::uint32_t, 2> request{};
    if (!ReadAll(connection, request.data(), sizeof request, Clock::now() + timeout))
        return false;
    if (request[0] != kMagic)
        return false;
    // The control value is not range-checked here; the caller decides what an unknown number
    // means.
    control = request[1];
    return true;
}

void WriteControlReply(int connection, const ControlReply& reply) {
    const ServiceStatus& s = reply.status;
    // Word order must match the indexes SendControl reads, words[1] through words[9].
    const std::array<std::uint32_t, kReplyWords> words{kMagic,
                                                       reply.error,
                                                       s.serviceType,
                                                       static_cast<std::uint32_t>(s.currentState),
                                                       s.controlsAccepted,
                                                       s.win32ExitCode,
                                                       s.serviceSpecificExitCode,
                                                       s.checkPoint,
                                                       s.waitHint,
                                                       s.processId};
    // The result is not checked. The two-second deadline bounds how long a client that stops
    // reading can hold the dispatcher.
    WriteAll(connection, words.data(), sizeof words, Clock::now() + std::chrono::seconds(2));
}

}  // namespace kelvane::platform::service_runtime
