// TZipHeaderInfo: one member's header data as it travels through the engine,
// and the local and central headers it is written to and read from.
//
// Two error channels: the readers answer false for anything that is not a
// whole record (wrong signature, short data, a length that runs past the end
// of the stream) and put the stream back where they found it; the writers
// raise the stream's errors, and EZipError when the record cannot be written
// faithfully (a value beyond its 16- or 32-bit field, a comment whose length is
// known but whose text was never loaded).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zip/format/AesExtraField.h"
#include "zip/format/MemberName.h"
#include "zip/format/Persistent.h"
#include "zip/format/Zip64.h"

namespace kelvane::zip {

class TStream;

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50u;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50u;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;

class TZipHeaderInfo : public TPersistent {
  public:
    // Called when a central header runs past the end of its volume; may replace
    // `stream` by the next volume's (the caller keeps ownership of both).
    using NextDiskCallback = std::function<void(TZipHeaderInfo& record, TStream*& stream)>;

    TZipHeaderInfo() { Clear(); }
    const char* ClassName() const override { return "TZipHeaderInfo"; }

    // Fields of the records. Sizes and offsets are 64-bit, disk numbers
    // 32-bit as in ZIP64; a value beyond its classic field is written to the
    // ZIP64 extra field (Zip64.h) and read back from it.
    std::uint16_t VersionMadeBy;
    std::uint16_t VersionNeeded;
    std::uint16_t Flags;  // general purpose bits; bit 11 follows the name (MemberName.h)
    std::uint16_t CompressionMethod;
    std::uint32_t FileDateTime;  // DOS time in the low 16 bits, DOS date in the high 16
    std::uint32_t Crc32;
    std::uint64_t CompressedSize;  // bytes of member data, encryption header included
    std::uint64_t UncompressedSize;
    // Extra field bytes that follow the local header written from this record
    // besides the ZIP64 field and the engine's own blocks (the writer of the
    // local header supplies them). Read from a header: its whole extra field.
    std::uint16_t ExtraFieldLength;
    // The local header carries the ZIP64 extra field even when the sizes fit:
    // the placeholder of a member whose sizes are not known yet reserves it,
    // so the header keeps its length when it is patched. Never set by readers.
    bool Zip64Reserved;
    std::uint32_t DiskNumberStart;
    std::uint16_t InternalAttributes;  // 1 text, 0 binary, 2 undecided
    // Windows file attributes in the low 16 bits; a member made on Unix
    // (SetUnixAttributes) holds the file's mode in the high 16.
    std::uint32_t ExternalAttributes;
    std::uint64_t RelativeOffset;  // local header's position in its volume
    std::uint64_t CentralOffset;   // where the central header was read, else 0
    // The modification time in UTC, seconds since 1970, of the extended
    // timestamp field (ExtraField.h): a record made here writes it in both
    // headers when the field can hold it; a record read from a header takes
    // it from that header's field, when there is one.
    std::optional<std::int64_t> ModifiedTime;
    // The WinZip AES block (AesExtraField.h): a member stored with method 99
    // keeps its real compression method there. A record read from a header
    // takes it from that header's extra field, when it holds a whole one; a
    // record made here writes it in both headers, after its other blocks.
    std::optional<TAesExtra> Aes;

    const std::string& FileName() const { return m_fileName; }
    const std::string& Directory() const { return m_directory; }
    // Directory followed by FileName, as stored.
    std::string StoredName() const { return m_directory + m_fileName; }
    // Bytes of the stored name on disk: as read, or as this engine writes it
    // (866 or UTF-8).
    std::uint16_t FileNameLength() const { return m_fileNameLength; }
    // Those bytes themselves, so two headers of one member can be compared.
    const std::string& NameBytes() const { return m_encodedName; }
    // Whether the stored name is written as UTF-8 (flag bit 11).
    bool NameIsUtf8() const { return m_nameIsUtf8; }
    std::uint16_t FileCommentLength() const { return m_fileCommentLength; }
    // Absent when there is none or it has not been loaded yet.
    const std::optional<std::string>& FileComment() const { return m_fileComment; }

    void Clear();
    void Assign(const TPersistent& source) override;

    // The name without folder. EZipError when the stored name would exceed
    // the 65535 bytes of its length field.
    void SetFileName(const std::string& text);
    // The folder part: '/' is appended to a non-empty text that lacks one.
    void SetDirectory(const std::string& text);
    void SetFileComment(std::optional<std::string> text);
    // Made on Unix, as Linux archivers record a file: the host of the
    // version made by becomes Unix, and the external attributes hold the
    // file's type and permission bits (0777; set-id and sticky bits are not
    // recorded, since no restore should give them back) above the Windows
    // attributes.
    void SetUnixAttributes(std::uint32_t mode, std::uint32_t windowsAttributes);

    void SaveLocalToStream(TStream& stream);
    void SaveCentralToStream(TStream& stream);
    bool ReadLocalFromStream(TStream& stream);
    bool ReadCentralFromStream(TStream& stream);
    bool ReadCentralFromStream(TStream*& stream, const NextDiskCallback& nextDisk);

    bool HasComment() const { return m_fileCommentLength != 0; }
    bool HasDataDescriptor() const { return (Flags & kFlagDataDescriptor) != 0; }
    // Whether SaveLocalToStream writes the ZIP64 extra field (reserved, or a
    // size that needs it).
    bool LocalHasZip64() const;
    // Bytes of the ZIP64 extra field SaveCentralToStream writes: 0 when every
    // size, the offset and the disk number fit their classic fields.
    std::uint16_t CentralZip64Size() const;
    // The local header as SaveLocalToStream writes it.
    std::uint64_t LocalSize() const {
        return 30u + m_fileNameLength + ExtraFieldLength +
               (LocalHasZip64() ? kZip64LocalExtraSize : 0) + OwnExtraSize();
    }
    // The central header as SaveCentralToStream writes it.
    std::uint64_t CentralSize() const;
    // Whether the record keeps the central header it was read from, which
    // SaveCentralToStream then writes again (see ZipHeaderInfo.cpp).
    bool KeepsCentralAsRead() const { return !m_centralAsRead.empty(); }

  protected:
    void AssignTo(TPersistent& dest) const override;

  private:
    // The extra blocks besides ZIP64's that a record made here writes into
    // both headers: the extended timestamp, then the Unicode path. None for
    // a record read from a header, whose own extra field holds what the
    // program that wrote it stored.
    std::vector<std::uint8_t> OwnExtraBlocks() const;
    std::size_t OwnExtraSize() const;
    void UpdateStoredName(std::string directory, std::string fileName);
    void SetStoredNameAsRead(const TNameAsRead& name);
    void SaveCentralAsRead(TStream& stream);
    // The central header as read, with the offset, the disk number and the
    // comment length of this record, and a ZIP64 field where they need one.
    std::vector<std::uint8_t> CentralAsReadPatched() const;

    std::string m_fileName;
    std::string m_directory;
    std::string m_encodedName;  // the stored name's bytes on disk
    bool m_nameIsUtf8 = false;
    // The name was set here (not read from a header), so the headers written
    // from this record carry the engine's own extra blocks.
    bool m_madeHere = false;
    // The Unicode path block's size, 0 when the name needs none (it is all
    // ASCII, or its bytes are not UTF-8 text).
    std::size_t m_unicodePathSize = 0;
    std::uint16_t m_fileNameLength = 0;
    std::uint16_t m_fileCommentLength = 0;
    std::optional<std::string> m_fileComment;
    // The central header this record was read from: its fixed part, name and
    // extra field, as they were on disk (the comment is m_fileComment).
    // Empty for a record made here, or one whose name was set since.
    std::vector<std::uint8_t> m_centralAsRead;
    // A record read from a local header: that header's extra blocks but
    // ZIP64's. The central header written for it (a directory rebuilt from
    // the local headers has none to keep) carries them too, so both headers
    // give one name, time and encryption block.
    std::vector<std::uint8_t> m_localExtraAsRead;
};

}  // namespace kelvane::zip
