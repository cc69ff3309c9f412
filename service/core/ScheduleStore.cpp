/*
 * Reads the schedule from the settings store without writing. ReadScheduleStart takes the two
 * start values from an already open root; ReadScheduleSettings opens the root itself and adds both
 * flag keys.
 */
#include "service/core/ScheduleStore.h"

namespace kelvane::service {

std::optional<ScheduleStart> ReadScheduleStart(const platform::TRegistry& settingsRoot) {
    const std::optional<std::int32_t> typeStart = settingsRoot.ReadInteger("TYPE_START");
    const std::optional<platform::TDateTime> timeStart = settingsRoot.ReadDateTime("TIMESTART");
    if (!typeStart || !timeStart)
        return std::nullopt;
    return ScheduleStart{*typeStart, *timeStart};
}

std::optional<ScheduleSettings> ReadScheduleSettings(platform::TRegistry& registry) {
    // Sets the root key itself, so the caller's current key does not matter.
    registry.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(kSettingsRootKey, false))
        return std::nullopt;
    const std::optional<ScheduleStart> start = ReadScheduleStart(registry);
    if (!start) {
        registry.CloseKey();
        return std::nullopt;
    }
    ScheduleSettings schedule;
    schedule.typeStart = start->typeStart;
    schedule.timeStart = start->timeStart;
    // Does nothing, so a flag that cannot be read keeps the false it was initialised with.
    const auto leaveUnticked = [](const std::string&) {};
    // A week key that cannot be opened leaves the weekday flags clear, and the days key is still
    // tried.
    if (registry.OpenKey(kWeekKey, false))
        ReadScheduleFlags(registry, schedule.weekFlags, leaveUnticked);
    if (registry.OpenKey(kDaysKey, false))
        ReadScheduleFlags(registry, schedule.dayFlags, leaveUnticked);
    registry.CloseKey();
    return schedule;
}

}  // namespace kelvane::service
