// Where a member's bytes lie in its volume (TMemberSpan), read from its own
// local header, for a writer that keeps the member byte for byte; and the
// reads at an offset of the open archive that serve it.
#include "zip/ZipReader.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "zip/ZipErrors.h"
#include "zip/ZipReaderSupport.h"
#include "zip/format/RecordBytes.h"
#include "zip/io/FileStream.h"

namespace kelvane::zip {

std::size_t TZipReader::ReadArchiveAt(std::uint64_t at, void* buffer, std::size_t count) {
    const int fd = m_archive->Handle();
    if (fd < 0) {
        m_archive->SetPosition(static_cast<std::int64_t>(at));
        return m_archive->ReadUpTo(buffer, count);
    }
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes + got, count - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError("Cannot read file \"" + m_zipName + "\". " + std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

TMemberSpan TZipReader::MemberSpan(int index) {
    return MemberSpanAt(Member(index), index);
}

TMemberSpan TZipReader::MemberSpan(const TZipHeaderInfo& member) {
    return MemberSpanAt(member, -1);
}

// The 30 bytes of the local header at `offset`, false when fewer exist. An
// update asks for the local header of every member, in file order; one read
// per header is most of its work when the members are small. So the read
// takes in, up to kHeaderWindow bytes, the fixed part of the headers of the
// members that follow in the member list (offset order) as well, and the
// next asks are answered from that window.
bool TZipReader::LocalHeaderAt(std::uint64_t offset, int index, std::uint8_t* header) {
    constexpr std::uint64_t kHeaderWindow = 64 * 1024;
    const auto held = [&] {
        return offset >= m_headerWindowStart &&
               offset - m_headerWindowStart + kLocalHeaderSize <= m_headerWindow.size();
    };
    if (!held()) {
        std::uint64_t end = offset + kLocalHeaderSize;
        if (index >= 0 && m_sortedView == m_memberList.get() && m_memberList) {
            const std::uint32_t disk = m_memberList->Items(index)->DiskNumberStart;
            for (int j = index + 1; j < m_memberList->Count(); ++j) {
                const TZipHeaderInfo& next = *m_memberList->Items(j);
                const std::uint64_t nextEnd = next.RelativeOffset + kLocalHeaderSize;
                if (next.DiskNumberStart != disk || next.RelativeOffset < offset ||
                    nextEnd - offset > kHeaderWindow)
                    break;
                end = nextEnd;
            }
        }
        m_headerWindow.resize(static_cast<std::size_t>(end - offset));
        m_headerWindow.resize(ReadArchiveAt(offset, m_headerWindow.data(), m_headerWindow.size()));
        m_headerWindowStart = offset;
        if (!held())
            return false;
    }
    std::memcpy(header, m_headerWindow.data() + (offset - m_headerWindowStart), kLocalHeaderSize);
    return true;
}

TMemberSpan TZipReader::MemberSpanAt(const TZipHeaderInfo& member, int index) {
    if (!m_archive)
        OpenArchiveStream(m_zipName);
    if (static_cast<int>(member.DiskNumberStart) != m_nameDisk)
        AskForDisk(static_cast<int>(member.DiskNumberStart) + 1);
    TStream& stream = *m_archive;
    const std::uint64_t size = ArchiveSize();
    const auto who = [&] { return "Member \"" + member.StoredName() + "\" damaged"; };

    TMemberSpan span;
    span.Disk = member.DiskNumberStart;
    span.LocalOffset = member.RelativeOffset;
    std::array<std::uint8_t, kLocalHeaderSize> h{};
    if (!SpanFits(span.LocalOffset, h.size(), size))
        Damaged(who(), m_zipName);
    // At its offset, without moving the stream: the buffered stream would
    // drop its buffer and fetch a whole buffer's worth for each header.
    if (!LocalHeaderAt(span.LocalOffset, index, h.data()) ||
        GetU32(h.data()) != kLocalHeaderSignature) {
        Damaged(who(), m_zipName);
    }
    span.LocalFlags = GetU16(&h[6]);
    span.LocalNameLength = GetU16(&h[26]);
    span.LocalExtraLength = GetU16(&h[28]);
    const std::uint64_t header =
        kLocalHeaderSize + std::uint64_t{span.LocalNameLength} + span.LocalExtraLength;
    if (!SpanFits(span.LocalOffset, header, size))
        Damaged(who(), m_zipName);
    span.DataOffset = span.LocalOffset + header;
    span.DataLength = member.CompressedSize;

    // In a set of volumes the data may continue on the next volume; the
    // caller follows it there. In one file every byte must be present.
    const bool oneFile = MultiMode() == TMultiMode::mmNone;
    if (oneFile && !SpanFits(span.DataOffset, span.DataLength, size))
        Damaged(who(), m_zipName);
    if ((span.LocalFlags & kFlagDataDescriptor) != 0) {
        const std::uint64_t at = span.DataOffset + span.DataLength;
        std::uint32_t signature = 0;
        const bool wide = LocalHasZip64Extra(stream, span.DataOffset - span.LocalExtraLength,
                                             span.LocalExtraLength, size);
        span.DescriptorLength =
            (ReadU32At(stream, at, size, signature) && signature == kDataDescriptorSignature
                 ? kLongDescriptorSize
                 : kShortDescriptorSize) +
            (wide ? kWideSizesExtra : 0);
        if (oneFile && !SpanFits(at, span.DescriptorLength, size))
            Damaged(who(), m_zipName);
    }
    return span;
}

}  // namespace kelvane::zip
