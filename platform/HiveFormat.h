// The text form of the settings hive: the syntax of a registry export.
//
//   Windows Registry Editor Version 5.00
//   <blank>
//   [HKEY_LOCAL_MACHINE\Software\Tarvosk\kelvane]
//   "PWD"=dword:00000000
//   "NumPath"="/home/op/"
//   "TIMESTART"=hex:00,00,00,00,90,25,e6,40
//   <blank>
//
// Written: UTF-8, LF, every key in its own section (empty ones too, so a key
// without values survives), sections in path order compared without letter case
// and parents before children, values in creation order, a blank line after each
// section. `"name"="text"` escapes '\' and '"'; REG_DWORD is `dword:` and eight
// hex digits; REG_BINARY `hex:`; any other type `hex(N):` with N in hex, text
// types as UTF-16LE with the final NUL. A REG_SZ that the quoted form cannot carry
// exactly (control characters, no final NUL, bytes of invalid UTF-8) goes as
// `hex(1):`. Hex lists wrap before column 80 with a trailing `\` and continue
// indented by two blanks, as regedit writes them.
//
// Read: the same, plus CR LF line ends, a UTF-8 byte-order mark, UTF-16LE with
// its byte-order mark, the `REGEDIT4` header with Windows-1251 text (its `hex(1)`,
// `hex(2)` and `hex(7)` data are Windows-1251 bytes too), `;` comments, value
// deletions `"name"=-` and key deletions `[-HKEY_LOCAL_MACHINE\...]`. Anything
// else is an error naming the file and the line: the operator's settings are
// never dropped in silence.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/HiveTree.h"

namespace kelvane::platform {

inline constexpr std::string_view kHiveHeader = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kHiveRootName = "HKEY_LOCAL_MACHINE";

// Throws RegistryError "settings hive <file>, line <n>: <reason>".
Hive ParseHive(std::string_view bytes, const std::filesystem::path& file);

std::string FormatHive(const Hive& hive);

// `text` as FormatHive writes a value's name or text: in double quotes, '\'
// and '"' escaped. Exact only for text the quoted form can carry (see above).
std::string HiveQuoted(std::string_view text);

}  // namespace kelvane::platform
