#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zip/ZipErrors.h"
#include "zip/format/ObjectList.h"
#include "zip/format/SortedZip.h"
#include "zip/format/ZipHeaderInfo.h"

namespace kelvane::zip {
namespace {

// Counts live instances, so a test sees which items a list freed.
class Counted : public TObject {
  public:
    explicit Counted(int* live) : m_live(live) { ++*m_live; }
    ~Counted() override { --*m_live; }

  private:
    int* m_live;
};

template <class F>
std::string ListErrorText(F&& f) {
    try {
        f();
    } catch (const EListError& e) {
        return e.what();
    }
    return "no EListError";
}

TEST(ObjectList, CapacityGrowsBy4Then8Then16) {
    int live = 0;
    TObjectList list;
    std::vector<int> capacities;
    for (int i = 0; i < 49; ++i) {
        list.Add(new Counted(&live));
        if (capacities.empty() || capacities.back() != list.Capacity()) {
            capacities.push_back(list.Capacity());
        }
    }
    EXPECT_EQ(capacities, (std::vector<int>{4, 8, 16, 32, 48, 64}));
}

TEST(ObjectList, IndexAndCapacityErrors) {
    int live = 0;
    TObjectList list;
    list.Add(new Counted(&live));
    list.Add(new Counted(&live));
    EXPECT_EQ(ListErrorText([&] { list.Items(2); }), "SListIndexError");
    EXPECT_EQ(ListErrorText([&] { list.Items(-1); }), "SListIndexError");
    EXPECT_EQ(ListErrorText([&] { list.Delete(5); }), "SListIndexError");
    EXPECT_EQ(ListErrorText([&] { list.SetCapacity(1); }), "SListIndexError");
    EXPECT_EQ(ListErrorText([&] { list.SetCapacity(std::numeric_limits<int>::max()); }),
              "SListIndexError");
    list.SetCapacity(65535);  // the old ceiling is gone
    EXPECT_EQ(list.Capacity(), 65535);
    EXPECT_EQ(ListErrorText([&] { list.Insert(3, new Counted(&live)); }), "SListIndexError");
    EXPECT_EQ(live, 2) << "the refused item was freed";
    EXPECT_EQ(list.First(), list.Items(0));
    EXPECT_EQ(list.Last(), list.Items(1));
}

TEST(ObjectList, OwningListsFreeTheirItemsAndViewsDoNot) {
    int live = 0;
    {
        TObjectList owner;
        TObjectList view;
        view.OwnsItems = false;
        for (int i = 0; i < 5; ++i) {
            auto* item = new Counted(&live);
            owner.Add(item);
            view.Add(item);
        }
        view.Delete(0);
        view.Clear();
        EXPECT_EQ(live, 5);
        owner.Delete(0);
        EXPECT_EQ(live, 4);
        owner.Put(0, new Counted(&live));  // replaces and frees the old one
        EXPECT_EQ(live, 4);
        EXPECT_EQ(owner.IndexOf(owner.Items(3)), 3);
    }
    EXPECT_EQ(live, 0);
}

std::unique_ptr<TZipHeaderInfo> Member(const std::string& path, std::uint64_t offset = 0) {
    auto h = std::make_unique<TZipHeaderInfo>();
    const auto slash = path.rfind('/');
    if (slash != std::string::npos)
        h->SetDirectory(path.substr(0, slash + 1));
    h->SetFileName(slash == std::string::npos ? path : path.substr(slash + 1));
    h->RelativeOffset = offset;
    return h;
}

// The member list of an archive grows past the classic 65535 members, in
// file order also beyond 4 GiB of offsets, and still refuses a second member
// at one place.
TEST(SortedZip, MemberListHoldsMoreThan65535Members) {
    TSortedZip list;
    list.Duplicates = dupError;
    constexpr std::uint64_t kStep = 70000;  // the last offsets lie beyond 4 GiB
    for (std::uint64_t i = 0; i < 70000; ++i) list.Add(Member("m", i * kStep).release());
    ASSERT_EQ(list.Count(), 70000);
    EXPECT_GE(list.Capacity(), 70000);
    for (int i = 0; i < list.Count(); ++i)
        ASSERT_EQ(list.Items(i)->RelativeOffset, static_cast<std::uint64_t>(i) * kStep);
    EXPECT_EQ(ListErrorText([&] { list.Add(Member("m", 69999 * kStep).release()); }),
              "Duplicate Object index");
    EXPECT_EQ(list.Count(), 70000);
}

struct PolicyCase {
    TDuplicates policy;
    int count;      // members after adding the second equal one
    int liveItems;  // records still alive while the list lives
    std::string error;
};

TEST(SortedZip, DuplicatesPolicies) {
    const PolicyCase cases[] = {
        {dupIgnore, 1, 1, ""},
        {dupAccept, 2, 2, ""},
        {dupError, 1, 1, "Duplicate Object index"},
    };
    for (const auto& c : cases) {
        int live = 0;
        struct Tracked : TZipHeaderInfo {
            explicit Tracked(int* l) : live(l) { ++*live; }
            ~Tracked() override { --*live; }
            int* live;
        };
        {
            TSortedZip list;  // ByNone: same volume and offset compare equal
            list.Duplicates = c.policy;
            auto* first = new Tracked(&live);
            auto* second = new Tracked(&live);
            list.Add(first);
            const std::string error = ListErrorText([&] { list.Add(second); });
            EXPECT_EQ(error, c.error.empty() ? "no EListError" : c.error) << c.policy;
            EXPECT_EQ(list.Count(), c.count) << c.policy;
            EXPECT_EQ(live, c.liveItems) << "a dropped record is freed by the owning list";
            if (c.policy == dupAccept) {
                EXPECT_EQ(list.Items(0), second) << "the later one first";
            }
        }
        EXPECT_EQ(live, 0);
    }
}

TEST(SortedZip, PutIsRefusedAndInsertSorts) {
    TSortedZip list;
    list.Add(Member("b", 20).release());
    EXPECT_EQ(ListErrorText([&] { list.Put(0, nullptr); }),
              "Cannot <Put> an Object in a sorted list!");
    list.Insert(1, Member("a", 10).release());
    EXPECT_EQ(list.Items(0)->FileName(), "a");
    auto probe = Member("x", 20);
    EXPECT_EQ(list.IndexOf(probe.get()), 1) << "index of an equal member";
}

struct OrderCase {
    TZipSortMode mode;
    std::vector<std::string> expected;  // names in list order after adding in table order
};

struct Sample {
    std::string path;
    std::uint32_t dosDateTime;
    std::uint64_t compressed, uncompressed;
    std::uint32_t disk;
    std::uint64_t offset;
};

constexpr std::uint32_t Dos(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5);
}

// Added in this order; each sort mode must give the expected order.
const Sample kSamples[] = {
    {"docs/b.txt", Dos(2024, 3, 1, 10, 0), 50, 100, 0, 300},
    {"Docs/A.txt", Dos(2024, 3, 2, 10, 0), 10, 100, 0, 100},
    {"_x.txt", Dos(2024, 3, 1, 10, 0), 300, 1000, 1, 50},
    {"a/c.txt", 0x00000000u, 50, 80, 0, 200},  // invalid date: month 0
    {"z.txt", Dos(2023, 12, 31, 23, 59), 7, 0, 1, 10},
};

class SortOrders : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SortOrders, ListOrder) {
    TSortedZip list;
    list.SortMode = GetParam().mode;
    list.Duplicates = dupAccept;
    for (const auto& s : kSamples) {
        auto h = Member(s.path, s.offset);
        h->FileDateTime = s.dosDateTime;
        h->CompressedSize = s.compressed;
        h->UncompressedSize = s.uncompressed;
        h->DiskNumberStart = s.disk;
        list.Add(h.release());
    }
    std::vector<std::string> order;
    for (int i = 0; i < list.Count(); ++i) order.push_back(list.Items(i)->StoredName());
    EXPECT_EQ(order, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SortOrders,
    ::testing::Values(
        // Letters fold to upper case, so '_' (0x5F) sorts after every letter.
        OrderCase{TZipSortMode::ByName, {"a/c.txt", "Docs/A.txt", "docs/b.txt", "z.txt", "_x.txt"}},
        // Equal file names ("docs/b.txt" has none equal); '_' after letters.
        OrderCase{TZipSortMode::ByFileName,
                  {"Docs/A.txt", "docs/b.txt", "a/c.txt", "z.txt", "_x.txt"}},
        // Equal folders ("Docs/" and "docs/") compare equal: the later one first.
        OrderCase{TZipSortMode::ByDirectoryName,
                  {"z.txt", "_x.txt", "a/c.txt", "Docs/A.txt", "docs/b.txt"}},
        // Newest first; the same date goes after the one already there; an
        // invalid date counts as the oldest.
        OrderCase{TZipSortMode::ByDate, {"Docs/A.txt", "docs/b.txt", "_x.txt", "z.txt", "a/c.txt"}},
        OrderCase{TZipSortMode::ByCompressedSize,
                  {"_x.txt", "docs/b.txt", "a/c.txt", "Docs/A.txt", "z.txt"}},
        OrderCase{TZipSortMode::ByUnCompressedSize,
                  {"_x.txt", "docs/b.txt", "Docs/A.txt", "a/c.txt", "z.txt"}},
        // Rates 50, 10, 30, 62 (62.5 rounds to even) and 0.
        OrderCase{TZipSortMode::ByRate, {"a/c.txt", "docs/b.txt", "_x.txt", "Docs/A.txt", "z.txt"}},
        OrderCase{TZipSortMode::ByNone,
                  {"Docs/A.txt", "a/c.txt", "docs/b.txt", "z.txt", "_x.txt"}}));

TEST(SortedZip, CompressionRateRoundsHalvesToEven) {
    const struct {
        std::uint64_t compressed, uncompressed;
        int rate;
    } cases[] = {
        {50, 80, 62},  // 62.5
        {1, 8, 12},    // 12.5
        {3, 8, 38},    // 37.5
        {1, 200, 0},   // 0.5
        {3, 200, 2},   // 1.5
        {5, 200, 2},   // 2.5
        {2, 3, 67},    // 66.67
        {9, 8, 100},   // grown data: at most 100
        {5, 0, 0},     // nothing uncompressed
        {0xFFFFFFFFFFull, 0x1FFFFFFFFFFull, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompressionRate(c.compressed, c.uncompressed), c.rate)
            << c.compressed << '/' << c.uncompressed;
    }
}

TEST(SortedZip, NeverEqualOrdersStillFindTheirItems) {
    TSortedZip list;
    list.SortMode = TZipSortMode::ByDate;
    list.Duplicates = dupAccept;
    std::vector<TZipHeaderInfo*> items;
    for (int i = 0; i < 4; ++i) {
        auto h = Member("same" + std::to_string(i));
        h->FileDateTime = Dos(2024, 1, 1, 0, 0);
        items.push_back(h.get());
        list.Add(h.release());
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.Items(i), items[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.IndexOf(items[static_cast<std::size_t>(i)]), i);
}

// Names that differ only in letter case are two files: ByName keeps the
// order without case and breaks the tie by the exact bytes, and only the
// same name is found. A view accepting duplicates keeps both of a name
// twice, the later first.
TEST(SortedZip, ByNameOrdersWithoutCaseAndFindsExactly) {
    TSortedZip view;
    view.SortMode = TZipSortMode::ByName;
    view.Duplicates = dupAccept;
    view.OwnsItems = false;
    auto lower = Member("dir/file.txt", 1);
    auto upper = Member("Dir/File.TXT", 2);
    auto again = Member("dir/file.txt", 3);
    auto after = Member("DIR/FILF.txt", 4);
    for (auto* m : {lower.get(), after.get(), upper.get(), again.get()}) view.Add(m);
    ASSERT_EQ(view.Count(), 4);
    EXPECT_EQ(view.Items(0), upper.get());
    EXPECT_EQ(view.Items(1), again.get());
    EXPECT_EQ(view.Items(2), lower.get());
    EXPECT_EQ(view.Items(3), after.get());
    int index = -1;
    EXPECT_TRUE(view.Find(Member("Dir/File.TXT").get(), index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(view.Find(Member("DIR/FILE.txt").get(), index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(view.Find(Member("Dir/Filf.txt").get(), index));
    EXPECT_EQ(index, 4) << "after its capitals";
}

}  // namespace
}  // namespace kelvane::zip
