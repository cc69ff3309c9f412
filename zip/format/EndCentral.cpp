// Finding the end record. An archive is read from its end: the last 22 bytes
// are the end record unless the archive carries a comment, in which case the
// record sits somewhere before it. FindInStream reads the tail of the file
// (at most kEndCentralSearchWindow bytes) and scans it backwards for the
// record's signature, from the last offset at which a whole record fits; the
// match nearest the end wins. A signature that happens to appear inside a
// comment can therefore shadow the real record; the readers of the directory
// check what the record points at.
//
// The comment's length is a value from the file: it passes SpanFits against the
// bytes that really follow the record, and is cut to them when it claims more,
// so the comment's position and length always describe bytes of the file. The
// position is the one right behind the record (trailing bytes after a comment
// do not move it).
//
// ZIP64: the classic record of a ZIP64 archive holds the marker in each field
// that did not fit (every other field keeps its value, as other writers do
// too) and is preceded by the locator, which gives the ZIP64 end record's
// volume and offset. ReadZip64 trusts none of it: the record must lie whole
// before the locator with its signature, on the volume the classic record is
// on, and a classic field that is not the marker must agree with it;
// otherwise the caller is told the records are damaged.
#include "zip/format/EndCentral.h"

#include <algorithm>
#include <array>
#include <vector>

#include "zip/ZipErrors.h"
#include "zip/format/RecordBytes.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {
namespace {}  // namespace

void TEndCentral::Clear() {
    Signature = kEndCentralSignature;
    ThisDisk = 0;
    CentralStartDisk = 0;
    EntriesThisDisk = 0;
    TotalEntries = 0;
    CentralDirSize = 0;
    CentralDirOffset = 0;
    ZipCommentPos = 0;
    Modified = false;
    m_zipCommentLength = 0;
    m_zipComment.reset();
}

void TEndCentral::SetZipComment(std::optional<std::string> text) {
    if (text && text->size() > 0xFFFF)
        throw EZipError("Archive comment too long for a ZIP record");
    m_zipComment = std::move(text);
    m_zipCommentLength = m_zipComment ? static_cast<std::uint16_t>(m_zipComment->size()) : 0;
}

void TEndCentral::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TEndCentral*>(&source);
    if (other == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    if (other == this)
        return;
    Signature = other->Signature;
    ThisDisk = other->ThisDisk;
    CentralStartDisk = other->CentralStartDisk;
    EntriesThisDisk = other->EntriesThisDisk;
    TotalEntries = other->TotalEntries;
    CentralDirSize = other->CentralDirSize;
    CentralDirOffset = other->CentralDirOffset;
    m_zipCommentLength = other->m_zipCommentLength;
    if (other->m_zipCommentLength != 0 && other->m_zipComment) {
        SetZipComment(other->m_zipComment);
    } else {
        m_zipComment.reset();
    }
    ZipCommentPos = other->ZipCommentPos;
}

void TEndCentral::AssignTo(TPersistent& dest) const {
    if (auto* record = dynamic_cast<TEndCentral*>(&dest)) {
        record->Assign(*this);
        return;
    }
    TPersistent::AssignTo(dest);
}

bool TEndCentral::NeedsZip64() const {
    return Needs16(ThisDisk) || Needs16(CentralStartDisk) || Needs16(EntriesThisDisk) ||
           Needs16(TotalEntries) || Needs64(CentralDirSize) || Needs64(CentralDirOffset);
}

void TEndCentral::SaveToStream(TStream& stream) const {
    const std::int64_t position = stream.Position();
    SaveToStream(stream, position < 0 ? 0 : static_cast<std::uint64_t>(position));
}

void TEndCentral::SaveToStream(TStream& stream, std::uint64_t recordOffset) const {
    const bool writeComment = m_zipCommentLength != 0 && m_zipComment;
    if (m_zipCommentLength != 0 && (!m_zipComment || m_zipComment->size() != m_zipCommentLength)) {
        throw EZipError("Archive comment not loaded");
    }
    if (NeedsZip64()) {
        std::array<std::uint8_t, kZip64EndSize + kZip64LocatorSize> z{};
        PutU32(&z[0], kZip64EndSignature);
        PutU64(&z[4], kZip64EndSize - 12);    // size of the rest of the record
        PutU16(&z[12], kZip64VersionNeeded);  // version made by
        PutU16(&z[14], kZip64VersionNeeded);
        PutU32(&z[16], ThisDisk);
        PutU32(&z[20], CentralStartDisk);
        PutU64(&z[24], EntriesThisDisk);
        PutU64(&z[32], TotalEntries);
        PutU64(&z[40], CentralDirSize);
        PutU64(&z[48], CentralDirOffset);
        std::uint8_t* l = &z[kZip64EndSize];
        PutU32(l, kZip64LocatorSignature);
        PutU32(l + 4, ThisDisk);  // the ZIP64 record lies on the last volume
        PutU64(l + 8, recordOffset);
        PutU32(l + 16, ThisDisk + 1);
        stream.WriteBuffer(z.data(), z.size());
    }
    const auto field16 = [](std::uint64_t v) {
        return Needs16(v) ? kZip64Marker16 : static_cast<std::uint16_t>(v);
    };
    const auto field32 = [](std::uint64_t v) {
        return Needs64(v) ? kZip64Marker32 : static_cast<std::uint32_t>(v);
    };
    std::array<std::uint8_t, kEndCentralSize> r{};
    PutU32(&r[0], Signature);
    PutU16(&r[4], field16(ThisDisk));
    PutU16(&r[6], field16(CentralStartDisk));
    PutU16(&r[8], field16(EntriesThisDisk));
    PutU16(&r[10], field16(TotalEntries));
    PutU32(&r[12], field32(CentralDirSize));
    PutU32(&r[16], field32(CentralDirOffset));
    PutU16(&r[20], m_zipCommentLength);
    stream.WriteBuffer(r.data(), r.size());
    if (writeComment)
        stream.WriteBuffer(m_zipComment->data(), m_zipCommentLength);
}

bool TEndCentral::FindInStream(TStream& stream) {
    const std::int64_t size = stream.Size();
    if (size < static_cast<std::int64_t>(kEndCentralSize))
        return false;
    const std::size_t window =
        static_cast<std::size_t>(std::min<std::int64_t>(size, kEndCentralSearchWindow));
    std::vector<std::uint8_t> tail(window);
    stream.Seek(-static_cast<std::int64_t>(window), SeekOrigin::End);
    if (stream.ReadUpTo(tail.data(), window) < window)
        return false;

    std::array<std::uint8_t, 4> sig{};
    PutU32(sig.data(), kEndCentralSignature);
    for (std::size_t at = window - kEndCentralSize + 1; at-- > 0;) {
        if (tail[at] != sig[0] || !std::equal(sig.begin(), sig.end(), tail.begin() + at))
            continue;
        const std::uint8_t* r = tail.data() + at;
        ThisDisk = GetU16(r + 4);
        CentralStartDisk = GetU16(r + 6);
        EntriesThisDisk = GetU16(r + 8);
        TotalEntries = GetU16(r + 10);
        CentralDirSize = GetU32(r + 12);
        CentralDirOffset = GetU32(r + 16);
        const auto recordPos = static_cast<std::uint64_t>(size) - window + at;
        const std::uint64_t commentPos = recordPos + kEndCentralSize;
        std::uint64_t commentLength = GetU16(r + 20);
        if (!SpanFits(commentPos, commentLength, static_cast<std::uint64_t>(size))) {
            commentLength = static_cast<std::uint64_t>(size) - commentPos;
        }
        m_zipCommentLength = static_cast<std::uint16_t>(commentLength);
        m_zipComment.reset();
        ZipCommentPos = static_cast<std::int64_t>(commentPos);
        return true;
    }
    return false;
}

TEndCentral::Zip64Result TEndCentral::ReadZip64(TStream& stream, std::uint64_t& zip64Pos,
                                                std::string& problem) {
    const std::int64_t streamSize = stream.Size();
    if (streamSize < 0 || ZipCommentPos < static_cast<std::int64_t>(kEndCentralSize))
        return Zip64Result::None;
    const std::uint64_t recordPos = static_cast<std::uint64_t>(ZipCommentPos) - kEndCentralSize;
    if (recordPos < kZip64LocatorSize)
        return Zip64Result::None;
    const std::uint64_t locatorPos = recordPos - kZip64LocatorSize;
    std::array<std::uint8_t, kZip64LocatorSize> l{};
    stream.SetPosition(static_cast<std::int64_t>(locatorPos));
    if (stream.ReadUpTo(l.data(), l.size()) != l.size() || GetU32(&l[0]) != kZip64LocatorSignature)
        return Zip64Result::None;

    const std::uint32_t disk = GetU32(&l[4]);
    const std::uint64_t at = GetU64(&l[8]);
    if (disk != ThisDisk && ThisDisk != kZip64Marker16) {
        problem = "ZIP64 end record on another volume";
        return Zip64Result::Damaged;
    }
    std::array<std::uint8_t, kZip64EndSize> z{};
    if (!SpanFits(at, z.size(), locatorPos)) {
        problem = "ZIP64 locator points outside the archive";
        return Zip64Result::Damaged;
    }
    stream.SetPosition(static_cast<std::int64_t>(at));
    if (stream.ReadUpTo(z.data(), z.size()) != z.size() || GetU32(&z[0]) != kZip64EndSignature) {
        problem = "no ZIP64 end record where the locator points";
        return Zip64Result::Damaged;
    }
    const std::uint64_t rest = GetU64(&z[4]);
    if (rest < kZip64EndSize - 12 || !SpanFits(at + 12, rest, locatorPos)) {
        problem = "ZIP64 end record of a wrong size";
        return Zip64Result::Damaged;
    }
    const std::uint32_t thisDisk = GetU32(&z[16]);
    const std::uint32_t startDisk = GetU32(&z[20]);
    const std::uint64_t entriesThisDisk = GetU64(&z[24]);
    const std::uint64_t totalEntries = GetU64(&z[32]);
    const std::uint64_t dirSize = GetU64(&z[40]);
    const std::uint64_t dirOffset = GetU64(&z[48]);
    // A classic field that is not the marker is a second witness.
    const auto agree16 = [](std::uint64_t classic, std::uint64_t wide) {
        return classic == kZip64Marker16 || classic == wide;
    };
    const auto agree32 = [](std::uint64_t classic, std::uint64_t wide) {
        return classic == kZip64Marker32 || classic == wide;
    };
    if (!agree16(ThisDisk, thisDisk) || !agree16(CentralStartDisk, startDisk) ||
        !agree16(EntriesThisDisk, entriesThisDisk) || !agree16(TotalEntries, totalEntries) ||
        !agree32(CentralDirSize, dirSize) || !agree32(CentralDirOffset, dirOffset)) {
        problem = "ZIP64 end record disagrees with the end record";
        return Zip64Result::Damaged;
    }
    if (thisDisk == 0 && startDisk == 0 && entriesThisDisk != totalEntries) {
        problem = "ZIP64 end record counts disagree";
        return Zip64Result::Damaged;
    }
    ThisDisk = thisDisk;
    CentralStartDisk = startDisk;
    EntriesThisDisk = entriesThisDisk;
    TotalEntries = totalEntries;
    CentralDirSize = dirSize;
    CentralDirOffset = dirOffset;
    zip64Pos = at;
    return Zip64Result::Read;
}

}  // namespace kelvane::zip
