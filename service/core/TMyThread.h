// The scheduler service's worker: every 30 seconds it reads the schedule from
// the settings store and, when a backup is due, starts the console in
// automatic mode (`<PROGRAMMPATH> /:a`) and waits until it has ended. Once
// after the service starts it can also run the console at once (RUNONSTART).
//
// One loop, on a thread of its own (Start) or on the caller's (Execute):
//   hold while paused -> check -> sleep the interval -> again
// A check rereads everything but RUNONSTART; any failure inside it, from a
// missing value to a hive that cannot be parsed, quietly ends that check. A
// check without TYPE_START or TIMESTART ends before anything else, so the
// start-up run waits for the first check in which both can be read. The
// window is compared with the time of day taken before the start-up run; the
// day is looked up on the clock after it. Because the console is waited for,
// no second console starts while one runs, and scheduled times that pass
// meanwhile are not made up.
//
// Stopping: Terminate sets the request and interrupts the sleep; a wait for a
// console looks at the request every 100 ms and then lets the console go on by
// itself. Pausing: Hold keeps the worker before its next check, never inside
// one, so no registry access or console start is ever cut in half; a console
// already started runs on.
//
// The clock, the sleep and the console start come in from outside, so tests
// drive the worker through days in milliseconds.
#pragma once

#include "platform/EventLog.h"
#include "platform/OleDateTime.h"
#include "platform/Registry.h"
#include "service/core/ConsoleLauncher.h"
#include "service/core/ScheduleRule.h"
#include "service/core/ScheduleStore.h"
#include "service/core/Sleeper.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kelvane::service {

inline constexpr std::chrono::milliseconds kCheckInterval{30000};
inline constexpr std::chrono::milliseconds kConsoleWaitStep{100};
// The switch that starts the console in automatic mode.
inline constexpr const char* kAutomaticSwitch = "/:a";
inline constexpr const char* kErrorExecutePrefix = "Error excute ";

struct WorkerParts {
    const platform::Clock& clock;
    Sleeper& sleeper;
    ConsoleLauncher& launcher;
    const platform::EventLog& eventLog;
    std::filesystem::path hiveFile;  // the settings hive, machine.reg
    std::chrono::milliseconds checkInterval = kCheckInterval;
};

class TMyThread {
  public:
    explicit TMyThread(WorkerParts parts);
    // Asks the thread to terminate and waits for it.
    ~TMyThread();
    TMyThread(const TMyThread&) = delete;
    TMyThread& operator=(const TMyThread&) = delete;

    // Runs Execute on a new thread.
    void Start();
    // The thread body: loops until asked to terminate.
    void Execute();

    // May be called from any thread; none of them waits.
    void Terminate();
    bool Terminated() const { return m_terminated.load(); }
    void Hold();     // pause
    void Release();  // continue
    // Waits for the thread started by Start to end.
    void WaitFor();

  private:
    void Check();
    void RunConsole();
    // Reads the flags "0".."count-1" of a key; a value that is not a DWORD is
    // written as 0 and its flag keeps its value.
    template <std::size_t N>
    void ReadFlags(const char* key, std::array<bool, N>& flags);
    // Blocks while held, until released or asked to terminate.
    void WaitWhileHeld();

    WorkerParts m_parts;
    std::unique_ptr<platform::TRegistry> m_registry;

    // The worker's own state (its thread only).
    std::string CommandLine;  // for the event text: "<path>" /:a
    std::string m_programPath;
    WeekFlagArray WeekFlags{};
    DayFlagArray DayFlags{};
    bool RunOnStart = false;

    std::atomic<bool> m_terminated{false};
    std::mutex m_holdMutex;
    std::condition_variable m_holdChanged;
    bool m_held = false;
    std::thread m_thread;
};

}  // namespace kelvane::service
