/*
 * Holds records in arrival order along with their hashes, and a linearly probed table of indexes
 * into them. Add and AddKept both go through Hold, which grows all storage before writing
 * anything. Find counts a name's place in ByName order only after the hash table confirms the name
 * is held. SortedList sorts a copy of the records into a view.
 */
#include "zip/format/MemberNames.h"

#include <algorithm>

#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

bool NameBefore(const TZipHeaderInfo* a, const TZipHeaderInfo* b) {
    return CompareNames(a->Directory(), a->FileName(), b->Directory(), b->FileName()) < 0;
}

}  // namespace

std::uint64_t TMemberNames::Hash(const TZipHeaderInfo& header) {
    // Directory and file name are hashed as one run of bytes, and records whose hashes match are
    // still told apart by CompareNames.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const std::string* part : {&header.Directory(), &header.FileName()})
        for (const char c : *part) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

const TZipHeaderInfo* TMemberNames::Held(const TZipHeaderInfo& header, std::uint64_t hash) const {
    if (m_slots.empty())
        return nullptr;
    // Slot counts are powers of two (32, then doubled), so the mask picks the start slot and wraps
    // the probe at the end.
    const std::size_t mask = m_slots.size() - 1;
    // No slot is ever cleared and at most half are taken, so the probe always reaches a free one.
    for (std::size_t at = hash & mask; m_slots[at] != kFree; at = (at + 1) & mask) {
        const std::uint32_t index = m_slots[at];
        const TZipHeaderInfo* record = m_records[index];
        if (m_hashes[index] == hash && CompareNames(record->Directory(), record->FileName(),
                                                    header.Directory(), header.FileName()) == 0)
            return record;
    }
    return nullptr;
}

std::size_t TMemberNames::FreeSlot(std::uint64_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = hash & mask;
    while (m_slots[at] != kFree) at = (at + 1) & mask;
    return at;
}

bool TMemberNames::Find(const TZipHeaderInfo& header, int& index) const {
    if (Held(header, Hash(header)) == nullptr)
        return false;
    // One linear pass counts the held names that sort strictly before the header; two such names
    // give index 2.
    index = static_cast<int>(
        std::count_if(m_records.begin(), m_records.end(),
                      [&](const TZipHeaderInfo* record) { return NameBefore(record, &header); }));
    return true;
}

void TMemberNames::Add(TZipHeaderInfo* record) {
    const std::uint64_t hash = Hash(*record);
    if (Held(*record, hash) != nullptr)
        throw EListError("Duplicate Object index");
    Hold(record, hash);
}

bool TMemberNames::AddKept(TZipHeaderInfo* record) {
    const std::uint64_t hash = Hash(*record);
    const bool held = Held(*record, hash) != nullptr;
    Hold(record, hash);
    return !held;
}

void TMemberNames::Hold(TZipHeaderInfo* record, std::uint64_t hash) {
    // kFree marks an empty slot, so no record may take that index.
    if (m_records.size() >= kFree - 1)
        throw EListError("Too many members for one archive");
    if (m_records.size() == m_records.capacity()) {
        const std::size_t capacity = std::max<std::size_t>(16, 2 * m_records.capacity());
        m_records.reserve(capacity);
        m_hashes.reserve(capacity);
    }
    // With 32 slots, the 17th record doubles the table to 64, and each held index is placed again
    // from its stored hash.
    if (2 * (m_records.size() + 1) > m_slots.size()) {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(32, 2 * m_slots.size()), kFree);
        m_slots.swap(slots);
        for (std::size_t k = 0; k < m_records.size(); ++k)
            m_slots[FreeSlot(m_hashes[k])] = static_cast<std::uint32_t>(k);
    }
    // Nothing below can fail: the room is there.
    m_slots[FreeSlot(hash)] = static_cast<std::uint32_t>(m_records.size());
    m_records.push_back(record);
    m_hashes.push_back(hash);
}

std::unique_ptr<TSortedZip> TMemberNames::SortedList() const {
    std::vector<TZipHeaderInfo*> sorted = m_records;
    std::sort(sorted.begin(), sorted.end(), NameBefore);
    auto list = std::make_unique<TSortedZip>();
    list->SortMode = TZipSortMode::ByName;
    list->Duplicates = dupAccept;
    list->OwnsItems = false;
    for (TZipHeaderInfo* record : sorted) list->Add(record);  // each goes to the end
    return list;
}

}  // namespace kelvane::zip
