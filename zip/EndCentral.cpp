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
#include "zip/EndCentral.h"

#include <algorithm>
#include <array>
#include <vector>

#include "zip/RecordBytes.h"
#include "zip/Stream.h"
#include "zip/ZipErrors.h"

namespace kelvane::zip {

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

void TEndCentral::SaveToStream(TStream& stream) const {
    const bool writeComment = m_zipCommentLength != 0 && m_zipComment;
    if (m_zipCommentLength != 0 && (!m_zipComment || m_zipComment->size() != m_zipCommentLength)) {
        throw EZipError("Archive comment not loaded");
    }
    std::array<std::uint8_t, kEndCentralSize> r{};
    PutU32(&r[0], Signature);
    PutU16(&r[4], ToField<std::uint16_t>(ThisDisk, "number of this disk"));
    PutU16(&r[6], ToField<std::uint16_t>(CentralStartDisk, "disk of the central directory"));
    PutU16(&r[8], ToField<std::uint16_t>(EntriesThisDisk, "entries on this disk"));
    PutU16(&r[10], ToField<std::uint16_t>(TotalEntries, "total entries"));
    PutU32(&r[12], ToField<std::uint32_t>(CentralDirSize, "central directory size"));
    PutU32(&r[16], ToField<std::uint32_t>(CentralDirOffset, "central directory offset"));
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
    std::size_t got = 0;
    while (got < window) {
        const std::size_t n = stream.Read(tail.data() + got, window - got);
        if (n == 0)
            break;
        got += n;
    }
    if (got < window)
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

}  // namespace kelvane::zip
