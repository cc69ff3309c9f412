#include "zip/Crc32.h"

#include <vector>

#include "zip/Stream.h"

namespace kelvane::zip {

void Crc32Register::UpdateCrc(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t reg = m_register;
    for (std::size_t i = 0; i < count; ++i) reg = Crc32Step(reg, p[i]);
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
    source.SetPosition(0);
    return reg.Value();
}

}  // namespace kelvane::zip
