/*
 * Computes CRC-32 checksums of byte buffers and streams. UpdateCrc carries a running register
 * through a buffer using eight lookup tables. Crc32Of is its one-shot form, and CrcPrePass feeds a
 * whole stream through it in chunks.
 */
#include "zip/Crc32.h"

#include <vector>

#include "zip/Stream.h"

namespace kelvane::zip {

void Crc32Register::UpdateCrc(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t reg = m_register;
    const auto& t = kCrc32SliceTables;
    std::size_t i = 0;
    // Each round takes eight bytes: the first four are XORed into the register, least significant
    // first, and the last four are looked up directly. With a count of 13 there is one round, and
    // five single steps follow at the tail loop.
    for (; i + 8 <= count; i += 8) {
        reg ^= static_cast<std::uint32_t>(p[i]) | (static_cast<std::uint32_t>(p[i + 1]) << 8) |
               (static_cast<std::uint32_t>(p[i + 2]) << 16) |
               (static_cast<std::uint32_t>(p[i + 3]) << 24);
        reg = t[7][reg & 0xFFu] ^ t[6][(reg >> 8) & 0xFFu] ^ t[5][(reg >> 16) & 0xFFu] ^
              t[4][reg >> 24] ^ t[3][p[i + 4]] ^ t[2][p[i + 5]] ^ t[1][p[i + 6]] ^ t[0][p[i + 7]];
    }
    for (; i < count; ++i) reg = Crc32Step(reg, p[i]);
    m_register = reg;
}

std::uint32_t Crc32Of(const void* buffer, std::size_t count) {
    Crc32Register reg;
    reg.UpdateCrc(buffer, count);
    return reg.Value();
}

std::uint32_t CrcPrePass(TStream& source, Crc32Register& reg) {
    reg.Reset();
    std::vector<std::uint8_t> chunk(kCrcPrePassChunk);
    for (;;) {
        const std::size_t n = source.Read(chunk.data(), chunk.size());
        if (n == 0)
            break;
        reg.UpdateCrc(chunk.data(), n);
    }
    // Rewinds the stream, so the next read starts again from its first byte. An empty stream
    // returns the value of the freshly reset register.
    source.SetPosition(0);
    return reg.Value();
}

}  // namespace kelvane::zip
