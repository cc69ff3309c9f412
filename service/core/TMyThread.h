// The scheduler service's worker: every 30 seconds it reads the schedule from
// the settings store and, when a backup is due, starts the console in
// automatic mode (`<PROGRAMMPATH> /:a`) and waits until it has ended. Once
// after the service starts it can also run the console at once (RUNONSTART),
// and make up a scheduled run it missed while it was not running (CATCHUP).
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
// The missed run: the first check that can read the schedule asks, when
// CATCHUP is 1, for the latest scheduled time after LASTRUN that its own
// window does not hold. One run makes up all that were missed, and it is the
// start-up run too when RUNONSTART asks for one: a single console, which finds
// the missed time in MISSEDRUN. When the window holds today's time, the
// window's own run is the one run. Every scheduled run (the window's or the
// make-up) sets LASTRUN to the clock just before its console starts; the
// start-up run alone is no scheduled run and leaves it. Run records go through
// a registry object of their own: one the store cannot take (a full disk) is
// dropped with it, and the backup starts all the same.
//
// Stopping: Terminate sets the request and interrupts the sleep; a wait for a
// console looks at the request every 100 ms and then lets the console go on by
// itself (MISSEDRUN stays for it). Pausing: Hold keeps the worker before its
// next check, never inside one, so no registry access or console start is ever
// cut in half; a console already started runs on.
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
#include <optional>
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
    // With the settings root open: the scheduled time to make up, when
    // CATCHUP asks for it. Reads the flags, as the check does after a run.
    std::optional<platform::TDateTime> MissedRun(const ScheduleStart& start,
                                                 platform::TDateTime checkedAt);
    // LASTRUN, and MISSEDRUN for a make-up run (a stale one goes otherwise),
    // committed before the console starts, since the console reads the file.
    void RecordScheduledRun(std::optional<platform::TDateTime> missed);
    // After the console has ended: the console removes MISSEDRUN once it has
    // named it, but one that never got that far must not leave it for the
    // next run.
    void ForgetMissedRun();
    // False when a stop cut the wait short and the console runs on.
    bool RunConsole();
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
    bool CatchUpPending = true;  // the missed run is still to be asked about

    std::atomic<bool> m_terminated{false};
    std::mutex m_holdMutex;
    std::condition_variable m_holdChanged;
    bool m_held = false;
    std::thread m_thread;
};

}  // namespace kelvane::service
