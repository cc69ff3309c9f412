/*
 * Encrypts and decrypts one ZIP member's data in the WinZip AES scheme on OpenSSL: the password
 * and a per-member salt go through PBKDF2-HMAC-SHA1 to give an AES-256 key, an HMAC key and a
 * two-byte verifier. AesMemberCipher encrypts little-endian counter blocks with AES in batches and
 * XORs that keystream over the data in place. It also feeds the encrypted bytes to HMAC-SHA1. The
 * counter and any unused keystream carry over between Process calls, so a member may arrive in any
 * split. The call order is construct, then Process any number of times, then Finish once for the
 * truncated code, which SameAesCode compares in constant time.
 */
#include "zip/crypto/AesCipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "zip/ZipErrors.h"

namespace kelvane::zip {

namespace {

// AES block size; the counter, the batch buffers and every keystream refill are whole multiples of
// it.
constexpr std::size_t kBlock = 16;
// Counter blocks encrypted in one call: enough to keep the cipher's pipeline
// full, small enough to stay in the first-level cache.
constexpr std::size_t kBatchBlocks = 256;

// Every failure in this file ends here as an EZipError, its message prefixed so the caller can
// tell AES trouble from other archive errors.
[[noreturn]] void Fail(const char* what) {
    throw EZipError(std::string("AES encryption: ") + what);
}

}  // namespace

AesKeys::~AesKeys() {
    OPENSSL_cleanse(encryption.data(), encryption.size());
    OPENSSL_cleanse(authentication.data(), authentication.size());
    OPENSSL_cleanse(verifier.data(), verifier.size());
}

// On failure the output is wiped before throwing, so a caller never keeps partially derived key
// bytes.
void Pbkdf2HmacSha1(std::string_view passwordBytes, std::span<const std::uint8_t> salt,
                    int iterations, std::span<std::uint8_t> out) {
    if (PKCS5_PBKDF2_HMAC(passwordBytes.data(), static_cast<int>(passwordBytes.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha1(),
                          static_cast<int>(out.size()), out.data()) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        Fail("the key derivation failed");
    }
}

void DeriveAesKeys(std::string_view passwordBytes, const AesSalt& salt, AesKeys& keys) {
    std::array<std::uint8_t, 2 * kAesKeySize + kAesVerifierSize> derived{};
    Pbkdf2HmacSha1(passwordBytes, salt, kAesKeyIterations, derived);
    std::memcpy(keys.encryption.data(), derived.data(), kAesKeySize);
    std::memcpy(keys.authentication.data(), derived.data() + kAesKeySize, kAesKeySize);
    std::memcpy(keys.verifier.data(), derived.data() + 2 * kAesKeySize, kAesVerifierSize);
    OPENSSL_cleanse(derived.data(), derived.size());
}

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop continues
// from the offset reached and retries on EINTR; any other error throws instead of returning a
// partly random salt.
AesSalt RandomAesSalt() {
    AesSalt salt{};
    std::size_t got = 0;
    while (got < salt.size()) {
        const ssize_t n = ::getrandom(salt.data() + got, salt.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("the system's random source cannot be read");
        }
        got += static_cast<std::size_t>(n);
    }
    return salt;
}

struct AesMemberCipher::State {
    Direction direction = Direction::Encrypt;
    EVP_CIPHER_CTX* aes = nullptr;
    EVP_MAC* macAlgorithm = nullptr;
    EVP_MAC_CTX* mac = nullptr;
    // Starts at zero and NextCounter runs before each use, so the first block encrypted is counter
    // 1, as the format requires.
    std::array<std::uint8_t, kBlock> counter{};  // little-endian, the next block's
    std::array<std::uint8_t, kBlock * kBatchBlocks> counters{};
    std::array<std::uint8_t, kBlock * kBatchBlocks> keystream{};
    // Equal to keystreamSize when the batch is used up; both start at zero, so the first Process
    // call refills.
    std::size_t keystreamUsed = 0;  // of keystreamSize
    std::size_t keystreamSize = 0;

    ~State() {
        OPENSSL_cleanse(keystream.data(), keystream.size());
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(macAlgorithm);
        EVP_CIPHER_CTX_free(aes);
    }

    // Little-endian increment: the carry moves to the next byte only while a byte wraps to zero,
    // e.g. FF 00 ... becomes 00 01 ....
    void NextCounter() {
        for (std::uint8_t& byte : counter) {
            if (++byte != 0)
                break;
        }
    }

    // Rounds the request up to whole blocks, capped at one batch: asking for 20 bytes encrypts 2
    // counters into 32 keystream bytes, and the 12 left over serve the next Process call before
    // any new counter is used.
    void Refill(std::size_t bytesWanted) {
        const std::size_t blocks = std::min(kBatchBlocks, (bytesWanted + kBlock - 1) / kBlock);
        for (std::size_t b = 0; b < blocks; ++b) {
            NextCounter();
            std::memcpy(counters.data() + b * kBlock, counter.data(), kBlock);
        }
        int written = 0;
        // ECB without padding turns the counter batch into the same number of keystream bytes; any
        // other output length is treated as failure.
        if (EVP_EncryptUpdate(aes, keystream.data(), &written, counters.data(),
                              static_cast<int>(blocks * kBlock)) != 1 ||
            written != static_cast<int>(blocks * kBlock))
            Fail("AES failed");
        keystreamSize = blocks * kBlock;
        keystreamUsed = 0;
    }

    // Empty spans are skipped so no zero-length update reaches the MAC.
    void Mac(const std::uint8_t* data, std::size_t size) {
        if (size > 0 && EVP_MAC_update(mac, data, size) != 1)
            Fail("HMAC failed");
    }
};

AesMemberCipher::AesMemberCipher(const AesKeys& keys, Direction direction)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.direction = direction;
    // The context is set to AES-256-ECB with padding off, so it acts as a raw block cipher for the
    // counter mode built here.
    s.aes = EVP_CIPHER_CTX_new();
    if (s.aes == nullptr ||
        EVP_EncryptInit_ex(s.aes, EVP_aes_256_ecb(), nullptr, keys.encryption.data(), nullptr) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(s.aes, 0) != 1)
        Fail("AES cannot be set up");
    s.macAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    s.mac = s.macAlgorithm ? EVP_MAC_CTX_new(s.macAlgorithm) : nullptr;
    // A writable array, because OSSL_PARAM_construct_utf8_string takes a non-const char pointer.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (s.mac == nullptr ||
        EVP_MAC_init(s.mac, keys.authentication.data(), keys.authentication.size(), params) != 1)
        Fail("HMAC-SHA1 cannot be set up");
}

AesMemberCipher::~AesMemberCipher() = default;

void AesMemberCipher::Process(std::span<std::uint8_t> data) {
    State& s = *m_state;
    // Decrypting, the MAC must see the data before the XOR turns it into plaintext; encrypting, it
    // runs after, so either way it covers the encrypted bytes.
    if (s.direction == Direction::Decrypt)
        s.Mac(data.data(), data.size());
    std::size_t done = 0;
    while (done < data.size()) {
        // Leftover keystream from an earlier call is used up first, which keeps the output the
        // same however the data is split.
        if (s.keystreamUsed == s.keystreamSize)
            s.Refill(data.size() - done);
        const std::size_t n = std::min(data.size() - done, s.keystreamSize - s.keystreamUsed);
        const std::uint8_t* key = s.keystream.data() + s.keystreamUsed;
        std::uint8_t* out = data.data() + done;
        for (std::size_t i = 0; i < n; ++i) out[i] ^= key[i];
        s.keystreamUsed += n;
        done += n;
    }
    if (s.direction == Direction::Encrypt)
        s.Mac(data.data(), data.size());
}

// HMAC-SHA1 yields 20 bytes; only the first kAesCodeSize are kept as the member's code.
AesCode AesMemberCipher::Finish() {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> full{};
    std::size_t size = 0;
    if (EVP_MAC_final(m_state->mac, full.data(), &size, full.size()) != 1 || size < kAesCodeSize)
        Fail("HMAC failed");
    AesCode code{};
    std::memcpy(code.data(), full.data(), code.size());
    return code;
}

bool SameAesCode(const AesCode& a, const AesCode& b) {
    // CRYPTO_memcmp's running time does not depend on where the codes differ.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelvane::zip
