// TRegistry keeps two things: `view`, the hive as this object sees it (the file
// as last read, with this object's own changes applied), and `pending`, those
// changes as a list of operations. A commit does not write `view` out: under the
// hive lock it reads the file again and replays `pending` on what it finds, so
// changes another process committed meanwhile survive ours. Replaying is
// forgiving by design: a value written to a key another process deleted
// recreates the key, a move whose source has gone is skipped. A batch only
// holds back the reading and the commit that opening and closing keys would
// bring; `view` and `pending` work as ever.
#include "platform/Registry.h"

#include <bit>
#include <cstdio>
#include <utility>

#include "platform/HiveFile.h"
#include "platform/HiveFormat.h"
#include "platform/HiveTree.h"
#include "platform/StateFolder.h"
#include "platform/Utf16.h"

namespace kelvane::platform {
namespace {

// Type numbers as HiveValue::type stores them.
constexpr std::uint32_t kRegSz = static_cast<std::uint32_t>(RegDataType::String);
constexpr std::uint32_t kRegExpandSz = static_cast<std::uint32_t>(RegDataType::ExpandString);
constexpr std::uint32_t kRegBinary = static_cast<std::uint32_t>(RegDataType::Binary);
constexpr std::uint32_t kRegDword = static_cast<std::uint32_t>(RegDataType::Dword);

// One recorded operation. It is applied to `view` when recorded and again to a freshly parsed hive
// at each refresh or commit that finds the file changed, so it must make sense on a hive it was
// not recorded against.
struct Change {
    enum class Kind { CreateKey, SetValue, DeleteValue, DeleteKey, MoveKey };
    Kind kind = Kind::CreateKey;
    KeyPath path;
    KeyPath target;    // MoveKey
    std::string name;  // SetValue, DeleteValue
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    bool deleteOld = false;  // MoveKey
};

// Missing keys are tolerated: SetValue creates its path, DeleteValue and DeleteKey then do
// nothing, and every MoveResult other than Moved is ignored.
void Apply(Hive& hive, const Change& change) {
    switch (change.kind) {
        case Change::Kind::CreateKey:
            hive.Create(change.path);
            break;
        case Change::Kind::SetValue:
            hive.Create(change.path).SetValue(change.name, change.type, change.data);
            break;
        case Change::Kind::DeleteValue:
            if (HiveKey* key = hive.Find(change.path))
                key->DeleteValue(change.name);
            break;
        case Change::Kind::DeleteKey:
            hive.Delete(change.path);
            break;
        case Change::Kind::MoveKey:
            hive.Move(change.path, change.target, change.deleteOld);
            break;
    }
}

// Lowest byte first: 0x12345678 with size 4 gives 78 56 34 12.
std::vector<std::uint8_t> LittleEndian(std::uint64_t value, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

std::uint64_t FromLittleEndian(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t value = 0;
    // Walks from the last byte down, so the first byte ends up lowest; the inverse of LittleEndian
    // for up to eight bytes.
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

// Appends a two-byte UTF-16 NUL, so "ab" becomes 61 00 62 00 00 00, six bytes.
std::vector<std::uint8_t> TextData(std::string_view utf8) {
    std::vector<std::uint8_t> data = Utf8ToUtf16Le(utf8);
    data.push_back(0);
    data.push_back(0);
    return data;
}

}  // namespace

struct TRegistry::Impl {
    std::filesystem::path hiveFile;
    RootKey root = RootKey::HKEY_LOCAL_MACHINE;
    // Always exactly ParseHive(viewBytes) with `pending` replayed on it, so a
    // file that still holds viewBytes need not be parsed again.
    Hive view;
    std::string viewBytes;  // the file's bytes `view` was made from ("" = no file)
    std::vector<Change> pending;
    std::optional<KeyPath> current;  // the open key, names in the hive's case
    int batchDepth = 0;              // batches begun and not yet ended

    bool RootIsHive() const { return root == RootKey::HKEY_LOCAL_MACHINE; }
    bool InBatch() const { return batchDepth > 0; }

    // ParseHive can throw before `view` or `viewBytes` is touched, so a bad file leaves the
    // previous view in place. Replaying `pending` on the fresh hive keeps this object's
    // uncommitted changes visible.
    void Refresh() {
        std::string bytes = ReadHiveBytes(hiveFile);
        if (bytes == viewBytes)
            return;
        Hive fresh = ParseHive(bytes, hiveFile);
        for (const auto& change : pending) Apply(fresh, change);
        view = std::move(fresh);
        viewBytes = std::move(bytes);
    }

    void Commit() {
        if (pending.empty())
            return;
        // The lock is held from the read to the replace, so no other commit can land between them
        // and be overwritten.
        HiveLock lock(hiveFile);
        const std::string onDisk = ReadHiveBytes(hiveFile);
        Hive fresh;
        const bool changedMeanwhile = onDisk != viewBytes;
        if (changedMeanwhile) {
            fresh = ParseHive(onDisk, hiveFile);
            for (const auto& change : pending) Apply(fresh, change);
        }
        // When the file still holds viewBytes, `view` already equals the replay and is formatted
        // directly without parsing.
        std::string text = FormatHive(changedMeanwhile ? fresh : view);
        // Settings are saved far more often than they change: an unchanged
        // hive costs no write and no flush.
        if (text != onDisk)
            ReplaceHiveFile(hiveFile, text);
        if (changedMeanwhile)
            view = std::move(fresh);
        // The formatted text is now the file's content whether or not it was written, so the next
        // Refresh can skip parsing.
        viewBytes = std::move(text);
        pending.clear();
    }

    void Record(Change change) {
        // Applied first, then queued, so `view` stays the file's hive with exactly `pending`
        // replayed on it.
        Apply(view, change);
        pending.push_back(std::move(change));
    }

    // Key operations made with no key open see the latest file and are
    // committed at once; with a key open, or in a batch, they join the
    // pending changes.
    void BeginStandalone() {
        if (!current && !InBatch())
            Refresh();
    }
    void EndStandalone() {
        if (!current && !InBatch())
            Commit();
    }

    // Null when no key is open or the open key has gone from `view`, deleted by DeleteKey, a move
    // or another process's change seen on refresh.
    const HiveKey* CurrentKey() const { return current ? view.Find(*current) : nullptr; }

    const HiveValue* FindValue(std::string_view name) const {
        const HiveKey* key = CurrentKey();
        return key ? key->FindValue(name) : nullptr;
    }

    void SetValue(std::string_view name, std::uint32_t type, std::vector<std::uint8_t> data) {
        if (!current)
            throw RegistryError("cannot write value \"" + std::string(name) + "\": no key is open");
        if (!IsValidValueName(name)) {
            throw RegistryError("invalid value name \"" + std::string(name) +
                                "\" (control characters or invalid UTF-8)");
        }
        // The open key can vanish after it was opened; Apply would recreate it for a SetValue, so
        // the write is refused here.
        if (!CurrentKey()) {
            throw RegistryError("cannot write value \"" + std::string(name) + "\": key " +
                                JoinKeyPath(*current) + " has been deleted");
        }
        Change change;
        change.kind = Change::Kind::SetValue;
        change.path = *current;
        change.name = std::string(name);
        change.type = type;
        change.data = std::move(data);
        Record(std::move(change));
    }
};

TRegistry::TRegistry() : TRegistry(HivePath()) {}

TRegistry::TRegistry(std::filesystem::path hiveFile) : m_impl(std::make_unique<Impl>()) {
    m_impl->hiveFile = std::move(hiveFile);
}

// A destructor must not let exceptions escape, so a failed final commit is only reported on stderr
// and its changes are lost.
TRegistry::~TRegistry() {
    try {
        m_impl->Commit();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane: settings changes not saved: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "kelvane: settings changes not saved\n");
    }
}

void TRegistry::SetRootKey(RootKey root) {
    // Closing first commits pending changes, outside a batch, before the root changes.
    CloseKey();
    m_impl->root = root;
}

RootKey TRegistry::GetRootKey() const {
    return m_impl->root;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    // Changes made under the previously open key are committed before another key is opened.
    if (!m_impl->InBatch())
        m_impl->Commit();
    // Only HKEY_LOCAL_MACHINE maps to the hive; any other root opens nothing.
    if (!m_impl->RootIsHive())
        return false;
    const std::optional<KeyPath> path = SplitKeyPath(key);
    if (!path)
        return false;
    if (!m_impl->InBatch())
        m_impl->Refresh();
    if (!m_impl->view.Find(*path)) {
        if (!canCreate)
            return false;
        // The new key is recorded as a change of its own so a commit writes it even if it never
        // gets a value.
        Change change;
        change.kind = Change::Kind::CreateKey;
        change.path = *path;
        m_impl->Record(std::move(change));
    }
    // Stores the names in the hive's case: opening "software\kelvane" where the hive holds
    // "Software\Kelvane" leaves the latter as current, and CurrentPath reports it.
    m_impl->current = m_impl->view.Canonical(*path);
    return true;
}

void TRegistry::CloseKey() {
    m_impl->current.reset();
    // Outside a batch, closing the key is when the changes made under it reach the file.
    if (!m_impl->InBatch())
        m_impl->Commit();
}

bool TRegistry::HasCurrentKey() const {
    return m_impl->current.has_value();
}

std::string TRegistry::CurrentPath() const {
    return m_impl->current ? JoinKeyPath(*m_impl->current) : std::string();
}

bool TRegistry::KeyExists(std::string_view key) const {
    if (!m_impl->RootIsHive())
        return false;
    const std::optional<KeyPath> path = SplitKeyPath(key);
    if (!path)
        return false;
    // May refresh `view` from the file although the method is const; Impl sits behind the pointer,
    // so its members stay writable here.
    m_impl->BeginStandalone();
    return m_impl->view.Find(*path) != nullptr;
}

bool TRegistry::DeleteKey(std::string_view key) {
    if (!m_impl->RootIsHive())
        return false;
    const std::optional<KeyPath> path = SplitKeyPath(key);
    // The root itself cannot be deleted.
    if (!path || path->empty())
        return false;
    // With no key open and no batch, the latest file is read first and the deletion is committed
    // before returning.
    m_impl->BeginStandalone();
    if (!m_impl->view.Find(*path))
        return false;
    Change change;
    change.kind = Change::Kind::DeleteKey;
    change.path = *path;
    m_impl->Record(std::move(change));
    m_impl->EndStandalone();
    return true;
}

void TRegistry::MoveKey(std::string_view oldName, std::string_view newName, bool deleteOld) {
    if (!m_impl->RootIsHive())
        return;
    const std::optional<KeyPath> from = SplitKeyPath(oldName);
    // An unsplittable source can name no key, so nothing happens; an unsplittable target is an
    // error instead, since it could never be created.
    if (!from)
        return;  // no such key can exist
    const std::optional<KeyPath> to = SplitKeyPath(newName);
    if (!to)
        throw RegistryError("cannot move key to \"" + std::string(newName) +
                            "\": invalid key name");
    m_impl->BeginStandalone();
    // Moved on `view` directly rather than through Record, so the result can choose the error;
    // only a successful move is queued, and its replay at commit ignores the result.
    switch (m_impl->view.Move(*from, *to, deleteOld)) {
        case MoveResult::Skipped:
            return;
        case MoveResult::IntoItself:
            throw RegistryError("cannot move key \"" + std::string(oldName) + "\" into itself (\"" +
                                std::string(newName) + "\")");
        case MoveResult::TooDeep:
            throw RegistryError("cannot move key \"" + std::string(oldName) + "\" to \"" +
                                std::string(newName) + "\": keys would nest too deep");
        case MoveResult::Moved:
            break;
    }
    Change change;
    change.kind = Change::Kind::MoveKey;
    change.path = *from;
    change.target = *to;
    change.deleteOld = deleteOld;
    m_impl->pending.push_back(std::move(change));
    m_impl->EndStandalone();
}

std::vector<std::string> TRegistry::GetKeyNames() const {
    std::vector<std::string> names;
    if (const HiveKey* key = m_impl->CurrentKey()) {
        // Subkeys come in the map's order of folded names, so the list is sorted without regard to
        // letter case.
        for (const auto& entry : key->subkeys) names.push_back(entry.second->name);
    }
    return names;
}

std::vector<std::string> TRegistry::GetValueNames() const {
    std::vector<std::string> names;
    if (const HiveKey* key = m_impl->CurrentKey()) {
        for (const auto& value : key->Values()) names.push_back(value.name);
    }
    return names;
}

bool TRegistry::ValueExists(std::string_view name) const {
    return m_impl->FindValue(name) != nullptr;
}

// The stored type number is cast as it is, whatever number the hive holds.
std::optional<RegDataType> TRegistry::GetDataType(std::string_view name) const {
    const HiveValue* value = m_impl->FindValue(name);
    if (!value)
        return std::nullopt;
    return static_cast<RegDataType>(value->type);
}

std::optional<std::uint32_t> TRegistry::GetDataSize(std::string_view name) const {
    const HiveValue* value = m_impl->FindValue(name);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint32_t>(value->data.size());
}

bool TRegistry::DeleteValue(std::string_view name) {
    // Readers answer nothing with no key open, but writing and deleting throw.
    if (!m_impl->current)
        throw RegistryError("cannot delete value \"" + std::string(name) + "\": no key is open");
    // Also false when the open key has been deleted, since FindValue then finds nothing.
    if (!m_impl->FindValue(name))
        return false;
    Change change;
    change.kind = Change::Kind::DeleteValue;
    change.path = *m_impl->current;
    change.name = std::string(name);
    m_impl->Record(std::move(change));
    return true;
}

std::optional<std::string> TRegistry::ReadString(std::string_view name) const {
    const HiveValue* value = m_impl->FindValue(name);
    if (!value || (value->type != kRegSz && value->type != kRegExpandSz))
        return std::nullopt;
    // Reads up to the first UTF-16 NUL, or every whole code unit when there is none, dropping an
    // odd last byte: 61 00 00 00 62 00 gives "a".
    std::size_t units = value->data.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        if (value->data[2 * i] == 0 && value->data[2 * i + 1] == 0) {
            units = i;
            break;
        }
    }
    return Utf16LeToUtf8(value->data.data(), units * 2);
}

std::optional<std::int32_t> TRegistry::ReadInteger(std::string_view name) const {
    const HiveValue* value = m_impl->FindValue(name);
    if (!value || value->type != kRegDword || value->data.size() != 4)
        return std::nullopt;
    // The 32 bits are reinterpreted as signed: stored FF FF FF FF reads as -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(FromLittleEndian(value->data)));
}

std::optional<std::vector<std::uint8_t>> TRegistry::ReadBinaryData(std::string_view name) const {
    const HiveValue* value = m_impl->FindValue(name);
    // Every type but the two text types and DWORD comes back as raw bytes, REG_BINARY and hex(N)
    // types alike.
    if (!value || value->type == kRegSz || value->type == kRegExpandSz ||
        value->type == kRegDword) {
        return std::nullopt;
    }
    return value->data;
}

std::optional<double> TRegistry::ReadDateTime(std::string_view name) const {
    const HiveValue* value = m_impl->FindValue(name);
    // Only an eight-byte REG_BINARY counts; its bytes are the double's bit pattern lowest first,
    // as WriteDateTime stores it, and the number is returned without a range check.
    if (!value || value->type != kRegBinary || value->data.size() != 8)
        return std::nullopt;
    return std::bit_cast<double>(FromLittleEndian(value->data));
}

void TRegistry::WriteString(std::string_view name, std::string_view utf8) {
    m_impl->SetValue(name, kRegSz, TextData(utf8));
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view utf8) {
    m_impl->SetValue(name, kRegExpandSz, TextData(utf8));
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
    m_impl->SetValue(name, kRegDword, LittleEndian(static_cast<std::uint32_t>(value), 4));
}

void TRegistry::WriteBinaryData(std::string_view name, const std::vector<std::uint8_t>& data) {
    m_impl->SetValue(name, kRegBinary, data);
}

void TRegistry::WriteDateTime(std::string_view name, double value) {
    m_impl->SetValue(name, kRegBinary, LittleEndian(std::bit_cast<std::uint64_t>(value), 8));
}

void TRegistry::Commit() {
    m_impl->Commit();
}

void TRegistry::Batch(const std::function<void()>& work) {
    Impl& impl = *m_impl;
    // Only the outermost batch reads the file; nested ones just count. While the count is above
    // zero, OpenKey, CloseKey and the standalone key operations neither refresh nor commit.
    if (!impl.InBatch())
        impl.Refresh();
    ++impl.batchDepth;
    try {
        work();
    } catch (...) {
        // When the work throws, the outermost batch still commits what the work recorded before
        // failing, then rethrows the work's exception.
        if (--impl.batchDepth == 0) {
            try {
                impl.Commit();
            } catch (const RegistryError&) {
                // Kept for the next commit; the work's own failure is the one to tell.
            }
        }
        throw;
    }
    if (--impl.batchDepth == 0)
        impl.Commit();
}

}  // namespace kelvane::platform
