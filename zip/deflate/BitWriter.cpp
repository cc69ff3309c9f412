/*
 * Implements the bit writer's slow paths, namely passing bytes to the write callback, padding to a
 * byte boundary and copying stored blocks, while the hot bit-packing stays inline in the header.
 */
#include "zip/deflate/BitWriter.h"

#include "zip/ZipErrors.h"

namespace kelvane::zip {

void TBitWriter::Start(const TWriteOutput* output) {
    m_output = output;
    m_bits = 0;
    m_bitCount = 0;
    m_fill = 0;
}

void TBitWriter::Write(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0)
        return;
    // A callback that takes fewer bytes than offered fails the member; its own exceptions
    // propagate unchanged.
    if ((*m_output)(bytes, count) != count)
        throw EWriteError();
}

void TBitWriter::FlushOutput() {
    if (m_fill == 0)
        return;
    const unsigned n = m_fill;
    // The fill level is cleared before the callback runs, so the buffer counts as handed over even
    // if the callback throws.
    m_fill = 0;
    Write(m_buffer.data(), n);
}

void TBitWriter::WindupBits() {
    while (m_bitCount >= 16) {
        PutShort(static_cast<std::uint16_t>(m_bits));
        m_bits >>= 16;
        m_bitCount -= 16;
    }
    // Nine to fifteen pending bits need two bytes and one to eight need one; the unused high bits
    // are zero, which is the padding.
    if (m_bitCount > 8)
        PutShort(static_cast<std::uint16_t>(m_bits));
    else if (m_bitCount > 0)
        PutByte(static_cast<std::uint8_t>(m_bits));
    m_bits = 0;
    m_bitCount = 0;
    FlushOutput();
}

void TBitWriter::CopyBlock(const std::uint8_t* bytes, std::size_t length, bool withHeader) {
    WindupBits();
    // LEN and NLEN are written only after byte alignment, and the buffer is flushed before the raw
    // bytes so the callback receives everything in stream order.
    if (withHeader) {
        const auto len = static_cast<std::uint16_t>(length);
        PutShort(len);
        PutShort(static_cast<std::uint16_t>(~len));
    }
    FlushOutput();
    Write(bytes, length);
}

}  // namespace kelvane::zip
