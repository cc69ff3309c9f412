// CRC-32 of ISO 3309 / ITU-T V.42 as ZIP uses it: reflected polynomial
// 0xEDB88320, one table lookup per byte, register preset to all ones and the
// final value complemented. The tables are computed at compile time.
//
// Bulk updates have two paths with identical results.
//
// Where the processor multiplies without carries (x86 PCLMULQDQ, checked at
// run time), long buffers are folded: the data are a polynomial over GF(2),
// and a 128-bit lane followed by D more bits is congruent, modulo the CRC
// polynomial, to its two 64-bit halves multiplied by x^(D+63) and x^(D-1)
// reduced modulo the polynomial (the -1 makes up for the one-bit shift of a
// carry-less product of bit-reflected operands). Four lanes fold 64 bytes per
// round, then fold into one lane; the last lane and the bytes after it go
// through the table. The register enters by XOR into the first four bytes,
// which is what the table loop does with it too. The constants are computed
// at compile time from the polynomial, so nothing is copied by hand.
//
// Everywhere else, and for short buffers, eight bytes go per round through
// eight tables ("slicing by eight"): table k maps a byte to its effect on the
// register after k further zero bytes, so the eight lookups of a round are
// independent of each other and run in parallel, where the plain byte loop
// waits on each lookup before the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvane::zip {

class TStream;

inline constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320u;
inline constexpr std::uint32_t kCrc32Preset = 0xFFFFFFFFu;

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? kCrc32Polynomial ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

inline constexpr std::array<std::uint32_t, 256> kCrc32Table = MakeCrc32Table();
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrc32SliceTables() {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    tables[0] = kCrc32Table;
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t n = 0; n < 256; ++n) {
            const std::uint32_t prev = tables[k - 1][n];
            tables[k][n] = (prev >> 8) ^ kCrc32Table[prev & 0xFFu];
        }
    }
    return tables;
}

inline constexpr auto kCrc32SliceTables = MakeCrc32SliceTables();

// One step of the register with one byte; the cipher's key schedule uses it too.
constexpr std::uint32_t Crc32Step(std::uint32_t reg, std::uint8_t byte) {
    return kCrc32Table[(reg ^ byte) & 0xFFu] ^ (reg >> 8);
}

namespace crc32_detail {
// The two bulk paths, for the tests and the benchmark: each takes the raw
// register and returns it after `count` bytes.
std::uint32_t UpdateTable(std::uint32_t reg, const std::uint8_t* p, std::size_t count);
// Only where HasCarryLessMultiply() answers true.
std::uint32_t UpdateCarryLess(std::uint32_t reg, const std::uint8_t* p, std::size_t count);
bool HasCarryLessMultiply();
}  // namespace crc32_detail

// The running register of one member (one per compressor run; no globals).
class Crc32Register {
  public:
    void Reset() { m_register = kCrc32Preset; }
    void UpdateCrc(const void* buffer, std::size_t count);
    // The raw register, as the member pipeline holds it between buffers.
    std::uint32_t Register() const { return m_register; }
    // The CRC-32 of the bytes seen since the last Reset.
    std::uint32_t Value() const { return ~m_register; }

  private:
    std::uint32_t m_register = kCrc32Preset;
};

// The CRC-32 of a whole buffer.
std::uint32_t Crc32Of(const void* buffer, std::size_t count);

// Chunk of the pre-pass: fits the 16-bit count the original register took.
inline constexpr std::size_t kCrcPrePassChunk = 64001;
static_assert(kCrcPrePassChunk <= 0xFFFF);

// The CRC of an encrypted member's source, needed for the encryption header
// before any data is written: resets `reg`, reads `source` from its current
// position until a read returns nothing, puts the source back at its start and
// returns the CRC (the register is left holding its raw value).
std::uint32_t CrcPrePass(TStream& source, Crc32Register& reg);

}  // namespace kelvane::zip
