/*
 * Wraps typed reads of the settings store: a stored value of the wrong type is overwritten with
 * the caller's default, and that default is returned; a missing string is left unwritten and reads
 * as empty.
 */
#include "console/core/RegistryDefaults.h"

namespace kelvane::console {

std::string ReadStringDef(platform::TRegistry& reg, std::string_view name, std::string_view def) {
    if (!reg.ValueExists(name)) {
        return {};
    }
    if (auto text = reg.ReadString(name)) {
        return *text;
    }
    reg.WriteString(name, def);
    return std::string(def);
}

std::int32_t ReadIntegerDef(platform::TRegistry& reg, std::string_view name, std::int32_t def) {
    if (auto value = reg.ReadInteger(name)) {
        return *value;
    }
    reg.WriteInteger(name, def);
    return def;
}

}  // namespace kelvane::console
