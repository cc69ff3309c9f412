// The members of an archive as a folder tree, for the restore's choice of
// what to bring back.
//
// Stored names say their folders with '/' (or '\', as names read from
// archives may), so a tree is built from the names alone: every folder named
// on the way to a member is a node, whether or not the archive holds a
// member for the folder itself. Empty components are left out of the tree
// (the restore refuses such names anyway, and the operator still sees them
// under what remains). A name stored twice gives two leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kelvane::console {

// One member as the archive's directory holds it.
struct TListedMember {
    int Index = 0;              // position in the directory, from 0
    std::string Name;           // the stored name
    std::uint64_t Size = 0;     // bytes when restored
    std::int64_t Modified = 0;  // seconds since 1970, UTC
    bool Folder = false;        // a folder member (name ending in '/', or its attributes)
};

struct TMemberNode {
    std::string Name;  // this component; empty for the root
    std::string Path;  // the components from the root, joined by '/'
    int Index = -1;    // the member, or -1 for a folder only named by members below it
    bool Folder = false;
    std::uint64_t Size = 0;             // a folder: the sum of its files below
    std::int64_t Modified = 0;          // a folder: its own, else the newest below
    std::vector<TMemberNode> Children;  // folders first, then files; each by name
};

TMemberNode BuildMemberTree(const std::vector<TListedMember>& members);

// The members at and below `node`, in tree order.
std::vector<int> MembersAtAndBelow(const TMemberNode& node);

// The paths of the nodes a filter leaves shown: those whose path `matches`,
// and the folders on the way to them. Nothing is hidden by an empty filter;
// the caller passes no predicate then.
std::unordered_set<std::string> ShownPaths(
    const TMemberNode& root, const std::function<bool(const std::string& path)>& matches);

}  // namespace kelvane::console
