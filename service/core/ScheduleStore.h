// Where the schedule lives in the settings store, and how it reads from there.
// The worker rereads it at every check and writes back as 0 every flag it
// cannot read; kelvane-sc reads it without writing anything. Both read through
// here, so what kelvane-sc shows is what the worker acts on.
//
// A flag is ticked when its value is the DWORD 1. A flag that is missing or
// holds another type cannot be read: it keeps whatever the reader had before
// (the worker: its value of the last check; a fresh reader: not ticked).
#pragma once

#include "platform/OleDateTime.h"
#include "platform/Registry.h"
#include "service/core/ScheduleRule.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvane::service {

inline constexpr const char* kSettingsRootKey = "Software\\Tarvosk\\kelvane";
inline constexpr const char* kWeekKey = "Software\\Tarvosk\\kelvane\\week";
inline constexpr const char* kDaysKey = "Software\\Tarvosk\\kelvane\\days";

// TYPE_START and TIMESTART: the start option and the time of day of a run.
struct ScheduleStart {
    std::int32_t typeStart = 0;
    platform::TDateTime timeStart = 0;
};

// From the open settings root; nothing when either value is missing or of
// another type (a console that never saved its settings).
std::optional<ScheduleStart> ReadScheduleStart(const platform::TRegistry& settingsRoot);

// Reads the flags "0".."N-1" of the open week or days key into `flags`. Each
// flag that cannot be read keeps its value and is named to `unreadable`.
template <std::size_t N>
void ReadScheduleFlags(const platform::TRegistry& flagsKey, std::array<bool, N>& flags,
                       const std::function<void(const std::string& name)>& unreadable) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::string name = std::to_string(i);
        if (const std::optional<std::int32_t> value = flagsKey.ReadInteger(name))
            flags[i] = *value == 1;
        else
            unreadable(name);
    }
}

// The whole schedule as stored, without creating or writing anything; an
// unreadable flag reads as not ticked. Nothing without the settings root,
// TYPE_START or TIMESTART. Leaves no key open.
std::optional<ScheduleSettings> ReadScheduleSettings(platform::TRegistry& registry);

}  // namespace kelvane::service
