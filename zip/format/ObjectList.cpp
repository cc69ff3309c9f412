/*
 * Keeps the items in a vector whose logical capacity grows in visible steps while the vector
 * reserves geometrically. Every insertion goes through InsertAt, which frees an item it cannot
 * take. The sorted list finds the position by binary search and applies its duplicates policy
 * before inserting.
 */
#include "zip/format/ObjectList.h"

#include <algorithm>

#include "zip/ZipErrors.h"

namespace kelvane::zip {

TObjectList::~TObjectList() {
    if (OwnsItems) {
        for (TObject* item : m_items) delete item;
    }
}

void TObjectList::Error() const {
    throw EListError("SListIndexError");
}

void TObjectList::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        Error();
}

void TObjectList::SetCapacity(int capacity) {
    if (capacity < Count() || capacity >= kMaxListCapacity)
        Error();
    if (capacity == m_capacity)
        return;
    if (capacity < m_capacity) {
        // Shrinking only trims the vector to its size; the smaller count lives in m_capacity.
        m_items.shrink_to_fit();
    } else if (static_cast<std::size_t>(capacity) > m_items.capacity()) {
        // Geometric below the visible steps of 16: adding n items copies O(n)
        // pointers, not O(n^2).
        m_items.reserve(std::max(static_cast<std::size_t>(capacity), 2 * m_items.capacity()));
    }
    m_capacity = capacity;
}

void TObjectList::Grow() {
    // Steps of 4 up to capacity 4, then 8 up to 8, then 16, so capacities run 0, 4, 8, 16, 32, 48.
    const int delta = m_capacity > 8 ? 16 : m_capacity > 4 ? 8 : 4;
    // The check is written as a subtraction so the sum cannot overflow int.
    if (m_capacity >= kMaxListCapacity - delta)
        Error();
    SetCapacity(m_capacity + delta);
}

void TObjectList::FreeItem(TObject* item) {
    if (OwnsItems)
        delete item;
}

TObject* TObjectList::Items(int index) const {
    CheckIndex(index);
    return m_items[static_cast<std::size_t>(index)];
}

void TObjectList::Put(int index, TObject* item) {
    CheckIndex(index);
    TObject*& slot = m_items[static_cast<std::size_t>(index)];
    if (slot != item) {
        FreeItem(slot);
        slot = item;
    }
}

int TObjectList::Add(TObject* item) {
    const int index = Count();
    InsertAt(index, item);
    return index;
}

void TObjectList::Clear() {
    // The items are swapped out first, so the list is already empty while they are freed.
    std::vector<TObject*> items;
    items.swap(m_items);
    m_capacity = 0;
    for (TObject* item : items) FreeItem(item);
}

int TObjectList::IndexOf(const TObject* item) const {
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i] == item)
            return static_cast<int>(i);
    }
    return -1;
}

void TObjectList::Insert(int index, TObject* item) {
    InsertAt(index, item);
}

void TObjectList::InsertAt(int index, TObject* item) {
    // Both checks run before the item is placed, so a refused index or a full list frees an owned
    // item before the error propagates.
    try {
        if (index < 0 || index > Count())
            Error();
        if (Count() == m_capacity)
            Grow();
    } catch (...) {
        FreeItem(item);
        throw;
    }
    m_items.insert(m_items.begin() + index, item);
}

void TObjectList::Delete(int index) {
    CheckIndex(index);
    TObject* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    FreeItem(item);
}

void TSortedObjectList::Put(int, TObject*) {
    throw EListError("Cannot <Put> an Object in a sorted list!");
}

bool TSortedObjectList::Find(const TObject* key, int& index) const {
    // Lists are mostly built in their own order (a directory read in offset
    // order): a key past the last item needs no search.
    if (Count() > 0 && Compare(Items(Count() - 1), key) < 0) {
        index = Count();
        return false;
    }
    bool found = false;
    int lo = 0;
    int hi = Count() - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int r = Compare(Items(mid), key);
        if (r < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            // Under accept the search keeps moving left to the first equal item. Otherwise lo =
            // mid exceeds hi, which ends the loop with index at the equal item found.
            if (r == 0) {
                found = true;
                if (Duplicates != dupAccept)
                    lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

int TSortedObjectList::Add(TObject* item) {
    int index = 0;
    if (Find(KeyOf(item), index)) {
        switch (Duplicates) {
            case dupIgnore:
                FreeItem(item);
                return -1;
            case dupError:
                FreeItem(item);
                throw EListError("Duplicate Object index");
            case dupAccept:
                break;
        }
    }
    InsertAt(index, item);
    return index;
}

void TSortedObjectList::Insert(int, TObject* item) {
    Add(item);
}

int TSortedObjectList::IndexOf(const TObject* item) const {
    int index = 0;
    if (Find(KeyOf(item), index))
        return index;
    // When no item compares equal, a linear scan finds the item by pointer identity.
    return TObjectList::IndexOf(item);
}

}  // namespace kelvane::zip
