// TEndCentral: the end-of-central-directory record, found by scanning the
// tail of an archive and written as the archive's last bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zip/Persistent.h"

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

    // In-memory widths leave room for ZIP64; SaveToStream refuses values its
    // 16- and 32-bit fields cannot hold.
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

    // The 22 bytes, then the comment. EZipError when a count, size or offset
    // does not fit its field, or the comment's length is known but its text
    // was never loaded.
    void SaveToStream(TStream& stream) const;
    // True when the record was found in the stream's last 65528 bytes and read.
    bool FindInStream(TStream& stream);

    bool HasComment() const { return m_zipCommentLength != 0; }
    std::uint64_t RecordSize() const { return kEndCentralSize + m_zipCommentLength; }

  protected:
    void AssignTo(TPersistent& dest) const override;

  private:
    std::uint16_t m_zipCommentLength = 0;
    std::optional<std::string> m_zipComment;
};

}  // namespace kelvane::zip
