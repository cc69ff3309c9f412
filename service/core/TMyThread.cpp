/*
 * Runs the worker loop and one check per pass. Execute reads RUNONSTART once, then repeats
 * WaitWhileHeld, Check and the sleep. Check reuses the long-lived registry object: it may launch
 * the start-up run or the make-up run, then rereads the flags and tests the window and the day.
 * Run records use short-lived registry objects on the same hive file. Terminate, Hold and Release
 * share m_holdMutex and m_holdChanged with WaitWhileHeld.
 */
#include "service/core/TMyThread.h"

#include "service/core/RunStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvane::service {

TMyThread::TMyThread(WorkerParts parts) : m_parts(std::move(parts)) {}

TMyThread::~TMyThread() {
    // The stop comes before the join; without it, the join would wait for a loop that never ends.
    // WaitFor does nothing when Start was never called.
    Terminate();
    WaitFor();
}

void TMyThread::Start() {
    // The thread uses this object, which is why the destructor joins it before the members go.
    m_thread = std::thread([this] { Execute(); });
}

void TMyThread::WaitFor() {
    if (m_thread.joinable())
        m_thread.join();
}

void TMyThread::Terminate() {
    m_terminated.store(true);
    { std::lock_guard lock(m_holdMutex); }
    m_holdChanged.notify_all();
    m_parts.sleeper.Interrupt();
}

void TMyThread::Hold() {
    std::lock_guard lock(m_holdMutex);
    m_held = true;
}

void TMyThread::Release() {
    {
        std::lock_guard lock(m_holdMutex);
        m_held = false;
    }
    m_holdChanged.notify_all();
}

void TMyThread::WaitWhileHeld() {
    std::unique_lock lock(m_holdMutex);
    m_holdChanged.wait(lock, [this] { return !m_held || Terminated(); });
}

void TMyThread::Execute() {
    try {
        if (!m_registry)
            m_registry = std::make_unique<platform::TRegistry>(m_parts.hiveFile);
        m_registry->SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
        // RUNONSTART counts only as the integer 1; a missing value compares unequal and leaves the
        // start-up run off.
        if (m_registry->OpenKey(kSettingsRootKey, true))
            RunOnStart = m_registry->ReadInteger("RUNONSTART") == 1;
    } catch (...) {
        RunOnStart = false;
    }

    while (!Terminated()) {
        WaitWhileHeld();
        // Tested again because Terminate also ends the wait for a release.
        if (Terminated())
            break;
        try {
            Check();
        } catch (...) {
            // No error of a check reaches the service; the next one tries again.
        }
        // Once interrupted, Sleep returns at once, so the loop ends at its next test.
        m_parts.sleeper.Sleep(m_parts.checkInterval);
    }

    try {
        m_registry.reset();
    } catch (...) {
    }
}

void TMyThread::Check() {
    if (!m_registry)
        m_registry = std::make_unique<platform::TRegistry>(m_parts.hiveFile);
    platform::TRegistry& reg = *m_registry;
    // ReadFlags leaves the week or days key open, so the key is closed first and the settings root
    // is reopened from the machine root.
    reg.CloseKey();
    reg.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(kSettingsRootKey, true))
        return;

    const std::optional<ScheduleStart> start = ReadScheduleStart(reg);
    if (!start)
        return;
    const std::optional<std::int32_t> scheduled = ScheduledTimeOfDay(start->timeStart);
    if (!scheduled)
        return;

    // Taken before any launch: a start-up run that lasts must not move the
    // window of this check. The missed run is asked on the same instant, so
    // it and the window never both claim one scheduled time.
    const platform::TDateTime checkedAt = m_parts.clock.Now();
    const std::optional<std::int32_t> now = ScheduledTimeOfDay(checkedAt);
    if (!now)
        return;

    m_programPath = reg.ReadString("PROGRAMMPATH").value_or("");
    CommandLine = "\"" + m_programPath + "\" " + kAutomaticSwitch;

    std::optional<platform::TDateTime> missed;
    // Cleared after the first check that gets this far, whatever MissedRun finds, so the missed
    // run is asked about only once.
    if (CatchUpPending) {
        missed = MissedRun(*start, checkedAt);
        CatchUpPending = false;
    }
    if (RunOnStart || missed) {
        if (missed)
            RecordScheduledRun(missed);
        const bool ended = RunConsole();
        // MISSEDRUN is removed only when the console ended; when a stop cut the wait short, it
        // stays for the console still running.
        if (missed && ended)
            ForgetMissedRun();
        RunOnStart = false;
    }

    ReadFlags(kWeekKey, WeekFlags);
    ReadFlags(kDaysKey, DayFlags);

    if (IsInScheduleWindow(*scheduled, *now) &&
        IsScheduledDay(start->typeStart, m_parts.clock.Now(), WeekFlags, DayFlags)) {
        RecordScheduledRun(std::nullopt);
        RunConsole();
    }
}

std::optional<platform::TDateTime> TMyThread::MissedRun(const ScheduleStart& start,
                                                        platform::TDateTime checkedAt) {
    const platform::TRegistry& settingsRoot = *m_registry;
    // Only the integer 1 switches the make-up on; a missing CATCHUP compares unequal.
    if (settingsRoot.ReadInteger(kCatchUpValue) != 1)
        return std::nullopt;
    const std::optional<platform::TDateTime> lastRun = ReadLastRun(settingsRoot);
    // Read here as well, because Check reads the flags only after the start-up and make-up runs.
    ReadFlags(kWeekKey, WeekFlags);
    ReadFlags(kDaysKey, DayFlags);
    const ScheduleSettings schedule{start.typeStart, start.timeStart, WeekFlags, DayFlags};
    return MissedScheduledTime(schedule, lastRun, checkedAt);
}

void TMyThread::RecordScheduledRun(std::optional<platform::TDateTime> missed) {
    try {
        platform::TRegistry record(m_parts.hiveFile);
        record.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
        if (!record.OpenKey(kSettingsRootKey, true))
            return;
        if (missed)
            record.WriteDateTime(kMissedRunValue, *missed);
        else
            record.DeleteValue(kMissedRunValue);
        // LASTRUN gets the clock at the moment of recording, not the scheduled time. A later
        // MissedScheduledTime therefore sees only times after this run began.
        record.WriteDateTime(kLastRunValue, m_parts.clock.Now());
        record.CloseKey();
    } catch (...) {
        // The record goes with the object; the backup matters more.
    }
}

void TMyThread::ForgetMissedRun() {
    try {
        platform::TRegistry record(m_parts.hiveFile);
        record.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
        // Opens the root without creating it, so a store with no settings root gains nothing.
        if (record.OpenKey(kSettingsRootKey, false) && record.DeleteValue(kMissedRunValue))
            record.CloseKey();
    } catch (...) {
        // The console removes it too once it has named it.
    }
}

template <std::size_t N>
void TMyThread::ReadFlags(const char* key, std::array<bool, N>& flags) {
    platform::TRegistry& reg = *m_registry;
    if (!reg.OpenKey(key, true))
        return;
    // An unreadable flag is written back as 0 on the open key, while its entry in `flags` keeps
    // its old value.
    ReadScheduleFlags(reg, flags, [&reg](const std::string& name) { reg.WriteInteger(name, 0); });
}

bool TMyThread::RunConsole() {
    // Two arguments, never a line to split: whatever the stored path holds,
    // it names one program and passes nothing else to it.
    const std::vector<std::string> arguments{m_programPath, kAutomaticSwitch};
    int error = 0;
    std::unique_ptr<ConsoleProcess> console = m_parts.launcher.Start(arguments, error);
    if (!console) {
        // A start that fails is logged and counted as ended, so a make-up run's MISSEDRUN is still
        // removed and the loop goes on.
        m_parts.eventLog.Report(platform::EventType::Information, 0, 0,
                                kErrorExecutePrefix + CommandLine);
        return true;
    }
    // Waits in steps of kConsoleWaitStep, so a stop is noticed between steps.
    while (!Terminated()) {
        if (console->WaitForEnd(kConsoleWaitStep))
            return true;
    }
    return false;
}

}  // namespace kelvane::service
