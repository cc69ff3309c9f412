/*
 * Checks the byte layout and read-back of local and central member headers and of the
 * end-of-central-directory record. Foreign records are built by hand with PutU16/PutU32, so the
 * readers are tested against bytes this writer did not produce. Several rules are covered: how a
 * name is encoded and decoded (866, the UTF-8 flag, the Unicode path field), byte-exact rewriting
 * of kept foreign headers, the engine's own extra blocks, and Unix attributes. Other tests show
 * that readers refuse truncated data and restore the stream position, and that a central header
 * can be completed across volumes. A fuzzed archive closes the file.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ExtraBlocks.h"
#include "HandMadeArchive.h"
#include "zip/ZipErrors.h"
#include "zip/format/Crc32.h"
#include "zip/format/EndCentral.h"
#include "zip/format/ExtraField.h"
#include "zip/format/MemberName.h"
#include "zip/format/RecordBytes.h"
#include "zip/format/ZipHeaderInfo.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Reads a little-endian field of 1 to 8 bytes; for example bytes 50 4B 03 04 at offset 0 with size
// 4 give 0x04034B50. b.at throws when the record is shorter than the field, so a short record
// fails loudly instead of reading past the vector.
std::uint64_t FieldAt(const Bytes& b, std::size_t offset, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= std::uint64_t{b.at(offset + i)} << (8 * i);
    return v;
}

// A record whose every field holds a different value, so that a field written
// to the wrong offset shows.
void FillDistinct(TZipHeaderInfo& h) {
    // Every field gets a different value, so a field written at the wrong offset shows up in the
    // layout tables.
    h.VersionMadeBy = 0x0314;
    h.VersionNeeded = 0x0015;
    h.Flags = 0x0006;
    h.CompressionMethod = 8;
    // The high word holds the date and the low word the time: the local header stores 0x6DAF at
    // offset 10 and 0x58B1 at offset 12.
    h.FileDateTime = 0x58B16DAFu;
    h.Crc32 = 0xCBF43926u;
    h.CompressedSize = 0x01020304u;
    h.UncompressedSize = 0x0A0B0C0Du;
    h.DiskNumberStart = 0x0102;
    h.InternalAttributes = 1;
    h.ExternalAttributes = 0x00000021u;
    h.RelativeOffset = 0x11223344u;
    // Given without a trailing slash, the directory is stored as "A/B/", so the full name
    // "A/B/x.txt" is 9 bytes long.
    h.SetDirectory("A/B");
    h.SetFileName("x.txt");
}

// Bytes of a central header as another program might write it.
Bytes ForeignCentral(const std::string& nameBytes, std::uint16_t flags, const std::string& extra,
                     const std::string& comment) {
    // The 46 fixed bytes start zeroed, so any field not set below (time, disk, attributes) reads
    // as 0.
    Bytes b(46);
    PutU32(&b[0], kCentralHeaderSignature);
    // The made-by value that the name-rule test treats as coming from Unix; NamesReadByOneRule
    // overwrites it per case.
    PutU16(&b[4], 0x031E);
    PutU16(&b[6], 20);
    PutU16(&b[8], flags);
    PutU32(&b[16], 0x12345678u);
    PutU32(&b[20], 3);
    PutU32(&b[24], 3);
    PutU16(&b[28], static_cast<std::uint16_t>(nameBytes.size()));
    PutU16(&b[30], static_cast<std::uint16_t>(extra.size()));
    PutU16(&b[32], static_cast<std::uint16_t>(comment.size()));
    // The offset 77 is checked by the split-volume test after the record is reassembled.
    PutU32(&b[42], 77);
    // Name, extra field and comment follow the fixed part in this order; their lengths were set at
    // offsets 28, 30 and 32.
    for (const auto& part : {nameBytes, extra, comment})
        b.insert(b.end(), part.begin(), part.end());
    return b;
}

TEST(ZipRecords, LocalHeaderLayout) {
    TZipHeaderInfo h;
    FillDistinct(h);
    h.ExtraFieldLength = 0;
    TMemoryStream s;
    // Five bytes go in front, so the header's RelativeOffset must come from the stream position,
    // here 5.
    s.WriteBuffer("12345", 5);
    h.SaveLocalToStream(s);
    EXPECT_EQ(h.RelativeOffset, 5u);
    Bytes b(s.Data().begin() + 5, s.Data().end());
    // 30 fixed bytes plus the 9 name bytes; the extra length at offset 28 must read 0.
    ASSERT_EQ(b.size(), 30u + 9u);
    // The local header has no made-by, disk, attribute, offset or comment fields; version needed
    // sits at offset 4, where the central header holds made-by.
    const struct {
        std::size_t offset, size;
        std::uint64_t value;
    } fields[] = {
        {0, 4, 0x04034B50u},  {4, 2, 0x0015},  {6, 2, 0x0006},       {8, 2, 8},
        {10, 2, 0x6DAF},      {12, 2, 0x58B1}, {14, 4, 0xCBF43926u}, {18, 4, 0x01020304u},
        {22, 4, 0x0A0B0C0Du}, {26, 2, 9},      {28, 2, 0},
    };
    for (const auto& f : fields)
        EXPECT_EQ(FieldAt(b, f.offset, f.size), f.value) << "offset " << f.offset;
    EXPECT_EQ(std::string(b.begin() + 30, b.end()), "A/B/x.txt");
    EXPECT_EQ(h.LocalSize(), b.size());
}

TEST(ZipRecords, CentralHeaderLayoutAndReadBack) {
    TZipHeaderInfo h;
    FillDistinct(h);
    h.SetFileComment(std::string("note"));
    TMemoryStream s;
    h.SaveCentralToStream(s);
    const Bytes& b = s.Data();
    // 46 fixed bytes, the 9-byte name and the 4-byte comment, with no extra field.
    ASSERT_EQ(b.size(), 46u + 9u + 4u);
    EXPECT_EQ(h.CentralSize(), b.size());
    const struct {
        std::size_t offset, size;
        std::uint64_t value;
    } fields[] = {
        {0, 4, 0x02014B50u},  {4, 2, 0x0314},       {6, 2, 0x0015},       {8, 2, 0x0006},
        {10, 2, 8},           {12, 4, 0x58B16DAFu}, {16, 4, 0xCBF43926u}, {20, 4, 0x01020304u},
        {24, 4, 0x0A0B0C0Du}, {28, 2, 9},           {30, 2, 0},           {32, 2, 4},
        {34, 2, 0x0102},      {36, 2, 1},           {38, 4, 0x21},        {42, 4, 0x11223344u},
    };
    for (const auto& f : fields)
        EXPECT_EQ(FieldAt(b, f.offset, f.size), f.value) << "offset " << f.offset;
    EXPECT_EQ(std::string(b.begin() + 46, b.end()), "A/B/x.txtnote");

    // Three bytes go before the record and "tail" after it, so the reader must stop exactly at the
    // record's end and report CentralOffset 3.
    TMemoryStream in(Bytes(3, 0));
    in.Seek(0, SeekOrigin::End);
    in.WriteBuffer(b.data(), b.size());
    in.WriteBuffer("tail", 4);
    in.SetPosition(3);
    TZipHeaderInfo r;
    ASSERT_TRUE(r.ReadCentralFromStream(in));
    EXPECT_EQ(in.Position(), 3 + static_cast<std::int64_t>(b.size()));
    EXPECT_EQ(r.CentralOffset, 3u);
    EXPECT_EQ(r.VersionMadeBy, 0x0314);
    EXPECT_EQ(r.VersionNeeded, 0x0015);
    EXPECT_EQ(r.Flags, 0x0006);
    EXPECT_EQ(r.FileDateTime, 0x58B16DAFu);
    EXPECT_EQ(r.Crc32, 0xCBF43926u);
    EXPECT_EQ(r.CompressedSize, 0x01020304u);
    EXPECT_EQ(r.UncompressedSize, 0x0A0B0C0Du);
    EXPECT_EQ(r.DiskNumberStart, 0x0102u);
    EXPECT_EQ(r.InternalAttributes, 1);
    EXPECT_EQ(r.ExternalAttributes, 0x21u);
    EXPECT_EQ(r.RelativeOffset, 0x11223344u);
    EXPECT_EQ(r.Directory(), "A/B/");
    EXPECT_EQ(r.FileName(), "x.txt");
    EXPECT_EQ(r.FileNameLength(), 9);
    EXPECT_EQ(r.FileCommentLength(), 4);
    // The comment's length comes from offset 32, but its text is not read along with the header.
    EXPECT_FALSE(r.FileComment().has_value()) << "the comment is loaded on demand";
}

TEST(ZipRecords, LocalHeaderReadBack) {
    TZipHeaderInfo h;
    FillDistinct(h);
    // The extra length field claims 3 bytes, which the test writes itself after the header.
    h.ExtraFieldLength = 3;
    TMemoryStream s;
    s.WriteBuffer("..", 2);
    h.SaveLocalToStream(s);
    s.WriteBuffer("EXT", 3);
    s.SetPosition(2);
    TZipHeaderInfo r;
    // A stale comment on the target shows that ReadLocalFromStream resets it: the local header has
    // no comment, so the length is 0 and no text remains.
    r.SetFileComment(std::string("old"));
    ASSERT_TRUE(r.ReadLocalFromStream(s));
    // The reader stops after the name; a caller skips the extra field using ExtraFieldLength.
    EXPECT_EQ(s.Position(), 2 + 30 + 9) << "the extra field is not skipped";
    EXPECT_EQ(r.RelativeOffset, 2u);
    // Fields the local header lacks read as zero, not as the cleared defaults (20, 1, 0x20) shown
    // in ClearedRecordDefaults.
    EXPECT_EQ(r.VersionMadeBy, 0);
    EXPECT_EQ(r.VersionNeeded, 0x0015);
    EXPECT_EQ(r.Crc32, 0xCBF43926u);
    EXPECT_EQ(r.CompressedSize, 0x01020304u);
    EXPECT_EQ(r.ExtraFieldLength, 3);
    EXPECT_EQ(r.ExternalAttributes, 0u);
    EXPECT_EQ(r.InternalAttributes, 0);
    EXPECT_EQ(r.StoredName(), "A/B/x.txt");
    EXPECT_EQ(r.FileCommentLength(), 0);
    EXPECT_FALSE(r.FileComment().has_value());
}

// The member writer saves a placeholder local header, writes the data, then
// saves the final header over the placeholder: same length, same offset.
TEST(ZipRecords, PlaceholderLocalHeaderIsRewrittenInPlace) {
    TZipHeaderInfo h;
    // This name has no 866 form, so it is written as UTF-8 and the flag is set.
    h.SetDirectory("資料");
    h.SetFileName("data.bin");
    TMemoryStream s;
    s.WriteBuffer("prefix", 6);
    h.SaveLocalToStream(s);
    const std::int64_t dataStart = s.Position();
    s.WriteBuffer("compressed-data", 15);
    const std::int64_t end = s.Position();

    // The first save recorded where the header began; seeking back there lets the final header
    // overwrite the placeholder.
    s.SetPosition(static_cast<std::int64_t>(h.RelativeOffset));
    h.Crc32 = 0x01234567u;
    // 15 data bytes plus a 12-byte encryption header.
    h.CompressedSize = 15 + 12;
    h.Flags |= kFlagEncrypted;
    h.SaveLocalToStream(s);
    // Ending exactly at dataStart with an unchanged size proves both saves had the same length; a
    // longer header would overwrite the data.
    EXPECT_EQ(s.Position(), dataStart);
    EXPECT_EQ(s.Size(), end);
    // The second save, made at offset 6, leaves RelativeOffset at 6.
    EXPECT_EQ(h.RelativeOffset, 6u);

    s.SetPosition(6);
    TZipHeaderInfo r;
    ASSERT_TRUE(r.ReadLocalFromStream(s));
    EXPECT_EQ(r.Crc32, 0x01234567u);
    EXPECT_EQ(r.CompressedSize, 27u);
    // The UTF-8 flag that the name set survives beside the encrypted flag added later.
    EXPECT_EQ(r.Flags, kFlagEncrypted | kFlagUtf8Name);
    EXPECT_EQ(r.StoredName(), "資料/data.bin");
}

TEST(ZipRecords, ClearedRecordDefaults) {
    TZipHeaderInfo h;
    EXPECT_EQ(h.VersionMadeBy, 20);
    EXPECT_EQ(h.VersionNeeded, 20);
    EXPECT_EQ(h.Flags, 0);
    EXPECT_EQ(h.CompressionMethod, 8);
    EXPECT_EQ(h.Crc32, 0xFFFFFFFFu);
    EXPECT_EQ(h.InternalAttributes, 1);
    EXPECT_EQ(h.ExternalAttributes, 0x20u);
    EXPECT_EQ(h.FileNameLength(), 0);
    // With an empty name and no extra field, only the fixed parts remain: 30 and 46 bytes.
    EXPECT_EQ(h.LocalSize(), 30u);
    EXPECT_EQ(h.CentralSize(), 46u);
}

// Each name goes to disk in the expected bytes and comes back exactly.
struct NameCase {
    // directory and fileName are given to the setters, diskBytes is what must appear after the
    // fixed part, and utf8 is the expected state of the name flag.
    std::string directory, fileName;
    std::string diskBytes;
    bool utf8;
};

class StoredNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(StoredNames, WrittenAsExpectedAndReadBackExactly) {
    const NameCase& c = GetParam();
    TZipHeaderInfo h;
    h.SetDirectory(c.directory);
    h.SetFileName(c.fileName);
    // FileNameLength counts bytes on disk, not characters: one byte per Cyrillic letter in 866,
    // two or three per character in UTF-8.
    EXPECT_EQ(h.FileNameLength(), c.diskBytes.size());
    TMemoryStream local;
    TMemoryStream central;
    h.SaveLocalToStream(local);
    h.SaveCentralToStream(central);
    EXPECT_EQ(
        std::string(local.Data().begin() + 30,
                    local.Data().begin() + 30 + static_cast<std::ptrdiff_t>(c.diskBytes.size())),
        c.diskBytes);
    // The flag is at offset 6 in the local header and at offset 8 in the central header; both must
    // carry it.
    EXPECT_EQ(FieldAt(local.Data(), 6, 2) & kFlagUtf8Name, c.utf8 ? kFlagUtf8Name : 0);
    EXPECT_EQ(FieldAt(central.Data(), 8, 2) & kFlagUtf8Name, c.utf8 ? kFlagUtf8Name : 0);

    local.SetPosition(0);
    central.SetPosition(0);
    TZipHeaderInfo fromLocal;
    TZipHeaderInfo fromCentral;
    ASSERT_TRUE(fromLocal.ReadLocalFromStream(local));
    ASSERT_TRUE(fromCentral.ReadCentralFromStream(central));
    for (const auto* r : {&fromLocal, &fromCentral}) {
        // The comparison uses h.Directory() because SetDirectory adds the slash, as in the "A"
        // case.
        EXPECT_EQ(r->Directory(), h.Directory());
        EXPECT_EQ(r->FileName(), c.fileName);
        EXPECT_EQ(r->FileNameLength(), c.diskBytes.size());
    }
}

// ASCII names and names that 866 can hold stay unflagged. Any character outside 866, even one that
// 1251 has, turns the whole name into UTF-8. Bytes that are not UTF-8 are written as given, with
// the flag set.
INSTANTIATE_TEST_SUITE_P(
    Names, StoredNames,
    ::testing::Values(
        NameCase{"", "x.txt", "x.txt", false}, NameCase{"A/B/", "x.txt", "A/B/x.txt", false},
        NameCase{"A", "x.txt", "A/x.txt", false},
        // Cyrillic keeps one byte per letter in 866.
        NameCase{"Документы/", "Отчёт.txt",
                 "\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB/\x8E\xE2\xE7\xF1\xE2.txt", false},
        NameCase{"資料/", "日本語.txt", "資料/日本語.txt", true},
        NameCase{"", "€uro.txt", "€uro.txt", true},            // in 1251 but not in 866
        NameCase{"Папка/", "日.txt", "Папка/日.txt", true},    // one foreign letter: all UTF-8
        NameCase{"", "\xFF\xFE.bin", "\xFF\xFE.bin", true}));  // not UTF-8 at all

TEST(ZipRecords, SetDirectoryAddsOneSlash) {
    TZipHeaderInfo h;
    h.SetDirectory("A");
    EXPECT_EQ(h.Directory(), "A/");
    // "A/" is two bytes; the file name is still empty.
    EXPECT_EQ(h.FileNameLength(), 2);
    h.SetDirectory("A/");
    EXPECT_EQ(h.Directory(), "A/");
    h.SetDirectory("");
    EXPECT_EQ(h.Directory(), "");
    EXPECT_EQ(h.FileNameLength(), 0);
    // 70000 bytes exceed the 16-bit name length field, whose largest value is 65535.
    EXPECT_THROW(h.SetFileName(std::string(70000, 'n')), EZipError);
    EXPECT_EQ(h.FileName(), "") << "a refused name leaves the record as it was";
}

// A member of a foreign archive whose name is in 866 comes back byte for byte
// when it is carried into an updated archive, whatever its bytes.
TEST(ZipRecords, Every866ByteSurvivesAReadAndAWrite) {
    // Every byte from 1 to 255 except the two separators; a backslash would read back as a slash.
    std::string name;
    for (int b = 1; b < 256; ++b) {
        if (b != '/' && b != '\\')
            name += static_cast<char>(b);
    }
    // No UTF-8 flag, and Unix as made-by; the name rule test shows that such bytes are read as 866
    // when they are not valid UTF-8.
    TMemoryStream in(ForeignCentral("dir/" + name, 0, "", ""));
    TZipHeaderInfo h;
    ASSERT_TRUE(h.ReadCentralFromStream(in));
    EXPECT_EQ(h.Directory(), "dir/");
    TMemoryStream out;
    h.SaveCentralToStream(out);
    // Everything after offset 46 is the name, since the extra field and comment are empty, and it
    // must match byte for byte.
    EXPECT_EQ(std::string(out.Data().begin() + 46, out.Data().end()), "dir/" + name);
    EXPECT_EQ(FieldAt(out.Data(), 8, 2) & kFlagUtf8Name, 0u);
}

// How a name read from a header is decided, for what other programs write:
// the flag, a Unicode path field whose CRC matches, UTF-8 from Unix, else 866;
// '\' separates folders.
struct ReadNameCase {
    const char* what;
    std::string bytes;
    std::uint16_t flags;
    std::uint16_t madeBy;
    std::string extra;
    std::string expected;
};

// Builds a Unicode path block: the id, a data length of 5 plus the UTF-8 length, version byte 1,
// the CRC-32 of the header's name bytes, then the UTF-8 name. For "Отчёт.txt" (14 UTF-8 bytes) the
// data length is 19 and the block is 23 bytes. A non-zero crcDelta makes the CRC stop matching.
std::string UnicodePathField(const std::string& headerName, const std::string& utf8,
                             std::uint32_t crcDelta = 0) {
    std::string field(9, '\0');
    PutU16(reinterpret_cast<std::uint8_t*>(&field[0]), kUnicodePathExtraId);
    PutU16(reinterpret_cast<std::uint8_t*>(&field[2]), static_cast<std::uint16_t>(5 + utf8.size()));
    field[4] = 1;
    // The CRC covers the name bytes as they stand in the header, not the UTF-8 text.
    PutU32(reinterpret_cast<std::uint8_t*>(&field[5]),
           Crc32Of(headerName.data(), headerName.size()) + crcDelta);
    return field + utf8;
}

TEST(ZipRecords, NamesReadByOneRule) {
    const std::string oem = "\x8E\xE2\xE7\xF1\xE2.txt";  // Отчёт.txt in 866
    const std::string utf8 = "Отчёт.txt";
    const ReadNameCase cases[] = {
        {"flag bit 11", utf8, kFlagUtf8Name, 0x0014, "", utf8},
        {"866 from DOS", oem, 0, 0x0014, "", utf8},
        {"866 from Unix, not UTF-8", oem, 0, 0x031E, "", utf8},
        {"UTF-8 from Unix without the flag", utf8, 0, 0x031E, "", utf8},
        {"UTF-8 bytes from DOS are 866", "\xD0\x9E.txt", 0, 0x0014, "", "╨Ю.txt"},
        {"Unicode path field", "O.txt", 0, 0x0014, UnicodePathField("O.txt", utf8), utf8},
        {"Unicode path field of another name", "O.txt", 0, 0x0014,
         UnicodePathField("O.txt", utf8, 1), "O.txt"},
        {"Unicode path field behind another block", "O.txt", 0, 0x0014,
         std::string("UT\x01\x00\x07", 5) + UnicodePathField("O.txt", utf8), utf8},
        {"flag wins over the field", "O.txt", kFlagUtf8Name, 0x0014,
         UnicodePathField("O.txt", utf8), "O.txt"},
        {"backslashes separate folders", "d\\sub\\b.txt", 0, 0x0014, "", "d/sub/b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = ForeignCentral(c.bytes, c.flags, c.extra, "");
        // The made-by value is replaced per case because the rule for names without the flag
        // depends on it.
        PutU16(&bytes[4], c.madeBy);
        TMemoryStream in(bytes);
        TZipHeaderInfo h;
        ASSERT_TRUE(h.ReadCentralFromStream(in));
        EXPECT_EQ(h.StoredName(), c.expected);
        // Whatever the decoded name, FileNameLength keeps the original byte count from the header.
        EXPECT_EQ(h.FileNameLength(), c.bytes.size()) << "the bytes on disk are kept";
    }
}

// A central header read from another program's archive is written back byte
// for byte: name bytes and flag (even where this engine would write 866),
// versions, every extra field, attributes and comment. Only the offset, the
// disk number and the comment's length are written anew, and an offset past
// 4 GiB moves into a ZIP64 field, kept beside the others.
TEST(ZipRecords, CentralHeaderReadIsWrittenBackByteForByte) {
    // A foreign 9-byte extra block: a 4-byte block header and 5 data bytes.
    const std::string timestamp("UT\x05\x00\x01\x02\x03\x04\x05", 9);
    const Bytes original = ForeignCentral("Отчёт.txt", kFlagUtf8Name, timestamp, "hello");
    TMemoryStream in(original);
    TZipHeaderInfo read;
    ASSERT_TRUE(read.ReadCentralFromStream(in));
    EXPECT_EQ(in.Position(), in.Size());
    EXPECT_EQ(read.ExtraFieldLength, 9);
    // The comment text is loaded here because the writer refuses a comment whose text was never
    // loaded, as WritersRefuseWhatTheRecordsCannotHold shows.
    read.SetFileComment(std::string("hello"));

    TZipHeaderInfo h;
    h.Assign(read);  // what an update does with every kept member
    TMemoryStream same;
    h.SaveCentralToStream(same);
    EXPECT_EQ(same.Data(), original);
    EXPECT_EQ(h.CentralSize(), same.Data().size());

    // 1234 fits in 32 bits, so only the offset field at 42 changes.
    h.RelativeOffset = 1234;
    TMemoryStream moved;
    h.SaveCentralToStream(moved);
    Bytes expected = original;
    PutU32(&expected[42], 1234);
    EXPECT_EQ(moved.Data(), expected);

    // 0x123456789 is past 32 bits: offset 42 takes the marker, version needed becomes 45, and the
    // extra field grows by 12 bytes, a 4-byte block header plus the 8-byte offset.
    h.RelativeOffset = 0x123456789ull;
    TMemoryStream far;
    h.SaveCentralToStream(far);
    EXPECT_EQ(h.CentralSize(), far.Data().size());
    EXPECT_EQ(FieldAt(far.Data(), 42, 4), 0xFFFFFFFFu);
    EXPECT_EQ(FieldAt(far.Data(), 6, 2), 45u);
    EXPECT_EQ(FieldAt(far.Data(), 30, 2), 9u + 12u);
    far.SetPosition(0);
    TZipHeaderInfo back;
    ASSERT_TRUE(back.ReadCentralFromStream(far));
    EXPECT_EQ(back.RelativeOffset, 0x123456789ull);
    EXPECT_EQ(back.StoredName(), "Отчёт.txt");
    const std::string tail(far.Data().begin() + 46, far.Data().end());
    EXPECT_NE(tail.find(timestamp), std::string::npos) << "the other extra field stays";

    // After renaming, the extra field holds the ZIP64 block (12 bytes) and the engine's own 9-byte
    // timestamp instead of the foreign one.
    h.SetFileName("renamed.txt");  // a record renamed is this engine's own
    TMemoryStream renamed;
    h.SaveCentralToStream(renamed);
    EXPECT_EQ(FieldAt(renamed.Data(), 30, 2), 12u + 9u)
        << "the ZIP64 field and the engine's own timestamp, with the time read";
    // 46 fixed bytes, the 11-byte name "renamed.txt", the 12-byte ZIP64 block and the timestamp's
    // 4-byte header and flags byte lead to its seconds. These hold the foreign block's bytes 02 03
    // 04 05, read as 0x05040302.
    EXPECT_EQ(FieldAt(renamed.Data(), 46 + 11 + 12 + 5, 4), 0x05040302u);
}

// Timestamp block data without a block header: a flags byte of 1, then the seconds as 32 bits, 5
// bytes in all.
std::string TimestampData(std::uint32_t seconds) {
    std::string data(5, '\0');
    data[0] = 1;
    PutU32(reinterpret_cast<std::uint8_t*>(&data[1]), seconds);
    return data;
}

// Strips the 4-byte block header, leaving only the block data that ExtraBlocks returns.
std::string UnicodePathData(const std::string& headerName, const std::string& utf8) {
    return UnicodePathField(headerName, utf8).substr(4);
}

struct OwnBlocksCase {
    std::string directory, fileName;
    std::string diskBytes;
    bool unicodePath;
    // modified is the time given to the record, and timestampField is the 32-bit value expected in
    // the block. A time of -1 is written as 0xFFFFFFFF, while 2^32 and no time at all write no
    // block.
    std::optional<std::int64_t> modified;
    std::uint32_t timestampField;  // the field's 32 bits, when written
};

// A record made here writes, in both headers, the extended timestamp and,
// for a name outside ASCII that is UTF-8 text, the Unicode path field whose
// CRC is that of the name's bytes in the header (866 or UTF-8); the header
// name keeps its own form. Both read back: the name by the one rule even
// from Unix, where 866 bytes that happen to be valid UTF-8 ("рам" is E0 A0
// AC) would otherwise be taken for UTF-8; the time from either header.
TEST(ZipRecords, OwnBlocksInBothHeadersAndReadBack) {
    const std::vector<OwnBlocksCase> cases = {
        {"", "plain.txt", "plain.txt", false, 1704067200, 1704067200u},
        {"Документы/", "рам.txt", "\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB/\xE0\xA0\xAC.txt", true,
         1704067200, 1704067200u},
        {"資料/", "日本語.txt", "資料/日本語.txt", true, 0x7FFFFFFF, 0x7FFFFFFFu},
        {"", "€uro.txt", "€uro.txt", true, -1, 0xFFFFFFFFu},
        {"", "\xFF\xFE.bin", "\xFF\xFE.bin", false, 1, 1u},  // no Unicode form
        {"", "Отчёт.txt", "\x8E\xE2\xE7\xF1\xE2.txt", true, std::nullopt, 0},
        {"", "later.txt", "later.txt", false, std::int64_t{1} << 32, 0},  // past the field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory + c.fileName);
        TZipHeaderInfo h;
        h.SetDirectory(c.directory);
        h.SetFileName(c.fileName);
        // SetUnixAttributes also sets made-by to 0x0314, checked on the read-back record below.
        h.SetUnixAttributes(0100644, 0x20);
        h.ModifiedTime = c.modified;
        TMemoryStream local;
        TMemoryStream central;
        h.SaveLocalToStream(local);
        h.SaveCentralToStream(central);
        EXPECT_EQ(local.Data().size(), h.LocalSize());
        EXPECT_EQ(central.Data().size(), h.CentralSize());

        std::vector<std::pair<std::uint16_t, std::string>> expected;
        // The timestamp block comes first and exists only when FitsExtendedTimestamp accepts the
        // time; the Unicode path block follows.
        if (c.modified && FitsExtendedTimestamp(*c.modified))
            expected.emplace_back(kExtendedTimestampExtraId, TimestampData(c.timestampField));
        if (c.unicodePath)
            expected.emplace_back(kUnicodePathExtraId,
                                  UnicodePathData(c.diskBytes, c.directory + c.fileName));
        const std::size_t nameLength = c.diskBytes.size();
        EXPECT_EQ(std::string(local.Data().begin() + 30,
                              local.Data().begin() + 30 + static_cast<std::ptrdiff_t>(nameLength)),
                  c.diskBytes);
        EXPECT_EQ(
            testutil::ExtraBlocks(local.Data(), 30 + nameLength, FieldAt(local.Data(), 28, 2)),
            expected)
            << "local header";
        // Nothing follows the extra field: the local header is exactly its fixed part, name and
        // extra.
        EXPECT_EQ(local.Data().size(), 30 + nameLength + FieldAt(local.Data(), 28, 2));
        EXPECT_EQ(
            testutil::ExtraBlocks(central.Data(), 46 + nameLength, FieldAt(central.Data(), 30, 2)),
            expected)
            << "central header";

        local.SetPosition(0);
        central.SetPosition(0);
        TZipHeaderInfo fromLocal;
        TZipHeaderInfo fromCentral;
        ASSERT_TRUE(fromLocal.ReadLocalFromStream(local));
        ASSERT_TRUE(fromCentral.ReadCentralFromStream(central));
        // A time that did not fit was never written, so it reads back as no time.
        const std::optional<std::int64_t> time =
            c.modified && FitsExtendedTimestamp(*c.modified) ? c.modified : std::nullopt;
        for (const auto* r : {&fromLocal, &fromCentral}) {
            EXPECT_EQ(r->StoredName(), c.directory + c.fileName);
            EXPECT_EQ(r->ModifiedTime, time);
        }
        EXPECT_EQ(fromCentral.VersionMadeBy, 0x0314);

        // A record read from a header adds nothing of its own: its extra
        // field already holds what was written.
        EXPECT_EQ(fromLocal.LocalSize(), local.Data().size());
        TMemoryStream again;
        fromCentral.SaveCentralToStream(again);
        EXPECT_EQ(again.Data(), central.Data());
    }
}

// As Linux archivers record a file: made on Unix, type and permission bits
// above the Windows attributes; set-id and sticky bits are left out.
TEST(ZipRecords, UnixAttributes) {
    // The external attributes are the mode shifted up 16 bits, ORed with the Windows bits, with
    // set-id and sticky bits dropped. For example, 0100755 gives 0x81ED0020, and 0104755 gives the
    // same value once 04000 is removed.
    const struct {
        std::uint32_t mode, windows, external;
    } cases[] = {
        {0100600, 0x20, 0x81800020u}, {0100755, 0x20, 0x81ED0020u}, {0100444, 0x21, 0x81240021u},
        {0104755, 0x20, 0x81ED0020u}, {0040700, 0x10, 0x41C00010u},
    };
    for (const auto& c : cases) {
        TZipHeaderInfo h;
        h.SetUnixAttributes(c.mode, c.windows);
        EXPECT_EQ(h.VersionMadeBy, 0x0314) << std::oct << c.mode;
        EXPECT_EQ(h.ExternalAttributes, c.external) << std::oct << c.mode;
        TMemoryStream central;
        h.SaveCentralToStream(central);
        EXPECT_EQ(FieldAt(central.Data(), 4, 2), 0x0314u);
        EXPECT_EQ(FieldAt(central.Data(), 38, 4), c.external);
    }
}

// Bad data: the reader answers false and the stream is where it was.
TEST(ZipRecords, ReadersRefuseIncompleteRecordsAndRestoreThePosition) {
    TZipHeaderInfo good;
    good.SetFileName("name.txt");
    TMemoryStream localStream;
    TMemoryStream centralStream;
    good.SaveLocalToStream(localStream);
    good.SaveCentralToStream(centralStream);
    const Bytes local = localStream.Data();
    // A foreign central header with a two-byte extra field and a comment, so cuts inside each part
    // can be tried.
    const Bytes central = ForeignCentral("name.txt", 0, "xx", "comment");

    const struct {
        const char* what;
        Bytes bytes;
        bool isCentral;
    } cases[] = {
        {"local: 29 bytes", Bytes(local.begin(), local.begin() + 29), false},
        {"local: name cut", Bytes(local.begin(), local.end() - 1), false},
        {"local: central signature", central, false},
        {"central: 45 bytes", Bytes(central.begin(), central.begin() + 45), true},
        {"central: name cut", Bytes(central.begin(), central.begin() + 50), true},
        {"central: comment cut", Bytes(central.begin(), central.end() - 1), true},
        {"central: local signature", local, true},
        {"central: empty", Bytes{}, true},
    };
    for (const auto& c : cases) {
        // Three leading bytes make the position to restore 3, so a reset to 0 would also fail the
        // check.
        Bytes data = {9, 9, 9};
        data.insert(data.end(), c.bytes.begin(), c.bytes.end());
        TMemoryStream s(data);
        s.SetPosition(3);
        TZipHeaderInfo r;
        const bool ok = c.isCentral ? r.ReadCentralFromStream(s) : r.ReadLocalFromStream(s);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(s.Position(), 3) << c.what;
    }
}

// A central header cut at the end of a volume is completed from the next one
// when a callback is given; without one the read fails and nothing moves.
TEST(ZipRecords, CentralHeaderSplitAcrossVolumes) {
    // 46 fixed bytes, the 12-byte name and a 1-byte comment: 59 bytes.
    const Bytes whole = ForeignCentral("dir/file.txt", 0, "", "c");
    // Cuts fall at the very start, inside the signature, right after it, in the middle of the
    // fixed fields, and one byte short of them.
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{20}, std::size_t{45}}) {
        Bytes first = {1, 2, 3, 4};
        first.insert(first.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        TMemoryStream volume1(first);
        TMemoryStream volume2(Bytes(whole.begin() + static_cast<std::ptrdiff_t>(cut), whole.end()));

        volume1.SetPosition(4);
        TZipHeaderInfo without;
        EXPECT_FALSE(without.ReadCentralFromStream(volume1)) << "cut " << cut;
        EXPECT_EQ(volume1.Position(), 4) << "cut " << cut;

        volume1.SetPosition(4);
        // The stream is passed by pointer reference so the callback can switch it to the next
        // volume; after success it points to volume2.
        TStream* stream = &volume1;
        int calls = 0;
        TZipHeaderInfo with;
        const bool ok =
            with.ReadCentralFromStream(stream, [&](TZipHeaderInfo& record, TStream*& s) {
                ++calls;
                EXPECT_EQ(&record, &with);
                s = &volume2;
            });
        ASSERT_TRUE(ok) << "cut " << cut;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(stream, &volume2);
        EXPECT_EQ(with.StoredName(), "dir/file.txt");
        // CentralOffset is where the record began in the first volume, even though most of it came
        // from the second.
        EXPECT_EQ(with.CentralOffset, 4u);
        EXPECT_EQ(with.RelativeOffset, 77u);
        // The rest of the record is read from volume2 up to its end.
        EXPECT_EQ(volume2.Position(), volume2.Size());
    }
    // The next volume does not complete the record either: the read fails and
    // the new volume is left where it was handed over.
    {
        // Only the first two signature bytes are in volume1, and volume2 supplies bytes 2 to 29,
        // still short of the 46 fixed bytes.
        Bytes first = {'P', 'K'};
        TMemoryStream volume1(first);
        TMemoryStream volume2(Bytes(whole.begin() + 2, whole.begin() + 30));
        volume2.SetPosition(0);
        TStream* stream = &volume1;
        TZipHeaderInfo r;
        EXPECT_FALSE(
            r.ReadCentralFromStream(stream, [&](TZipHeaderInfo&, TStream*& s) { s = &volume2; }));
        EXPECT_EQ(stream, &volume2);
        EXPECT_EQ(volume2.Position(), 0);
    }
    // A partial record that is not a central header never asks for a volume.
    TMemoryStream junk(Bytes{'P', 'K', 3, 4, 0});
    TStream* stream = &junk;
    TZipHeaderInfo r;
    EXPECT_FALSE(r.ReadCentralFromStream(stream, [](TZipHeaderInfo&, TStream*&) {
        ADD_FAILURE() << "callback for a record that is not a central header";
    }));
    EXPECT_EQ(junk.Position(), 0);
}

// Sizes, offsets, disks and counts beyond the classic fields go to the ZIP64
// records (Zip64Records_test.cpp); what no record can hold is refused before
// anything is written.
TEST(ZipRecords, WritersRefuseWhatTheRecordsCannotHold) {
    TMemoryStream s;
    // Foreign extra bytes and the reserved ZIP64 field together overflow
    // the extra field's 16-bit length.
    TZipHeaderInfo crowded;
    crowded.SetFileName("big.bin");
    // 65520 foreign extra bytes plus the 20-byte ZIP64 field make 65540, more than a 16-bit length
    // can state.
    crowded.ExtraFieldLength = 0xFFF0;
    crowded.Zip64Reserved = true;
    EXPECT_THROW(crowded.SaveLocalToStream(s), EZipError);
    EXPECT_EQ(s.Size(), 0) << "nothing is written before the check";

    // A comment whose length was read but whose text was never loaded.
    TMemoryStream in(ForeignCentral("a.txt", 0, "", "comment"));
    TZipHeaderInfo unloaded;
    ASSERT_TRUE(unloaded.ReadCentralFromStream(in));
    // The comment's length is known but its text is not, so writing would declare 7 bytes that are
    // not there.
    EXPECT_THROW(unloaded.SaveCentralToStream(s), EZipError);
    EXPECT_EQ(s.Size(), 0);
}

TEST(ZipRecords, AssignCopiesTheRecordAndRefusesOtherClasses) {
    TZipHeaderInfo source;
    FillDistinct(source);
    source.ExtraFieldLength = 4;
    source.CentralOffset = 99;
    source.SetFileComment(std::string("remark"));
    TZipHeaderInfo copy;
    copy.Assign(source);
    TMemoryStream a;
    TMemoryStream b;
    source.SaveCentralToStream(a);
    copy.SaveCentralToStream(b);
    // Assign copies every written field, so both records produce the same central bytes.
    EXPECT_EQ(a.Data(), b.Data());
    EXPECT_EQ(copy.ExtraFieldLength, 4);
    EXPECT_EQ(copy.CentralOffset, 99u);
    EXPECT_EQ(copy.FileComment(), std::optional<std::string>("remark"));

    // A comment not loaded in the source is not loaded in the copy either.
    TMemoryStream in(ForeignCentral("a.txt", 0, "", "comment"));
    TZipHeaderInfo unloaded;
    ASSERT_TRUE(unloaded.ReadCentralFromStream(in));
    // Assigning from a record whose comment was never loaded leaves the copy with the length 7 and
    // no text.
    copy.Assign(unloaded);
    EXPECT_EQ(copy.FileCommentLength(), 7);
    EXPECT_FALSE(copy.FileComment().has_value());

    TEndCentral end;
    // Assign accepts another record type at compile time and throws EZipError, naming both
    // classes, when the runtime types differ.
    try {
        copy.Assign(end);
        FAIL() << "assigned an end record to a member record";
    } catch (const EZipError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TEndCentral to a TZipHeaderInfo");
    }
    EXPECT_THROW(end.Assign(copy), EZipError);
}

// --- End record ---

Bytes EndRecord(std::uint16_t thisDisk, std::uint16_t entries, std::uint32_t dirSize,
                std::uint32_t dirOffset, std::uint16_t commentLength) {
    // A 22-byte end record with start disk 0 and the same count in both entry fields. No comment
    // bytes are appended, so commentLength may claim bytes that are not in the file.
    Bytes r(22);
    PutU32(&r[0], kEndCentralSignature);
    PutU16(&r[4], thisDisk);
    PutU16(&r[6], 0);
    PutU16(&r[8], entries);
    PutU16(&r[10], entries);
    PutU32(&r[12], dirSize);
    PutU32(&r[16], dirOffset);
    PutU16(&r[20], commentLength);
    return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(EndCentral, SaveLayoutAndFind) {
    TEndCentral end;
    end.ThisDisk = 1;
    end.CentralStartDisk = 2;
    end.EntriesThisDisk = 3;
    end.TotalEntries = 4;
    end.CentralDirSize = 0x0102;
    end.CentralDirOffset = 0x01020304;
    end.SetZipComment(std::string("archive note"));
    TMemoryStream s;
    // Eleven bytes of lead data put the comment at 11 + 22 = 33, the ZipCommentPos checked below.
    s.WriteBuffer("member data", 11);
    end.SaveToStream(s);
    const Bytes b(s.Data().begin() + 11, s.Data().end());
    ASSERT_EQ(b.size(), end.RecordSize());
    EXPECT_EQ(FieldAt(b, 0, 4), 0x06054B50u);
    EXPECT_EQ(FieldAt(b, 4, 2), 1u);
    EXPECT_EQ(FieldAt(b, 6, 2), 2u);
    EXPECT_EQ(FieldAt(b, 8, 2), 3u);
    EXPECT_EQ(FieldAt(b, 10, 2), 4u);
    EXPECT_EQ(FieldAt(b, 12, 4), 0x0102u);
    EXPECT_EQ(FieldAt(b, 16, 4), 0x01020304u);
    EXPECT_EQ(FieldAt(b, 20, 2), 12u);
    EXPECT_EQ(std::string(b.begin() + 22, b.end()), "archive note");

    TEndCentral found;
    ASSERT_TRUE(found.FindInStream(s));
    EXPECT_EQ(found.Signature, kEndCentralSignature);
    EXPECT_EQ(found.ThisDisk, 1u);
    EXPECT_EQ(found.CentralStartDisk, 2u);
    EXPECT_EQ(found.EntriesThisDisk, 3u);
    EXPECT_EQ(found.TotalEntries, 4u);
    EXPECT_EQ(found.CentralDirSize, 0x0102u);
    EXPECT_EQ(found.CentralDirOffset, 0x01020304u);
    EXPECT_EQ(found.ZipCommentLength(), 12);
    EXPECT_EQ(found.ZipCommentPos, 11 + 22);
    // FindInStream reads the comment's length but not its text.
    EXPECT_FALSE(found.ZipComment().has_value());
}

TEST(EndCentral, SearchWindow) {
    // With a 65506-byte comment, the record starts 65528 bytes before the end and is found; one
    // byte more puts it out of reach of the backward search.
    const Bytes comment65506(65506, 'c');
    const Bytes comment65507(65507, 'c');
    // fake has ThisDisk 7, so the found record's disk number shows which signature was taken.
    const Bytes fake = EndRecord(7, 0, 0, 0, 0);
    const Bytes record22 = EndRecord(0, 0, 0, 0, 0);
    const struct {
        const char* what;
        Bytes file;
        bool found;
        std::uint32_t thisDisk;
    } cases[] = {
        {"22 bytes: only an end record", EndRecord(0, 0, 0, 0, 0), true, 0},
        {"21 bytes", Bytes(record22.begin(), record22.end() - 1), false, 0},
        {"comment of 65506 bytes: record at the window's edge",
         Concat({Bytes(100, 'd'), EndRecord(1, 0, 0, 0, 65506), comment65506}), true, 1},
        {"comment of 65507 bytes: record outside the window",
         Concat({Bytes(100, 'd'), EndRecord(1, 0, 0, 0, 65507), comment65507}), false, 0},
        {"signature within the last 21 bytes is not considered",
         Concat({EndRecord(2, 0, 0, 0, 21), Bytes(fake.begin(), fake.begin() + 21)}), true, 2},
        {"of two records the later one is taken", Concat({EndRecord(3, 0, 0, 0, 22), fake}), true,
         7},
        {"no signature at all", Bytes(5000, 'z'), false, 0},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.file);
        TEndCentral end;
        // Cases: a signature with fewer than 22 bytes after it is skipped in favour of the earlier
        // record; of two full records the later one wins, even when the first claims it as
        // comment.
        EXPECT_EQ(end.FindInStream(s), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(end.ThisDisk, c.thisDisk) << c.what;
        }
    }
}

// The comment's position and length always describe bytes of the file.
TEST(EndCentral, CommentLengthIsCheckedAgainstTheFile) {
    // The comment length is cut to the bytes that follow the record: 60000 claimed with 2 present
    // gives 2, and 0xFFFF with nothing after gives 0. Surplus bytes after the comment leave the
    // declared length as it is. The position is 10 + 22 = 32.
    const struct {
        const char* what;
        Bytes file;
        std::uint16_t length;
        std::int64_t position;
    } cases[] = {
        {"exact", Concat({Bytes(10, 'd'), EndRecord(0, 0, 0, 0, 5), ToBytes("hello")}), 5, 32},
        {"claims more than follows",
         Concat({Bytes(10, 'd'), EndRecord(0, 0, 0, 0, 60000), ToBytes("hi")}), 2, 32},
        {"claims more than the file", Concat({EndRecord(0, 0, 0, 0, 0xFFFF)}), 0, 22},
        {"bytes after the comment",
         Concat({Bytes(10, 'd'), EndRecord(0, 0, 0, 0, 2), ToBytes("hi..junk")}), 2, 32},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.file);
        TEndCentral end;
        ASSERT_TRUE(end.FindInStream(s)) << c.what;
        EXPECT_EQ(end.ZipCommentLength(), c.length) << c.what;
        EXPECT_EQ(end.ZipCommentPos, c.position) << c.what;
    }
}

TEST(EndCentral, ClearAssignAndUnloadedComment) {
    TEndCentral source;
    source.TotalEntries = 5;
    source.CentralDirOffset = 1000;
    source.ZipCommentPos = 1234;
    source.Modified = true;
    source.SetZipComment(std::string("note"));
    TEndCentral copy;
    copy.Assign(source);
    EXPECT_EQ(copy.TotalEntries, 5u);
    EXPECT_EQ(copy.CentralDirOffset, 1000u);
    EXPECT_EQ(copy.ZipCommentPos, 1234);
    EXPECT_EQ(copy.ZipComment(), std::optional<std::string>("note"));
    // Modified is not copied.
    EXPECT_FALSE(copy.Modified) << "Modified is not copied";

    // Clear restores the end signature and empties counts and comment, both length and text.
    copy.Clear();
    EXPECT_EQ(copy.Signature, kEndCentralSignature);
    EXPECT_EQ(copy.TotalEntries, 0u);
    EXPECT_EQ(copy.ZipCommentLength(), 0);
    EXPECT_FALSE(copy.ZipComment().has_value());

    // A found record knows its comment's length, not its text: writing it
    // before the text is loaded would declare bytes that are not there.
    TMemoryStream s(Concat({EndRecord(0, 0, 0, 0, 4), ToBytes("note")}));
    TEndCentral found;
    ASSERT_TRUE(found.FindInStream(s));
    TMemoryStream out;
    EXPECT_THROW(found.SaveToStream(out), EZipError);
    found.SetZipComment(std::string("note"));
    found.SaveToStream(out);
    // Once the text is loaded, the record written again matches the file byte for byte.
    EXPECT_EQ(out.Data(), s.Data());
}

// Mutated and truncated archives through every reader: no crash, no
// exception, and the stream never left beyond its end.
TEST(ZipRecords, HostileArchivesAreReadSafely) {
    // Three stored members, ASCII, Cyrillic and CJK names, with member and archive comments, give
    // every reader something to walk.
    const Bytes valid = testutil::BuildStoredArchive({{"dir/", "a.txt", "alpha", false, "c1"},
                                                      {"", "Отчёт.txt", "beta", false, ""},
                                                      {"", "日本.txt", "gamma", false, ""}},
                                                     {}, "archive comment");
    const unsigned seed = 4242;
    std::mt19937 rng(seed);
    for (int round = 0; round < 3000; ++round) {
        Bytes data = valid;
        // Each round overwrites 1 to 8 random bytes, and one round in four also cuts the archive
        // to a random length below its size, possibly to nothing.
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i)
            data[rng() % data.size()] = static_cast<std::uint8_t>(rng());
        if (rng() % 4 == 0)
            data.resize(rng() % data.size());
        TMemoryStream s(data);
        TEndCentral end;
        if (end.FindInStream(s)) {
            // Whatever the damage, the comment that was found lies within the file.
            ASSERT_LE(end.ZipCommentPos + end.ZipCommentLength(), s.Size()) << "seed " << seed;
            // A damaged directory offset can hold any value, so it is clamped to the file size
            // before seeking.
            s.SetPosition(static_cast<std::int64_t>(
                std::min<std::uint64_t>(end.CentralDirOffset, data.size())));
            // TotalEntries may be damaged into a huge count; the loop ends at the first header
            // that fails to read.
            for (std::uint64_t i = 0; i < end.TotalEntries; ++i) {
                TZipHeaderInfo h;
                if (!h.ReadCentralFromStream(s))
                    break;
                ASSERT_LE(s.Position(), s.Size()) << "seed " << seed << " round " << round;
            }
        }
        s.SetPosition(0);
        TZipHeaderInfo local;
        // The local walk reads a header, then skips its extra field and data. Damaged sizes can
        // seek past the end, and then the next read must fail rather than read beyond the data.
        while (local.ReadLocalFromStream(s)) {
            ASSERT_LE(s.Position(), s.Size()) << "seed " << seed << " round " << round;
            s.Seek(static_cast<std::int64_t>(local.ExtraFieldLength + local.CompressedSize),
                   SeekOrigin::Current);
        }
    }
}

}  // namespace
}  // namespace kelvane::zip
