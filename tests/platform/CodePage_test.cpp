/*
 * Checks the code-page conversions. Every byte of Windows-1251 and OEM 866 must survive Decode to
 * UTF-8 and EncodeExact back. EncodeExact gives nullopt for a character with no form in the page,
 * or for invalid UTF-8, while EncodeLossy puts '?' in its place. Program output that is not valid
 * UTF-8 is read as 1251.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(CodePage, EveryByteRoundTripsThroughUtf8) {
    for (const CodePage page : {CodePage::Windows1251, CodePage::Oem866}) {
        std::string all;
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
        const std::string utf8 = Decode(page, all);
        ASSERT_TRUE(IsValidUtf8(utf8));
        EXPECT_EQ(EncodeExact(page, utf8), all);
    }
}

TEST(CodePage, KnownLettersAndMissingForms) {
    // "Запуск №" : the numero sign is 0xB9 in 1251 and 0xFC in 866.
    EXPECT_EQ(EncodeExact(CodePage::Windows1251, "Запуск №"),
              std::string("\xC7\xE0\xEF\xF3\xF1\xEA \xB9"));
    EXPECT_EQ(EncodeExact(CodePage::Oem866, "Ё№"), std::string("\xF0\xFC"));
    EXPECT_EQ(EncodeExact(CodePage::Oem866, "€"), std::nullopt);  // no 866 form
    EXPECT_EQ(EncodeExact(CodePage::Windows1251, "日本"), std::nullopt);
    // Each character that cannot be encoded becomes a single '?', however many UTF-8 bytes it
    // took; 日 takes three here.
    EXPECT_EQ(EncodeLossy(CodePage::Windows1251, "a日b"), "a?b");
    EXPECT_EQ(EncodeExact(CodePage::Windows1251, "\xFF"), std::nullopt);  // invalid UTF-8
}

TEST(CodePage, ProgramOutputFallsBackTo1251ForInvalidBytes) {
    EXPECT_EQ(DecodeUtf8Or1251("ok \xCE\xEA"), "ok Ок");
    EXPECT_EQ(DecodeUtf8Or1251("Ок"), "Ок");
}

}  // namespace
}  // namespace kelvane
