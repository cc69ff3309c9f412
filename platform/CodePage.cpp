/*
 * Converts text between UTF-8 and two single-byte code pages. Bytes below 0x80 map to themselves,
 * and each page's upper half is a 128-entry table of code points. HighHalf reads any page other
 * than Windows1251 as the 866 table. Every encoder, the validator and the mixed decoder walk their
 * input one sequence at a time with DecodeUtf8At, reading a 0 return as an invalid sequence.
 */
#include "CodePage.h"

#include <array>
#include <cstdint>

namespace kelvane {
namespace {

#include "CodePageTables.inc"

const std::array<char16_t, 128>& HighHalf(CodePage page) {
    return page == CodePage::Windows1251 ? kWindows1251High : kOem866High;
}

}  // namespace

// Needs pos below text.size(). Returns the length 1..4 and sets out, or returns 0 for a stray
// trail byte, a cut-short sequence, a bad trail byte, or an overlong, surrogate or above-U+10FFFF
// value. Example: C3 A9 gives (0x03<<6)|0x29 = 0xE9, length 2.
std::size_t DecodeUtf8At(std::string_view text, std::size_t pos, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (pos + len > text.size())
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

// Picks one to four bytes by range; callers pass values from DecodeUtf8At or the page tables.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// A linear search of the upper half, where the first matching entry wins; nullopt means the page
// has no byte for cp.
std::optional<char> EncodeChar(CodePage page, char32_t cp) {
    if (cp < 0x80)
        return static_cast<char>(cp);
    const auto& high = HighHalf(page);
    for (std::size_t i = 0; i < high.size(); ++i) {
        if (high[i] == cp)
            return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> EncodeExact(CodePage page, std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp;
        const std::size_t len = DecodeUtf8At(utf8, pos, cp);
        if (len == 0)
            return std::nullopt;
        const auto byte = EncodeChar(page, cp);
        if (!byte)
            return std::nullopt;
        out += *byte;
        pos += len;
    }
    return out;
}

// An invalid sequence costs one replacement per byte skipped, so a broken three-byte sequence can
// give three replacements; a valid character the page lacks gives one.
std::string EncodeLossy(CodePage page, std::string_view utf8, char replacement) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp;
        const std::size_t len = DecodeUtf8At(utf8, pos, cp);
        if (len == 0) {
            out += replacement;
            ++pos;
            continue;
        }
        out += EncodeChar(page, cp).value_or(replacement);
        pos += len;
    }
    return out;
}

std::string Decode(CodePage page, std::string_view bytes) {
    const auto& high = HighHalf(page);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        AppendUtf8(out, b < 0x80 ? char32_t{b} : char32_t{high[b - 0x80]});
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp;
        const std::size_t len = DecodeUtf8At(text, pos, cp);
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

// Copies valid UTF-8 sequences unchanged and reads each byte that starts no valid sequence as a
// Windows-1251 character.
std::string DecodeUtf8Or1251(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t cp;
        const std::size_t len = DecodeUtf8At(bytes, pos, cp);
        if (len == 0) {
            out += Decode(CodePage::Windows1251, bytes.substr(pos, 1));
            ++pos;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

}  // namespace kelvane
