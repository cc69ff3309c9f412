// The engine's lists of objects: TObjectList, a growable array of object
// pointers that may own them, and TSortedObjectList, which keeps its items in
// the order of a virtual Compare under a duplicates policy.
//
// Limits: the capacity grows by 4, 8 and then 16 slots (the storage below it
// grows geometrically, so a long list is not copied at every step). Indexes
// are int: a list of 2^31 records could not be held in memory anyway, and a
// capacity of INT_MAX or more is refused rather than wrapped. Beyond that, and
// for any index outside 0..Count()-1, the list raises EListError
// "SListIndexError".
//
// Ownership: an owning list (OwnsItems, the default) frees its items when they
// are deleted or replaced and when it is cleared or destroyed. It also takes
// charge of every item handed to Add or Insert: one it does not keep (dropped
// by the ignore policy, refused as a duplicate or for lack of room) is freed
// before Add returns or raises, so a caller never leaks a rejected record.
// A view (OwnsItems false) frees nothing.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "zip/format/Persistent.h"

namespace kelvane::zip {

inline constexpr int kMaxListCapacity = std::numeric_limits<int>::max();  // exclusive

class TObjectList : public TPersistent {
  public:
    TObjectList() = default;
    ~TObjectList() override;
    const char* ClassName() const override { return "TObjectList"; }

    int Count() const { return static_cast<int>(m_items.size()); }
    int Capacity() const { return m_capacity; }
    void SetCapacity(int capacity);

    bool OwnsItems = true;

    TObject* Items(int index) const;
    virtual void Put(int index, TObject* item);
    // Returns the index the item went to, -1 when it was not kept.
    virtual int Add(TObject* item);
    virtual void Clear();
    virtual int IndexOf(const TObject* item) const;
    virtual void Insert(int index, TObject* item);
    // Removes the item at `index` and frees it when the list owns its items.
    void Delete(int index);
    TObject* First() const { return Items(0); }
    TObject* Last() const { return Items(Count() - 1); }

  protected:
    [[noreturn]] virtual void Error() const;
    virtual void Grow();
    virtual void FreeItem(TObject* item);
    // Inserts without any check of the sort order (the sorted list's own use).
    void InsertAt(int index, TObject* item);
    void CheckIndex(int index) const;

  private:
    std::vector<TObject*> m_items;
    int m_capacity = 0;
};

enum TDuplicates { dupIgnore = 0, dupAccept = 1, dupError = 2 };

class TSortedObjectList : public TObjectList {
  public:
    const char* ClassName() const override { return "TSortedObjectList"; }

    TDuplicates Duplicates = dupIgnore;

    // Refused: a sorted list decides where its items go.
    void Put(int index, TObject* item) override;
    // Inserts at the sorted position under the duplicates policy: ignore drops
    // an equal item, error raises "Duplicate Object index", accept puts it
    // before the first equal item.
    int Add(TObject* item) override;
    // As Add; the index is not used.
    void Insert(int index, TObject* item) override;
    // The index of an item equal to `item` (see Find); an item that no other
    // compares equal to (the never-equal sort orders) is found by identity.
    int IndexOf(const TObject* item) const override;

    // Binary search: true when an item equal to `key` exists; `index` is where
    // the key belongs (with the accept policy, before the first equal item).
    bool Find(const TObject* key, int& index) const;

  protected:
    virtual const TObject* KeyOf(const TObject* item) const { return item; }
    // Negative when `item` sorts before `key`, 0 when they are equal.
    virtual int Compare(const TObject* item, const TObject* key) const = 0;
};

}  // namespace kelvane::zip
