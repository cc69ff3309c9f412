// TSortedZip: a sorted list of member records. The archive's member list is
// one in ByNone order (volume, then local-header offset) with the error
// policy; views in the other orders use the accept policy and own nothing.
#pragma once

#include <cstdint>

#include "zip/format/ObjectList.h"
#include "zip/format/ZipHeaderInfo.h"

namespace kelvane::zip {

enum class TZipSortMode {
    ByName = 0,            // Directory + FileName, ASCII letters without case, then exactly
    ByFileName = 1,        // FileName, same comparison
    ByDirectoryName = 2,   // Directory, same comparison
    ByDate = 3,            // newest first; equal dates keep insertion order
    ByCompressedSize = 4,  // largest first; equal sizes keep insertion order
    ByUnCompressedSize = 5,
    ByRate = 6,  // largest compressed/uncompressed percentage first
    ByNone = 7,  // DiskNumberStart, then RelativeOffset
};

class TSortedZip : public TSortedObjectList {
  public:
    const char* ClassName() const override { return "TSortedZip"; }

    TZipSortMode SortMode = TZipSortMode::ByNone;

    // Items are member records (Add takes TZipHeaderInfo objects only).
    TZipHeaderInfo* Items(int index) const {
        return static_cast<TZipHeaderInfo*>(TSortedObjectList::Items(index));
    }

  protected:
    int Compare(const TObject* item, const TObject* key) const override;
};

// ByName's comparison: bytes by value, ASCII letters folded to upper case;
// names equal so are ordered by their exact bytes, and only the same name
// compares equal.
int CompareNames(const std::string& aFirst, const std::string& aSecond, const std::string& bFirst,
                 const std::string& bSecond);

// The percentage ByRate sorts on: min(100, round(compressed * 100 /
// uncompressed)), halves to even, 0 when nothing was uncompressed.
int CompressionRate(std::uint64_t compressedSize, std::uint64_t uncompressedSize);

}  // namespace kelvane::zip
