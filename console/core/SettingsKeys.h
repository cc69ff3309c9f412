// The layout of the settings store: every key, value name, type, default and
// write-back rule in one place. LoadSettings and SaveSettings of the main
// window walk these tables; the group commands and the scheduler service use
// the same names.
//
// Tree under HKEY_LOCAL_MACHINE:
//   Software\Tarvosk\kelvane\                general values and GROUPCOUNT
//   Software\Tarvosk\kelvane\GRP\<n>         FILELISTNUM, EXTLISTNUM, GROUPNAME
//   ...\GRP\<n>\filelist                     masks,   "ITEM № <k>" strings
//   ...\GRP\<n>\dirfilelist                  folders, "ITEM № <k>" strings
//   Software\Tarvosk\kelvane\week            "0".."6"  DWORD flags, Monday first
//   Software\Tarvosk\kelvane\days            "0".."30" DWORD flags, day 1 first
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/OleDateTime.h"
#include "platform/Registry.h"
#include "service/core/ScheduleStore.h"

namespace kelvane::console {

inline constexpr std::string_view kRootKey = "Software\\Tarvosk\\kelvane\\";
inline constexpr std::string_view kGroupKeyPrefix = "Software\\Tarvosk\\kelvane\\GRP\\";
inline constexpr std::string_view kGroupsKey = "Software\\Tarvosk\\kelvane\\GRP";
inline constexpr std::string_view kMaskSubkey = "\\filelist";
inline constexpr std::string_view kFolderSubkey = "\\dirfilelist";
// The schedule's keys: named once, where the scheduler reads them.
inline constexpr std::string_view kWeekKey = service::kWeekKey;
inline constexpr std::string_view kDaysKey = service::kDaysKey;

inline constexpr int kWeekFlagCount = 7;  // "0" = Monday .. "6" = Sunday
inline constexpr int kDayFlagCount = 31;  // "0" = day 1 .. "30" = day 31

inline constexpr std::string_view kGroupCount = "GROUPCOUNT";    // DWORD, default 1, written back
inline constexpr std::string_view kFolderCount = "FILELISTNUM";  // DWORD, default 0, written back
inline constexpr std::string_view kMaskCount = "EXTLISTNUM";     // DWORD, default 0, written back
inline constexpr std::string_view kGroupName = "GROUPNAME";      // string, absent reads empty
inline constexpr std::string_view kAllFilesMask = "*.*";

enum class ValueKind { Dword, String, DateTime };

enum class LoadRule {
    IntegerDef,     // ReadIntegerDef: missing or another type writes the default back
    StringDef,      // ReadStringDef: missing reads empty; another type writes the default back
    DateTimeOrNow,  // 8-byte REG_BINARY double; anything else gives the clock's now, writes nothing
    IntegerOrZero,  // plain DWORD read; anything else gives 0, writes nothing
    NotLoaded,      // written on every save, never read by the console
};

struct GeneralValue {
    std::string_view name;
    ValueKind kind;
    LoadRule load;
    std::int32_t intDefault;
    std::string_view textDefault;   // the write-back of StringDef
    std::string_view blankDefault;  // shown instead of a text that is blank after trimming
    bool homeFolderDefault;         // textDefault and blankDefault are the home folder
    bool trimOnSave;
};

// In the order LoadSettings reads them.
inline constexpr GeneralValue kGeneralValues[] = {
    {"PWD", ValueKind::Dword, LoadRule::IntegerDef, 0, "", "", false, false},
    {"ZIPLEVEL", ValueKind::Dword, LoadRule::IntegerDef, 8, "", "", false, false},
    {"ARCMODE", ValueKind::Dword, LoadRule::IntegerDef, 0, "", "", false, false},
    {"AUDIT", ValueKind::Dword, LoadRule::IntegerDef, 0, "", "", false, false},
    {"EXE_NAME", ValueKind::String, LoadRule::StringDef, 0, "", "", false, true},
    {"FILEPFX", ValueKind::String, LoadRule::StringDef, 0, "", "", false, true},
    {"APPEND_NAME", ValueKind::String, LoadRule::StringDef, 0, "a", "a", false, true},
    {"ADD_OPTION", ValueKind::String, LoadRule::StringDef, 0, "", "-r", false, true},
    {"ADD_BAT", ValueKind::String, LoadRule::StringDef, 0, "", "", false, false},
    {"ADD_EXT", ValueKind::String, LoadRule::StringDef, 0, "", "", false, false},
    {"LOG_PATTH", ValueKind::String, LoadRule::StringDef, 0, "", "", false, false},
    {"RUNONSTART", ValueKind::Dword, LoadRule::IntegerDef, 0, "", "", false, false},
    // The cipher of a built-in run's password: 0 the traditional one, 1 AES-256.
    {"CRYPTMODE", ValueKind::Dword, LoadRule::IntegerDef, 0, "", "", false, false},
    // The archive test after every built-in run; 1 ticks it.
    {"VERIFY", ValueKind::Dword, LoadRule::IntegerDef, 1, "", "", false, false},
    // Retention after a successful run (console/core/Retention.h): archives
    // kept, 0 keeps all; days after which an archive goes, 0 never.
    {"KEEPCOUNT", ValueKind::Dword, LoadRule::IntegerDef, 0, "", "", false, false},
    {"KEEPDAYS", ValueKind::Dword, LoadRule::IntegerDef, 0, "", "", false, false},
    // The safety net of an unattended backup: a scheduled time missed while
    // nothing carried the schedule is made up once (1), the command before
    // the run, whose failure stops it, and the command after a failed run.
    {"CATCHUP", ValueKind::Dword, LoadRule::IntegerDef, 0, "", "", false, false},
    {"PRE_BAT", ValueKind::String, LoadRule::StringDef, 0, "", "", false, false},
    {"FAIL_BAT", ValueKind::String, LoadRule::StringDef, 0, "", "", false, false},
    {"TIMESTART", ValueKind::DateTime, LoadRule::DateTimeOrNow, 0, "", "", false, false},
    {"TYPE_START", ValueKind::Dword, LoadRule::IntegerOrZero, 0, "", "", false, false},
    {"NumPath", ValueKind::String, LoadRule::StringDef, 0, "", "", true, false},
    {"PROGRAMMPATH", ValueKind::String, LoadRule::NotLoaded, 0, "", "", false, false},
};

// In the order SaveSettings writes them.
inline constexpr std::string_view kSaveOrder[] = {
    "PWD",          "ARCMODE",    "AUDIT",      "ZIPLEVEL",  "EXE_NAME",  "FILEPFX",
    "APPEND_NAME",  "ADD_OPTION", "TYPE_START", "ADD_BAT",   "ADD_EXT",   "LOG_PATTH",
    "PROGRAMMPATH", "NumPath",    "RUNONSTART", "CRYPTMODE", "VERIFY",    "KEEPCOUNT",
    "KEEPDAYS",     "CATCHUP",    "PRE_BAT",    "FAIL_BAT",  "TIMESTART",
};
static_assert(std::size(kSaveOrder) == std::size(kGeneralValues),
              "every general value is saved exactly once");

const GeneralValue& FindGeneralValue(std::string_view name);

using SettingValue = std::variant<std::int32_t, std::string, platform::TDateTime>;

// Reads one general value of the open root key by its rule; the blank default
// is already applied to texts.
SettingValue LoadGeneralValue(platform::TRegistry& reg, const GeneralValue& value,
                              const platform::Clock& clock, std::string_view homeFolder);

// Writes one general value into the open root key (a text trimmed when the
// table says so).
void SaveGeneralValue(platform::TRegistry& reg, const GeneralValue& value,
                      const SettingValue& setting);

std::string GroupKey(int group);             // kGroupKeyPrefix + decimal group number
std::string ItemValueName(int index);        // "ITEM № " + decimal index
std::string DefaultGroupName(int position);  // "ГРУППА № " + decimal 1-based position
std::string FlagValueName(int index);        // decimal index

// The k of the value names "ITEM № k" present, ascending (k from 0 to
// 2147483647, spelled in plain decimal). List loops walk these: a missing
// value reads as blank and adds nothing, so what a loop costs is what the key
// holds, whatever count or index a damaged store names.
std::vector<int> ItemIndices(const std::vector<std::string>& valueNames);
// The same for the subkeys <n> of GRP, the groups' keys.
std::vector<int> GroupIndices(const std::vector<std::string>& keyNames);

// Surrounding blanks and control characters removed.
std::string TrimBlanks(std::string_view text);

// The target folder when none is stored: the operator's home folder with a
// trailing '/'. Where the system was designed, the root of the system drive was
// the natural place for archives; here an operator can rarely write to '/', and
// the home folder is the place every operator may write to.
std::string HomeFolderDefault();

}  // namespace kelvane::console
