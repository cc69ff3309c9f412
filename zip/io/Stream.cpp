/*
 * Supplies TStream's default behaviour and an in-memory stream. TStream builds Size, ReadUpTo,
 * ReadBuffer, WriteBuffer and CopyFrom on the Read, Write and Seek that each subclass provides.
 * TMemoryStream keeps its bytes in m_data with m_position as the cursor, which may lie beyond the
 * end.
 */
#include "zip/io/Stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "zip/ZipErrors.h"

namespace kelvane::zip {

// Three seeks: note the position, seek to the end for the size, then restore the position. It
// works only on a seekable stream.
std::int64_t TStream::Size() {
    const std::int64_t position = Seek(0, SeekOrigin::Current);
    const std::int64_t size = Seek(0, SeekOrigin::End);
    Seek(position, SeekOrigin::Beginning);
    return size;
}

void TStream::SetSize(std::int64_t) {
    throw EStreamError("Stream does not support SetSize");
}

// Calls Read repeatedly until count bytes arrive or Read returns 0; the result can be short only
// at end of data.
std::size_t TStream::ReadUpTo(void* buffer, std::size_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = Read(bytes + got, count - got);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// Makes exactly one Read call, and any shorter result raises EReadError; a count of 0 reads
// nothing.
void TStream::ReadBuffer(void* buffer, std::size_t count) {
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError();
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    // A count of 0 means the whole source: rewind it and take its Size.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // Chunks hold at most 65536 bytes; for example, count 100000 is copied as 65536 and then
    // 34464.
    std::vector<std::uint8_t> chunk(std::min<std::int64_t>(count, 1 << 16));
    std::int64_t left = count;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, chunk.size()));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    return count;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    // A position at or beyond the end reads nothing.
    if (count == 0 || m_position >= m_data.size())
        return 0;
    const std::size_t n = std::min(count, m_data.size() - m_position);
    std::memcpy(buffer, m_data.data() + m_position, n);
    m_position += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0)
        return 0;
    // Grows the data to cover the write. For example, size 10, position 20 and 5 bytes give size
    // 25, with the gap added by resize.
    if (m_position + count > m_data.size())
        m_data.resize(m_position + count);
    std::memcpy(m_data.data() + m_position, buffer, count);
    m_position += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t base = 0;
    switch (origin) {
        case SeekOrigin::Beginning:
            base = 0;
            break;
        case SeekOrigin::Current:
            base = static_cast<std::int64_t>(m_position);
            break;
        case SeekOrigin::End:
            base = static_cast<std::int64_t>(m_data.size());
            break;
        default:
            throw EStreamError("Invalid seek origin (" + std::to_string(static_cast<int>(origin)) +
                               ")");
    }
    const std::int64_t target = base + offset;
    // Only a negative target is refused; positions past the end are allowed.
    if (target < 0)
        throw EStreamError("Seek error");
    m_position = static_cast<std::size_t>(target);
    return target;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0)
        throw EStreamError("Seek error");
    m_data.resize(static_cast<std::size_t>(newSize));
    // Shrinking pulls the position back to the new end.
    m_position = std::min(m_position, m_data.size());
}

}  // namespace kelvane::zip
