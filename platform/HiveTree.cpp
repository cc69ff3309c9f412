/*
 * Implements the in-memory hive tree: name folding, splitting and joining key paths, and the key
 * and hive operations. Every lookup goes through FoldName, so a key's subkey map and its value
 * index are both keyed by the upper-cased name, while the stored name keeps the case it was first
 * given. Values live in a vector in creation order, with an index from folded name to position
 * that SetValue and DeleteValue keep in step. Hive owns the root and walks paths one name at a
 * time from it; Move is built from Find, Create, Clone and Delete.
 */
#include "platform/HiveTree.h"

#include "platform/Utf16.h"

#include <algorithm>

namespace kelvane::platform {
namespace {

// Upper case of the letters whose case pairs the registry folds; the rest of
// Unicode compares as written.
char32_t UpperCase(char32_t c) {
    if (c >= U'a' && c <= U'z')
        return c - 0x20;
    // Past ASCII only the listed letters fold; U+00E0..U+00FE step down 0x20 to their capitals,
    // e.g. U+00E9 to U+00C9, except U+00F7, the division sign, which has no case.
    if (c < 0xE0)
        return c;
    if (c <= 0xFE)
        return c == 0xF7 ? c : c - 0x20;
    if (c == 0xFF)
        return 0x178;
    // In this block capitals and small letters alternate with the capital on the even code point,
    // so an odd one steps down by one: U+0101 gives U+0100.
    if (c >= 0x100 && c <= 0x137)
        return (c & 1) ? c - 1 : c;
    // Here the pairing is shifted and the capital is odd, so U+013A gives U+0139.
    if (c >= 0x139 && c <= 0x148)
        return (c & 1) ? c : c - 1;
    if (c >= 0x14A && c <= 0x177)
        return (c & 1) ? c - 1 : c;
    if (c >= 0x17A && c <= 0x17E)
        return (c & 1) ? c : c - 1;
    // Final sigma folds to the same capital as ordinary sigma, so names differing only in that
    // form compare equal.
    if (c == 0x3C2)
        return 0x3A3;
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB))
        return c - 0x20;
    if (c >= 0x430 && c <= 0x44F)
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF))
        return (c & 1) ? c - 1 : c;
    return c;
}

// False at the first sequence DecodeUtf8At cannot decode (length 0), at a C0 control or at DEL;
// everything from U+0080 up passes, and an empty name is true.
bool HasOnlyPrintableUtf8(std::string_view name) {
    for (std::size_t pos = 0; pos < name.size();) {
        char32_t c = 0;
        const std::size_t len = DecodeUtf8At(name, pos, c);
        if (len == 0 || c < 0x20 || c == 0x7F)
            return false;
        pos += len;
    }
    return true;
}

// True when each name of `outer` matches the same position in `inner` after folding, so equal
// paths count as inside and the root (empty `outer`) contains every path.
bool IsInside(const KeyPath& inner, const KeyPath& outer) {
    if (inner.size() < outer.size())
        return false;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (FoldName(inner[i]) != FoldName(outer[i]))
            return false;
    }
    return true;
}

// Levels of keys below `key` (0 for a key without subkeys).
std::size_t Height(const HiveKey& key) {
    std::size_t height = 0;
    for (const auto& entry : key.subkeys) height = std::max(height, 1 + Height(*entry.second));
    return height;
}

}  // namespace

std::string FoldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        char32_t c = 0;
        const std::size_t len = DecodeUtf8At(name, pos, c);
        // A byte that starts no decodable character is copied unchanged and the scan moves on by
        // one byte, so invalid UTF-8 still folds to a fixed string.
        if (len == 0) {
            out += name[pos++];
            continue;
        }
        AppendUtf8(out, UpperCase(c));
        pos += len;
    }
    return out;
}

std::optional<KeyPath> SplitKeyPath(std::string_view path) {
    // Only one leading and one trailing backslash are dropped; two leading ones leave an empty
    // first name and the path fails.
    if (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    KeyPath out;
    if (path.empty())
        return out;
    while (true) {
        const std::size_t cut = path.find('\\');
        const std::string_view name = path.substr(0, cut);
        if (name.empty() || !HasOnlyPrintableUtf8(name))
            return std::nullopt;
        out.emplace_back(name);
        if (out.size() > kMaxKeyDepth)
            return std::nullopt;
        if (cut == std::string_view::npos)
            break;
        path.remove_prefix(cut + 1);
    }
    return out;
}

std::string JoinKeyPath(const KeyPath& path) {
    std::string out;
    for (const auto& name : path) {
        if (!out.empty())
            out += '\\';
        out += name;
    }
    return out;
}

bool IsValidValueName(std::string_view name) {
    return HasOnlyPrintableUtf8(name);
}

const HiveValue* HiveKey::FindValue(std::string_view valueName) const {
    const auto it = m_valueIndex.find(FoldName(valueName));
    return it == m_valueIndex.end() ? nullptr : &m_values[it->second];
}

void HiveKey::SetValue(std::string_view valueName, std::uint32_t type,
                       std::vector<std::uint8_t> data) {
    // try_emplace records the next position only for a new folded name; an existing value keeps
    // its position and its name's case, so writing "pwd" over "PWD" changes only type and data.
    const auto [it, added] = m_valueIndex.try_emplace(FoldName(valueName), m_values.size());
    if (added) {
        m_values.push_back(HiveValue{std::string(valueName), type, std::move(data)});
    } else {
        m_values[it->second].type = type;
        m_values[it->second].data = std::move(data);
    }
}

bool HiveKey::DeleteValue(std::string_view valueName) {
    const auto it = m_valueIndex.find(FoldName(valueName));
    if (it == m_valueIndex.end())
        return false;
    const std::size_t gone = it->second;
    m_valueIndex.erase(it);
    // Erasing shifts every later value down one place, so each index above the removed position is
    // decremented; every delete walks the whole index.
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(gone));
    for (auto& entry : m_valueIndex) {
        if (entry.second > gone)
            --entry.second;
    }
    return true;
}

const HiveKey* HiveKey::FindChild(std::string_view childName) const {
    const auto it = subkeys.find(FoldName(childName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

HiveKey* HiveKey::FindChild(std::string_view childName) {
    const auto it = subkeys.find(FoldName(childName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

HiveKey& HiveKey::CreateChild(std::string_view childName) {
    // operator[] inserts an empty slot for a new folded name, filled here; an existing child comes
    // back with its name untouched.
    auto& slot = subkeys[FoldName(childName)];
    if (!slot) {
        slot = std::make_unique<HiveKey>();
        slot->name = std::string(childName);
    }
    return *slot;
}

// Deep copy: values and their index are copied as they are, and every subkey is cloned in turn.
std::unique_ptr<HiveKey> HiveKey::Clone() const {
    auto copy = std::make_unique<HiveKey>();
    copy->name = name;
    copy->m_values = m_values;
    copy->m_valueIndex = m_valueIndex;
    for (const auto& [folded, child] : subkeys) copy->subkeys.emplace(folded, child->Clone());
    return copy;
}

Hive::Hive() : m_root(std::make_unique<HiveKey>()) {}
Hive::Hive(Hive&&) noexcept = default;
Hive& Hive::operator=(Hive&&) noexcept = default;
Hive::~Hive() = default;

const HiveKey* Hive::Find(const KeyPath& path) const {
    const HiveKey* key = m_root.get();
    for (const auto& name : path) {
        key = key->FindChild(name);
        if (!key)
            return nullptr;
    }
    return key;
}

HiveKey* Hive::Find(const KeyPath& path) {
    return const_cast<HiveKey*>(static_cast<const Hive&>(*this).Find(path));
}

HiveKey& Hive::Create(const KeyPath& path) {
    HiveKey* key = m_root.get();
    for (const auto& name : path) key = &key->CreateChild(name);
    return *key;
}

// Once a name is missing, it and every later name are kept as given: with "Software" present,
// [software, New] gives [Software, New].
KeyPath Hive::Canonical(const KeyPath& path) const {
    KeyPath out;
    const HiveKey* key = m_root.get();
    for (const auto& name : path) {
        key = key ? key->FindChild(name) : nullptr;
        out.push_back(key ? key->name : name);
    }
    return out;
}

bool Hive::Delete(const KeyPath& path) {
    if (path.empty())
        return false;
    HiveKey* parent = Find(KeyPath(path.begin(), path.end() - 1));
    if (!parent)
        return false;
    return parent->subkeys.erase(FoldName(path.back())) > 0;
}

MoveResult Hive::Move(const KeyPath& from, const KeyPath& to, bool deleteOld) {
    // Checked on the paths alone, before any lookup, so a target inside the source gives
    // IntoItself even when the source is missing.
    if (IsInside(to, from))
        return MoveResult::IntoItself;
    const HiveKey* source = Find(from);
    if (!source || Find(to))
        return MoveResult::Skipped;
    // Height counts the levels below the source: moving a key two levels deep to depth 3 puts its
    // deepest key at depth 5.
    if (to.size() + Height(*source) > kMaxKeyDepth)
        return MoveResult::TooDeep;
    std::unique_ptr<HiveKey> copy = source->Clone();
    HiveKey& target = Create(to);
    // The created target is replaced whole by the copy; the name is set first so the key keeps the
    // last name of `to` as given, not the source's.
    copy->name = target.name;  // the new key's name as given
    target = std::move(*copy);
    // The target is not inside the source, so deleting the source cannot take the new copy with
    // it.
    if (deleteOld)
        Delete(from);
    return MoveResult::Moved;
}

}  // namespace kelvane::platform
