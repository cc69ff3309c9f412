// TEndCentral: the end-of-central-directory record, found by scanning the
// tail of an archive and written as the archive's last bytes; with the ZIP64
// end record and its locator in front of it when a count, size, offset or
// disk number does not fit the classic record (Zip64.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zip/format/Persistent.h"
#include "zip/format/Zip64.h"

namespace kelvane::zip {

class TStream;

inline constexpr std::uint32_t kEndCentralSignature = 0x06054B50u;
inline constexpr std::size_t kEndCentralSize = 22;
// The tail searched for the record: at most this many bytes before the end,
// so a record followed by a comment of more than 65506 bytes is not found.
inline constexpr std::size_t kEndCentralSearchWindow = 0xFFF8;
static_assert(kEndCentralSearchWindow - kEndCentralSize == 65506);

class TEndCentral : public TPersistent {
  public:
    TEndCentral() { Clear(); }
    const char* ClassName() const override { return "TEndCentral"; }

    // The ZIP64 widths; SaveToStream writes the ZIP64 records when a value
    // does not fit the classic fields.
    std::uint32_t Signature;
    std::uint32_t ThisDisk;
    std::uint32_t CentralStartDisk;
    std::uint64_t EntriesThisDisk;
    std::uint64_t TotalEntries;
    std::uint64_t CentralDirSize;    // bytes
    std::uint64_t CentralDirOffset;  // on the starting disk
    std::int64_t ZipCommentPos;      // the comment's position in the archive file
    bool Modified;                   // a comment was changed in memory

    std::uint16_t ZipCommentLength() const { return m_zipCommentLength; }
    // Absent when there is none or it has not been loaded yet.
    const std::optional<std::string>& ZipComment() const { return m_zipComment; }
    // Stores the text and its length, or none and 0; Modified is not touched.
    void SetZipComment(std::optional<std::string> text);

    void Clear();
    void Assign(const TPersistent& source) override;

    // Whether a value needs the ZIP64 end record and locator.
    bool NeedsZip64() const;

    // The ZIP64 end record and locator when needed, then the 22 bytes, then
    // the comment. `recordOffset` is where the first byte written lands in
    // its volume (the locator points there); the one-argument form takes the
    // stream's position. EZipError when the comment's length is known but its
    // text was never loaded.
    void SaveToStream(TStream& stream, std::uint64_t recordOffset) const;
    void SaveToStream(TStream& stream) const;
    // True when the record was found in the stream's last 65528 bytes and read.
    bool FindInStream(TStream& stream);

    enum class Zip64Result { None, Read, Damaged };
    // After FindInStream: when a ZIP64 locator lies right in front of the
    // record, reads the ZIP64 end record it points to and takes its values.
    // None: no locator (the record stands alone). Read: the values are taken
    // and `zip64Pos` is where the ZIP64 record lies. Damaged: the locator
    // points nowhere, the record is not whole, it lies on another volume, or
    // one of its values disagrees with a classic field that is not the
    // marker; `problem` says which, and the fields are unchanged.
    Zip64Result ReadZip64(TStream& stream, std::uint64_t& zip64Pos, std::string& problem);

    bool HasComment() const { return m_zipCommentLength != 0; }
    // Bytes SaveToStream writes.
    std::uint64_t RecordSize() const {
        return kEndCentralSize + m_zipCommentLength +
               (NeedsZip64() ? kZip64EndSize + kZip64LocatorSize : 0);
    }

  protected:
    void AssignTo(TPersistent& dest) const override;

  private:
    std::uint16_t m_zipCommentLength = 0;
    std::optional<std::string> m_zipComment;
};

}  // namespace kelvane::zip
