/*
 * Converts between UTF-8 and UTF-16LE bytes so that invalid UTF-8 survives a round trip. A byte
 * that cannot be decoded becomes the lone low surrogate 0xDC00 plus the byte, and decoding turns
 * 0xDC80..0xDCFF back into the raw byte. IsCleanUtf16Le rejects any buffer holding such escapes or
 * other unpaired surrogates.
 */
#include "platform/Utf16.h"

namespace kelvane::platform {
namespace {

constexpr char32_t kEscapeBase = 0xDC00;  // lone low surrogate + byte value (0x80..0xFF)
constexpr char32_t kReplacement = 0xFFFD;

void AppendUnit(std::vector<std::uint8_t>& out, char32_t unit) {
    // Low byte first: the unit 0xDCC3 is stored as C3 DC.
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

char32_t UnitAt(const std::uint8_t* bytes, std::size_t i) {
    return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

bool IsHigh(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    out.reserve(utf8.size() * 2);
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8At(utf8, pos, cp);
        if (len == 0) {
            // For example, a lone 0xC3 byte becomes the unit 0xDCC3.
            AppendUnit(out, kEscapeBase + static_cast<unsigned char>(utf8[pos]));
            ++pos;
            continue;
        }
        pos += len;
        // For example, U+1F600 minus 0x10000 is 0xF600; the high ten bits 0x3D give 0xD83D and the
        // low ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            AppendUnit(out, 0xD800 + (cp >> 10));
            AppendUnit(out, 0xDC00 + (cp & 0x3FF));
        } else {
            AppendUnit(out, cp);
        }
    }
    return out;
}

std::string Utf16LeToUtf8(const std::uint8_t* bytes, std::size_t size) {
    // An odd trailing byte is ignored.
    const std::size_t units = size / 2;
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = UnitAt(bytes, i);
        // Pairing is tested before the escape range, so a low unit in 0xDC80..0xDCFF that follows
        // a high surrogate is read as part of a pair.
        if (IsHigh(u) && i + 1 < units && IsLow(UnitAt(bytes, i + 1))) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (UnitAt(bytes, i + 1) - 0xDC00));
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            out += static_cast<char>(u - kEscapeBase);
        } else if (IsHigh(u) || IsLow(u)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

bool IsCleanUtf16Le(const std::uint8_t* bytes, std::size_t size) {
    // Odd sizes fail here, although Utf16LeToUtf8 would simply drop the last byte.
    if (size % 2 != 0)
        return false;
    const std::size_t units = size / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = UnitAt(bytes, i);
        if (IsHigh(u) && i + 1 < units && IsLow(UnitAt(bytes, i + 1))) {
            ++i;
        } else if (IsHigh(u) || IsLow(u)) {
            return false;
        }
    }
    return true;
}

}  // namespace kelvane::platform
