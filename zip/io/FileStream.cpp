/*
 * Opens a named file as a POSIX descriptor and wraps it in streams. FileHandleStream maps the open
 * mode to open flags and refuses folders, FIFOs and sockets. It turns each failing system call
 * into an exception that names the file and carries errno. TLFNFileStream owns one
 * FileHandleStream and a TS_BufferStream over it, and routes every stream call through that
 * buffer. The buffer must be released before the file it refers to, both in the destructor and in
 * Close. After Close, any further use raises EStreamError.
 */
#include "zip/io/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

// Turns an errno value into its message text, which is appended to the error messages of this
// file.
std::string Reason(int error) {
    return std::strerror(error);
}

}  // namespace

FileHandleStream::FileHandleStream(const std::string& fileName, std::uint32_t mode)
    : m_fileName(fileName) {
    // kFmCreate fills the whole high byte, so create is chosen only when all eight bits are set.
    // The share bits lie outside both this mask and the access mask, so they never change the
    // flags. For example, kFmOpenWrite | kFmShareDenyWrite = 0x21 gives 0x21 & 0xFF00 = 0, so no
    // create, and 0x21 & 3 = 1, so O_WRONLY.
    const bool create = (mode & 0xFF00) == kFmCreate;
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (create) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        // The low two bits select access; the value 3 matches no constant and falls to read-only.
        switch (mode & 0x0003) {
            case kFmOpenWrite:
                flags |= O_WRONLY;
                break;
            case kFmOpenReadWrite:
                flags |= O_RDWR;
                break;
            default:
                flags |= O_RDONLY;
                break;
        }
    }
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    m_fd = ::open(fileName.c_str(), flags, 0666);
    // errno is taken at once, before any later call can overwrite it.
    int error = m_fd < 0 ? errno : 0;
    if (error == 0) {
        // fstat on the descriptor, not stat on the name, so the checks apply to the very file that
        // was opened.
        struct stat status {};
        if (::fstat(m_fd, &status) != 0)
            error = errno;
        else if (S_ISDIR(status.st_mode))
            error = EISDIR;
        else if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
            error = EINVAL;
        // Regular files ignore O_NONBLOCK; anything else gets blocking
        // reads and writes back.
        else if (!S_ISREG(status.st_mode) &&
                 ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0)
            error = errno;
        // The descriptor is closed here because a constructor that throws never runs the
        // destructor.
        if (error != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    if (error != 0) {
        // Only the mode decides which exception is raised; both carry the same errno as their
        // code.
        if (create)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + Reason(error), error);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + Reason(error), error);
    }
}

// The destructor cannot report a failed close; only Close can.
FileHandleStream::~FileHandleStream() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileHandleStream::Close() {
    if (m_fd < 0)
        return;
    // m_fd is cleared before closing, so even a throwing close leaves the stream closed, and a
    // second Close or the destructor does nothing.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        throw EWriteError("Cannot write file \"" + m_fileName + "\". " + Reason(errno));
}

std::size_t FileHandleStream::Read(void* buffer, std::size_t count) {
    if (m_fd < 0)
        throw EReadError("File \"" + m_fileName + "\" is closed");
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    // Short reads are repeated and EINTR is retried, so the result is below count only at end of
    // file. For example, with count 100, reads of 60 and then 0 return 60.
    while (done < count) {
        const ssize_t got = ::read(m_fd, out + done, count - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            throw EReadError("Cannot read file \"" + m_fileName + "\". " + Reason(error), error);
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t FileHandleStream::Write(const void* buffer, std::size_t count) {
    if (m_fd < 0)
        throw EWriteError("File \"" + m_fileName + "\" is closed");
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    // A write that takes zero bytes without an error is reported as ENOSPC, so the loop cannot
    // spin. A normal return always equals count.
    while (done < count) {
        const ssize_t put = ::write(m_fd, in + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            const int error = put < 0 ? errno : ENOSPC;
            throw EWriteError("Cannot write file \"" + m_fileName + "\". " + Reason(error), error);
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

// The throw after the switch is reached only for a value outside the three enumerators.
int PosixWhence(SeekOrigin origin) {
    switch (origin) {
        case SeekOrigin::Beginning:
            return SEEK_SET;
        case SeekOrigin::Current:
            return SEEK_CUR;
        case SeekOrigin::End:
            return SEEK_END;
    }
    throw EStreamError("Invalid seek origin (" + std::to_string(static_cast<int>(origin)) + ")");
}

std::int64_t FileHandleStream::Seek(std::int64_t offset, SeekOrigin origin) {
    const int whence = PosixWhence(origin);
    // A closed stream yields -1 and so raises the same "Seek error" as a failing lseek.
    const off_t result = m_fd < 0 ? -1 : ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (result < 0)
        throw EStreamError("Seek error");
    return static_cast<std::int64_t>(result);
}

std::int64_t FileHandleStream::Size() {
    struct stat status {};
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0)
        throw EStreamError("Seek error");
    // A regular file reports st_size without moving the position. Anything else falls back to
    // TStream::Size, which seeks to the end and back.
    if (S_ISREG(status.st_mode))
        return static_cast<std::int64_t>(status.st_size);
    return TStream::Size();  // a device: ask by seeking
}

void FileHandleStream::SetSize(std::int64_t newSize) {
    // A closed stream maps to EBADF and a negative size to EINVAL, so both reach the same message
    // as an ftruncate failure.
    int error = m_fd < 0 ? EBADF : newSize < 0 ? EINVAL : 0;
    if (error == 0 && ::ftruncate(m_fd, static_cast<off_t>(newSize)) != 0)
        error = errno;
    if (error != 0)
        throw EWriteError("Cannot resize file \"" + m_fileName + "\". " + Reason(error));
}

// m_buffer is built from *m_file, so m_file must be declared first. If the open throws, no buffer
// is ever made.
TLFNFileStream::TLFNFileStream(const std::string& fileName, std::uint32_t mode)
    : m_fileName(fileName),
      m_file(std::make_unique<FileHandleStream>(fileName, mode)),
      m_buffer(std::make_unique<TS_BufferStream>(*m_file)) {}

TLFNFileStream::~TLFNFileStream() {
    // The buffer writes out what it can before the file closes.
    m_buffer.reset();
    m_file.reset();
}

// Every public stream call passes through here, so after Close a missing buffer raises
// EStreamError instead of being dereferenced.
TS_BufferStream& TLFNFileStream::Buffer() {
    if (!m_buffer)
        throw EStreamError("File \"" + m_fileName + "\" is closed");
    return *m_buffer;
}

std::size_t TLFNFileStream::Read(void* buffer, std::size_t count) {
    return Buffer().Read(buffer, count);
}

std::size_t TLFNFileStream::Write(const void* buffer, std::size_t count) {
    return Buffer().Write(buffer, count);
}

std::int64_t TLFNFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    return Buffer().Seek(offset, origin);
}

std::int64_t TLFNFileStream::Size() {
    return Buffer().Size();
}

void TLFNFileStream::SetSize(std::int64_t newSize) {
    Buffer().SetSize(newSize);
}

void TLFNFileStream::Flush() {
    Buffer().Flush();
}

// If the flush throws, both members are still dropped, so the stream ends closed and the exception
// propagates. The file's destructor then closes the descriptor silently. On success the buffer
// goes first, and m_file->Close reports any close error as EWriteError.
void TLFNFileStream::Close() {
    if (!m_buffer)
        return;
    try {
        m_buffer->Flush();
    } catch (...) {
        m_buffer.reset();
        m_file.reset();
        throw;
    }
    m_buffer.reset();
    m_file->Close();
    m_file.reset();
}

int TLFNFileStream::Handle() const {
    // m_file is null only after Close, giving -1.
    return m_file ? m_file->Handle() : -1;
}

}  // namespace kelvane::zip
