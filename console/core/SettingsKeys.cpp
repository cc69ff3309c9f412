/*
 * Carries out the layout tables of the header. Each general value is read and written by its own
 * table rule. List values and group keys are named from plain decimal indices and parsed back to
 * them. The parsers accept only the spelling the namers produce, so a name read back yields the
 * index it was made from.
 */
#include "console/core/SettingsKeys.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "console/core/RegistryDefaults.h"

namespace kelvane::console {
namespace {

constexpr std::string_view kItemPrefix = "ITEM \xE2\x84\x96 ";  // ITEM, blank, U+2116, blank

// Folds only ASCII letters, so the bytes of the multi-byte sign in the prefix must match exactly,
// while "item" passes in any letter case.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Only the canonical decimal spelling names an item or a group, as the
// console writes it: "ITEM № 05" is another value, "GRP\05" another key.
std::optional<int> DecimalIndex(std::string_view digits) {
    // Examples: "12" gives 12 and "0" gives 0; "012", "" and "3a" give nothing; a number past the
    // range of int fails in from_chars and is refused.
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    int index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc() || end != digits.data() + digits.size() || index < 0) {
        return std::nullopt;
    }
    return index;
}

}  // namespace

// A linear search of the table; an unknown name is a programming error, so it throws logic_error
// instead of returning a default.
const GeneralValue& FindGeneralValue(std::string_view name) {
    for (const GeneralValue& value : kGeneralValues) {
        if (value.name == name) {
            return value;
        }
    }
    throw std::logic_error("unknown setting " + std::string(name));
}

SettingValue LoadGeneralValue(platform::TRegistry& reg, const GeneralValue& value,
                              const platform::Clock& clock, std::string_view homeFolder) {
    switch (value.load) {
        case LoadRule::IntegerDef:
            return ReadIntegerDef(reg, value.name, value.intDefault);
        case LoadRule::IntegerOrZero:
            return reg.ReadInteger(value.name).value_or(0);
        case LoadRule::DateTimeOrNow:
            // A stored value that is no date-time (NaN, out of range) counts as
            // missing, as the service treats it.
            if (auto stored = reg.ReadDateTime(value.name);
                stored && platform::IsValidDateTime(*stored)) {
                return *stored;
            }
            return clock.Now();
        // For NumPath both defaults are the home folder; for other values an empty blankDefault
        // keeps a blank text as it was read. Example: ADD_OPTION stored as "  " is blank after
        // trimming and shows as "-r"; any other text is returned untrimmed.
        case LoadRule::StringDef: {
            const std::string_view def = value.homeFolderDefault ? homeFolder : value.textDefault;
            std::string text = ReadStringDef(reg, value.name, def);
            const std::string_view blank =
                value.homeFolderDefault ? homeFolder : value.blankDefault;
            if (!blank.empty() && TrimBlanks(text).empty()) {
                text = blank;
            }
            return text;
        }
        case LoadRule::NotLoaded:
            break;
    }
    return std::string();
}

void SaveGeneralValue(platform::TRegistry& reg, const GeneralValue& value,
                      const SettingValue& setting) {
    // std::get throws std::bad_variant_access when the setting holds an alternative other than the
    // table's kind, for example a string for a Dword value.
    switch (value.kind) {
        case ValueKind::Dword:
            reg.WriteInteger(value.name, std::get<std::int32_t>(setting));
            break;
        case ValueKind::DateTime:
            reg.WriteDateTime(value.name, std::get<platform::TDateTime>(setting));
            break;
        case ValueKind::String: {
            const std::string& text = std::get<std::string>(setting);
            reg.WriteString(value.name, value.trimOnSave ? TrimBlanks(text) : text);
            break;
        }
    }
}

std::string GroupKey(int group) {
    return std::string(kGroupKeyPrefix) + std::to_string(group);
}

std::string ItemValueName(int index) {
    return std::string(kItemPrefix) + std::to_string(index);
}

std::string DefaultGroupName(int position) {
    return "\xD0\x93\xD0\xA0\xD0\xA3\xD0\x9F\xD0\x9F\xD0\x90 \xE2\x84\x96 " +  // ГРУППА №
           std::to_string(position);
}

std::string FlagValueName(int index) {
    return std::to_string(index);
}

std::vector<int> ItemIndices(const std::vector<std::string>& valueNames) {
    std::vector<int> indices;
    for (const std::string& name : valueNames) {
        // The length test requires at least one character after the prefix, so a name that is only
        // the prefix is skipped.
        if (name.size() > kItemPrefix.size() &&
            EqualsNoCase(std::string_view(name).substr(0, kItemPrefix.size()), kItemPrefix)) {
            if (const auto index =
                    DecimalIndex(std::string_view(name).substr(kItemPrefix.size()))) {
                indices.push_back(*index);
            }
        }
    }
    // Value names are unique without letter case, and the digits have none.
    std::sort(indices.begin(), indices.end());
    return indices;
}

// These are bare subkey names under GRP, so only fully decimal names such as "7" count; "07" is
// skipped.
std::vector<int> GroupIndices(const std::vector<std::string>& keyNames) {
    std::vector<int> indices;
    for (const std::string& name : keyNames) {
        if (const auto index = DecimalIndex(name)) {
            indices.push_back(*index);
        }
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}

std::string TrimBlanks(std::string_view text) {
    // Every byte up to the space, read as unsigned, counts as blank: tabs, line breaks and other
    // control characters go, while UTF-8 bytes, all above 127, stay.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string HomeFolderDefault() {
    std::string home;
    // Takes HOME when it is set and non-empty, else the user database entry of the real user, else
    // "/".
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    } else {
        home = "/";
    }
    // Example: "/home/op" becomes "/home/op/", and "/" stays as it is.
    if (home.back() != '/') {
        home += '/';
    }
    return home;
}

}  // namespace kelvane::console
