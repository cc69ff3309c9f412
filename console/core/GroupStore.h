// The file groups in the settings store: their number (GROUPCOUNT under the
// root key) and, under GRP\<n>, each group's name, list counts and its lists
// of masks and folders (the tree is drawn in SettingsKeys.h). The window's
// group commands and its load and save of the shown group go through here;
// the window keeps only the controls.
//
// Each function opens and closes the keys it needs and leaves no key open, so
// the hive sees the same reads, write-backs and commits in the same order
// whichever command runs. Reads make no key: what a read walks is what the
// hive holds, whatever count it names. A caller that walks many groups runs
// them in one batch of the registry (TRegistry::Batch), so the hive is read
// and committed once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace kelvane::console {

// --- the list of groups ------------------------------------------------------

// Every group's name in order. The groups are GROUPCOUNT of them (a count
// missing or of another type is written back as 1; a negative one, which no
// command writes, is taken as 1 without being written), cut after the last
// group whose key GRP\<n> exists and at most one more than the group keys
// there are; always at least one. So a count or a key number from a damaged
// store (0x7fffffff) lists only as many groups as the hive holds, and a group
// missing between two others still keeps its number. A group whose key or
// name is missing or whose name is empty gets its default name,
// "ГРУППА № <n>".
std::vector<std::string> ReadGroupNames(platform::TRegistry& reg);

// Group `group` (the number of groups before it) is appended: GROUPCOUNT
// becomes group + 1 and the name is stored as entered, an empty one too.
void AddGroup(platform::TRegistry& reg, int group, std::string_view name);

// GROUPCOUNT becomes count - 1; then, when a group is selected, its key goes
// and the groups behind it close the gap, lowest first, each moved onto the
// key just freed. A move whose source is missing or whose target exists is
// skipped, so a damaged tree loses nothing more.
void DeleteGroup(platform::TRegistry& reg, int count, int selected);

// The stored name of a group; empty when none is stored.
std::string ReadGroupName(platform::TRegistry& reg, int group);
void WriteGroupName(platform::TRegistry& reg, int group, std::string_view name);

// --- one group's lists -------------------------------------------------------

struct GroupCounts {
    std::int32_t folders = 0;  // FILELISTNUM
    std::int32_t masks = 0;    // EXTLISTNUM
};

// Both counts, each written back as 0 when missing or of another type; a
// group without a key has none and gets no key.
GroupCounts ReadGroupCounts(platform::TRegistry& reg, int group);

// The masks "ITEM № 0" up to and including "ITEM № <maskCount>" (one past the
// count, as the lists were always read), blank ones left out; "*.*" alone when
// none is left. A read whose write-back fails ends the list and keeps what was
// read.
std::vector<std::string> ReadGroupMasks(platform::TRegistry& reg, int group,
                                        std::int32_t maskCount);

// The folders "ITEM № 0" .. "ITEM № <folderCount - 1>", blank ones left out;
// ends as the masks do. Both lists read only the items present, so neither
// a count nor an item number read from a damaged store can keep the console
// reading for hours.
std::vector<std::string> ReadGroupFolders(platform::TRegistry& reg, int group,
                                          std::int32_t folderCount);

// Whether any of the groups 0 .. groupCount - 1 lists a folder, read as a
// load reads it: a run with none would archive nothing.
bool AnyGroupListsAFolder(platform::TRegistry& reg, int groupCount);

// What the window saves of the shown group.
struct GroupRecord {
    std::string name;
    std::int32_t folderCount = 0;
    std::int32_t maskCount = 0;
    std::vector<std::string> masks;
    std::vector<std::string> folders;
};

// Writes the counts and the name, then the lists, each entry trimmed under its
// own position (a blank one is skipped and leaves a gap). Masks are stored
// anew; folders are written over the old values, and the ones left from a
// longer list stay unread behind FILELISTNUM. A write that fails ends its list.
void WriteGroup(platform::TRegistry& reg, int group, const GroupRecord& record);

}  // namespace kelvane::console
