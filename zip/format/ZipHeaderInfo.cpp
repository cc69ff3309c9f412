// Local and central headers.
//
// A member's header data exists twice in an archive: in the local header in
// front of its data and in the central header of the directory at the end.
// The two carry the same version needed, flags, method, date-time, CRC, sizes
// and name; only the central one carries the version made by, the comment,
// the attributes, the disk number and the local header's offset. This file
// writes both from one TZipHeaderInfo and reads either into one.
//
// Names: the record holds Directory and FileName as UTF-8 text with '/' as the
// folder separator. A record made here derives the bytes on disk and flag
// bit 11 from them (MemberName.h), and FileNameLength is the length of those
// bytes. A record read from a header keeps the bytes and bit 11 it was read
// with, and its text follows the one reading rule of MemberName.h: an
// update writes a kept member's name again exactly as another program wrote
// it, so its local and central headers keep agreeing.
//
// Reading hostile data: a reader first takes the fixed part, then checks with
// SpanFits that the name, extra field and comment it announces lie inside the
// stream before it reads or skips them; any shortfall puts the stream back and
// answers false. All lengths here are 16-bit, so no reader allocates more than
// 64 KiB for one record. A central header that runs past the end of a volume
// is completed from the next volume when the caller gives a NextDiskCallback.
//
// Writing: a record read from a central header writes that header again byte
// for byte (versions, flags, name, every extra field another program stored,
// attributes) with only what an update changes written anew: the local
// header's offset, the disk number, the comment's length, and a ZIP64 field
// for an offset or disk number that outgrows its classic field (added to the
// blocks the header holds). A record read from a local header (a directory
// rebuilt from the local headers has no central header to keep) writes a
// central header with that local header's extra blocks, ZIP64's aside, so
// that extractors find the same name, time and AES block in both. A record
// made here writes, in both headers, the
// ZIP64 field where needed, then the extended timestamp (ModifiedTime) and,
// for a name outside ASCII, the Unicode path field (ExtraField.h): Linux
// extractors read neither 866 names nor always flag bit 11, and take the
// name from that field. The name itself stays as MemberName.h writes it, so
// tools that read 866 read the same archive. A member comment must be
// loaded before it is written.
//
// ZIP64 (Zip64.h): a size, offset or disk number beyond its classic field is
// written as the marker, with the value in the ZIP64 extra field, and the
// member's version needed becomes at least 45. The local header's field holds
// both sizes; it is written when a size needs it or the writer reserved it
// for a member whose sizes are not known yet (Zip64Reserved). A member within
// the classic limits is written exactly as without ZIP64. The readers take
// the 64-bit value for every field that holds the marker and finds one in the
// ZIP64 field; the local reader reads that field and then goes back to the
// end of the name, where it always leaves the stream.
#include "zip/format/ZipHeaderInfo.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "zip/ZipErrors.h"
#include "zip/format/ExtraField.h"
#include "zip/format/RecordBytes.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {
namespace {

constexpr std::size_t kMaxStoredName = 0xFFFF;
constexpr std::size_t kMaxExtraField = 0xFFFF;
// The version made by of a member made here: Unix, APPNOTE 2.0.
constexpr std::uint16_t kMadeOnUnix = (std::uint16_t{kHostUnix} << 8) | 20;
constexpr std::uint32_t kFileTypeBits = 0170000;
constexpr std::uint32_t kPermissionBits = 0777;

bool HoldsNonAscii(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The first `got` bytes (at most four) are those of the central signature.
bool SignaturePrefix(const std::uint8_t* header, std::size_t got) {
    std::array<std::uint8_t, 4> sig{};
    PutU32(sig.data(), kCentralHeaderSignature);
    return std::equal(header, header + std::min<std::size_t>(got, 4), sig.begin());
}

// Whether `length` bytes from the stream's current position exist.
bool TailFits(TStream& stream, std::uint64_t length) {
    const std::int64_t position = stream.Position();
    const std::int64_t size = stream.Size();
    if (position < 0 || size < 0)
        return false;
    return SpanFits(static_cast<std::uint64_t>(position), length, static_cast<std::uint64_t>(size));
}

// Bit 11 says how the name is written; it follows the name, never the caller.
std::uint16_t FlagsForName(std::uint16_t flags, bool utf8) {
    return static_cast<std::uint16_t>(utf8 ? (flags | kFlagUtf8Name) : (flags & ~kFlagUtf8Name));
}

}  // namespace

void TZipHeaderInfo::Clear() {
    VersionMadeBy = 20;
    VersionNeeded = 20;
    Flags = 0;
    CompressionMethod = 8;
    FileDateTime = 0;
    Crc32 = 0xFFFFFFFFu;
    CompressedSize = 0;
    UncompressedSize = 0;
    ExtraFieldLength = 0;
    Zip64Reserved = false;
    DiskNumberStart = 0;
    InternalAttributes = 1;
    ExternalAttributes = 0x20;
    RelativeOffset = 0;
    CentralOffset = 0;
    ModifiedTime.reset();
    Aes.reset();
    m_fileName.clear();
    m_directory.clear();
    m_encodedName.clear();
    m_nameIsUtf8 = false;
    m_madeHere = false;
    m_unicodePathSize = 0;
    m_fileNameLength = 0;
    m_fileCommentLength = 0;
    m_fileComment.reset();
    m_centralAsRead.clear();
    m_localExtraAsRead.clear();
}

void TZipHeaderInfo::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TZipHeaderInfo*>(&source);
    if (other == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    if (other == this)
        return;
    VersionMadeBy = other->VersionMadeBy;
    VersionNeeded = other->VersionNeeded;
    Flags = other->Flags;
    CompressionMethod = other->CompressionMethod;
    FileDateTime = other->FileDateTime;
    Crc32 = other->Crc32;
    CompressedSize = other->CompressedSize;
    UncompressedSize = other->UncompressedSize;
    ExtraFieldLength = other->ExtraFieldLength;
    Zip64Reserved = other->Zip64Reserved;
    DiskNumberStart = other->DiskNumberStart;
    InternalAttributes = other->InternalAttributes;
    ExternalAttributes = other->ExternalAttributes;
    RelativeOffset = other->RelativeOffset;
    CentralOffset = other->CentralOffset;
    ModifiedTime = other->ModifiedTime;
    Aes = other->Aes;
    // The encoded form depends on the name alone: copied, not encoded again
    // (an update copies every member's record).
    m_directory = other->m_directory;
    m_fileName = other->m_fileName;
    m_encodedName = other->m_encodedName;
    m_nameIsUtf8 = other->m_nameIsUtf8;
    m_madeHere = other->m_madeHere;
    m_unicodePathSize = other->m_unicodePathSize;
    m_fileNameLength = other->m_fileNameLength;
    m_centralAsRead = other->m_centralAsRead;
    m_localExtraAsRead = other->m_localExtraAsRead;
    // A comment not loaded in the source is not loaded here either: keeping
    // our own text under the source's length would pair the wrong comment.
    m_fileCommentLength = other->m_fileCommentLength;
    if (other->m_fileCommentLength != 0 && other->m_fileComment) {
        m_fileComment = other->m_fileComment;
        m_fileCommentLength = static_cast<std::uint16_t>(m_fileComment->size());
    } else {
        m_fileComment.reset();
    }
}

void TZipHeaderInfo::AssignTo(TPersistent& dest) const {
    if (auto* record = dynamic_cast<TZipHeaderInfo*>(&dest)) {
        record->Assign(*this);
        return;
    }
    TPersistent::AssignTo(dest);
}

void TZipHeaderInfo::UpdateStoredName(std::string directory, std::string fileName) {
    const std::string name = directory + fileName;
    EncodedName encoded = EncodeArchiveName(name);
    // Bytes that are not UTF-8 (a Linux name may hold any) have no Unicode
    // form to give; they go as they are, under bit 11.
    const std::size_t unicodePath =
        HoldsNonAscii(name) && IsValidUtf8(name) ? UnicodePathBlockSize(name) : 0;
    if (encoded.bytes.size() > kMaxStoredName ||
        unicodePath + kZip64LocalExtraSize + kExtendedTimestampBlockSize > kMaxExtraField) {
        throw EZipError("File name too long for a ZIP record: " + name);
    }
    m_directory = std::move(directory);
    m_fileName = std::move(fileName);
    m_encodedName = std::move(encoded.bytes);
    m_nameIsUtf8 = encoded.utf8;
    m_madeHere = true;
    m_unicodePathSize = unicodePath;
    m_fileNameLength = static_cast<std::uint16_t>(m_encodedName.size());
    m_centralAsRead.clear();  // it names the old name
    m_localExtraAsRead.clear();
}

void TZipHeaderInfo::SetFileName(const std::string& text) {
    UpdateStoredName(m_directory, text);
}

void TZipHeaderInfo::SetDirectory(const std::string& text) {
    std::string directory = text;
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    UpdateStoredName(std::move(directory), m_fileName);
}

// The name's bytes and flag bit 11 stay as they were read: a kept member's
// headers are written again with exactly these bytes, whatever the engine
// would have made of the decoded name.
void TZipHeaderInfo::SetStoredNameAsRead(const TNameAsRead& name) {
    std::string stored = DecodeArchiveName(name);
    const std::size_t slash = stored.rfind('/');
    if (slash == std::string::npos) {
        m_directory.clear();
        m_fileName = std::move(stored);
    } else {
        // The folder keeps the decoded text's buffer: one allocation less
        // for every member of a directory read.
        m_fileName.assign(stored, slash + 1);
        stored.resize(slash + 1);
        m_directory = std::move(stored);
    }
    m_encodedName.assign(name.bytes);
    m_nameIsUtf8 = (name.flags & kFlagUtf8Name) != 0;
    m_madeHere = false;
    m_unicodePathSize = 0;
    m_fileNameLength = static_cast<std::uint16_t>(m_encodedName.size());
    m_centralAsRead.clear();
    m_localExtraAsRead.clear();
}

void TZipHeaderInfo::SetFileComment(std::optional<std::string> text) {
    if (text && text->size() > 0xFFFF)
        throw EZipError("Member comment too long for a ZIP record");
    m_fileComment = std::move(text);
    m_fileCommentLength = m_fileComment ? static_cast<std::uint16_t>(m_fileComment->size()) : 0;
}

void TZipHeaderInfo::SetUnixAttributes(std::uint32_t mode, std::uint32_t windowsAttributes) {
    VersionMadeBy = kMadeOnUnix;
    ExternalAttributes =
        ((mode & (kFileTypeBits | kPermissionBits)) << 16) | (windowsAttributes & 0xFFFFu);
}

std::size_t TZipHeaderInfo::OwnExtraSize() const {
    if (!m_madeHere)
        return 0;
    const bool time = ModifiedTime && FitsExtendedTimestamp(*ModifiedTime);
    return (time ? kExtendedTimestampBlockSize : 0) + m_unicodePathSize +
           (Aes ? 4u + kAesDataSize : 0u);
}

std::vector<std::uint8_t> TZipHeaderInfo::OwnExtraBlocks() const {
    std::vector<std::uint8_t> extra;
    if (!m_madeHere)
        return extra;
    extra.reserve(OwnExtraSize());
    if (ModifiedTime && FitsExtendedTimestamp(*ModifiedTime))
        AppendModifiedTime(extra, *ModifiedTime);
    if (m_unicodePathSize != 0)
        AppendUnicodePath(extra, m_encodedName, StoredName());
    if (Aes)
        AppendAesExtra(extra, *Aes);
    return extra;
}

bool TZipHeaderInfo::LocalHasZip64() const {
    return Zip64Reserved || Needs64(CompressedSize) || Needs64(UncompressedSize);
}

std::uint16_t TZipHeaderInfo::CentralZip64Size() const {
    const std::uint16_t values = static_cast<std::uint16_t>(8 * (int{Needs64(UncompressedSize)} +
                                                                 int{Needs64(CompressedSize)} +
                                                                 int{Needs64(RelativeOffset)}) +
                                                            4 * int{Needs16(DiskNumberStart)});
    return values == 0 ? 0 : static_cast<std::uint16_t>(4 + values);
}

void TZipHeaderInfo::SaveLocalToStream(TStream& stream) {
    const std::int64_t position = stream.Position();
    const bool zip64 = LocalHasZip64();
    std::array<std::uint8_t, kLocalHeaderSize + kZip64LocalExtraSize> h{};
    PutU32(&h[0], kLocalHeaderSignature);
    PutU16(&h[4], zip64 ? std::max(VersionNeeded, kZip64VersionNeeded) : VersionNeeded);
    const std::uint16_t flags = FlagsForName(Flags, m_nameIsUtf8);
    PutU16(&h[6], flags);
    PutU16(&h[8], CompressionMethod);
    PutU32(&h[10], FileDateTime);
    PutU32(&h[14], Crc32);
    PutU32(&h[18], zip64 ? kZip64Marker32 : static_cast<std::uint32_t>(CompressedSize));
    PutU32(&h[22], zip64 ? kZip64Marker32 : static_cast<std::uint32_t>(UncompressedSize));
    const std::vector<std::uint8_t> own = OwnExtraBlocks();
    PutU16(&h[26], m_fileNameLength);
    PutU16(&h[28], ToField<std::uint16_t>(std::uint64_t{ExtraFieldLength} +
                                              (zip64 ? kZip64LocalExtraSize : 0) + own.size(),
                                          "extra field length"));
    if (zip64) {
        std::uint8_t* x = &h[kLocalHeaderSize];
        PutU16(x, kZip64ExtraId);
        PutU16(x + 2, 16);
        PutU64(x + 4, UncompressedSize);
        PutU64(x + 12, CompressedSize);
    }
    Flags = flags;
    RelativeOffset = static_cast<std::uint64_t>(position);
    // Header, name, then the ZIP64 field and the engine's own blocks in
    // front of any extra bytes the caller supplies.
    stream.WriteBuffer(h.data(), kLocalHeaderSize);
    stream.WriteBuffer(m_encodedName.data(), m_encodedName.size());
    if (zip64)
        stream.WriteBuffer(&h[kLocalHeaderSize], kZip64LocalExtraSize);
    if (!own.empty())
        stream.WriteBuffer(own.data(), own.size());
}

std::uint64_t TZipHeaderInfo::CentralSize() const {
    if (!m_centralAsRead.empty())
        return CentralAsReadPatched().size() + m_fileCommentLength;
    return 46u + m_fileNameLength + m_fileCommentLength + CentralZip64Size() + OwnExtraSize() +
           m_localExtraAsRead.size();
}

std::vector<std::uint8_t> TZipHeaderInfo::CentralAsReadPatched() const {
    std::vector<std::uint8_t> h = m_centralAsRead;
    PutU16(&h[32], m_fileCommentLength);
    const bool offsetMarked = GetU32(&h[42]) == kZip64Marker32;
    const bool diskMarked = GetU16(&h[34]) == kZip64Marker16;
    const bool offsetWide = offsetMarked || Needs64(RelativeOffset);
    const bool diskWide = diskMarked || Needs16(DiskNumberStart);
    PutU32(&h[42], offsetWide ? kZip64Marker32 : static_cast<std::uint32_t>(RelativeOffset));
    PutU16(&h[34], diskWide ? kZip64Marker16 : static_cast<std::uint16_t>(DiskNumberStart));
    if (!offsetWide && !diskWide)
        return h;

    // The ZIP64 field holds the values whose classic fields hold the marker,
    // in the APPNOTE's order; the sizes keep the markers they were read with.
    std::vector<std::uint8_t> values;
    const auto put64 = [&](std::uint64_t value) {
        const std::size_t at = values.size();
        values.resize(at + 8);
        PutU64(&values[at], value);
    };
    if (GetU32(&h[24]) == kZip64Marker32)
        put64(UncompressedSize);
    if (GetU32(&h[20]) == kZip64Marker32)
        put64(CompressedSize);
    if (offsetWide)
        put64(RelativeOffset);
    if (diskWide) {
        const std::size_t at = values.size();
        values.resize(at + 4);
        PutU32(&values[at], DiskNumberStart);
    }
    const std::size_t extraStart = kCentralHeaderSize + GetU16(&h[28]);
    const std::size_t extraLength = GetU16(&h[30]);
    std::vector<std::uint8_t> block(4 + values.size());
    PutU16(&block[0], kZip64ExtraId);
    PutU16(&block[2], static_cast<std::uint16_t>(values.size()));
    std::copy(values.begin(), values.end(), block.begin() + 4);
    std::size_t replaceFrom = h.size();
    std::size_t replaceTo = h.size();
    if (const auto old = FindExtraBlock(h.data() + extraStart, extraLength, kZip64ExtraId)) {
        replaceFrom = extraStart + old->Offset;
        replaceTo = extraStart + old->End();
    } else {
        PutU16(&h[6], std::max(GetU16(&h[6]), kZip64VersionNeeded));
    }
    const std::size_t newExtra = extraLength - (replaceTo - replaceFrom) + block.size();
    PutU16(&h[30], ToField<std::uint16_t>(newExtra, "extra field length"));
    h.erase(h.begin() + static_cast<std::ptrdiff_t>(replaceFrom),
            h.begin() + static_cast<std::ptrdiff_t>(replaceTo));
    h.insert(h.begin() + static_cast<std::ptrdiff_t>(replaceFrom), block.begin(), block.end());
    return h;
}

void TZipHeaderInfo::SaveCentralToStream(TStream& stream) {
    if (m_fileCommentLength != 0 &&
        (!m_fileComment || m_fileComment->size() != m_fileCommentLength)) {
        throw EZipError("Member comment not loaded: " + StoredName());
    }
    if (!m_centralAsRead.empty()) {
        const std::vector<std::uint8_t> h = CentralAsReadPatched();
        stream.WriteBuffer(h.data(), h.size());
        if (m_fileCommentLength != 0)
            stream.WriteBuffer(m_fileComment->data(), m_fileCommentLength);
        return;
    }
    // The ZIP64 field holds exactly the values whose fields hold the marker,
    // in the APPNOTE's order.
    const std::uint16_t zip64Size = CentralZip64Size();
    std::array<std::uint8_t, 4 + 3 * 8 + 4> x{};
    std::size_t xUsed = 4;
    const auto field32 = [&](std::uint64_t value) -> std::uint32_t {
        if (!Needs64(value))
            return static_cast<std::uint32_t>(value);
        PutU64(&x[xUsed], value);
        xUsed += 8;
        return kZip64Marker32;
    };
    std::array<std::uint8_t, kCentralHeaderSize> h{};
    PutU32(&h[0], kCentralHeaderSignature);
    PutU16(&h[4], VersionMadeBy);
    PutU16(&h[6], zip64Size != 0 || LocalHasZip64() ? std::max(VersionNeeded, kZip64VersionNeeded)
                                                    : VersionNeeded);
    const std::uint16_t flags = FlagsForName(Flags, m_nameIsUtf8);
    PutU16(&h[8], flags);
    PutU16(&h[10], CompressionMethod);
    PutU32(&h[12], FileDateTime);
    PutU32(&h[16], Crc32);
    PutU32(&h[24], field32(UncompressedSize));
    PutU32(&h[20], field32(CompressedSize));
    PutU32(&h[42], field32(RelativeOffset));
    if (Needs16(DiskNumberStart)) {
        PutU32(&x[xUsed], DiskNumberStart);
        xUsed += 4;
        PutU16(&h[34], kZip64Marker16);
    } else {
        PutU16(&h[34], static_cast<std::uint16_t>(DiskNumberStart));
    }
    const std::vector<std::uint8_t> own = OwnExtraBlocks();
    PutU16(&h[28], m_fileNameLength);
    PutU16(&h[30],
           ToField<std::uint16_t>(std::uint64_t{zip64Size} + own.size() + m_localExtraAsRead.size(),
                                  "extra field length"));
    PutU16(&h[32], m_fileCommentLength);
    PutU16(&h[36], InternalAttributes);
    PutU32(&h[38], ExternalAttributes);
    Flags = flags;
    stream.WriteBuffer(h.data(), h.size());
    stream.WriteBuffer(m_encodedName.data(), m_encodedName.size());
    if (zip64Size != 0) {
        PutU16(&x[0], kZip64ExtraId);
        PutU16(&x[2], static_cast<std::uint16_t>(xUsed - 4));
        stream.WriteBuffer(x.data(), xUsed);
    }
    if (!own.empty())
        stream.WriteBuffer(own.data(), own.size());
    if (!m_localExtraAsRead.empty())
        stream.WriteBuffer(m_localExtraAsRead.data(), m_localExtraAsRead.size());
    if (m_fileCommentLength != 0)
        stream.WriteBuffer(m_fileComment->data(), m_fileCommentLength);
}

bool TZipHeaderInfo::ReadLocalFromStream(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::array<std::uint8_t, kLocalHeaderSize> h{};
    const auto fail = [&] {
        stream.SetPosition(start);
        return false;
    };
    if (stream.ReadUpTo(h.data(), h.size()) != h.size())
        return fail();
    if (GetU32(&h[0]) != kLocalHeaderSignature)
        return fail();
    const std::uint16_t nameLength = GetU16(&h[26]);
    if (!TailFits(stream, nameLength))
        return fail();
    std::string name(nameLength, '\0');
    if (stream.ReadUpTo(reinterpret_cast<std::uint8_t*>(name.data()), nameLength) != nameLength) {
        return fail();
    }

    const std::uint16_t extraLength = GetU16(&h[28]);
    std::uint64_t compressedSize = GetU32(&h[18]);
    std::uint64_t uncompressedSize = GetU32(&h[22]);
    // The extra field may hold the ZIP64 sizes and the name's Unicode form.
    std::vector<std::uint8_t> extra;
    if (extraLength != 0 && TailFits(stream, extraLength)) {
        extra.resize(extraLength);
        const std::int64_t nameEnd = stream.Position();
        if (stream.ReadUpTo(extra.data(), extra.size()) != extra.size())
            extra.clear();
        stream.SetPosition(nameEnd);
    }
    if (compressedSize == kZip64Marker32 || uncompressedSize == kZip64Marker32) {
        TZip64Values values = FindZip64Extra(extra.data(), extra.size());
        if (uncompressedSize == kZip64Marker32)
            values.Take64(uncompressedSize);
        if (compressedSize == kZip64Marker32)
            values.Take64(compressedSize);
    }

    VersionMadeBy = 0;
    VersionNeeded = GetU16(&h[4]);
    Flags = GetU16(&h[6]);
    CompressionMethod = GetU16(&h[8]);
    FileDateTime = GetU32(&h[10]);
    Crc32 = GetU32(&h[14]);
    CompressedSize = compressedSize;
    UncompressedSize = uncompressedSize;
    ExtraFieldLength = extraLength;
    Zip64Reserved = false;
    DiskNumberStart = 0;
    InternalAttributes = 0;
    ExternalAttributes = 0;
    CentralOffset = 0;
    RelativeOffset = static_cast<std::uint64_t>(start);
    ModifiedTime = FindModifiedTime(extra.data(), extra.size());
    Aes = FindAesExtra(extra.data(), extra.size());
    SetStoredNameAsRead({name, Flags, 0, extra.data(), extra.size()});
    m_localExtraAsRead = ExtraBlocksWithout(extra.data(), extra.size(), kZip64ExtraId);
    m_fileCommentLength = 0;
    m_fileComment.reset();
    return true;
}

bool TZipHeaderInfo::ReadCentralFromStream(TStream& stream) {
    TStream* current = &stream;
    return ReadCentralFromStream(current, nullptr);
}

bool TZipHeaderInfo::ReadCentralFromStream(TStream*& stream, const NextDiskCallback& nextDisk) {
    const std::int64_t start = stream->Position();
    std::int64_t restore = start;  // where to put the current stream back
    std::array<std::uint8_t, kCentralHeaderSize> h{};
    std::size_t got = stream->ReadUpTo(h.data(), h.size());
    if (got < h.size() && nextDisk && SignaturePrefix(h.data(), got)) {
        TStream* before = stream;
        nextDisk(*this, stream);
        if (stream != before)
            restore = stream->Position();
        got += stream->ReadUpTo(h.data() + got, h.size() - got);
    }
    const auto fail = [&] {
        stream->SetPosition(restore);
        return false;
    };
    if (got < h.size() || GetU32(&h[0]) != kCentralHeaderSignature)
        return fail();

    const std::uint16_t nameLength = GetU16(&h[28]);
    const std::uint16_t extraLength = GetU16(&h[30]);
    const std::uint16_t commentLength = GetU16(&h[32]);
    const std::uint64_t tail = std::uint64_t{nameLength} + extraLength + commentLength;
    if (!TailFits(*stream, tail))
        return fail();
    // The header as read is kept whole (the writer may copy it); the name
    // and extra field are read straight into it and looked at there, since
    // a directory of many thousand members is mostly these small buffers.
    const std::size_t nameAndExtra = std::size_t{nameLength} + extraLength;
    std::vector<std::uint8_t> asRead(kCentralHeaderSize + nameAndExtra);
    std::copy(h.begin(), h.end(), asRead.begin());
    if (stream->ReadUpTo(asRead.data() + kCentralHeaderSize, nameAndExtra) != nameAndExtra)
        return fail();
    stream->Seek(std::int64_t{commentLength}, SeekOrigin::Current);
    const std::string_view name(reinterpret_cast<const char*>(asRead.data() + kCentralHeaderSize),
                                nameLength);
    const std::uint8_t* extra = asRead.data() + kCentralHeaderSize + nameLength;

    std::uint64_t uncompressedSize = GetU32(&h[24]);
    std::uint64_t compressedSize = GetU32(&h[20]);
    std::uint64_t relativeOffset = GetU32(&h[42]);
    std::uint32_t diskNumberStart = GetU16(&h[34]);
    if (uncompressedSize == kZip64Marker32 || compressedSize == kZip64Marker32 ||
        relativeOffset == kZip64Marker32 || diskNumberStart == kZip64Marker16) {
        TZip64Values values = FindZip64Extra(extra, extraLength);
        if (uncompressedSize == kZip64Marker32)
            values.Take64(uncompressedSize);
        if (compressedSize == kZip64Marker32)
            values.Take64(compressedSize);
        if (relativeOffset == kZip64Marker32)
            values.Take64(relativeOffset);
        if (diskNumberStart == kZip64Marker16)
            values.Take32(diskNumberStart);
    }

    VersionMadeBy = GetU16(&h[4]);
    VersionNeeded = GetU16(&h[6]);
    Flags = GetU16(&h[8]);
    CompressionMethod = GetU16(&h[10]);
    FileDateTime = GetU32(&h[12]);
    Crc32 = GetU32(&h[16]);
    CompressedSize = compressedSize;
    UncompressedSize = uncompressedSize;
    ExtraFieldLength = extraLength;
    Zip64Reserved = false;
    DiskNumberStart = diskNumberStart;
    InternalAttributes = GetU16(&h[36]);
    ExternalAttributes = GetU32(&h[38]);
    RelativeOffset = relativeOffset;
    CentralOffset = static_cast<std::uint64_t>(start);
    ModifiedTime = FindModifiedTime(extra, extraLength);
    Aes = FindAesExtra(extra, extraLength);
    SetStoredNameAsRead({name, Flags, VersionMadeBy, extra, extraLength});
    m_fileCommentLength = commentLength;
    m_fileComment.reset();
    m_centralAsRead = std::move(asRead);  // after the name, which looks into it
    return true;
}

}  // namespace kelvane::zip
