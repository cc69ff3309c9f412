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
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const std::string* part : {&header.Directory(), &header.FileName()})
        for (const char c : *part) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

const TZipHeaderInfo* TMemberNames::Held(const TZipHeaderInfo& header, std::uint64_t hash) const {
    const auto [first, last] = m_byHash.equal_range(hash);
    for (auto at = first; at != last; ++at)
        if (CompareNames(at->second->Directory(), at->second->FileName(), header.Directory(),
                         header.FileName()) == 0)
            return at->second;
    return nullptr;
}

bool TMemberNames::Find(const TZipHeaderInfo& header, int& index) const {
    if (Held(header, Hash(header)) == nullptr)
        return false;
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
    if (m_records.size() == m_records.capacity())
        m_records.reserve(std::max<std::size_t>(16, 2 * m_records.capacity()));
    m_byHash.emplace(hash, record);
    m_records.push_back(record);  // cannot fail after the reserve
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
