#include "zip/format/SortedZip.h"

#include <string>

#include "base/CivilDate.h"

namespace kelvane::zip {
namespace {

unsigned char FoldAscii(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 'a' + 'A') : b;
}

// A DOS date-time as a number that orders like the time it stands for, 0 for
// one that names no time (month 0, 31 February, 25 o'clock, ...). The fields
// are packed from year down to seconds, so valid values already sort.
std::uint64_t DosDateKey(std::uint32_t dos) {
    const unsigned seconds = (dos & 0x1F) * 2;
    const unsigned minutes = (dos >> 5) & 0x3F;
    const unsigned hours = (dos >> 11) & 0x1F;
    const unsigned day = (dos >> 16) & 0x1F;
    const unsigned month = (dos >> 21) & 0x0F;
    const unsigned year = 1980 + ((dos >> 25) & 0x7F);
    if (month < 1 || month > 12 || day < 1 || hours > 23 || minutes > 59 || seconds > 59)
        return 0;
    if (day > static_cast<unsigned>(base::DaysInMonth(year, static_cast<int>(month))))
        return 0;
    return std::uint64_t{dos} + 1;
}

// Largest first, and a tie goes after the item already in the list.
int LargestFirstNeverEqual(std::uint64_t item, std::uint64_t key) {
    return item >= key ? -1 : 1;
}

}  // namespace

int CompareNames(const std::string& aFirst, const std::string& aSecond, const std::string& bFirst,
                 const std::string& bSecond) {
    const std::size_t aSize = aFirst.size() + aSecond.size();
    const std::size_t bSize = bFirst.size() + bSecond.size();
    const auto at = [](const std::string& first, const std::string& second, std::size_t i) {
        return i < first.size() ? first[i] : second[i - first.size()];
    };
    for (std::size_t i = 0; i < aSize && i < bSize; ++i) {
        const unsigned char a = FoldAscii(at(aFirst, aSecond, i));
        const unsigned char b = FoldAscii(at(bFirst, bSecond, i));
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (aSize != bSize)
        return aSize < bSize ? -1 : 1;
    // Names that differ only in letter case are two files here: the order
    // without case stays, and the exact bytes break the tie.
    for (std::size_t i = 0; i < aSize; ++i) {
        const auto a = static_cast<unsigned char>(at(aFirst, aSecond, i));
        const auto b = static_cast<unsigned char>(at(bFirst, bSecond, i));
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

int CompressionRate(std::uint64_t compressedSize, std::uint64_t uncompressedSize) {
    if (uncompressedSize == 0)
        return 0;
    if (compressedSize >= uncompressedSize)
        return 100;
    // Both below 2^57 keeps compressedSize * 200 inside 64 bits; the scale
    // changes nothing a percentage can show.
    while (uncompressedSize >= (std::uint64_t{1} << 57)) {
        compressedSize >>= 1;
        uncompressedSize >>= 1;
    }
    const std::uint64_t scaled = compressedSize * 100;
    std::uint64_t rate = scaled / uncompressedSize;
    const std::uint64_t twiceRest = 2 * (scaled % uncompressedSize);
    if (twiceRest > uncompressedSize || (twiceRest == uncompressedSize && rate % 2 == 1))
        ++rate;
    return static_cast<int>(rate);
}

int TSortedZip::Compare(const TObject* item, const TObject* key) const {
    const auto& a = *static_cast<const TZipHeaderInfo*>(item);
    const auto& b = *static_cast<const TZipHeaderInfo*>(key);
    switch (SortMode) {
        case TZipSortMode::ByName:
            return CompareNames(a.Directory(), a.FileName(), b.Directory(), b.FileName());
        case TZipSortMode::ByFileName:
            return CompareNames(a.FileName(), {}, b.FileName(), {});
        case TZipSortMode::ByDirectoryName:
            return CompareNames(a.Directory(), {}, b.Directory(), {});
        case TZipSortMode::ByDate:
            return LargestFirstNeverEqual(DosDateKey(a.FileDateTime), DosDateKey(b.FileDateTime));
        case TZipSortMode::ByCompressedSize:
            return LargestFirstNeverEqual(a.CompressedSize, b.CompressedSize);
        case TZipSortMode::ByUnCompressedSize:
            return LargestFirstNeverEqual(a.UncompressedSize, b.UncompressedSize);
        case TZipSortMode::ByRate: {
            const int ra = CompressionRate(a.CompressedSize, a.UncompressedSize);
            const int rb = CompressionRate(b.CompressedSize, b.UncompressedSize);
            return ra == rb ? 0 : (ra > rb ? -1 : 1);
        }
        case TZipSortMode::ByNone:
            break;
    }
    if (a.DiskNumberStart != b.DiskNumberStart)
        return a.DiskNumberStart < b.DiskNumberStart ? -1 : 1;
    if (a.RelativeOffset != b.RelativeOffset)
        return a.RelativeOffset < b.RelativeOffset ? -1 : 1;
    return 0;
}

}  // namespace kelvane::zip
