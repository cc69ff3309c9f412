// The stream abstraction every archive and source file goes through: records
// are written to and read from a TStream, the buffered file stream is one, and
// tests use the memory stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane::zip {

enum class SeekOrigin { Beginning = 0, Current = 1, End = 2 };

class TStream {
  public:
    virtual ~TStream() = default;

    // Reads up to `count` bytes; fewer only at the end of the data.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes up to `count` bytes; fewer means the device did not take them.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    // Returns the new position; throws EStreamError on a bad seek.
    virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t newSize);

    std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(std::int64_t position) { Seek(position, SeekOrigin::Beginning); }

    // Reads until `count` bytes arrived or a read returns nothing; returns what
    // arrived. For records whose shortness is answered by the caller.
    std::size_t ReadUpTo(void* buffer, std::size_t count);
    // All or nothing: a short transfer throws EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count);
    // Copies `count` bytes from `source`'s position (count 0: all of source from
    // its start, as the system's CopyFrom does); returns the bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream final : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> data) : m_data(std::move(data)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(m_data.size()); }
    void SetSize(std::int64_t newSize) override;

    const std::vector<std::uint8_t>& Data() const { return m_data; }

  private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_position = 0;
};

}  // namespace kelvane::zip
