#include "zip/format/MemberName.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "zip/format/Crc32.h"
#include "zip/format/ExtraField.h"
#include "zip/format/RecordBytes.h"

namespace kelvane::zip {
namespace {

constexpr std::uint8_t kUnicodePathVersion = 1;

// The UTF-8 name of a Unicode path field that belongs to `bytes`, or empty.
std::string UnicodePathName(const TNameAsRead& name) {
    if (name.extra == nullptr)
        return {};
    const auto block = FindExtraBlock(name.extra, name.extraLength, kUnicodePathExtraId);
    if (!block || block->Size < 5)
        return {};
    const std::uint8_t* data = name.extra + block->DataOffset();
    if (data[0] != kUnicodePathVersion ||
        GetU32(data + 1) != Crc32Of(name.bytes.data(), name.bytes.size()))
        return {};
    std::string text(reinterpret_cast<const char*>(data + 5), block->Size - 5u);
    return IsValidUtf8(text) ? text : std::string();
}

std::string DecodedText(const TNameAsRead& name) {
    if ((name.flags & kFlagUtf8Name) != 0)
        return std::string(name.bytes);
    if (std::string unicode = UnicodePathName(name); !unicode.empty())
        return unicode;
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
