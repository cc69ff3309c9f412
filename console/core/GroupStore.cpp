/*
 * Keeps the file groups in the registry through TRegistry: the group count under the root key and,
 * per group, its name, list counts and the item lists in its masks and folders subkeys. Each
 * public function closes what it opened before it returns, so one TRegistry can serve calls in any
 * order. List reads walk only the group and item numbers found among the names the hive returns,
 * bounded by the stored counts. A RegistryError while reading or writing items ends that list and
 * keeps what came before it.
 */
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

// Closes whatever key is open first, so the count always lands under the root key, and ends with
// no key open.
void WriteGroupCount(TRegistry& reg, std::int32_t count) {
    reg.CloseKey();
    reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kRootKey, true);
    reg.WriteInteger(kGroupCount, count);
    reg.CloseKey();
}

// Opens an existing key; leaves none open when it is missing.
bool OpenExisting(TRegistry& reg, std::string_view key) {
    reg.CloseKey();
    return reg.OpenKey(key, false);
}

// The non-blank values "ITEM № k" of `key` with k below `end`, in the order of k.
std::vector<std::string> ReadItems(TRegistry& reg, const std::string& key, std::int64_t end) {
    std::vector<std::string> items;
    // A missing list key yields an empty list, and the key is not created.
    if (!OpenExisting(reg, key)) {
        return items;
    }
    try {
        for (const int k : ItemIndices(reg.GetValueNames())) {
            // The break takes ItemIndices to yield numbers in ascending order; with end 3, items
            // 0, 1 and 2 are read and nothing from 3 on.
            if (k >= end) {
                break;
            }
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

// How many groups the window lists for a stored count (see ReadGroupNames).
int ListedGroups(TRegistry& reg, std::int32_t count) {
    int last = -1;
    int keys = 0;
    if (OpenExisting(reg, kGroupsKey)) {
        for (const int n : GroupIndices(reg.GetKeyNames())) {
            // Key numbers at or above the stored count are not counted at all.
            if (n < count) {
                last = n;
                ++keys;
            }
        }
        reg.CloseKey();
    }
    // Gives last + 1, capped at one more than the keys counted, and never below 1. With numbers
    // yielded in ascending order, keys 0, 1 and 3 under count 5 give min(3, 3) + 1 = 4 groups;
    // count 0x7fffffff with keys 0 and 1000 gives min(1000, 2) + 1 = 3; no keys gives 1.
    return std::max(std::min(last, keys) + 1, 1);
}

// Into the open key, each under its position in the list.
void WriteItems(TRegistry& reg, const std::vector<std::string>& items) {
    try {
        for (std::size_t k = 0; k < items.size(); ++k) {
            const std::string text = TrimBlanks(items[k]);
            if (!text.empty()) {
                // Position k is kept even after skipped blanks: the list {"a", " ", "b"} stores
                // items 0 and 2.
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
    const std::int32_t count = ReadIntegerDef(reg, kGroupCount, 1);
    reg.CloseKey();

    std::vector<std::string> names;
    const int listed = ListedGroups(reg, count);
    for (int n = 0; n < listed; ++n) {
        std::string name;
        if (OpenExisting(reg, GroupKey(n))) {
            name = reg.ReadString(kGroupName).value_or(std::string());
            reg.CloseKey();
        }
        if (name.empty()) {
            name = DefaultGroupName(n + 1);
        }
        names.push_back(std::move(name));
    }
    return names;
}

void AddGroup(TRegistry& reg, int group, std::string_view name) {
    // The group key is opened right after WriteGroupCount has set HKEY_LOCAL_MACHINE as the root.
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
    // With count 4 and selected 1, GRP\1 is deleted, then 2 moves onto 1 and 3 onto 2; going
    // lowest first makes each target free by the time its move runs.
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
    GroupCounts counts;
    if (OpenExisting(reg, GroupKey(group))) {
        counts.folders = ReadIntegerDef(reg, kFolderCount, 0);
        counts.masks = ReadIntegerDef(reg, kMaskCount, 0);
        reg.CloseKey();
    }
    return counts;
}

// A maskCount of 3 reads items 0 through 3; the sum is taken in 64 bits so that a maskCount of
// INT32_MAX cannot overflow.
std::vector<std::string> ReadGroupMasks(TRegistry& reg, int group, std::int32_t maskCount) {
    // One past the count.
    std::vector<std::string> masks =
        ReadItems(reg, GroupKey(group) + std::string(kMaskSubkey), std::int64_t{maskCount} + 1);
    if (masks.empty()) {
        // An empty or all-blank list falls back to the all-files mask, so the list handed back is
        // never empty.
        masks.emplace_back(kAllFilesMask);
    }
    return masks;
}

std::vector<std::string> ReadGroupFolders(TRegistry& reg, int group, std::int32_t folderCount) {
    return ReadItems(reg, GroupKey(group) + std::string(kFolderSubkey), folderCount);
}

bool AnyGroupListsAFolder(TRegistry& reg, int groupCount) {
    for (int group = 0; group < groupCount; ++group) {
        const GroupCounts counts = ReadGroupCounts(reg, group);
        if (!ReadGroupFolders(reg, group, counts.folders).empty()) {
            return true;
        }
    }
    return false;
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
    // Deleting the masks key first means a list shorter than the stored one leaves no old masks
    // behind.
    reg.DeleteKey(masks);
    reg.OpenKey(masks, true);
    WriteItems(reg, record.masks);
    reg.CloseKey();

    reg.OpenKey(key + std::string(kFolderSubkey), true);
    WriteItems(reg, record.folders);
    reg.CloseKey();
}

}  // namespace kelvane::console
