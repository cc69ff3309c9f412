// Rebuilding the member list from the local headers, when an archive's
// directory cannot be found (ZipReaderDirectory.cpp).
//
// When the end record is missing (and the incomplete-archive mode says the
// archive is damaged rather than one volume of a set), or the central
// directory is not where the record says, the member list is rebuilt
// by walking the local headers from the first local-header signature in the
// file. Each member's data is skipped by the compressed size its local header
// gives; a member written with a data descriptor (flag bit 3) usually gives no
// size there, so its end is found by looking for the descriptor itself, whose
// compressed-size field must equal the distance from the data's start. The
// walk stops at the first record that is not a whole member inside the file,
// so it lists the intact members before any damage. Central headers found
// where the walk ended then complete the members they describe (attributes,
// comment lengths), matched by local-header offset.
#include "zip/ZipReader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "zip/ZipReaderSupport.h"
#include "zip/format/RecordBytes.h"
#include "zip/io/FileStream.h"

namespace kelvane::zip {
namespace {

constexpr std::size_t kScanChunk = 65536;
constexpr std::int64_t kCancelCheckBytes = 10240;

}  // namespace

bool TZipReader::SeekToLocalSignature(TStream& stream, std::int64_t size) {
    static constexpr std::array<std::uint8_t, 4> kSig = {0x50, 0x4B, 0x03, 0x04};
    std::vector<std::uint8_t> chunk(kScanChunk);
    std::int64_t position = 0;  // of chunk[0]
    std::size_t matched = 0;
    std::int64_t sinceCheck = 0;
    stream.SetPosition(0);
    while (position < size) {
        const std::size_t got = stream.ReadUpTo(chunk.data(), chunk.size());
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint8_t b = chunk[i];
            if (b == kSig[matched]) {
                if (++matched == kSig.size()) {
                    stream.SetPosition(position + static_cast<std::int64_t>(i) + 1 - 4);
                    return true;
                }
                continue;
            }
            // 'P' does not recur in the signature: a mismatch restarts at this byte.
            matched = b == kSig[0] ? 1 : 0;
            if (b != kSig[0] && ++sinceCheck >= kCancelCheckBytes) {
                sinceCheck = 0;
                CheckCancel();
            }
        }
        position += static_cast<std::int64_t>(got);
    }
    return false;
}

// The end of a member written with a data descriptor, or 0 when none fits.
// With the sizes in the local header the descriptor lies right behind the
// data, with or without its signature. Without them (a streaming writer) the
// data are scanned for a descriptor whose compressed size equals the distance
// from the data's start: one behind its signature, or one of 12 bytes right in
// front of the next record's signature or the end of the file.
std::uint64_t TZipReader::FindDescriptorEnd(TStream& stream, TZipHeaderInfo& local,
                                            std::uint64_t dataStart, std::int64_t fileSize) {
    const auto size = static_cast<std::uint64_t>(fileSize);
    // Behind a local header with a ZIP64 field the sizes are 8 bytes each.
    const bool wide = LocalHasZip64Extra(stream, dataStart - local.ExtraFieldLength,
                                         local.ExtraFieldLength, size);
    const std::uint32_t fieldsSize = kShortDescriptorSize + (wide ? kWideSizesExtra : 0);
    const auto accept = [&](std::uint64_t at, bool withSignature) -> std::uint64_t {
        const std::uint64_t fields = withSignature ? at + 4 : at;
        std::array<std::uint8_t, kShortDescriptorSize + kWideSizesExtra> d{};
        if (!SpanFits(fields, fieldsSize, size))
            return 0;
        stream.SetPosition(static_cast<std::int64_t>(fields));
        if (stream.ReadUpTo(d.data(), fieldsSize) != fieldsSize)
            return 0;
        const std::uint64_t compressed = wide ? GetU64(&d[4]) : GetU32(&d[4]);
        if (compressed != at - dataStart)
            return 0;
        local.Crc32 = GetU32(&d[0]);
        local.CompressedSize = compressed;
        local.UncompressedSize = wide ? GetU64(&d[12]) : GetU32(&d[8]);
        return fields + fieldsSize;
    };

    if (local.CompressedSize != 0) {
        if (!SpanFits(dataStart, local.CompressedSize, size))
            return 0;
        const std::uint64_t at = dataStart + local.CompressedSize;
        std::uint32_t signature = 0;
        if (ReadU32At(stream, at, size, signature) && signature == kDataDescriptorSignature) {
            if (const std::uint64_t end = accept(at, true))
                return end;
        }
        return accept(at, false);
    }

    std::vector<std::uint8_t> chunk(kScanChunk + 3);
    std::uint64_t base = dataStart;  // file position of chunk[0]
    std::int64_t sinceCheck = 0;
    while (base < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - base));
        stream.SetPosition(static_cast<std::int64_t>(base));
        const std::size_t got = stream.ReadUpTo(chunk.data(), want);
        if (got < 4)
            break;
        for (std::size_t i = 0; i + 4 <= got; ++i) {
            if (chunk[i] != 0x50 || chunk[i + 1] != 0x4B)
                continue;
            const std::uint32_t sig = GetU32(&chunk[i]);
            const std::uint64_t at = base + i;
            std::uint64_t end = 0;
            if (sig == kDataDescriptorSignature) {
                end = accept(at, true);
            } else if ((sig == kLocalHeaderSignature || sig == kCentralHeaderSignature ||
                        sig == kEndCentralSignature) &&
                       at >= dataStart + fieldsSize) {
                end = accept(at - fieldsSize, false);
            }
            if (end != 0)
                return end;
        }
        sinceCheck += static_cast<std::int64_t>(got);
        if (sinceCheck >= kCancelCheckBytes) {
            sinceCheck = 0;
            CheckCancel();
        }
        base += got - 3;  // the last three bytes may start a signature
        if (got < want || want < chunk.size())
            break;
    }
    // A descriptor without signature that ends the file.
    if (size >= dataStart + fieldsSize)
        return accept(size - fieldsSize, false);
    return 0;
}

bool TZipReader::RebuildFromLocalHeaders(std::uint64_t announced) {
    RefuseWhenQuiet();
    m_rebuilt = true;
    m_missingMembers = announced;
    DiscardDirectory();
    // The walk reads this one file, whatever volume the damaged end record
    // claims it to be: its disk numbers are not carried into an update,
    // which would otherwise write a "last volume" of a set that never was.
    m_endRecord.ThisDisk = 0;
    m_endRecord.CentralStartDisk = 0;
    m_endRecord.EntriesThisDisk = 0;
    m_endRecord.TotalEntries = 0;
    m_currentDisk = 0;
    m_nameDisk = 0;
    m_diskCount = 1;
    SetMultiMode(TMultiMode::mmNone);
    TStream& stream = *m_archive;
    const std::int64_t size = stream.Size();
    if (!SeekToLocalSignature(stream, size))
        return false;
    AdoptMemberList(NewMemberList());

    for (;;) {
        const std::int64_t start = stream.Position();
        auto record = std::make_unique<TZipHeaderInfo>();
        if (!record->ReadLocalFromStream(stream))
            break;
        const auto nameEnd = static_cast<std::uint64_t>(stream.Position());
        bool whole = SpanFits(nameEnd, record->ExtraFieldLength, static_cast<std::uint64_t>(size));
        std::uint64_t end = 0;
        if (whole) {
            const std::uint64_t dataStart = nameEnd + record->ExtraFieldLength;
            if (record->HasDataDescriptor()) {
                end = FindDescriptorEnd(stream, *record, dataStart, size);
                whole = end != 0;
            } else {
                whole =
                    SpanFits(dataStart, record->CompressedSize, static_cast<std::uint64_t>(size));
                end = dataStart + record->CompressedSize;
            }
        }
        if (!whole) {
            // A member cut short ends the walk before it.
            stream.SetPosition(start);
            break;
        }
        m_memberList->Add(record.release());
        stream.SetPosition(static_cast<std::int64_t>(end));
    }

    const auto found = static_cast<std::uint64_t>(m_memberList->Count());
    m_endRecord.CentralDirOffset = static_cast<std::uint64_t>(stream.Position());
    m_endRecord.EntriesThisDisk = found;
    m_endRecord.TotalEntries = found;
    m_missingMembers = announced > found ? announced - found : 0;
    return true;
}

}  // namespace kelvane::zip
