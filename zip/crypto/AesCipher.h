// The WinZip AES encryption of ZIP members (AE-1 and AE-2), AES-256 only, on
// OpenSSL's libcrypto. Kelvane builds the format; the library does the
// cryptography (AES, HMAC-SHA1, PBKDF2).
//
// A member encrypted so is stored with compression method 99; its data is
//   salt (16 bytes) | password verifier (2) | encrypted data | code (10)
// The keys come from PBKDF2-HMAC-SHA1 over the password and the salt, 1000
// iterations, 66 bytes: the AES key, the HMAC key and the verifier, in that
// order. The data runs through AES in a counter mode of the format's own: a
// 16-byte block counter starting at 1, little-endian, the encrypted counter
// XORed over the data. The code is the first 10 bytes of HMAC-SHA1 over the
// encrypted data (not the salt or the verifier).
//
// The salt must never repeat under one password: each member takes 16 bytes of
// the system's random source. Keys are wiped when their holder goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kelvane::zip {

inline constexpr std::size_t kAesSaltSize = 16;
inline constexpr std::size_t kAesVerifierSize = 2;
inline constexpr std::size_t kAesCodeSize = 10;
// What encryption adds to a member's compressed size.
inline constexpr std::size_t kAesOverhead = kAesSaltSize + kAesVerifierSize + kAesCodeSize;
inline constexpr std::size_t kAesKeySize = 32;
inline constexpr int kAesKeyIterations = 1000;

using AesSalt = std::array<std::uint8_t, kAesSaltSize>;
using AesVerifier = std::array<std::uint8_t, kAesVerifierSize>;
using AesCode = std::array<std::uint8_t, kAesCodeSize>;

// The three keys of one member. Wiped when destroyed.
struct AesKeys {
    std::array<std::uint8_t, kAesKeySize> encryption{};
    std::array<std::uint8_t, kAesKeySize> authentication{};
    AesVerifier verifier{};

    AesKeys() = default;
    AesKeys(const AesKeys&) = delete;
    AesKeys& operator=(const AesKeys&) = delete;
    ~AesKeys();
};

// The bytes an AES member's password is keyed with: its UTF-8 bytes, as the
// peers that read such archives key it (docs/AES.md). Unlike the traditional
// cipher's (ZipCipher.h), no code page comes into it.
inline std::string_view AesPasswordBytes(std::string_view utf8Password) {
    return utf8Password;
}

// PBKDF2-HMAC-SHA1 of the password's bytes as they are (the caller chooses
// the bytes; see docs/AES.md) over the salt.
void DeriveAesKeys(std::string_view passwordBytes, const AesSalt& salt, AesKeys& keys);

// The derivation underneath, for any salt, count and length.
void Pbkdf2HmacSha1(std::string_view passwordBytes, std::span<const std::uint8_t> salt,
                    int iterations, std::span<std::uint8_t> out);

// 16 bytes of the system's random source; throws EZipError when it has none.
AesSalt RandomAesSalt();

// One member's stream, in one direction. Encrypting, the code covers what
// Process gives out; decrypting, what it takes in: either way the encrypted
// bytes, as the format wants.
class AesMemberCipher {
  public:
    enum class Direction { Encrypt, Decrypt };
    AesMemberCipher(const AesKeys& keys, Direction direction);
    ~AesMemberCipher();
    AesMemberCipher(const AesMemberCipher&) = delete;
    AesMemberCipher& operator=(const AesMemberCipher&) = delete;

    // Encrypts or decrypts in place; any split of the data gives the same bytes.
    void Process(std::span<std::uint8_t> data);
    // The authentication code of everything processed; call once, at the end.
    AesCode Finish();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Compares two codes in time that does not depend on where they differ.
bool SameAesCode(const AesCode& a, const AesCode& b);

}  // namespace kelvane::zip
