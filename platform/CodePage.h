// Conversions between the program's UTF-8 text and the two single-byte code
// pages the system speaks: Windows-1251 (the "ANSI" code page of the logs and
// passwords) and 866 (the "OEM" code page of names inside archives).
//
// Pure tables, no operating-system calls: the zip engine links this too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

enum class CodePage { Windows1251, Oem866 };

// The UTF-8 text in the code page, or nothing when some character has no form
// there or the text is not valid UTF-8.
std::optional<std::string> EncodeExact(CodePage page, std::string_view utf8);

// The UTF-8 text in the code page; characters without a form become `replacement`
// (the system writes '?'), and so does each byte of invalid UTF-8.
std::string EncodeLossy(CodePage page, std::string_view utf8, char replacement = '?');

// Every byte string decodes: bytes the code page leaves undefined become the C1
// control of the same number.
std::string Decode(CodePage page, std::string_view bytes);

bool IsValidUtf8(std::string_view text);

// One UTF-8 sequence at text[pos]: its length, or 0 when the bytes there are
// not valid UTF-8 (overlong forms and surrogates included).
std::size_t DecodeUtf8At(std::string_view text, std::size_t pos, char32_t& out);
void AppendUtf8(std::string& out, char32_t codePoint);

// Output of a program shown to the operator: UTF-8 where the bytes are valid
// UTF-8, each invalid stretch read as Windows-1251.
std::string DecodeUtf8Or1251(std::string_view bytes);

}  // namespace kelvane
