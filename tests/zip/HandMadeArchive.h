// Archives built member by member from the engine's records, with stored
// (uncompressed) data, for tests that check the records themselves and for
// peers to read. Members may be encrypted with the 12-byte header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/format/Crc32.h"
#include "zip/format/EndCentral.h"
#include "zip/format/ZipCipher.h"
#include "zip/format/ZipHeaderInfo.h"
#include "zip/io/Stream.h"

namespace kelvane::testutil {

// One member for BuildStoredArchive: its name parts, the content stored as is, whether it gets the
// 12-byte encryption header, and an optional comment.
struct HandMadeMember {
    std::string directory;  // UTF-8, '/' between folders
    std::string fileName;
    std::string content;
    bool encrypt = false;
    std::string comment;  // member comment, none when empty
};

// 17 May 2024 13:45:30 as a DOS date-time.
inline constexpr std::uint32_t kSampleDosDateTime =
    ((2024u - 1980u) << 25) | (5u << 21) | (17u << 16) | (13u << 11) | (45u << 5) | (30u / 2);

// Writes each member's local header and then its data, in the order given. It keeps every header
// until the end, then writes all the central headers and the end record. The central directory's
// offset and size are measured from the stream position. The password is used only for members
// marked encrypt.
inline std::vector<std::uint8_t> BuildStoredArchive(const std::vector<HandMadeMember>& members,
                                                    const zip::PasswordKey& password = {},
                                                    const std::string& archiveComment = {}) {
    using namespace kelvane::zip;
    TMemoryStream out;
    std::vector<std::unique_ptr<TZipHeaderInfo>> headers;
    for (const auto& m : members) {
        auto h = std::make_unique<TZipHeaderInfo>();
        h->SetDirectory(m.directory);
        h->SetFileName(m.fileName);
        h->CompressionMethod = 0;
        h->FileDateTime = kSampleDosDateTime;
        h->InternalAttributes = 0;
        h->UncompressedSize = m.content.size();
        h->Crc32 = Crc32Of(m.content.data(), m.content.size());
        // The stored size counts the encryption header. An encrypted 5-byte content is recorded as
        // 5 plus kEncryptionHeaderSize, while UncompressedSize stays 5.
        h->CompressedSize = m.content.size() + (m.encrypt ? kEncryptionHeaderSize : 0);
        if (m.encrypt)
            h->Flags |= kFlagEncrypted;
        if (!m.comment.empty())
            h->SetFileComment(m.comment);
        h->SaveLocalToStream(out);
        std::vector<std::uint8_t> data(m.content.begin(), m.content.end());
        if (m.encrypt) {
            TZipCipher cipher;
            // The header goes through the same cipher before the data, so the cipher's state runs
            // on from the header into the content. It is given the CRC, which is why Crc32 is set
            // above.
            WriteEncryptionHeader(out, cipher, password, h->Crc32);
            // Encrypts the copy in place, leaving the member's content untouched.
            cipher.Encrypt(data.data(), data.data(), data.size());
        }
        out.WriteBuffer(data.data(), data.size());
        // Headers are kept because their central records can only be written once all member data
        // is out.
        headers.push_back(std::move(h));
    }
    TEndCentral end;
    // The central directory starts right after the last member's data.
    end.CentralDirOffset = static_cast<std::uint64_t>(out.Position());
    for (auto& h : headers) h->SaveCentralToStream(out);
    end.CentralDirSize = static_cast<std::uint64_t>(out.Position()) - end.CentralDirOffset;
    // There is only one volume, so the total and per-disk entry counts are equal.
    end.TotalEntries = end.EntriesThisDisk = headers.size();
    if (!archiveComment.empty())
        end.SetZipComment(archiveComment);
    end.SaveToStream(out);
    return out.Data();
}

}  // namespace kelvane::testutil
