// Text values of the settings hive are kept as the Windows registry keeps them:
// UTF-16LE code units ending in a NUL. The program speaks UTF-8, and Linux paths
// are bytes that need not be valid UTF-8, so the conversion must not lose them:
// each byte of an invalid UTF-8 stretch becomes a lone low surrogate
// U+DC80..U+DCFF and comes back as the same byte. A lone surrogate outside that
// range (only possible in imported data) reads as U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"  // DecodeUtf8At, AppendUtf8

namespace kelvane::platform {

// The UTF-16LE bytes of the text, without a terminating NUL.
std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view utf8);

// The UTF-8 text of UTF-16LE bytes; an odd last byte is ignored.
std::string Utf16LeToUtf8(const std::uint8_t* bytes, std::size_t size);

// True when the bytes are UTF-16LE text that converts to valid UTF-8 and back
// unchanged: no lone surrogates (escaped bytes included) and an even size.
bool IsCleanUtf16Le(const std::uint8_t* bytes, std::size_t size);

}  // namespace kelvane::platform
