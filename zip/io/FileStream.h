// File streams: FileHandleStream is a file opened by name over a POSIX file
// descriptor; TLFNFileStream puts the buffered stream on top of one, and is
// how the engine opens archives and source files.
//
// Open modes combine one access mode with share bits. POSIX has no share
// modes that bind other programs, so the share bits are accepted and have no
// effect. Opening refuses folders, FIFOs and sockets (reading them would fail
// or block); a missing or unreadable file raises EFOpenError, a file that
// cannot be created EFCreateError, both naming the file and the reason and
// carrying the errno value (EStreamError::ErrorCode).
//
// Errors while working: a failed read raises EReadError, a write the file
// system does not take whole raises EWriteError naming the file (a full disk
// included), with the errno value as above; nothing is dropped silently.
// Writers end with Close(), which writes out the buffer and closes the
// descriptor and raises on failure; the destructor can only try.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zip/io/BufferStream.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {

// Open modes.
inline constexpr std::uint32_t kFmOpenRead = 0x0000;
inline constexpr std::uint32_t kFmOpenWrite = 0x0001;
inline constexpr std::uint32_t kFmOpenReadWrite = 0x0002;
inline constexpr std::uint32_t kFmShareExclusive = 0x0010;
inline constexpr std::uint32_t kFmShareDenyWrite = 0x0020;
inline constexpr std::uint32_t kFmShareDenyRead = 0x0030;
inline constexpr std::uint32_t kFmShareDenyNone = 0x0040;
// Creates the file for reading and writing, replacing any file of that name.
inline constexpr std::uint32_t kFmCreate = 0xFF00;

// The lseek origin of a stream origin; raises "Invalid seek origin (%d)".
int PosixWhence(SeekOrigin origin);

class FileHandleStream final : public TStream {
  public:
    FileHandleStream(const std::string& fileName, std::uint32_t mode);
    ~FileHandleStream() override;
    FileHandleStream(const FileHandleStream&) = delete;
    FileHandleStream& operator=(const FileHandleStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;

    // Closes the descriptor; raises EWriteError when the file system reports
    // a failed write only now.
    void Close();
    int Handle() const { return m_fd; }
    const std::string& FileName() const { return m_fileName; }

  private:
    std::string m_fileName;
    int m_fd = -1;
};

class TLFNFileStream final : public TStream {
  public:
    TLFNFileStream(const std::string& fileName, std::uint32_t mode);
    ~TLFNFileStream() override;
    TLFNFileStream(const TLFNFileStream&) = delete;
    TLFNFileStream& operator=(const TLFNFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;

    // Writes the buffer out; raises when the file system does not take it.
    void Flush();
    // Flush, then release the buffer and close the file; raises on failure.
    // Any later use of the stream raises EStreamError.
    void Close();
    // The operating system's handle of the open file (-1 once closed).
    int Handle() const;
    const std::string& FileName() const { return m_fileName; }

  private:
    TS_BufferStream& Buffer();

    std::string m_fileName;
    std::unique_ptr<FileHandleStream> m_file;
    std::unique_ptr<TS_BufferStream> m_buffer;
};

}  // namespace kelvane::zip
