// The service module of `kelvanesched`: the one service "KelvaneSched", whose
// only job is to keep the schedule worker alive while the service runs.
//
// Threads: the dispatcher calls OnControl on its own thread; Main runs on the
// service's main thread. Main creates the worker (ServiceStart), reports
// running and waits until a stop or a shutdown has been reported; then it lets
// the worker end (at most one console wait step, since a stop interrupts the
// worker's sleep) and returns, so the process ends cleanly. The stop handler
// does not wait for the worker: the service reports stopped at once, and a
// console the worker started runs on by itself.
#pragma once

#include "platform/EventLog.h"
#include "platform/OleDateTime.h"
#include "platform/ServiceDispatcher.h"
#include "service/core/ConsoleLauncher.h"
#include "service/core/Sleeper.h"
#include "service/core/TMyThread.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace kelvane::service {

inline constexpr const char* kServiceName = "KelvaneSched";
inline constexpr const char* kDisplayName = "Kelvane";
inline constexpr std::uint32_t kWaitHintMs = 5000;

class TKelvaneSched {
  public:
    explicit TKelvaneSched(std::chrono::milliseconds checkInterval = kCheckInterval);

    // The service main function handed to the dispatcher.
    void Main(platform::ServiceStatusHandle& handle);

    // "Service failed on %s: %s", error type.
    void ReportFailure(const std::string& step, const std::string& text) const;

  private:
    void OnControl(platform::ServiceControl control);
    void Report(platform::ServiceState state);
    void MarkStopped();

    void ServiceStart(bool& started);
    void ServiceStop(bool& stopped);
    void ServicePause(bool& paused);
    void ServiceContinue(bool& continued);

    std::chrono::milliseconds m_checkInterval;
    platform::EventLog m_eventLog;
    platform::SystemClock m_clock;
    ChildProcessLauncher m_launcher;
    std::unique_ptr<InterruptibleSleeper> m_sleeper;
    std::unique_ptr<TMyThread> m_worker;  // "the program-wide worker reference"

    platform::ServiceStatusHandle* m_handle = nullptr;
    std::uint32_t m_checkPoint = 0;
    std::mutex m_mutex;
    std::condition_variable m_stoppedChanged;
    bool m_stopped = false;
};

}  // namespace kelvane::service
