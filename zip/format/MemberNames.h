// TMemberNames: the stored names of the members a Zip call has written or
// kept so far, for its test of duplicate names.
//
// Two members may not share a stored path (compared exactly: names that
// differ in letter case are two files here). A list kept in name order
// answers that with a binary search, but every insertion into the middle of
// it moves half the list: tens of thousands of members cost billions of
// pointer moves. The names are held here in a hash instead, which answers
// the same question at once; the place a name takes in name order (what the
// duplicate event reports) is counted only when a duplicate is found, and
// the list in name order is built, by sorting, only when the caller wants it
// as its view. The hash is a flat table of indexes into the records: a map's
// node for each of tens of thousands of names cost an allocation and fresh
// pages apiece.
//
// The records are not owned; they must outlive this object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zip/format/SortedZip.h"
#include "zip/format/ZipHeaderInfo.h"

namespace kelvane::zip {

class TMemberNames {
  public:
    // Whether a member of this stored name is held; `index` is then its
    // place among the held names in ByName order.
    bool Find(const TZipHeaderInfo& header, int& index) const;
    // Raises EListError "Duplicate Object index" when the name is held.
    void Add(TZipHeaderInfo* record);
    // A member kept from the archive, held even when its name is held
    // already (an archive may hold a name twice). False in that case.
    bool AddKept(TZipHeaderInfo* record);
    int Count() const { return static_cast<int>(m_records.size()); }
    // The held records as a ByName list (accepting duplicates, owning
    // nothing), as the component's view.
    std::unique_ptr<TSortedZip> SortedList() const;

  private:
    // A hash of the stored path.
    static std::uint64_t Hash(const TZipHeaderInfo& header);
    const TZipHeaderInfo* Held(const TZipHeaderInfo& header, std::uint64_t hash) const;
    void Hold(TZipHeaderInfo* record, std::uint64_t hash);
    // The first free slot on the way of `hash`.
    std::size_t FreeSlot(std::uint64_t hash) const;

    static constexpr std::uint32_t kFree = static_cast<std::uint32_t>(-1);
    std::vector<TZipHeaderInfo*> m_records;  // in the order they came
    std::vector<std::uint64_t> m_hashes;     // of m_records, to spread them again
    // Indexes into m_records at the slots their hashes lead to (the next
    // free one on); at most half of the slots are taken.
    std::vector<std::uint32_t> m_slots;
};

}  // namespace kelvane::zip
