/*
 * Implements the password cipher and its 12-byte member header. FromText turns a UTF-8 password
 * into key bytes; InitKeys resets the three keys and feeds those bytes in; each encrypted or
 * decrypted byte then advances the keys with its plain value. A writer must key the cipher through
 * MakeEncryptionHeader or WriteEncryptionHeader and then encrypt the member's data with the same
 * object; a reader does the same through DecryptEncryptionHeader. Key bytes, random bytes and keys
 * are wiped once they are no longer needed.
 */
#include "zip/format/ZipCipher.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/CodePage.h"
#include "zip/format/Crc32.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {
namespace {

constexpr std::uint32_t kKey0 = 0x12345678u;
constexpr std::uint32_t kKey1 = 0x23456789u;
constexpr std::uint32_t kKey2 = 0x34567890u;
constexpr std::uint32_t kKey1Multiplier = 134775813u;

// Zero-length buffers are skipped; explicit_bzero is used because the compiler may not drop it as
// a dead store.
void Wipe(void* p, std::size_t n) {
    if (n != 0)
        explicit_bzero(p, n);
}

// Length of the UTF-8 sequence at `pos`, 0 when the bytes there are not one.
std::size_t SequenceLength(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    // The lead byte alone sets the length. For example, 0xD0 masked with 0xE0 gives 0xC0, so the
    // length is 2. A stray continuation byte or a byte of 0xF8 or more gives 0.
    std::size_t len = b0 < 0x80             ? 1
                      : (b0 & 0xE0) == 0xC0 ? 2
                      : (b0 & 0xF0) == 0xE0 ? 3
                      : (b0 & 0xF8) == 0xF0 ? 4
                                            : 0;
    // A sequence cut off by the end of the text counts as not UTF-8, so its lead byte is kept as
    // it is.
    if (len == 0 || pos + len > text.size())
        return 0;
    return IsValidUtf8(text.substr(pos, len)) ? len : 0;
}

}  // namespace

PasswordKey::~PasswordKey() {
    Wipe(m_bytes.data(), m_bytes.size());
}

PasswordKey PasswordKey::FromText(std::string_view utf8Password) {
    std::string bytes;
    for (std::size_t pos = 0; pos < utf8Password.size();) {
        const std::size_t len = SequenceLength(utf8Password, pos);
        if (len == 0) {  // not UTF-8: the byte as it is
            bytes += utf8Password[pos++];
            continue;
        }
        const std::string_view character = utf8Password.substr(pos, len);
        // Only characters with an exact Windows-1251 form are converted. Any other character keeps
        // its UTF-8 bytes, so no character is lost or replaced.
        if (auto ansi = EncodeExact(CodePage::Windows1251, character)) {
            bytes += *ansi;
            Wipe(ansi->data(), ansi->size());
        } else {
            bytes += character;
        }
        pos += len;
    }
    // The constructor takes a copy of `bytes`, so the local buffer can be wiped afterwards.
    PasswordKey key(bytes);
    Wipe(bytes.data(), bytes.size());
    return key;
}

TZipCipher::~TZipCipher() {
    Wipe(m_keys.data(), sizeof m_keys);
}

void TZipCipher::InitKeys(const PasswordKey& password) {
    // Resetting to the constants first lets one cipher object be keyed again for each member.
    m_keys = {kKey0, kKey1, kKey2};
    for (const char c : password.Bytes()) UpdateKeys(static_cast<std::uint8_t>(c));
}

void TZipCipher::UpdateKeys(std::uint8_t byte) {
    m_keys[0] = Crc32Step(m_keys[0], byte);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFFu)) * kKey1Multiplier + 1;  // modulo 2^32
    m_keys[2] = Crc32Step(m_keys[2], static_cast<std::uint8_t>(m_keys[1] >> 24));
}

std::uint8_t TZipCipher::KeystreamByte() const {
    // Only the low 16 bits of key 2 matter, and no state changes, so repeated calls return the
    // same byte until the next UpdateKeys.
    const std::uint32_t t = (m_keys[2] & 0xFFFFu) | 2u;
    return static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8);
}

std::uint8_t TZipCipher::EncryptByte(std::uint8_t plain) {
    const std::uint8_t k = KeystreamByte();
    // The keystream byte is taken before the update. Decryption follows the same order, feeding
    // back the plain byte it recovers.
    UpdateKeys(plain);
    return plain ^ k;
}

std::uint8_t TZipCipher::DecryptByte(std::uint8_t cipher) {
    const std::uint8_t plain = cipher ^ KeystreamByte();
    UpdateKeys(plain);
    return plain;
}

void TZipCipher::Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    // Each input byte is read before the output at the same index is written, which allows `out`
    // to equal `in`.
    for (std::size_t i = 0; i < count; ++i) out[i] = EncryptByte(in[i]);
}

void TZipCipher::Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = DecryptByte(in[i]);
}

std::array<std::uint8_t, kEncryptionHeaderSize> MakeEncryptionHeader(
    TZipCipher& cipher, const PasswordKey& password, std::uint32_t crc,
    std::span<const std::uint8_t, kEncryptionHeaderRandomBytes> random) {
    cipher.InitKeys(password);
    std::array<std::uint8_t, kEncryptionHeaderSize> header{};
    // Bytes 0 to 9 are the random ones and bytes 10 and 11 come from the CRC. Their order matters
    // because each byte changes the keys.
    for (std::size_t i = 0; i < random.size(); ++i) header[i] = cipher.EncryptByte(random[i]);
    header[10] = cipher.EncryptByte(static_cast<std::uint8_t>(crc >> 16));
    header[11] = cipher.EncryptByte(static_cast<std::uint8_t>(crc >> 24));
    return header;
}

void WriteEncryptionHeader(TStream& out, TZipCipher& cipher, const PasswordKey& password,
                           std::uint32_t crc) {
    std::array<std::uint8_t, kEncryptionHeaderRandomBytes> random{};
    FillRandom(random);
    const auto header = MakeEncryptionHeader(cipher, password, crc, random);
    Wipe(random.data(), random.size());
    out.WriteBuffer(header.data(), header.size());
}

bool DecryptEncryptionHeader(TZipCipher& cipher, const PasswordKey& password,
                             std::span<const std::uint8_t, kEncryptionHeaderSize> header,
                             std::uint8_t checkByte) {
    cipher.InitKeys(password);
    std::uint8_t last = 0;
    // All twelve bytes pass through the cipher, not just the checked last one, so the keys end up
    // positioned for the member's data.
    for (const std::uint8_t b : header) last = cipher.DecryptByte(b);
    return last == checkByte;
}

void FillRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may fill only part of the buffer; the loop asks again for the rest and retries
        // when interrupted.
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;  // no getrandom (old kernel): fall back below
        }
    }
    if (done < out.size()) {
        std::random_device device;
        // Each call to the device supplies one byte: its low eight bits.
        for (; done < out.size(); ++done) out[done] = static_cast<std::uint8_t>(device());
    }
}

}  // namespace kelvane::zip
