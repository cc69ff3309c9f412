/*
 * Encodes a stored name as its exact code page 866 bytes, or else as its UTF-8 bytes under flag
 * bit 11. Decodes a header's name by the header's rule, then turns each '\' into '/'.
 */
#include "zip/format/MemberName.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "zip/format/ExtraField.h"

namespace kelvane::zip {
namespace {

std::string DecodedText(const TNameAsRead& name) {
    if ((name.flags & kFlagUtf8Name) != 0)
        return std::string(name.bytes);
    // An empty or invalid Unicode path name falls through to the later steps instead of replacing
    // the header's bytes.
    if (auto unicode = FindUnicodePath(name.extra, name.extraLength, name.bytes);
        unicode && !unicode->empty() && IsValidUtf8(*unicode))
        return std::move(*unicode);
    if ((name.versionMadeBy >> 8) == kHostUnix && IsValidUtf8(name.bytes))
        return std::string(name.bytes);
    return Decode(CodePage::Oem866, name.bytes);
}

}  // namespace

EncodedName EncodeArchiveName(std::string_view name) {
    if (auto oem = EncodeExact(CodePage::Oem866, name))
        return {std::move(*oem), false};
    return {std::string(name), true};
}

std::string DecodeArchiveName(const TNameAsRead& name) {
    std::string text = DecodedText(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace kelvane::zip
