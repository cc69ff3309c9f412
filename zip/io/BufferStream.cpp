/*
 * Wraps a TStream with a single buffer that holds either read-ahead or pending writes, as m_state
 * tells. m_count is the number of bytes in the buffer and m_next how many of them a read has
 * consumed. The wrapped stream's position is cached in m_wrappedPosition, with -1 meaning unknown,
 * and LogicalPosition derives the caller's position from it and the buffer. Switching from writing
 * to reading writes the buffer out first. Switching from reading to writing seeks the wrapped
 * stream back over read-ahead that was not consumed.
 */
#include "zip/io/BufferStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

struct StreamText {
    int number;
    std::string_view text;
};

// The stream's string table: looked up by number when an error is raised.
constexpr StreamText kStreamTexts[] = {
    {kSSeekError, "Seek error"},
    {kSInvalidSeekOrigin, "Invalid seek origin (%d)"},
    {kSPutbackOverflow, "Putback overflow"},
};

// Only the first "%d" is replaced: "Invalid seek origin (%d)" with 7 gives "Invalid seek origin
// (7)".
std::string FormatNumber(std::string_view pattern, int value) {
    std::string text(pattern);
    const auto at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(value));
    return text;
}

}  // namespace

// An unknown number gives the empty string.
const char* StreamErrorText(int number) {
    for (const auto& entry : kStreamTexts)
        if (entry.number == number)
            return entry.text.data();
    return "";
}

TS_BufferStream::TS_BufferStream(TStream& wrapped) : m_wrapped(wrapped) {}

TS_BufferStream::~TS_BufferStream() {
    try {
        if (m_state == State::Writing)
            WriteOut();
    } catch (...) {
        // A destructor cannot report; writers call Flush() first.
    }
}

// The wrapped stream is asked once, and the answer is cached until something invalidates it.
std::int64_t TS_BufferStream::WrappedPosition() {
    if (m_wrappedPosition < 0)
        m_wrappedPosition = m_wrapped.Seek(0, SeekOrigin::Current);
    return m_wrappedPosition;
}

// The state is cleared before writing, so a throwing Write leaves an empty buffer and an unknown
// cached position.
void TS_BufferStream::WriteOut() {
    const std::size_t pending = m_count;
    m_state = State::Idle;
    m_count = 0;
    m_next = 0;
    if (pending == 0)
        return;
    const std::int64_t before = std::exchange(m_wrappedPosition, -1);
    const std::size_t taken = m_wrapped.Write(m_buffer.data(), pending);
    if (before >= 0)
        m_wrappedPosition = before + static_cast<std::int64_t>(taken);
    if (taken != pending)
        throw EWriteError();
}

// The wrapped stream has been read past the logical position by the unconsumed bytes: 4096 read
// and 100 consumed means a seek of -3996. The cache is set to -1 first, so a throwing Seek leaves
// it unknown.
void TS_BufferStream::DropReadAhead() {
    const auto unconsumed = static_cast<std::int64_t>(m_count - m_next);
    m_state = State::Idle;
    m_count = 0;
    m_next = 0;
    if (unconsumed != 0) {
        m_wrappedPosition = -1;
        m_wrappedPosition = m_wrapped.Seek(-unconsumed, SeekOrigin::Current);
    }
}

void TS_BufferStream::Flush() {
    if (m_state == State::Writing)
        WriteOut();
}

// When reading with the wrapped stream at 4096, m_count 4096 and m_next 100, the logical position
// is 100.
std::int64_t TS_BufferStream::LogicalPosition() {
    const std::int64_t wrapped = WrappedPosition();
    switch (m_state) {
        case State::Writing:
            return wrapped + static_cast<std::int64_t>(m_count);
        case State::Reading:
            return wrapped - static_cast<std::int64_t>(m_count - m_next);
        case State::Idle:
            break;
    }
    return wrapped;
}

// A request of a buffer or more, with the buffer used up, goes to the
// wrapped stream straight into the caller's memory: a compressor reading
// whole windows would only have every byte copied once more. A wrapped
// stream returns fewer bytes than asked only at its end, so a short read
// ends the call rather than asking the file system again at once.
std::size_t TS_BufferStream::Read(void* buffer, std::size_t count) {
    if (m_state == State::Writing)
        WriteOut();
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (m_state == State::Reading && m_next < m_count) {
            const std::size_t n = std::min(count - done, m_count - m_next);
            std::memcpy(out + done, m_buffer.data() + m_next, n);
            m_next += n;
            done += n;
            continue;
        }
        const std::size_t wanted = count - done;
        const bool direct = wanted >= m_buffer.size();
        const std::size_t asked = direct ? wanted : m_buffer.size();
        const std::int64_t before = std::exchange(m_wrappedPosition, -1);
        m_state = State::Idle;
        m_count = 0;
        m_next = 0;
        const std::size_t got = m_wrapped.Read(direct ? out + done : m_buffer.data(), asked);
        if (before >= 0)
            m_wrappedPosition = before + static_cast<std::int64_t>(got);
        if (direct) {
            done += got;
        } else if (got != 0) {
            m_state = State::Reading;
            m_count = got;
            // Only the bytes the caller asked for are consumed; the rest of the refill stays as
            // read-ahead.
            m_next = std::min(wanted, got);
            std::memcpy(out + done, m_buffer.data(), m_next);
            done += m_next;
        }
        if (got < asked)
            break;
    }
    return done;
}

std::size_t TS_BufferStream::Write(const void* buffer, std::size_t count) {
    if (m_state == State::Reading)
        DropReadAhead();
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        m_state = State::Writing;
        const std::size_t n = std::min(count - done, m_buffer.size() - m_count);
        std::memcpy(m_buffer.data() + m_count, in + done, n);
        m_count += n;
        done += n;
        // A full buffer is written out at once, so the copy above always has room.
        if (m_count == m_buffer.size())
            WriteOut();
    }
    return done;
}

std::int64_t TS_BufferStream::Seek(std::int64_t offset, SeekOrigin origin) {
    const std::int64_t current = LogicalPosition();
    std::int64_t target = 0;
    switch (origin) {
        case SeekOrigin::Beginning:
            target = offset;
            break;
        case SeekOrigin::Current:
            target = current + offset;
            break;
        case SeekOrigin::End:
            if (offset == INT64_MIN)
                throw EStreamError(StreamErrorText(kSSeekError));
            // The offset counts by its magnitude: +10 and -10 both mean 10 bytes before the end.
            // INT64_MIN is rejected above because its negation overflows.
            target = Size() - (offset < 0 ? -offset : offset);
            break;
        default:
            throw EStreamError(
                FormatNumber(StreamErrorText(kSInvalidSeekOrigin), static_cast<int>(origin)));
    }
    // A seek to the current position keeps the buffer as it is.
    if (target == current)
        return current;
    if (target < 0)
        throw EStreamError(StreamErrorText(kSSeekError));
    if (m_state == State::Writing) {
        try {
            WriteOut();
        } catch (const EStreamError&) {
            throw EStreamError(StreamErrorText(kSSeekError));
        }
    }
    m_state = State::Idle;
    m_count = 0;
    m_next = 0;
    m_wrappedPosition = -1;
    m_wrappedPosition = m_wrapped.Seek(target, SeekOrigin::Beginning);
    return m_wrappedPosition;
}

std::int64_t TS_BufferStream::Size() {
    // Buffered bytes not yet written can extend past the wrapped stream's size: a wrapped size of
    // 100, with 50 bytes pending at position 100, gives 150.
    return std::max(m_wrapped.Size(), LogicalPosition());
}

void TS_BufferStream::SetSize(std::int64_t newSize) {
    if (m_state == State::Writing)
        WriteOut();
    if (m_state == State::Reading)
        DropReadAhead();
    m_wrappedPosition = -1;  // a stream may clamp its position to the new size
    m_wrapped.SetSize(newSize);
}

}  // namespace kelvane::zip
