// Reads of the settings store that fall back to a default and repair the
// stored value, as every reader of the settings does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Registry.h"

namespace kelvane::console {

// A REG_SZ or REG_EXPAND_SZ value gives its text. A missing value gives the
// empty string and writes nothing. A value of another type is replaced by the
// default, written as a string, which is returned.
std::string ReadStringDef(platform::TRegistry& reg, std::string_view name, std::string_view def);

// A REG_DWORD value gives its number. A missing value or one of another type is
// replaced by the default, written as a DWORD, which is returned.
std::int32_t ReadIntegerDef(platform::TRegistry& reg, std::string_view name, std::int32_t def);

}  // namespace kelvane::console
