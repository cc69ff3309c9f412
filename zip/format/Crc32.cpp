/*
 * Computes the ZIP CRC-32 register over byte buffers by one of two routes with the same result:
 * eight-table slicing, or carry-less multiply folding on x86 processors that report PCLMUL
 * support. Crc32Register::UpdateCrc makes that choice on every call, and Crc32Of and CrcPrePass
 * are built on it. The folding path ends by passing its folded lane and any leftover bytes through
 * the table path.
 */
#include "zip/format/Crc32.h"

#include <bit>
#include <cstring>
#include <vector>

#include "zip/io/Stream.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVANE_CRC32_CLMUL 1
#endif

namespace kelvane::zip {

namespace crc32_detail {

namespace {

// Reads four bytes as a little-endian word. On little-endian hosts memcpy does this without any
// alignment requirement on p.
std::uint32_t LoadLittle32(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
}

}  // namespace

std::uint32_t UpdateTable(std::uint32_t reg, const std::uint8_t* p, std::size_t count) {
    const auto& t = kCrc32SliceTables;
    for (; count >= 8; count -= 8, p += 8) {
        // The register meets the first four bytes of the round. Table 7 takes the first byte
        // because seven more bytes follow it, and table 0 takes the eighth byte.
        reg ^= LoadLittle32(p);
        const std::uint32_t high = LoadLittle32(p + 4);
        reg = t[7][reg & 0xFFu] ^ t[6][(reg >> 8) & 0xFFu] ^ t[5][(reg >> 16) & 0xFFu] ^
              t[4][reg >> 24] ^ t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^
              t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    }
    // Fewer than eight bytes are left here, so they go one table step each.
    for (; count != 0; --count) reg = Crc32Step(reg, *p++);
    return reg;
}

#ifdef KELVANE_CRC32_CLMUL

namespace {

// x^n modulo the CRC polynomial, in the plain (unreflected) bit order.
constexpr std::uint32_t PowerOfXModP(unsigned n) {
    constexpr std::uint64_t kPolynomial = 0x104C11DB7u;  // 0xEDB88320 reflected, with its x^32
    std::uint64_t r = 1;
    // Multiplies by x one bit at a time and subtracts the polynomial whenever bit 32 is set; with
    // n = 32 this gives 0x04C11DB7, as the assertion below checks.
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0)
            r ^= kPolynomial;
    }
    return static_cast<std::uint32_t>(r);
}

constexpr std::uint32_t Reverse32(std::uint32_t v) {
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i, v >>= 1) r = (r << 1) | (v & 1);
    return r;
}

// A fold constant as a 64-bit bit-reflected multiplier (bit j is x^(63-j)).
constexpr std::uint64_t FoldConstant(unsigned n) {
    return static_cast<std::uint64_t>(Reverse32(PowerOfXModP(n))) << 32;
}

// (low half multiplier, high half multiplier) moving a lane `bits` ahead.
struct TFold {
    std::uint64_t Low;
    std::uint64_t High;
};
constexpr TFold FoldBy(unsigned bits) {
    // FoldBy(128) gives x^191 for the low half and x^127 for the high half, which moves a lane
    // forward by the 128 bits of one following lane.
    return {FoldConstant(bits + 63), FoldConstant(bits - 1)};
}

constexpr TFold kFold128 = FoldBy(128);
constexpr TFold kFold512 = FoldBy(512);
// x^32 is the polynomial minus its top term.
static_assert(PowerOfXModP(32) == 0x04C11DB7u && Reverse32(0x04C11DB7u) == kCrc32Polynomial);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i k) {
    // Immediate 0x00 multiplies the two low 64-bit halves and 0x11 the two high halves; the XOR
    // adds the products over GF(2).
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

__attribute__((target("pclmul,sse2"))) std::uint32_t UpdateCarryLess(std::uint32_t reg,
                                                                     const std::uint8_t* p,
                                                                     std::size_t count) {
    // Below 64 bytes the four lanes cannot all be loaded, so the table path does the work.
    if (count < 64)
        return UpdateTable(reg, p, count);
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kFold512.High), static_cast<long long>(kFold512.Low));
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kFold128.High), static_cast<long long>(kFold128.Low));

    // The register goes into the low 32 bits, which are the first four bytes on x86.
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = Load(p + 16);
    __m128i x2 = Load(p + 32);
    __m128i x3 = Load(p + 48);
    p += 64;
    count -= 64;
    for (; count >= 64; count -= 64, p += 64) {
        // Folding by 512 bits skips the other three lanes, so each lane jumps one 64-byte round
        // ahead.
        x0 = _mm_xor_si128(Fold(x0, k512), Load(p));
        x1 = _mm_xor_si128(Fold(x1, k512), Load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), Load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), Load(p + 48));
    }
    // The lanes are merged in message order, each fold moving the running lane 16 bytes ahead.
    __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
    x = _mm_xor_si128(Fold(x, k128), x2);
    x = _mm_xor_si128(Fold(x, k128), x3);
    for (; count >= 16; count -= 16, p += 16) x = _mm_xor_si128(Fold(x, k128), Load(p));

    // The lane is now a 16-byte message congruent to everything so far; its
    // CRC from a zero register is the register after it.
    alignas(16) std::uint8_t lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
    return UpdateTable(UpdateTable(0, lane, sizeof lane), p, count);
}

bool HasCarryLessMultiply() {
    // A function-local static is initialised once, so the CPU query runs only on the first call.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0;
    }();
    return has;
}

#else

std::uint32_t UpdateCarryLess(std::uint32_t reg, const std::uint8_t* p, std::size_t count) {
    return UpdateTable(reg, p, count);
}

bool HasCarryLessMultiply() {
    return false;
}

#endif

}  // namespace crc32_detail

void Crc32Register::UpdateCrc(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    m_register = crc32_detail::HasCarryLessMultiply()
                     ? crc32_detail::UpdateCarryLess(m_register, p, count)
                     : crc32_detail::UpdateTable(m_register, p, count);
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
    // The source is returned to offset 0, not to the position the read started from.
    source.SetPosition(0);
    return reg.Value();
}

}  // namespace kelvane::zip
