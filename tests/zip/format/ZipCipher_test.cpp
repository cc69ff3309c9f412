/*
 * Checks the traditional PKWARE encryption from both sides. The engine's cipher encrypts random
 * data under several passwords, and an independent reference decrypter built on zlib's CRC table
 * must recover the twelve header bytes and the data; the engine's own decrypting path must agree
 * as well. Further tests pin the starting keys, the check byte that rejects a wrong password,
 * fresh random bytes in each header, and how text passwords become key bytes.
 */
#include "zip/format/ZipCipher.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "zip/format/Crc32.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {
namespace {

// The decryption procedure of the ZIP APPNOTE (section "Traditional PKWARE
// Decryption"), restated here on zlib's CRC table so that a shared mistake in
// the engine's CRC step cannot hide.
class AppnoteDecrypter {
  public:
    explicit AppnoteDecrypter(const std::string& password) {
        // Each password byte goes through the key update once, before any ciphertext. The unsigned
        // cast keeps bytes above 0x7F from sign-extending into the CRC table index.
        for (const char c : password) Update(static_cast<std::uint8_t>(c));
    }
    std::uint8_t Decrypt(std::uint8_t c) {
        // Only the low 16 bits of key2 take part. Both temp and temp ^ 1 are below 65536, so their
        // product fits in 32 bits, and the shift by eight leaves its second byte as the keystream
        // byte.
        const std::uint32_t temp = (m_key2 | 2) & 0xFFFF;  // a 16-bit value in the APPNOTE
        const auto k = static_cast<std::uint8_t>((temp * (temp ^ 1)) >> 8);
        const auto p = static_cast<std::uint8_t>(c ^ k);
        // The keys advance on the recovered plaintext byte, not on the ciphertext, so every
        // decrypted byte changes the keystream for the next one.
        Update(p);
        return p;
    }

  private:
    static std::uint32_t Crc(std::uint32_t reg, std::uint8_t b) {
        // One CRC-32 step on zlib's table: the entry indexed by the low byte of reg XOR b, XORed
        // with reg shifted right by eight.
        return get_crc_table()[(reg ^ b) & 0xFF] ^ (reg >> 8);
    }
    void Update(std::uint8_t c) {
        m_key0 = Crc(m_key0, c);
        m_key1 = m_key1 + (m_key0 & 0xFF);
        // Unsigned 32-bit arithmetic, so the multiply and add wrap modulo 2^32.
        m_key1 = m_key1 * 134775813 + 1;
        // Only the top byte of key1 reaches key2.
        m_key2 = Crc(m_key2, static_cast<std::uint8_t>(m_key1 >> 24));
    }
    std::uint32_t m_key0 = 305419896;
    std::uint32_t m_key1 = 591751049;
    std::uint32_t m_key2 = 878082192;
};

TEST(ZipCipher, HeaderAndDataDecryptByTheAppnoteProcedure) {
    // A fixed seed makes a failure repeat, and the seed is printed with each mismatch.
    const unsigned seed = 1215;
    std::mt19937 rng(seed);
    // The passwords cover one byte, plain ASCII, bytes above 0x7F, and an 82-byte password ending
    // in a control byte and 0xFF.
    const std::string passwords[] = {"p", "pass", "\xEF\xE0\xF0\xEE\xEB\xFC",
                                     std::string(80, 'x') + "\x01\xFF"};
    for (const auto& password : passwords) {
        // Between 1 and 5000 bytes, so the data are never empty.
        std::vector<std::uint8_t> plain(1 + rng() % 5000);
        for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
        const std::uint32_t crc = Crc32Of(plain.data(), plain.size());
        std::array<std::uint8_t, kEncryptionHeaderRandomBytes> random{};
        for (auto& b : random) b = static_cast<std::uint8_t>(rng());

        TZipCipher cipher;
        const auto header = MakeEncryptionHeader(cipher, PasswordKey(password), crc, random);
        const std::vector<std::uint8_t> original = plain;
        std::vector<std::uint8_t> encrypted(plain.size());
        cipher.Encrypt(plain.data(), encrypted.data(), plain.size());
        // Encrypt writes into a separate buffer and must leave its source untouched.
        EXPECT_EQ(plain, original) << "the input must stay as it was";

        AppnoteDecrypter reference(password);
        // The first ten decrypted header bytes must be exactly the random bytes handed to
        // MakeEncryptionHeader.
        for (std::size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(reference.Decrypt(header[i]), random[i]) << "seed " << seed;
        }
        EXPECT_EQ(reference.Decrypt(header[10]), static_cast<std::uint8_t>(crc >> 16));
        EXPECT_EQ(reference.Decrypt(header[11]), static_cast<std::uint8_t>(crc >> 24));
        for (std::size_t i = 0; i < encrypted.size(); ++i) {
            ASSERT_EQ(reference.Decrypt(encrypted[i]), plain[i])
                << "byte " << i << " seed " << seed;
        }

        // And the engine's own decrypting side agrees.
        TZipCipher reader;
        // The check byte is the CRC's top byte, the value the reference found in header byte 11.
        ASSERT_TRUE(DecryptEncryptionHeader(reader, PasswordKey(password), header,
                                            static_cast<std::uint8_t>(crc >> 24)));
        std::vector<std::uint8_t> decrypted(encrypted.size());
        reader.Decrypt(encrypted.data(), decrypted.data(), encrypted.size());
        EXPECT_EQ(decrypted, plain);
    }
}

TEST(ZipCipher, KeyScheduleStartsFromTheConstants) {
    TZipCipher cipher;
    cipher.InitKeys(PasswordKey());
    EXPECT_EQ(cipher.Keys(), (std::array<std::uint32_t, 3>{0x12345678u, 0x23456789u, 0x34567890u}));
    // One password byte is one UpdateKeys on top of the constants.
    TZipCipher one;
    one.InitKeys(PasswordKey("a"));
    // Keys from the one-byte password "a" must equal the constant keys after one UpdateKeys('a').
    cipher.UpdateKeys('a');
    EXPECT_EQ(one.Keys(), cipher.Keys());
}

TEST(ZipCipher, WrongPasswordFailsTheCheckByte) {
    const std::array<std::uint8_t, 10> random{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    TZipCipher writer;
    const auto header = MakeEncryptionHeader(writer, PasswordKey("right"), 0xA1B2C3D4u, random);
    TZipCipher reader;
    EXPECT_TRUE(DecryptEncryptionHeader(reader, PasswordKey("right"), header, 0xA1));
    // With another password, the decrypted last header byte no longer equals 0xA1, the top byte of
    // the CRC given to the writer.
    EXPECT_FALSE(DecryptEncryptionHeader(reader, PasswordKey("wrong"), header, 0xA1));
}

TEST(ZipCipher, HeadersDrawFreshRandomBytesAndEndWithTheCrc) {
    // An empty member: CRC 0, the data are the 12 header bytes alone.
    TMemoryStream first;
    TMemoryStream second;
    TZipCipher cipher;
    // The same cipher object is used twice; only the ten random bytes may differ between the two
    // headers.
    WriteEncryptionHeader(first, cipher, PasswordKey("pass"), 0);
    WriteEncryptionHeader(second, cipher, PasswordKey("pass"), 0);
    ASSERT_EQ(first.Data().size(), kEncryptionHeaderSize);
    ASSERT_EQ(second.Data().size(), kEncryptionHeaderSize);
    // Ten bytes from the random source agree by chance once in 2^80.
    EXPECT_NE(std::vector<std::uint8_t>(first.Data().begin(), first.Data().begin() + 10),
              std::vector<std::uint8_t>(second.Data().begin(), second.Data().begin() + 10));
    for (const auto* stream : {&first, &second}) {
        AppnoteDecrypter reference("pass");
        std::vector<std::uint8_t> plain;
        for (const std::uint8_t b : stream->Data()) plain.push_back(reference.Decrypt(b));
        // The CRC is 0, so both check bytes decrypt to zero.
        EXPECT_EQ(plain[10], 0);
        EXPECT_EQ(plain[11], 0);
    }
}

TEST(ZipCipher, PasswordsAreKeyedWith1251BytesOrUtf8) {
    const struct {
        const char* text;
        std::string key;
    } cases[] = {
        {"pass", "pass"},
        {"пароль", "\xEF\xE0\xF0\xEE\xEB\xFC"},
        {"€№", "\x88\xB9"},                   // both have 1251 forms
        {"パス", "パス"},                     // no 1251 form: UTF-8 bytes
        {"я日", std::string("\xFF") + "日"},  // character by character
        {"a\xFF"
         "b",
         "a\xFF"
         "b"},  // not UTF-8: bytes as they are
    };
    for (const auto& c : cases) {
        // FromText maps each character to its 1251 byte where one exists, otherwise to that
        // character's UTF-8 bytes; input that is not valid UTF-8 passes through unchanged.
        EXPECT_EQ(PasswordKey::FromText(c.text).Bytes(), c.key) << c.text;
    }
}

}  // namespace
}  // namespace kelvane::zip
