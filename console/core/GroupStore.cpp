#include "console/core/GroupStore.h"

#include <algorithm>

#include "console/core/RegistryDefaults.h"
#include "console/core/SettingsKeys.h"

namespace kelvane::console {
namespace {

using platform::RegistryError;
using platform::RootKey;
using platform::TRegistry;

// The group key as the group commands write it, with its trailing backslash:
// the same key as GroupKey names.
std::string GroupKeyPath(int group) {
    return GroupKey(group) + "\\";
}

void WriteGroupCount(TRegistry& reg, std::int32_t count) {
    reg.CloseKey();
    reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kRootKey, true);
    reg.WriteInteger(kGroupCount, count);
    reg.CloseKey();
}

// The non-blank values "ITEM № 0".."ITEM № last" of `key`.
std::vector<std::string> ReadItems(TRegistry& reg, const std::string& key, std::int32_t last) {
    std::vector<std::string> items;
    reg.OpenKey(key, true);
    try {
        const std::int32_t present = LastItemIndex(reg.GetValueNames());
        for (std::int32_t k = 0; k <= last && k <= present; ++k) {
            std::string text = ReadStringDef(reg, ItemValueName(k), "");
            if (!TrimBlanks(text).empty()) {
                items.push_back(std::move(text));
            }
        }
    } catch (const RegistryError&) {
    }
    reg.CloseKey();
    return items;
}

// Into the open key, each under its position in the list.
void WriteItems(TRegistry& reg, const std::vector<std::string>& items) {
    try {
        for (std::size_t k = 0; k < items.size(); ++k) {
            const std::string text = TrimBlanks(items[k]);
            if (!text.empty()) {
                reg.WriteString(ItemValueName(static_cast<int>(k)), text);
            }
        }
    } catch (const RegistryError&) {
    }
}

}  // namespace

std::vector<std::string> ReadGroupNames(TRegistry& reg) {
    reg.CloseKey();
    reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kRootKey, true);
    // Otherwise the window would show no group at all.
    const std::int32_t count = std::max(ReadIntegerDef(reg, kGroupCount, 1), 1);
    reg.CloseKey();

    std::vector<std::string> names;
    for (std::int32_t n = 0; n < count; ++n) {
        reg.OpenKey(GroupKey(n), true);
        std::string name = reg.ReadString(kGroupName).value_or(std::string());
        reg.CloseKey();
        if (name.empty()) {
            name = DefaultGroupName(n + 1);
        }
        names.push_back(std::move(name));
    }
    return names;
}

void AddGroup(TRegistry& reg, int group, std::string_view name) {
    WriteGroupCount(reg, group + 1);
    reg.OpenKey(GroupKeyPath(group), true);
    reg.WriteString(kGroupName, name);
    reg.CloseKey();
}

void DeleteGroup(TRegistry& reg, int count, int selected) {
    WriteGroupCount(reg, count - 1);
    if (selected < 0) {
        return;
    }
    reg.DeleteKey(GroupKeyPath(selected));
    for (int i = selected + 1; i < count; ++i) {
        reg.MoveKey(GroupKeyPath(i), GroupKeyPath(i - 1), true);
    }
}

std::string ReadGroupName(TRegistry& reg, int group) {
    reg.CloseKey();
    reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(GroupKeyPath(group), true);
    std::string name = reg.ReadString(kGroupName).value_or(std::string());
    reg.CloseKey();
    return name;
}

void WriteGroupName(TRegistry& reg, int group, std::string_view name) {
    reg.OpenKey(GroupKeyPath(group), true);
    reg.WriteString(kGroupName, name);
    reg.CloseKey();
}

GroupCounts ReadGroupCounts(TRegistry& reg, int group) {
    reg.CloseKey();
    reg.OpenKey(GroupKey(group), true);
    GroupCounts counts;
    counts.folders = ReadIntegerDef(reg, kFolderCount, 0);
    counts.masks = ReadIntegerDef(reg, kMaskCount, 0);
    reg.CloseKey();
    return counts;
}

std::vector<std::string> ReadGroupMasks(TRegistry& reg, int group, std::int32_t maskCount) {
    std::vector<std::string> masks =
        ReadItems(reg, GroupKey(group) + std::string(kMaskSubkey), maskCount);
    if (masks.empty()) {
        masks.emplace_back(kAllFilesMask);
    }
    return masks;
}

std::vector<std::string> ReadGroupFolders(TRegistry& reg, int group, std::int32_t folderCount) {
    return ReadItems(reg, GroupKey(group) + std::string(kFolderSubkey), folderCount - 1);
}

void WriteGroup(TRegistry& reg, int group, const GroupRecord& record) {
    const std::string key = GroupKey(group);
    reg.CloseKey();
    reg.OpenKey(key, true);
    reg.WriteInteger(kFolderCount, record.folderCount);
    reg.WriteInteger(kMaskCount, record.maskCount);
    reg.WriteString(kGroupName, record.name);
    reg.CloseKey();

    const std::string masks = key + std::string(kMaskSubkey);
    reg.DeleteKey(masks);
    reg.OpenKey(masks, true);
    WriteItems(reg, record.masks);
    reg.CloseKey();

    reg.OpenKey(key + std::string(kFolderSubkey), true);
    WriteItems(reg, record.folders);
    reg.CloseKey();
}

}  // namespace kelvane::console
