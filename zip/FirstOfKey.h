// TFirstOfKey: the first of the keys equal to a key, in a flat table over a
// list of keys (which it does not own, and which must outlive it). The
// update matches tens of thousands of members with as many entries: a hash
// map's node per key cost an allocation and fresh pages for each. Internal
// to the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/ZipErrors.h"

namespace kelvane::zip {

class TFirstOfKey {
  public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kMaxKeys = 0xFFFFFFFEu;

    explicit TFirstOfKey(const std::vector<std::string_view>& keys) : m_keys(keys) {
        if (keys.size() > kMaxKeys)
            throw EZipError("Too many files for one archive: " + std::to_string(keys.size()));
        std::size_t size = 16;
        while (size < 2 * keys.size()) size *= 2;
        m_slots.assign(size, kEmpty);
        m_mask = size - 1;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            std::uint32_t& slot = m_slots[SlotOf(keys[k])];
            if (slot == kEmpty)
                slot = static_cast<std::uint32_t>(k);
        }
    }

    // The index of the first key equal to `key`, or kNone.
    std::size_t Find(std::string_view key) const {
        const std::uint32_t slot = m_slots[SlotOf(key)];
        return slot == kEmpty ? kNone : slot;
    }

  private:
    static constexpr std::uint32_t kEmpty = static_cast<std::uint32_t>(-1);

    std::size_t SlotOf(std::string_view key) const {
        std::size_t at = std::hash<std::string_view>{}(key)&m_mask;
        while (m_slots[at] != kEmpty && m_keys[m_slots[at]] != key) at = (at + 1) & m_mask;
        return at;
    }

    const std::vector<std::string_view>& m_keys;
    std::vector<std::uint32_t> m_slots;
    std::size_t m_mask = 0;
};

}  // namespace kelvane::zip
