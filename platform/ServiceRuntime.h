// What a live service leaves in the state folder's `services/` folder, shared
// by the manager side and the dispatcher side. Not for callers outside the
// platform layer.
//
// Each service has four files, named after its lower-cased name:
//   <name>.run     an open-file-description write lock held by the service
//                  process for its whole life. The kernel drops it when the
//                  process dies, even by kill -9, so it is the one trustworthy
//                  answer to "is the service process alive"; pids and socket
//                  files can be stale, a lock cannot.
//   <name>.start   the same kind of lock, held by a manager while it spawns the
//                  service and waits for it to connect. It serialises two
//                  managers starting one service, and lets a query answer
//                  "start pending" before the process has written anything.
//   <name>.status  the last status the service reported, as `key=value` lines,
//                  replaced atomically (temporary file and rename). Read only
//                  when the run lock shows the process alive; otherwise the
//                  service is stopped whatever the file says.
//   <name>.sock    the service's listening Unix socket (mode 0600). A manager
//                  sends a control and reads back an error number and the
//                  status. The dispatcher removes a stale socket before binding
//                  while it holds the run lock, so a crash never blocks a start.
// Every descriptor is opened close-on-exec: the service's own children (the
// console it starts) must never inherit the lock and keep a dead service alive.
#pragma once

#include "base/UniqueFd.h"
#include "platform/ServiceTypes.h"
#include "platform/WinError.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::platform::service_runtime {

// Environment variables the manager passes to the process it starts.
inline constexpr const char* kServiceNameVariable = "KELVANE_SERVICE_NAME";
inline constexpr const char* kReadyFdVariable = "KELVANE_SERVICE_READY_FD";
inline constexpr int kReadyFd = 3;  // the start pipe's write end in the service process
inline constexpr char kReadyByte = 'R';

// Windows allows 256 characters; ours also become file names.
bool IsValidServiceName(std::string_view name);

struct ServiceFiles {
    ServiceFiles(const std::filesystem::path& stateFolder, std::string_view serviceName);
    std::filesystem::path folder;
    std::filesystem::path runLock;
    std::filesystem::path startLock;
    std::filesystem::path status;
    std::filesystem::path socket;
};

// Creates `services/` (mode 0700) when missing. Running as root, refuses (5) a
// folder owned by another user or writable by group or others.
WinError EnsureServicesFolder(const std::filesystem::path& folder);

// A held open-file-description lock; released when destroyed.
class FileLock {
  public:
    FileLock() = default;

    // Retries until the deadline; false when someone else still holds it.
    static std::optional<FileLock> Acquire(const std::filesystem::path& file,
                                           std::chrono::milliseconds wait, WinError& error);
    // True when another open file description holds a lock on the file.
    static bool IsHeld(const std::filesystem::path& file);

  private:
    explicit FileLock(base::UniqueFd fd) : m_fd(std::move(fd)) {}
    base::UniqueFd m_fd;  // the lock lasts as long as this descriptor is open
};

std::optional<ServiceStatus> ReadStatusFile(const std::filesystem::path& file);
bool WriteStatusFile(const std::filesystem::path& file, const ServiceStatus& status);

// The control exchange: one request, one reply, then the connection closes.
struct ControlReply {
    WinError error = ERROR_SUCCESS;
    ServiceStatus status;
};

// Listening socket for the dispatcher (stale file removed first); -1 and the
// error on failure.
int ListenOnControlSocket(const std::filesystem::path& socketFile, WinError& error);

// Sends one control and waits for the reply until the deadline.
ControlReply SendControl(const std::filesystem::path& socketFile, std::uint32_t control,
                         std::chrono::milliseconds timeout);

// Dispatcher side: reads one request from an accepted connection. False on a
// malformed or late request.
bool ReadControlRequest(int connection, std::uint32_t& control, std::chrono::milliseconds timeout);
void WriteControlReply(int connection, const ControlReply& reply);

}  // namespace kelvane::platform::service_runtime
