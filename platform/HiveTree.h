// The settings hive in memory: a tree of keys, each with values in the order
// they were created and subkeys kept sorted. Names compare without letter case
// (the Windows way: both sides upper-cased, here for Latin, Greek and Cyrillic
// letters) and keep the case they were first written with.
//
// Values are stored as the registry stores them: a type number and raw bytes
// (text types as UTF-16LE with their final NUL), so any imported value survives
// a rewrite unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvane::platform {

// Key path below HKEY_LOCAL_MACHINE, one name per element; empty = the root.
using KeyPath = std::vector<std::string>;

// The folded (upper-cased) form names are compared in.
std::string FoldName(std::string_view name);

// Keys nest at most this deep, as in the Windows registry; it also bounds every
// walk over the tree.
inline constexpr std::size_t kMaxKeyDepth = 512;

// Splits "A\B\C" (a leading and a trailing '\' ignored). Nothing when a name is
// empty or holds a control character or invalid UTF-8, or the path is deeper
// than kMaxKeyDepth: such keys cannot exist.
std::optional<KeyPath> SplitKeyPath(std::string_view path);
std::string JoinKeyPath(const KeyPath& path);

// A value name can be anything but invalid UTF-8 and control characters (the
// text hive is line-based).
bool IsValidValueName(std::string_view name);

struct HiveValue {
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct HiveKey {
    std::string name;
    std::map<std::string, std::unique_ptr<HiveKey>> subkeys;  // by FoldName

    const std::vector<HiveValue>& Values() const { return m_values; }  // creation order
    const HiveValue* FindValue(std::string_view valueName) const;
    // Replaces type and data in place, or appends a new value.
    void SetValue(std::string_view valueName, std::uint32_t type, std::vector<std::uint8_t> data);
    bool DeleteValue(std::string_view valueName);
    const HiveKey* FindChild(std::string_view childName) const;
    HiveKey* FindChild(std::string_view childName);
    HiveKey& CreateChild(std::string_view childName);  // or the existing one
    std::unique_ptr<HiveKey> Clone() const;

  private:
    std::vector<HiveValue> m_values;
    std::unordered_map<std::string, std::size_t> m_valueIndex;  // FoldName -> into m_values
};

enum class MoveResult { Moved, Skipped, IntoItself, TooDeep };

class Hive {
  public:
    Hive();
    Hive(Hive&&) noexcept;
    Hive& operator=(Hive&&) noexcept;
    ~Hive();

    HiveKey& Root() { return *m_root; }
    const HiveKey& Root() const { return *m_root; }

    const HiveKey* Find(const KeyPath& path) const;
    HiveKey* Find(const KeyPath& path);
    HiveKey& Create(const KeyPath& path);
    // The path with each name in the case the hive keeps, as far as it exists.
    KeyPath Canonical(const KeyPath& path) const;
    // With all subkeys; false when missing or the root.
    bool Delete(const KeyPath& path);
    // Copies values and subkeys to a new key, then deletes the old one when
    // asked. Skipped when the source is missing or the target exists; a target
    // inside the source, or one that would nest keys deeper than kMaxKeyDepth,
    // is refused.
    MoveResult Move(const KeyPath& from, const KeyPath& to, bool deleteOld);

  private:
    std::unique_ptr<HiveKey> m_root;
};

}  // namespace kelvane::platform
