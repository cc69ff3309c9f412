// The traditional PKWARE encryption of the ZIP APPNOTE ("ZipCrypto").
//
// The cipher is a stream cipher over three 32-bit keys. Keying starts from
// fixed constants and feeds every password byte through UpdateKeys; from then
// on each byte is XORed with KeystreamByte(), and the *plain* byte is fed back
// through UpdateKeys, so the keystream depends on everything encrypted so far.
// Encryption and decryption therefore differ only in which of the two bytes
// is the plain one. A member's data is preceded by a 12-byte header that runs
// through the same stream: ten random bytes, so that two members under one
// password never share a keystream after the header, and then bits 16-23 and
// 24-31 of the member's CRC-32, the last of which readers use as a quick check
// of the password (one chance in 256 that a wrong password passes it).
//
// Limits worth knowing: the cipher is weak by modern standards (known-plaintext
// attacks recover the keys from 12 bytes); it is kept because every ZIP reader
// understands it. The state lives in a TZipCipher object, one per member
// writer, so compressors may run on several threads at once.
//
// Passwords are keyed with their Windows-1251 bytes, character by character,
// and with the UTF-8 bytes of any character that has no 1251 form; key bytes
// are a PasswordKey so a UTF-8 password cannot be keyed by mistake.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::zip {

class TStream;

inline constexpr std::size_t kEncryptionHeaderSize = 12;
inline constexpr std::size_t kEncryptionHeaderRandomBytes = 10;
static_assert(kEncryptionHeaderRandomBytes + 2 == kEncryptionHeaderSize);

// The bytes a password is keyed with. Wiped when destroyed.
class PasswordKey {
  public:
    PasswordKey() = default;
    explicit PasswordKey(std::string keyBytes) : m_bytes(std::move(keyBytes)) {}
    PasswordKey(const PasswordKey&) = default;
    PasswordKey& operator=(const PasswordKey&) = default;
    ~PasswordKey();

    // The key of a password held as UTF-8 text.
    static PasswordKey FromText(std::string_view utf8Password);

    const std::string& Bytes() const { return m_bytes; }
    bool Empty() const { return m_bytes.empty(); }

  private:
    std::string m_bytes;
};

class TZipCipher {
  public:
    TZipCipher() = default;
    TZipCipher(const TZipCipher&) = delete;
    TZipCipher& operator=(const TZipCipher&) = delete;
    ~TZipCipher();

    void InitKeys(const PasswordKey& password);
    void UpdateKeys(std::uint8_t byte);
    std::uint8_t KeystreamByte() const;
    std::uint8_t EncryptByte(std::uint8_t plain);
    std::uint8_t DecryptByte(std::uint8_t cipher);

    // `out` may be `in`; the output never changes `in` otherwise (the
    // compressor hands over window bytes that later matches still read).
    void Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
    void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

    std::array<std::uint32_t, 3> Keys() const { return m_keys; }

  private:
    std::array<std::uint32_t, 3> m_keys{};
};

// Keys `cipher` with `password` and returns the encrypted 12-byte header for a
// member whose CRC-32 is `crc`, from the ten given random bytes.
std::array<std::uint8_t, kEncryptionHeaderSize> MakeEncryptionHeader(
    TZipCipher& cipher, const PasswordKey& password, std::uint32_t crc,
    std::span<const std::uint8_t, kEncryptionHeaderRandomBytes> random);

// WriteEncryptionHeader: as MakeEncryptionHeader with ten fresh bytes from the
// operating system's random source, written to `out`. The cipher is left
// keyed to continue with the member's data.
void WriteEncryptionHeader(TStream& out, TZipCipher& cipher, const PasswordKey& password,
                           std::uint32_t crc);

// The reader's side: keys `cipher`, decrypts the header and tells whether its
// last byte equals `checkByte` (the CRC's high byte, or the high byte of the
// DOS time for a member with a data descriptor).
bool DecryptEncryptionHeader(TZipCipher& cipher, const PasswordKey& password,
                             std::span<const std::uint8_t, kEncryptionHeaderSize> header,
                             std::uint8_t checkByte);

// Fills `out` from the operating system's random source (getrandom).
void FillRandom(std::span<std::uint8_t> out);

}  // namespace kelvane::zip
