// Damaged archives: each must end in the reader's own errors or in a rebuilt
// directory of the intact members, never in a crash, a hang or a blank member.
// These run under AddressSanitizer and UBSan in CI.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ReaderFixtures.h"
#include "zip/ZipErrors.h"
#include "zip/ZipReader.h"
#include "zip/format/RecordBytes.h"
#include "zip/format/Zip64.h"

namespace kelvane::zip {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testutil::TempFolder;

// Built once and shared by every test here. The expected name lists and the per-member checks
// index this vector by position, so member i of the archive must stay entry i, and any expected
// list must be a prefix of it.
const std::vector<testutil::HandMadeMember>& BaseMembers() {
    static const std::vector<testutil::HandMadeMember> members = {
        {"docs/", "one.txt", std::string(200, '1'), false, "comment one"},
        {"", "two.txt", std::string(5000, '2'), false, ""},
        {"docs/deep/", "three.bin", std::string(700, '3'), true, "comment three"},
        {"", "four.txt", "4444", false, ""},
    };
    return members;
}

Bytes BaseArchive() {
    // Each call builds a fresh byte vector with password "pw" and archive comment "the note".
    // LayoutOf counts on that comment being exactly 8 bytes long.
    return testutil::BuildStoredArchive(BaseMembers(), PasswordKey::FromText("pw"), "the note");
}

// Positions inside the base archive.
struct Layout {
    // Filled in central-directory order, so local[i] and centralHeaders[i] describe the same
    // member.
    std::vector<std::uint64_t> local;  // local header offsets
    std::uint64_t central = 0;         // central directory offset
    std::vector<std::uint64_t> centralHeaders;
    std::uint64_t end = 0;  // end record
};

// Positions are read from the intact archive and handed to every damage lambda, so they stay
// correct only for edits that do not shift the bytes they point at.
Layout LayoutOf(const Bytes& a) {
    Layout l;
    // The end record is 22 fixed bytes followed by its comment, so it starts 22 + 8 bytes before
    // the end of the file.
    l.end = a.size() - 22 - 8;  // "the note"
    l.central = GetU32(&a[l.end + 16]);
    std::uint64_t at = l.central;
    // The walk stops at the end record or at the first bytes without the central header signature,
    // and it never reads a fixed part that would cross the end record.
    while (at + 46 <= l.end && GetU32(&a[at]) == kCentralHeaderSignature) {
        l.centralHeaders.push_back(at);
        l.local.push_back(GetU32(&a[at + 42]));
        // A central header is 46 fixed bytes plus its name (+28), extra (+30) and comment (+32)
        // lengths. For "two.txt" with no extra and no comment, the next header is 46 + 7 = 53
        // bytes on.
        at += 46 + GetU16(&a[at + 28]) + GetU16(&a[at + 30]) + GetU16(&a[at + 32]);
    }
    return l;
}

// Normal and Rebuilt open successfully with the listed names; RebuiltEmpty opens with no members;
// the other three each expect one exception type from OpenArchive.
enum class Outcome { Normal, Rebuilt, RebuiltEmpty, Incomplete, Damaged, Duplicate };

struct DamageCase {
    const char* label;
    // Gets the archive bytes and the layout of the intact archive, and edits the bytes in place
    // before they are written to disk.
    std::function<void(Bytes&, const Layout&)> damage;
    TIncompleteZipMode mode;
    Outcome outcome;
    std::vector<std::string> names;  // members expected, in file order
};

const std::vector<std::string> kAll = {"docs/one.txt", "two.txt", "docs/deep/three.bin",
                                       "four.txt"};

// Truncates the archive to `size` bytes, dropping everything from that offset on.
void Cut(Bytes& a, std::uint64_t size) {
    a.resize(size);
}

// The archive in ZIP64 form: the ZIP64 end record where the end record was,
// the locator, then the end record with its counts, size and offset at their
// markers.
struct Zip64Layout {
    // Offsets after MakeZip64 of the ZIP64 end record, its locator and the classic end record,
    // which has moved back by the size of the first two.
    std::uint64_t record, locator, end;
};

Zip64Layout MakeZip64(Bytes& a, const Layout& l) {
    Bytes tail(a.begin() + static_cast<std::ptrdiff_t>(l.end), a.end());
    // The total count is read before the markers below overwrite it.
    const std::uint64_t entries = GetU16(&tail[10]);
    Bytes z(kZip64EndSize + kZip64LocatorSize, 0);
    PutU32(&z[0], kZip64EndSignature);
    // The size field counts the record without its signature and without the size field itself.
    PutU64(&z[4], kZip64EndSize - 12);
    PutU16(&z[12], 45);
    PutU16(&z[14], 45);
    PutU64(&z[24], entries);
    PutU64(&z[32], entries);
    // The directory size and offset are copied from the classic record. The insertion comes after
    // the central directory, so neither value and none of the local offsets change.
    PutU64(&z[40], GetU32(&tail[12]));
    PutU64(&z[48], GetU32(&tail[16]));
    PutU32(&z[56], kZip64LocatorSignature);
    // The locator points back at the ZIP64 record, which takes the old end record's place at
    // l.end.
    PutU64(&z[64], l.end);
    PutU32(&z[72], 1);
    // The classic fields get their markers only after their real values were copied, so the reader
    // has to use the ZIP64 record to find the directory.
    PutU16(&tail[8], 0xFFFF);
    PutU16(&tail[10], 0xFFFF);
    PutU32(&tail[12], 0xFFFFFFFFu);
    PutU32(&tail[16], 0xFFFFFFFFu);
    a.resize(l.end);
    a.insert(a.end(), z.begin(), z.end());
    a.insert(a.end(), tail.begin(), tail.end());
    return {l.end, l.end + kZip64EndSize, l.end + kZip64EndSize + kZip64LocatorSize};
}

// Gives the local header at `at` a ZIP64 field with the sizes, both fields
// at their markers (the uncompressed size stays the real one).
void AddLocalZip64(Bytes& a, std::uint64_t at, std::uint64_t compressed) {
    // The real uncompressed size is saved before the header fields are set to markers.
    const std::uint64_t uncompressed = GetU32(&a[at + 22]);
    const std::uint64_t nameEnd = at + 30 + GetU16(&a[at + 26]);
    Bytes x(kZip64LocalExtraSize, 0);
    PutU16(&x[0], kZip64ExtraId);
    PutU16(&x[2], 16);
    PutU64(&x[4], uncompressed);
    PutU64(&x[12], compressed);
    PutU32(&a[at + 18], 0xFFFFFFFFu);
    PutU32(&a[at + 22], 0xFFFFFFFFu);
    // The extra-length field grows by the inserted field, and the field goes right after the name.
    // Every later byte shifts, so this is applied only to the last member and after the directory
    // is cut.
    PutU16(&a[at + 28], static_cast<std::uint16_t>(GetU16(&a[at + 28]) + x.size()));
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(nameEnd), x.begin(), x.end());
}

std::vector<DamageCase> Cases() {
    // In izAssumeBad a missing or wrong directory leads to a rebuild by walking the local headers.
    // In izAssumeMulti the same loss of the end record is reported as an incomplete file, as the
    // paired cases show.
    const auto bad = TIncompleteZipMode::izAssumeBad;
    const auto multi = TIncompleteZipMode::izAssumeMulti;
    return {
        {"intact", [](Bytes&, const Layout&) {}, multi, Outcome::Normal, kAll},
        {"end_record_cut_multi",
         [](Bytes& a, const Layout& l) { Cut(a, l.end + 10); },
         multi,
         Outcome::Incomplete,
         {}},
        {"end_record_cut_bad", [](Bytes& a, const Layout& l) { Cut(a, l.end + 10); }, bad,
         Outcome::Rebuilt, kAll},
        {"central_directory_half_cut_bad",
         [](Bytes& a, const Layout& l) { Cut(a, l.centralHeaders[2] + 20); }, bad, Outcome::Rebuilt,
         kAll},
        {"central_offset_plus_one",
         [](Bytes& a, const Layout& l) {
             // The directory offset is off by one byte, so no central header signature is found
             // there; even multi mode rebuilds.
             PutU32(&a[l.end + 16], static_cast<std::uint32_t>(l.central + 1));
         },
         multi, Outcome::Rebuilt, kAll},
        {"central_offset_beyond_file",
         [](Bytes& a, const Layout& l) { PutU32(&a[l.end + 16], 0xFFFFFFF0u); }, multi,
         Outcome::Rebuilt, kAll},
        {"central_offset_at_end_record",
         [](Bytes& a, const Layout& l) {
             // The offset names the end record itself, where no central header can be found.
             PutU32(&a[l.end + 16], static_cast<std::uint32_t>(l.end));
         },
         multi, Outcome::Rebuilt, kAll},
        {"count_too_large",
         [](Bytes& a, const Layout& l) { PutU16(&a[l.end + 10], 7); },
         multi,
         Outcome::Damaged,
         {}},
        {"count_65535",
         [](Bytes& a, const Layout& l) { PutU16(&a[l.end + 10], 0xFFFF); },
         multi,
         Outcome::Damaged,
         {}},
        // Reading only the announced headers would drop the others from an
        // update.
        {"count_too_small",
         [](Bytes& a, const Layout& l) { PutU16(&a[l.end + 10], 2); },
         multi,
         Outcome::Damaged,
         {}},
        // ZIP64 records: trusted only when they agree with what they point at;
        // otherwise the local headers are walked, or a count that cannot be
        // met is an error.
        {"zip64_intact", [](Bytes& a, const Layout& l) { MakeZip64(a, l); }, multi, Outcome::Normal,
         kAll},
        {"zip64_locator_beyond_file",
         [](Bytes& a, const Layout& l) {
             // The locator's 8-byte offset field at +8 points far past the file, so the ZIP64
             // record it names cannot be read.
             PutU64(&a[MakeZip64(a, l).locator + 8], 0x0000FFFFFFFFFFF0ull);
         },
         multi, Outcome::Rebuilt, kAll},
        {"zip64_locator_at_a_local_header",
         [](Bytes& a, const Layout& l) { PutU64(&a[MakeZip64(a, l).locator + 8], 0); }, multi,
         Outcome::Rebuilt, kAll},
        {"zip64_locator_overlapping_itself",
         [](Bytes& a, const Layout& l) {
             // The offset lies 20 bytes before the locator, so a record read from there would run
             // into the locator.
             const auto z = MakeZip64(a, l);
             PutU64(&a[z.locator + 8], z.locator - 20);
         },
         multi, Outcome::Rebuilt, kAll},
        {"zip64_locator_other_volume",
         [](Bytes& a, const Layout& l) { PutU32(&a[MakeZip64(a, l).locator + 4], 3); }, multi,
         Outcome::Rebuilt, kAll},
        {"zip64_record_size_huge",
         [](Bytes& a, const Layout& l) { PutU64(&a[MakeZip64(a, l).record + 4], ~0ull); }, multi,
         Outcome::Rebuilt, kAll},
        {"zip64_count_too_large",
         [](Bytes& a, const Layout& l) {
             const auto z = MakeZip64(a, l);
             // Both ZIP64 counts claim 9 members while only 4 central headers follow, so it is an
             // error and not a rebuild.
             PutU64(&a[z.record + 24], 9);
             PutU64(&a[z.record + 32], 9);
         },
         multi,
         Outcome::Damaged,
         {}},
        {"zip64_count_huge",
         [](Bytes& a, const Layout& l) {
             const auto z = MakeZip64(a, l);
             PutU64(&a[z.record + 24], ~0ull);
             PutU64(&a[z.record + 32], ~0ull);
         },
         multi,
         Outcome::Damaged,
         {}},
        {"zip64_count_too_small",
         [](Bytes& a, const Layout& l) {
             const auto z = MakeZip64(a, l);
             PutU64(&a[z.record + 24], 2);
             PutU64(&a[z.record + 32], 2);
         },
         multi,
         Outcome::Damaged,
         {}},
        {"zip64_counts_disagree",
         [](Bytes& a, const Layout& l) { PutU64(&a[MakeZip64(a, l).record + 32], 5); }, multi,
         Outcome::Rebuilt, kAll},
        {"zip64_disagrees_with_classic_count",
         [](Bytes& a, const Layout& l) {
             const auto z = MakeZip64(a, l);
             // The classic count is a real value (3) instead of the 0xFFFF marker, and it
             // disagrees with the ZIP64 record.
             PutU16(&a[z.end + 10], 3);
         },
         multi, Outcome::Rebuilt, kAll},
        {"zip64_directory_offset_beyond_file",
         [](Bytes& a, const Layout& l) {
             PutU64(&a[MakeZip64(a, l).record + 48], 0x8000000000000000ull);
         },
         multi, Outcome::Rebuilt, kAll},
        {"zip64_directory_offset_max",
         [](Bytes& a, const Layout& l) { PutU64(&a[MakeZip64(a, l).record + 48], ~0ull); }, multi,
         Outcome::Rebuilt, kAll},
        {"zip64_record_cut",
         [](Bytes& a, const Layout& l) {
             const auto z = MakeZip64(a, l);
             // The first 30 bytes of the ZIP64 record are removed; everything after moves back, so
             // the locator no longer points at a whole record.
             a.erase(a.begin() + static_cast<std::ptrdiff_t>(z.record),
                     a.begin() + static_cast<std::ptrdiff_t>(z.record + 30));
         },
         multi, Outcome::Rebuilt, kAll},
        // The walk takes a local header's sizes from its ZIP64 field.
        {"walk_zip64_local_sizes",
         [](Bytes& a, const Layout& l) {
             // With the directory gone, the walk can only find the last member's end through its
             // ZIP64 field.
             Cut(a, l.central);
             AddLocalZip64(a, l.local[3], GetU32(&a[l.local[3] + 18]));
         },
         bad, Outcome::Rebuilt, kAll},
        {"walk_zip64_local_size_beyond_file",
         [](Bytes& a, const Layout& l) {
             Cut(a, l.central);
             // A compressed size far beyond the file makes the last member not whole, so the walk
             // drops it and keeps the three before.
             AddLocalZip64(a, l.local[3], 0x7FFFFFFFFFFFFFFFull);
         },
         bad,
         Outcome::Rebuilt,
         {"docs/one.txt", "two.txt", "docs/deep/three.bin"}},
        {"duplicate_offsets",
         [](Bytes& a, const Layout& l) {
             // Member four's central header now names member two's local header, so two entries
             // share one offset.
             PutU32(&a[l.centralHeaders[3] + 42], static_cast<std::uint32_t>(l.local[1]));
         },
         multi,
         Outcome::Duplicate,
         {}},
        {"central_name_length_past_end",
         [](Bytes& a, const Layout& l) { PutU16(&a[l.centralHeaders[3] + 28], 0xFFFF); },
         multi,
         Outcome::Damaged,
         {}},
        {"truncated_member_bad",
         [](Bytes& a, const Layout& l) { Cut(a, l.local[2] + 100); },
         bad,
         Outcome::Rebuilt,
         {"docs/one.txt", "two.txt"}},
        {"truncated_member_multi",
         [](Bytes& a, const Layout& l) { Cut(a, l.local[2] + 100); },
         multi,
         Outcome::Incomplete,
         {}},
        {"damaged_local_header_bad",
         [](Bytes& a, const Layout& l) {
             // Byte +2 of a local signature is changed, so two.txt's header is no longer
             // recognised. Only one.txt is expected: the members behind the broken header are not
             // recovered.
             a[l.local[1] + 2] = 'X';
             Cut(a, l.central);
         },
         bad,
         Outcome::Rebuilt,
         {"docs/one.txt"}},
        {"member_size_runs_past_end_bad",
         [](Bytes& a, const Layout& l) {
             // The last member's compressed size runs past the end of the file, so it is left out
             // of the rebuilt list.
             PutU32(&a[l.local[3] + 18], 0x7FFFFFFFu);
             Cut(a, l.central);
         },
         bad,
         Outcome::Rebuilt,
         {"docs/one.txt", "two.txt", "docs/deep/three.bin"}},
        {"prefix_before_archive", [](Bytes& a, const Layout&) { a.insert(a.begin(), 1000, 'Z'); },
         multi, Outcome::Rebuilt, kAll},
        {"garbage_multi",
         [](Bytes& a, const Layout&) {
             // A fixed seed keeps the case the same every run. Every byte lies in 'A'..'T' and the
             // signature bytes 3 and 4 never occur, so no header signature can appear anywhere.
             std::mt19937 rng(7);
             for (auto& b : a) b = static_cast<std::uint8_t>('A' + rng() % 20);
         },
         multi,
         Outcome::Incomplete,
         {}},
        {"garbage_bad",
         [](Bytes& a, const Layout&) {
             std::mt19937 rng(7);
             for (auto& b : a) b = static_cast<std::uint8_t>('A' + rng() % 20);
         },
         bad,
         Outcome::RebuiltEmpty,
         {}},
        {"only_a_signature_bad",
         [](Bytes& a, const Layout&) { a = {'x', 'P', 'K', 3, 4, 0, 0}; },
         bad,
         Outcome::Rebuilt,
         {}},
        {"comment_length_past_end",
         [](Bytes& a, const Layout& l) { PutU16(&a[l.end + 20], 60000); }, multi, Outcome::Normal,
         kAll},
        {"empty_file_bad",
         [](Bytes& a, const Layout&) { a.clear(); },
         bad,
         Outcome::RebuiltEmpty,
         {}},
    };
}

class DamagedArchives : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchives, ErrorOrRebuiltDirectory) {
    const DamageCase& c = GetParam();
    TempFolder tmp;
    Bytes bytes = BaseArchive();
    const Layout layout = LayoutOf(bytes);
    // Guards the damage lambdas and the member checks, which index local[3] and assume four
    // members.
    ASSERT_EQ(layout.local.size(), 4u);
    c.damage(bytes, layout);
    const std::string path = (tmp.Path() / "d.zip").string();
    testutil::WriteFileBytes(path, bytes);

    TZipReader reader;
    reader.IncompleteZipMode = c.mode;
    reader.SetZipName(path);
    // The tag's type picks which exception class is caught. Any other exception escapes the catch
    // and fails the test, and no exception at all fails with "no error".
    const auto expectError = [&](auto tag, const char* text) {
        using Error = decltype(tag);
        try {
            reader.OpenArchive();
            FAIL() << "no error";
        } catch (const Error& e) {
            if (text != nullptr) {
                EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
            }
        }
        // A failed open must leave no member list and a count of zero.
        EXPECT_EQ(reader.MemberList(), nullptr) << "nothing half-read survives";
        EXPECT_EQ(reader.Count(), 0);
    };
    switch (c.outcome) {
        case Outcome::Incomplete:
            expectError(EIncompleteZip(), "Incomplete Zip File");
            return;
        case Outcome::Damaged:
            expectError(EZipError(""), "Central directory damaged");
            return;
        case Outcome::Duplicate:
            expectError(EListError(""), "Duplicate Object index");
            return;
        case Outcome::RebuiltEmpty:
            reader.OpenArchive();
            EXPECT_TRUE(reader.Rebuilt());
            EXPECT_EQ(reader.MemberList(), nullptr);
            EXPECT_EQ(reader.Count(), 0);
            return;
        case Outcome::Normal:
        case Outcome::Rebuilt:
            break;
    }
    reader.OpenArchive();
    EXPECT_EQ(reader.Rebuilt(), c.outcome == Outcome::Rebuilt);
    ASSERT_EQ(reader.Count(), static_cast<int>(c.names.size()));
    // Starting at -1 lets a first member at offset 0 pass while every later offset must be
    // strictly greater, so members come back in file order.
    std::int64_t previous = -1;
    for (int i = 0; i < reader.Count(); ++i) {
        const TZipHeaderInfo& m = reader.Member(i);
        EXPECT_EQ(m.StoredName(), c.names[i]);
        EXPECT_GT(static_cast<std::int64_t>(m.RelativeOffset), previous);
        previous = static_cast<std::int64_t>(m.RelativeOffset);
        // Every member listed is whole inside the file.
        const TMemberSpan span = reader.MemberSpan(i);
        // Every span must end inside the file, even after a rebuild.
        EXPECT_LE(span.End(), bytes.size());
        // Members are stored without compression, so the data is the content plus the 12-byte
        // encryption header for encrypted ones. Indexing BaseMembers by i holds because each
        // expected list is a prefix of it.
        EXPECT_EQ(span.DataLength,
                  BaseMembers()[static_cast<std::size_t>(i)].content.size() +
                      (BaseMembers()[static_cast<std::size_t>(i)].encrypt ? 12 : 0));
        // The CRC is taken over the plain content, not over the encrypted bytes.
        EXPECT_EQ(m.Crc32, Crc32Of(BaseMembers()[static_cast<std::size_t>(i)].content.data(),
                                   BaseMembers()[static_cast<std::size_t>(i)].content.size()));
    }
}

// Each case's label becomes the name of its test instance.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedArchives, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.label); });

// A rebuild keeps the walked offsets and takes the rest from the central
// headers found where the walk ended (comments, attributes).
TEST(ZipReaderRebuild, CentralHeadersCompleteTheWalkedMembers) {
    TempFolder tmp;
    Bytes bytes = BaseArchive();
    const Layout layout = LayoutOf(bytes);
    // Keeping only 3 bytes of the end record leaves every central header intact but no readable
    // end record.
    Cut(bytes, layout.end + 3);
    const std::string path = (tmp.Path() / "r.zip").string();
    testutil::WriteFileBytes(path, bytes);
    TZipReader reader;
    reader.IncompleteZipMode = TIncompleteZipMode::izAssumeBad;
    reader.SetZipName(path);
    reader.OpenArchive();
    ASSERT_TRUE(reader.Rebuilt());
    ASSERT_EQ(reader.Count(), 4);
    // The rebuilt end record takes its directory offset and entry count from the headers that were
    // found.
    EXPECT_EQ(reader.EndRecord().CentralDirOffset, layout.central);
    EXPECT_EQ(reader.EndRecord().TotalEntries, 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(reader.Member(i).RelativeOffset, layout.local[static_cast<std::size_t>(i)]);
        EXPECT_EQ(reader.Member(i).CentralOffset,
                  layout.centralHeaders[static_cast<std::size_t>(i)]);
        EXPECT_EQ(reader.MemberComment(i), BaseMembers()[static_cast<std::size_t>(i)].comment);
    }
    EXPECT_EQ(reader.Member(2).Flags & kFlagEncrypted, kFlagEncrypted);
    // The archive comment was part of the lost end record, so none can be restored.
    EXPECT_EQ(reader.ArchiveComment(), "") << "the end record was lost with its comment";
}

// A member with its sizes in the local header and a 12-byte descriptor without
// signature behind the data; and one with the signature. The walk skips each
// by what is really there.
TEST(ZipReaderRebuild, DescriptorsWithAndWithoutSignature) {
    TempFolder tmp;
    Bytes bytes = BaseArchive();
    const Layout layout = LayoutOf(bytes);
    // With the directory cut off, only the walk can find the members.
    Cut(bytes, layout.central);  // no directory: the walk alone
    const auto insertDescriptor = [&](std::size_t member, bool signature) {
        const std::uint64_t at = layout.local[member];
        // Field +6 holds the general purpose flags; the descriptor flag tells the walk that a
        // descriptor may follow the data.
        PutU16(&bytes[at + 6], GetU16(&bytes[at + 6]) | kFlagDataDescriptor);
        // The data ends after the 30-byte header, the name and the compressed size from +18. No
        // extra-field length is added here.
        const std::uint64_t dataEnd = at + 30 + GetU16(&bytes[at + 26]) + GetU32(&bytes[at + 18]);
        Bytes d(signature ? 16 : 12);
        std::size_t p = 0;
        if (signature) {
            PutU32(&d[0], kDataDescriptorSignature);
            p = 4;
        }
        // Copies the CRC (+14) and the compressed (+18) and uncompressed (+22) sizes, so the
        // descriptor agrees with the header.
        std::memcpy(&d[p], &bytes[at + 14], 12);  // CRC and both sizes
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(dataEnd), d.begin(), d.end());
    };
    insertDescriptor(2, true);  // later member first: earlier offsets stay valid
    insertDescriptor(0, false);
    const std::string path = (tmp.Path() / "dd.zip").string();
    testutil::WriteFileBytes(path, bytes);
    TZipReader reader;
    reader.IncompleteZipMode = TIncompleteZipMode::izAssumeBad;
    reader.SetZipName(path);
    reader.OpenArchive();
    ASSERT_EQ(reader.Count(), 4);
    EXPECT_EQ(reader.Member(3).StoredName(), "four.txt");
    EXPECT_EQ(reader.MemberSpan(0).DescriptorLength, 12u);
    EXPECT_EQ(reader.MemberSpan(2).DescriptorLength, 16u);
    // The span, including its descriptor, must end exactly where the next local header begins.
    EXPECT_EQ(reader.MemberSpan(0).End(), reader.Member(1).RelativeOffset);
    EXPECT_EQ(reader.MemberSpan(2).End(), reader.Member(3).RelativeOffset);
}

// The signature scan over a long stretch without a local header honours a
// cancel request made by the window's message handling, and only then.
TEST(ZipReaderRebuild, CancelDuringTheScan) {
    TempFolder tmp;
    // 200000 bytes with no signature give the scan a long stretch to cover before the first
    // header.
    Bytes bytes(200000, 'z');
    const Bytes archive = BaseArchive();
    // The first 300 bytes hold one.txt's header and its 200 data bytes, but no directory and no
    // end record.
    bytes.insert(bytes.end(), archive.begin(), archive.begin() + 300);  // no end record
    const std::string path = (tmp.Path() / "long.zip").string();
    testutil::WriteFileBytes(path, bytes);

    TZipReader reader;
    reader.IncompleteZipMode = TIncompleteZipMode::izAssumeBad;
    int pumped = 0;
    // The handler is called during the scan; it asks to cancel on its third call.
    reader.ProcessMessages = [&] {
        if (++pumped == 3)
            reader.RequestCancel();
    };
    reader.SetZipName(path);
    try {
        reader.OpenArchive();
        FAIL() << "not cancelled";
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User Aborted Operation");
    }
    // Exactly three calls show that the request is honoured before the handler runs again.
    EXPECT_EQ(pumped, 3);
    EXPECT_FALSE(reader.CancelFlag()) << "the flag is cleared when honoured";
    EXPECT_EQ(reader.Count(), 0);

    // Without message processing the request is not looked at.
    reader.DoProcessMessages = false;
    // The request is left pending, but with message processing off the open runs to completion.
    reader.RequestCancel();
    reader.OpenArchive();
    EXPECT_TRUE(reader.Rebuilt());
    EXPECT_EQ(reader.Count(), 1);
    // The one whole member is found right after the 200000-byte prefix.
    EXPECT_EQ(reader.Member(0).RelativeOffset, 200000u);
}

// Random damage to valid archives (a hand-made one with comments and an
// encrypted member, and the same without its directory): every outcome is one
// of the engine's errors or a directory whose members can all be located.
TEST(ZipReaderDamaged, RandomMutationsNeverCrashOrHang) {
    // A fixed seed and the scoped trace let any failing round be replayed.
    constexpr unsigned kSeed = 0x4B454C56;
    constexpr int kRounds = 700;
    TempFolder tmp;
    const Bytes whole = BaseArchive();
    Bytes headless = whole;
    // Keeps 40 bytes of the directory, fewer than one central header's 46 fixed bytes, so the
    // directory is cut short.
    headless.resize(LayoutOf(whole).central + 40);
    const std::vector<Bytes> bases = {whole, headless};
    std::mt19937 rng(kSeed);
    const std::string path = (tmp.Path() / "m.zip").string();
    int read = 0;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(kSeed) + " round " + std::to_string(round));
        Bytes a = bases[static_cast<std::size_t>(round) % bases.size()];
        // Each round applies 1 to 6 edits, stopping early once the bytes are all gone.
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits && !a.empty(); ++e) {
            const std::size_t at = rng() % a.size();
            switch (rng() % 5) {
                case 0:
                    a[at] = static_cast<std::uint8_t>(rng());
                    break;
                case 1:
                    a[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                    break;
                case 2:  // a large little-endian value over a field
                    for (std::size_t k = at; k < std::min(a.size(), at + 4); ++k) a[k] = 0xFF;
                    break;
                case 3:
                    a.resize(at);
                    break;
                default:
                    // Inserts up to 63 copies of a single random byte.
                    a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), rng() % 64,
                             static_cast<std::uint8_t>(rng()));
                    break;
            }
        }
        testutil::WriteFileBytes(path, a);
        TZipReader reader;
        reader.IncompleteZipMode =
            (round / 2) % 2 ? TIncompleteZipMode::izAssumeBad : TIncompleteZipMode::izAssumeMulti;
        reader.SetZipName(path);
        try {
            reader.OpenArchive();
            ++read;
            for (int i = 0; i < reader.Count(); ++i) {
                try {
                    const TMemberSpan span = reader.MemberSpan(i);
                    // Span ends are checked against this file only when the reader reports no
                    // multi-volume mode.
                    if (reader.MultiMode() == TMultiMode::mmNone) {
                        ASSERT_LE(span.End(), a.size());
                    }
                    // An error from one member is accepted; only a crash, a hang or an escaping
                    // non-engine exception fails the round.
                    reader.MemberComment(i);
                } catch (const EZipError&) {
                }
            }
            // Sorting and reading the comment must also survive any directory that opened.
            reader.SetSortOrder(TZipSortMode::ByName);
            (void)reader.ArchiveComment();
        } catch (const EZipError&) {
            ++refused;
        }
    }
    // Both outcomes must occur at least once.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kelvane::zip
