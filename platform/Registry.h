// The settings store with the semantics of the Windows registry, kept in the
// text hive `machine.reg` of the state folder (only HKEY_LOCAL_MACHINE exists).
//
// Error channels: reads answer through std::optional (a missing value or a
// wrong type is an ordinary answer); value writes and value deletions without an
// open key (value writes also to a key deleted since it was opened), invalid
// value names, moves that cannot be made, a hive file that
// cannot be parsed (the message names the file and the line) and commits that
// fail throw RegistryError. A failed commit keeps its changes for the next try
// and never overwrites a hive it could not parse.
//
// Durability: changes are recorded and committed when the open key is closed,
// when another key is opened, and when the object is destroyed (a change made
// with no key open is committed at once). A commit takes an exclusive flock on
// `machine.reg.lock` (opened close-on-exec), reads the current hive again,
// replays the recorded changes on it, writes a temporary file beside it, fsyncs
// and renames it over the hive. Readers never see a torn file; two processes
// never lose each other's changes.
//
// A batch (Batch) is for work that walks many keys, a load or a save of every
// setting: the hive is read once when it begins, keys open and close on that
// reading without reading the file again or committing, and what the work
// changed is committed once, when the batch ends, by the commit above. So the
// cost of the work grows with the keys it walks, not with their number times
// the size of the hive; the changes of other processes made meanwhile are
// seen by the next reading and kept by the commit all the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::platform {

class RegistryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class RootKey { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS };

// Windows type numbers, kept so `hex(N):` round-trips any type.
enum class RegDataType : std::uint32_t {
    None = 0,
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    Dword = 4,         // REG_DWORD
};

class TRegistry {
  public:
    // The hive file defaults to HivePath() of the state folder (which throws
    // StateFolderError when that folder is refused).
    TRegistry();
    explicit TRegistry(std::filesystem::path hiveFile);
    ~TRegistry();  // commits pending changes; never throws
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void SetRootKey(RootKey root);  // closes the open key
    RootKey GetRootKey() const;

    // Key paths are relative to the root, separated by '\'; a leading '\' and a
    // trailing '\' are ignored. Names compare without letter case and keep the
    // case first written. Returns false when the key is missing and canCreate is
    // false, or the root is not HKEY_LOCAL_MACHINE; the key open before then
    // stays open. Opening commits pending changes and reads the file again
    // (in a batch it does neither).
    bool OpenKey(std::string_view key, bool canCreate);
    void CloseKey();  // commits
    bool HasCurrentKey() const;
    std::string CurrentPath() const;

    // Paths from the root as for OpenKey. With no key open these read the file
    // again, and DeleteKey and MoveKey commit at once; with a key open, or in a
    // batch, they join the pending changes.
    bool KeyExists(std::string_view key) const;
    bool DeleteKey(std::string_view key);  // with all its subkeys and values
    // Copies values and subkeys to a new key, then deletes the old one when
    // asked. Skipped when the old key is missing or the new one exists; a new
    // key inside the old one throws RegistryError (it would delete both).
    void MoveKey(std::string_view oldName, std::string_view newName, bool deleteOld);
    // Subkeys of the open key, in the registry's order (upper-cased names).
    std::vector<std::string> GetKeyNames() const;
    std::vector<std::string> GetValueNames() const;  // in creation order

    // Value access on the open key.
    bool ValueExists(std::string_view name) const;
    std::optional<RegDataType> GetDataType(std::string_view name) const;
    std::optional<std::uint32_t> GetDataSize(std::string_view name) const;
    bool DeleteValue(std::string_view name);

    // REG_SZ and REG_EXPAND_SZ give their text up to the first NUL; anything
    // else (or a missing value) gives nothing.
    std::optional<std::string> ReadString(std::string_view name) const;
    std::optional<std::int32_t> ReadInteger(std::string_view name) const;  // REG_DWORD only
    // REG_BINARY and any type other than the text types and REG_DWORD.
    std::optional<std::vector<std::uint8_t>> ReadBinaryData(std::string_view name) const;
    // An 8-byte REG_BINARY little-endian IEEE double; other types or sizes give nothing.
    std::optional<double> ReadDateTime(std::string_view name) const;

    // Text need not be valid UTF-8: every byte string reads back unchanged.
    void WriteString(std::string_view name, std::string_view utf8);
    void WriteExpandString(std::string_view name, std::string_view utf8);
    void WriteInteger(std::string_view name, std::int32_t value);
    void WriteBinaryData(std::string_view name, const std::vector<std::uint8_t>& data);
    void WriteDateTime(std::string_view name, double value);

    // Makes the recorded changes durable now (CloseKey calls it, except in a
    // batch).
    void Commit();

    // Runs `work` as a batch (see above). Batches nest: only the outermost
    // one reads the hive and commits. Its commit comes also when `work`
    // throws; a failure of that commit then keeps the changes for the next
    // one, and `work`'s exception goes on. Throws what `work` throws, and
    // RegistryError as Commit does (the reading at the start: as OpenKey).
    void Batch(const std::function<void()>& work);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kelvane::platform
