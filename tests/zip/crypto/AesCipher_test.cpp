/*
 * Tests the zip AES layer in its order of use: PBKDF2-HMAC-SHA1 against published vectors, then
 * how the derived bytes split into member keys, then the member cipher's counter keystream against
 * an external openssl run, then that piecewise processing, round trips and the authentication code
 * agree. Hex and Bytes are shared helpers that turn output into comparable hex text and test
 * strings into byte vectors.
 */
#include "zip/crypto/AesCipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kelvane::zip {
namespace {

// Writes two lowercase digits per byte into a three-char buffer (two digits plus terminator), so
// {0x0c, 0x60} gives "0c60" and an empty span gives "".
std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

// Copies every char, embedded NULs included, so the 9-byte password row below keeps all 9 bytes.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// RFC 6070's vectors for PBKDF2-HMAC-SHA1 (the one of 16,777,216 rounds left out).
TEST(AesKeys, Pbkdf2HmacSha1KnownAnswers) {
    // The expected hex always has twice `length` digits, e.g. 25 bytes gives 50 digits.
    const struct {
        std::string_view password, salt;
        int iterations;
        std::size_t length;
        const char* expected;
    } rows[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string_view("pass\0word", 9), std::string_view("sa\0lt", 5), 4096, 16,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& row : rows) {
        // The output span's size sets how many bytes are derived, as the differing expected
        // lengths show.
        std::vector<std::uint8_t> out(row.length);
        Pbkdf2HmacSha1(row.password, Bytes(row.salt), row.iterations, out);
        EXPECT_EQ(Hex(out), row.expected) << row.password << " " << row.iterations;
    }
}

// The member keys are the 66 derived bytes in the order AES key, HMAC key,
// verifier, from 1000 rounds; the expected bytes are Python's hashlib.
TEST(AesKeys, LayoutOfTheDerivedBytes) {
    // Salt bytes 0, 1, 2, ... keep the expected value reproducible outside this test.
    AesSalt salt{};
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
    AesKeys keys;
    DeriveAesKeys("\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C-1", salt, keys);
    const std::string expected =
        "f537aad9f5ddf3509fce040fd448fef933fd216592a62fe54ef9cf29c233a2cf"
        "05046d8aecb12cea3ac15d30c26f331b1b9c84ef544a5ada27aa47df1715bf34"
        "e95f";
    // 32 key bytes are hex digits 0-63, 32 HMAC bytes are 64-127, and 2 verifier bytes are
    // 128-131: 66 bytes, 132 digits.
    EXPECT_EQ(Hex(keys.encryption), expected.substr(0, 64));
    EXPECT_EQ(Hex(keys.authentication), expected.substr(64, 64));
    EXPECT_EQ(Hex(keys.verifier), expected.substr(128, 4));
}

// The counter starts at 1 and is little-endian: the first keystream block is
// AES(key, 01 00 .. 00), the 257th AES(key, 01 01 00 .. 00). Checked against
// the openssl command on the same key.
TEST(AesMemberCipher, CounterModeAsTheFormatDefinesIt) {
    AesSalt salt{};
    AesKeys keys;
    DeriveAesKeys("secret", salt, keys);
    // Encrypting zeros leaves the bare keystream, so blocks 0 and 256 can be compared with AES of
    // the two counter values directly.
    std::vector<std::uint8_t> zeros(257 * 16, 0);
    AesMemberCipher cipher(keys, AesMemberCipher::Direction::Encrypt);
    cipher.Process(zeros);
    const std::string command =
        "printf '" +
        std::string(
            "\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
            "\\001\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000") +
        "' | openssl enc -aes-256-ecb -nopad -K " + Hex(keys.encryption) +
        " | od -An -tx1 | tr -d ' \\n'";
    // ECB without padding on two blocks gives 32 bytes, which od and tr turn into 64 hex digits.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256] = {};
    const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    const int status = ::pclose(pipe);
    // Skips rather than fails when openssl is missing or prints anything other than exactly 64
    // digits.
    if (status != 0 || got != 64)
        GTEST_SKIP() << "the openssl command is not usable here";
    const std::string expected(buffer, got);
    EXPECT_EQ(Hex(std::span(zeros).first(16)), expected.substr(0, 32));
    // Offset 256*16 is the 257th block; counter 257 is 0x0101, stored little-endian as 01 01.
    EXPECT_EQ(Hex(std::span(zeros).subspan(256 * 16, 16)), expected.substr(32, 32));
}

// Any split of the data gives the same bytes and the same code, decryption
// gives the plain bytes back with the code encryption gave, and a flipped
// byte changes the code.
TEST(AesMemberCipher, SplitsRoundTripAndCode) {
    AesSalt salt = RandomAesSalt();
    AesKeys keys;
    DeriveAesKeys("secret", salt, keys);
    // 100,003 is not a multiple of 16, so the last block is partial.
    std::vector<std::uint8_t> plain(100'003);
    std::mt19937 random(7);
    for (auto& b : plain) b = static_cast<std::uint8_t>(random());

    std::vector<std::uint8_t> whole = plain;
    AesMemberCipher one(keys, AesMemberCipher::Direction::Encrypt);
    one.Process(whole);
    const AesCode code = one.Finish();
    EXPECT_NE(whole, plain);

    // Steps of 1, 15 and 17 cut across 16-byte blocks; the others sit just on and just past 4096.
    for (std::size_t step : {1u, 15u, 17u, 4096u, 4097u}) {
        std::vector<std::uint8_t> pieces = plain;
        AesMemberCipher split(keys, AesMemberCipher::Direction::Encrypt);
        for (std::size_t at = 0; at < pieces.size(); at += step)
            split.Process(std::span(pieces).subspan(at, std::min(step, pieces.size() - at)));
        EXPECT_EQ(pieces, whole) << step;
        EXPECT_TRUE(SameAesCode(split.Finish(), code)) << step;
    }

    std::vector<std::uint8_t> back = whole;
    AesMemberCipher decrypt(keys, AesMemberCipher::Direction::Decrypt);
    decrypt.Process(back);
    EXPECT_EQ(back, plain);
    EXPECT_TRUE(SameAesCode(decrypt.Finish(), code));

    std::vector<std::uint8_t> damaged = whole;
    // One flipped bit inside the data must change the code.
    damaged[5000] ^= 0x40;
    AesMemberCipher check(keys, AesMemberCipher::Direction::Decrypt);
    check.Process(damaged);
    EXPECT_FALSE(SameAesCode(check.Finish(), code));
}

TEST(AesKeys, SaltsDoNotRepeat) {
    // Two fresh salts matching would mean the random source repeats.
    EXPECT_NE(RandomAesSalt(), RandomAesSalt());
}

}  // namespace
}  // namespace kelvane::zip
