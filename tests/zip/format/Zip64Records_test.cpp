// The ZIP64 records at their limits: a value just under a classic field's
// limit is written without any ZIP64 record, one at or over it with them, and
// every value reads back exactly; the size rule that makes a placeholder
// local header reserve the ZIP64 field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ExtraBlocks.h"
#include "zip/format/EndCentral.h"
#include "zip/format/ExtraField.h"
#include "zip/format/RecordBytes.h"
#include "zip/format/Zip64.h"
#include "zip/format/ZipHeaderInfo.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {
namespace {

constexpr std::uint64_t k4G = std::uint64_t{1} << 32;

struct CentralCase {
    const char* label;
    std::uint64_t uncompressed, compressed, offset;
    std::uint32_t disk;
    std::uint16_t zip64Bytes;  // the ZIP64 field's data, 0 = no field
};

TEST(Zip64Records, CentralHeaderCarriesExactlyTheValuesThatDoNotFit) {
    const std::vector<CentralCase> cases = {
        {"all just under", 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFE, 0},
        {"uncompressed at the marker", 0xFFFFFFFF, 10, 20, 0, 8},
        {"compressed over", 5, k4G + 7, 20, 0, 8},
        {"offset over", 5, 6, 5 * k4G + 3, 0, 8},
        {"disk at the marker", 5, 6, 7, 0xFFFF, 4},
        {"sizes over", 9 * k4G, 8 * k4G, 100, 0, 16},
        {"everything over", 9 * k4G, 8 * k4G, 7 * k4G, 70000, 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TZipHeaderInfo h;
        h.SetDirectory("big/");
        h.SetFileName("file.bin");
        h.UncompressedSize = c.uncompressed;
        h.CompressedSize = c.compressed;
        h.RelativeOffset = c.offset;
        h.DiskNumberStart = c.disk;
        TMemoryStream out;
        h.SaveCentralToStream(out);
        const auto& b = out.Data();
        ASSERT_EQ(b.size(), h.CentralSize());
        const std::uint16_t extra = GetU16(&b[30]);
        EXPECT_EQ(extra, c.zip64Bytes == 0 ? 0 : 4 + c.zip64Bytes);
        EXPECT_EQ(GetU16(&b[6]), c.zip64Bytes == 0 ? 20 : 45) << "version needed";
        EXPECT_EQ(GetU32(&b[24]), Needs64(c.uncompressed) ? 0xFFFFFFFFu : c.uncompressed);
        EXPECT_EQ(GetU32(&b[42]), Needs64(c.offset) ? 0xFFFFFFFFu : c.offset);

        out.SetPosition(0);
        TZipHeaderInfo r;
        ASSERT_TRUE(r.ReadCentralFromStream(out));
        EXPECT_EQ(r.UncompressedSize, c.uncompressed);
        EXPECT_EQ(r.CompressedSize, c.compressed);
        EXPECT_EQ(r.RelativeOffset, c.offset);
        EXPECT_EQ(r.DiskNumberStart, c.disk);
        EXPECT_EQ(r.StoredName(), "big/file.bin");
        EXPECT_EQ(out.Position(), static_cast<std::int64_t>(b.size()));
    }
}

struct LocalCase {
    const char* label;
    bool reserved;
    std::uint64_t uncompressed, compressed;
    bool zip64;
};

// The local header holds both sizes in its ZIP64 field whenever it has one,
// and has one when reserved or when a size needs it.
TEST(Zip64Records, LocalHeaderReservesOrNeedsTheField) {
    const std::vector<LocalCase> cases = {
        {"classic", false, 1000, 900, false},
        {"just under", false, 0xFFFFFFFE, 0xFFFFFFFE, false},
        {"reserved, small", true, 1000, 0, true},
        {"uncompressed at the marker", false, 0xFFFFFFFF, 100, true},
        {"both over", false, 6 * k4G, 5 * k4G, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TZipHeaderInfo h;
        h.SetFileName("x.bin");
        h.Zip64Reserved = c.reserved;
        h.UncompressedSize = c.uncompressed;
        h.CompressedSize = c.compressed;
        TMemoryStream out;
        h.SaveLocalToStream(out);
        const auto& b = out.Data();
        ASSERT_EQ(b.size(), h.LocalSize());
        EXPECT_EQ(b.size(), 30u + 5 + (c.zip64 ? 20 : 0));
        EXPECT_EQ(GetU16(&b[4]), c.zip64 ? 45 : 20);
        if (c.zip64) {
            EXPECT_EQ(GetU32(&b[18]), 0xFFFFFFFFu);
            EXPECT_EQ(GetU32(&b[22]), 0xFFFFFFFFu);
            EXPECT_EQ(GetU16(&b[35]), kZip64ExtraId);
            EXPECT_EQ(GetU16(&b[37]), 16);
        }
        // A patch with the final sizes keeps the length.
        h.CompressedSize = c.compressed / 2;
        TMemoryStream patched;
        h.SaveLocalToStream(patched);
        EXPECT_EQ(patched.Data().size(), b.size());

        out.SetPosition(0);
        TZipHeaderInfo r;
        ASSERT_TRUE(r.ReadLocalFromStream(out));
        EXPECT_EQ(r.UncompressedSize, c.uncompressed);
        EXPECT_EQ(r.CompressedSize, c.compressed);
        EXPECT_EQ(out.Position(), 35) << "left behind the name";
        EXPECT_FALSE(r.Zip64Reserved);
    }
}

struct EndCase {
    const char* label;
    std::uint64_t entries, size, offset;
    bool zip64;
};

TEST(Zip64Records, EndRecordAtItsLimits) {
    const std::vector<EndCase> cases = {
        {"just under", 65534, 0xFFFFFFFE, 0xFFFFFFFE, false},
        {"entries at the marker", 65535, 100, 200, true},
        {"70000 entries", 70000, 5000000, 300000, true},
        {"directory size over", 10, k4G, 200, true},
        {"directory offset at the marker", 10, 100, 0xFFFFFFFF, true},
        {"offset far over", 10, 100, 3 * k4G + 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TEndCentral e;
        e.TotalEntries = e.EntriesThisDisk = c.entries;
        e.CentralDirSize = c.size;
        e.CentralDirOffset = c.offset;
        e.SetZipComment(std::string("note"));
        // A stream that stands for the archive's tail: the record at 1000.
        TMemoryStream out;
        std::vector<std::uint8_t> lead(1000, 0);
        out.WriteBuffer(lead.data(), lead.size());
        e.SaveToStream(out);
        const auto& b = out.Data();
        ASSERT_EQ(b.size() - 1000, e.RecordSize());
        EXPECT_EQ(b.size() - 1000, 22u + 4 + (c.zip64 ? 76 : 0));
        if (c.zip64) {
            EXPECT_EQ(GetU32(&b[1000]), kZip64EndSignature);
            EXPECT_EQ(GetU32(&b[1056]), kZip64LocatorSignature);
            EXPECT_EQ(GetU64(&b[1064]), 1000u) << "the locator points at the ZIP64 record";
        }

        TEndCentral r;
        ASSERT_TRUE(r.FindInStream(out));
        std::uint64_t zip64Pos = 0;
        std::string problem;
        const auto result = r.ReadZip64(out, zip64Pos, problem);
        EXPECT_EQ(result, c.zip64 ? TEndCentral::Zip64Result::Read : TEndCentral::Zip64Result::None)
            << problem;
        EXPECT_EQ(r.TotalEntries, c.entries);
        EXPECT_EQ(r.EntriesThisDisk, c.entries);
        EXPECT_EQ(r.CentralDirSize, c.size);
        EXPECT_EQ(r.CentralDirOffset, c.offset);
        EXPECT_EQ(r.ZipCommentLength(), 4);
        if (c.zip64) {
            EXPECT_EQ(zip64Pos, 1000u);
        }
    }
}

// The placeholder reserves the ZIP64 field exactly when Deflate's worst case
// for the source size could pass the 32-bit fields; the bound holds the
// costliest input (length-3 matches in fixed codes, 31 bits per 3 bytes).
TEST(Zip64Records, ReservationFollowsTheWorstCaseOfDeflate) {
    std::uint64_t lo = 0, hi = k4G;  // find the first size that reserves
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (MemberMayNeedZip64(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    const std::uint64_t first = lo;
    EXPECT_FALSE(MemberMayNeedZip64(first - 1));
    EXPECT_TRUE(MemberMayNeedZip64(first));
    EXPECT_FALSE(Needs64(WorstCaseMemberSize(first - 1)));
    EXPECT_GT(first, 3'000'000'000u) << "ordinary large files stay classic";
    for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{65536},
                                  first - 1, first, k4G, 40 * k4G}) {
        SCOPED_TRACE(n);
        EXPECT_GE(WorstCaseMemberSize(n), n * 31 / 24 + n / 2048 + 12);
    }
    EXPECT_TRUE(MemberMayNeedZip64(k4G - 1));
    EXPECT_TRUE(MemberMayNeedZip64(~std::uint64_t{0}));
}

// Extra fields from other programs: the ZIP64 block is found among others,
// and a block that runs past the field's end is not read.
TEST(Zip64Records, ExtraFieldWalkIsBounded) {
    std::vector<std::uint8_t> extra = {0x55, 0x54, 5, 0, 1, 2, 3, 4, 5,  // a time stamp block
                                       0x01, 0x00, 8, 0};
    for (int i = 0; i < 8; ++i) extra.push_back(static_cast<std::uint8_t>(i == 4 ? 1 : 0));
    TZip64Values v = FindZip64Extra(extra.data(), extra.size());
    std::uint64_t value = 0;
    ASSERT_TRUE(v.Take64(value));
    EXPECT_EQ(value, k4G);
    EXPECT_FALSE(v.Take64(value)) << "only one value present";

    extra[11] = 9;  // one byte more than there is
    EXPECT_FALSE(FindZip64Extra(extra.data(), extra.size()).Present());
    extra[2] = 200;  // the first block runs past the end
    EXPECT_FALSE(FindZip64Extra(extra.data(), extra.size()).Present());
    EXPECT_FALSE(FindZip64Extra(extra.data(), 3).Present());
}

// The ZIP64 field and the engine's own blocks share one extra field, in both
// headers of a member made here, and every value reads back from it.
TEST(Zip64Records, Zip64AndOwnBlocksShareTheExtraField) {
    TZipHeaderInfo h;
    h.SetDirectory("Документы/");
    h.SetFileName("日本.bin");
    h.ModifiedTime = 1704067200;
    h.UncompressedSize = 9 * k4G;
    h.CompressedSize = 8 * k4G;
    TMemoryStream local;
    TMemoryStream central;
    h.SaveLocalToStream(local);
    h.RelativeOffset = 7 * k4G;  // where the local header went, as the writer sets it
    h.SaveCentralToStream(central);
    ASSERT_EQ(local.Data().size(), h.LocalSize());
    ASSERT_EQ(central.Data().size(), h.CentralSize());
    const std::size_t name = h.FileNameLength();
    const std::vector<std::uint16_t> ids = {kZip64ExtraId, kExtendedTimestampExtraId,
                                            kUnicodePathExtraId};
    EXPECT_EQ(testutil::ExtraBlockIds(local.Data(), 30 + name, GetU16(&local.Data()[28])), ids);
    EXPECT_EQ(testutil::ExtraBlockIds(central.Data(), 46 + name, GetU16(&central.Data()[30])), ids);

    local.SetPosition(0);
    central.SetPosition(0);
    TZipHeaderInfo fromLocal;
    TZipHeaderInfo fromCentral;
    ASSERT_TRUE(fromLocal.ReadLocalFromStream(local));
    ASSERT_TRUE(fromCentral.ReadCentralFromStream(central));
    for (const auto* r : {&fromLocal, &fromCentral}) {
        EXPECT_EQ(r->UncompressedSize, 9 * k4G);
        EXPECT_EQ(r->CompressedSize, 8 * k4G);
        EXPECT_EQ(r->StoredName(), "Документы/日本.bin");
        EXPECT_EQ(r->ModifiedTime, 1704067200);
    }
    EXPECT_EQ(fromCentral.RelativeOffset, 7 * k4G);
}

// A kept member whose central header holds the timestamp and Unicode path
// fields and whose offset now outgrows 32 bits: the ZIP64 field joins the
// blocks it had, which stay as they were.
TEST(Zip64Records, Zip64FieldJoinsTheBlocksOfAKeptHeader) {
    TZipHeaderInfo made;
    made.SetFileName("Отчёт.txt");
    made.ModifiedTime = 1704067200;
    made.RelativeOffset = 100;
    TMemoryStream first;
    made.SaveCentralToStream(first);
    first.SetPosition(0);
    TZipHeaderInfo read;
    ASSERT_TRUE(read.ReadCentralFromStream(first));
    TZipHeaderInfo kept;
    kept.Assign(read);
    kept.RelativeOffset = 5 * k4G;
    TMemoryStream moved;
    kept.SaveCentralToStream(moved);
    ASSERT_EQ(moved.Data().size(), kept.CentralSize());
    const std::size_t name = kept.FileNameLength();
    EXPECT_EQ(testutil::ExtraBlockIds(moved.Data(), 46 + name, GetU16(&moved.Data()[30])),
              (std::vector<std::uint16_t>{kExtendedTimestampExtraId, kUnicodePathExtraId,
                                          kZip64ExtraId}));
    const auto& before = first.Data();
    EXPECT_TRUE(std::equal(before.begin() + 46 + static_cast<std::ptrdiff_t>(name), before.end(),
                           moved.Data().begin() + 46 + static_cast<std::ptrdiff_t>(name)))
        << "the blocks it had keep their bytes";
    moved.SetPosition(0);
    TZipHeaderInfo back;
    ASSERT_TRUE(back.ReadCentralFromStream(moved));
    EXPECT_EQ(back.RelativeOffset, 5 * k4G);
    EXPECT_EQ(back.StoredName(), "Отчёт.txt");
    EXPECT_EQ(back.ModifiedTime, 1704067200);
}

}  // namespace
}  // namespace kelvane::zip
