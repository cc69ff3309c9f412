/*
 * Converts names between in-memory UTF-8 and stored bytes: code page 866 when every character
 * encodes exactly, else the bytes as given, flagged UTF-8.
 */
#include "zip/MemberName.h"

#include "platform/CodePage.h"

namespace kelvane::zip {

EncodedName EncodeArchiveName(std::string_view name) {
    if (auto oem = EncodeExact(CodePage::Oem866, name))
        return {std::move(*oem), false};
    return {std::string(name), true};
}

std::string DecodeArchiveName(std::string_view bytes, bool utf8Flag) {
    if (utf8Flag)
        return std::string(bytes);
    return Decode(CodePage::Oem866, bytes);
}

}  // namespace kelvane::zip
