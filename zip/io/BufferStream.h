// TS_BufferStream: an 8192-byte buffer over another stream, through which
// every archive and source file is read and written.
//
// The buffer is in one of three states. Idle: empty, the wrapped stream's
// position is the logical position. Reading: it holds bytes read ahead, the
// wrapped stream stands after them, and the unconsumed rest lies before it.
// Writing: it holds bytes not yet written out, which belong at the wrapped
// stream's position. A read while writing writes the pending bytes out first;
// a write while reading moves the wrapped stream back over the unconsumed
// bytes first; so reads, writes and seeks may be mixed freely and give the
// bytes an unbuffered stream would.
//
// Errors: a write-out the wrapped stream does not take whole raises
// EWriteError (during a seek: EStreamError "Seek error"), so no byte is lost
// silently. The destructor can only try to write out what is pending; a
// writer calls Flush() before release to learn of a failure.
//
// The wrapped stream's position is remembered from its own answers (a read or
// write moves it by what it took, a seek says where it went), so asking for
// the position costs no call to the wrapped stream; the record readers ask
// for it at every header. While wrapped, the stream must therefore not be
// moved by anyone else; transfers at explicit offsets (pread, copy_file_range
// with offsets) do not move it. After a failed call the position is asked
// for again.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "zip/io/Stream.h"

namespace kelvane::zip {

// Numbers of the stream error texts.
inline constexpr int kSSeekError = 1;
inline constexpr int kSInvalidSeekOrigin = 2;
inline constexpr int kSPutbackOverflow = 3;

// The stream's error text of that number ("%d" still in it); empty for an
// unknown number.
const char* StreamErrorText(int number);

class TS_BufferStream : public TStream {
  public:
    static constexpr std::size_t kBufferSize = 8192;

    // The wrapped stream is not owned and must outlive this one.
    explicit TS_BufferStream(TStream& wrapped);
    ~TS_BufferStream() override;
    TS_BufferStream(const TS_BufferStream&) = delete;
    TS_BufferStream& operator=(const TS_BufferStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Origins: Beginning, Current, End (End takes size minus the absolute
    // value of the offset). Seeking to the present position does nothing.
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    // The larger of the wrapped stream's size and the logical position.
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;

    // Writes pending bytes out (raises EWriteError when they are not taken
    // whole) and leaves the buffer idle.
    void Flush();

  private:
    enum class State { Idle, Reading, Writing };

    void WriteOut();       // Writing -> Idle; raises EWriteError
    void DropReadAhead();  // Reading -> Idle; wrapped stream back at the logical position
    std::int64_t LogicalPosition();
    std::int64_t WrappedPosition();  // remembered, or asked once

    TStream& m_wrapped;
    State m_state = State::Idle;
    // Not value-initialised: only bytes counted by m_count are ever read, and
    // a stream is made for every file a run opens.
    std::array<std::uint8_t, kBufferSize> m_buffer;
    std::size_t m_count = 0;              // bytes in the buffer (read ahead, or pending)
    std::size_t m_next = 0;               // Reading: next unconsumed byte
    std::int64_t m_wrappedPosition = -1;  // -1: not known
};

}  // namespace kelvane::zip
