/*
 * Checks one archive member against its central header by reading it back. The local header is
 * read and compared, then traditional or AES encryption is opened with the given password. The
 * data are copied out if stored or inflated otherwise, and each uncompressed byte goes to the
 * caller's sink while a CRC is kept. Faults in the data come back as a TMemberCheck verdict, while
 * read errors and cancellation throw. All file bytes come through Bytes, a read-ahead window
 * filled by pread at explicit offsets, and a span it returns stays valid only until the next call
 * that refills it. The window, the decryption and output buffers and the inflater belong to the
 * reader and are reused by later Read calls.
 */
#include "zip/MemberData.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "zip/ZipErrors.h"
#include "zip/ZipReader.h"
#include "zip/crypto/AesCipher.h"
#include "zip/format/AesExtraField.h"
#include "zip/format/Crc32.h"
#include "zip/format/RecordBytes.h"
#include "zip/inflate/Inflate.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {

namespace {

// Decrypted input and inflated output move through buffers of this size.
constexpr std::size_t kPiece = 64 * 1024;
// The archive is read ahead in windows of this size: a small member's local
// header, data and descriptor, and the members after it, come in one read,
// not in one read each, which on an archive of many small files costs more
// than inflating them. Bytes handed out from it never exceed it, so a whole
// local header (both lengths at their largest) always fits.
constexpr std::size_t kWindow = kMemberReadAhead;
// kPiece must fit the window as well: Bytes never returns more than the window holds, so a longer
// piece would come back short and be reported as truncated.
static_assert(kLocalHeaderSize + 2 * std::size_t{0xFFFF} <= kWindow && kPiece <= kWindow);
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;

TMemberCheck Verdict(TMemberVerdict verdict, std::string detail) {
    return {verdict, std::move(detail)};
}

// Gives eight lowercase hex digits, zero-padded; for example, 0x1A gives 0000001a.
std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIx32, value);
    return text;
}

// Why an AES block names something this engine does not read, or nothing.
std::optional<std::string> UnreadAes(const TAesExtra& aes) {
    // Only versions 1 and 2 at 256-bit strength are read. For anything else the text names what
    // was found.
    if (aes.Version != kAesVersion1 && aes.Version != kAesVersion2)
        return "AES extra field version " + std::to_string(aes.Version);
    if (aes.Strength != kAesStrength256) {
        switch (aes.Strength) {
            case 1:
                return std::string("AES-128 encryption");
            case 2:
                return std::string("AES-192 encryption");
            default:
                return "AES encryption of strength " + std::to_string(aes.Strength);
        }
    }
    return std::nullopt;
}

// Version, strength and inner method are the fields decryption and unpacking depend on, so these
// must agree between the local and central blocks.
bool SameAes(const TAesExtra& a, const TAesExtra& b) {
    return a.Version == b.Version && a.Strength == b.Strength && a.Method == b.Method;
}

void ThrowIfCancelled(const std::atomic<bool>* cancelled) {
    // The flag is polled with a relaxed load between pieces. Once it is set, the next poll throws
    // EUserCanceled.
    if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed))
        throw EUserCanceled("User Aborted Operation");
}

}  // namespace

// Prepares a reader to read a written archive back, with no message processing and incomplete
// archives treated as bad. A reader that reports Rebuilt with no members found nothing of a ZIP
// structure, and that case becomes an EZipError.
void OpenForReadingBack(TZipReader& reader, const std::string& archiveName) {
    reader.DoProcessMessages = false;
    reader.IncompleteZipMode = TIncompleteZipMode::izAssumeBad;
    reader.SetZipName(archiveName);
    reader.OpenArchive();
    if (reader.Rebuilt() && reader.Count() == 0)
        throw EZipError("Not a ZIP archive: neither a directory nor a member was found.");
}

const char* VerdictText(TMemberVerdict verdict) {
    switch (verdict) {
        case TMemberVerdict::Sound:
            return "sound";
        case TMemberVerdict::CrcMismatch:
            return "CRC mismatch";
        case TMemberVerdict::SizeMismatch:
            return "size mismatch";
        case TMemberVerdict::HeaderMismatch:
            return "header mismatch";
        case TMemberVerdict::BadData:
            return "bad data";
        case TMemberVerdict::Truncated:
            return "truncated";
        case TMemberVerdict::WrongPassword:
            return "wrong password";
        case TMemberVerdict::UnsupportedMethod:
            return "unsupported method";
        case TMemberVerdict::CodeMismatch:
            return "authentication code mismatch";
    }
    return "unknown";
}

TReadPassword TReadPassword::FromText(std::string_view utf8Password) {
    if (utf8Password.empty())
        return {};
    // The AES key is built from a byte form of the password held in a local string, which is
    // zeroed before returning.
    std::string aesBytes(AesPasswordBytes(utf8Password));
    TReadPassword password{PasswordKey::FromText(utf8Password), PasswordKey(aesBytes)};
    ::explicit_bzero(aesBytes.data(), aesBytes.size());
    return password;
}

TMemberDataReader::TMemberDataReader(int fd, std::uint64_t archiveSize)
    : m_fd(fd), m_archiveSize(archiveSize) {}

TMemberDataReader::~TMemberDataReader() = default;

// pread takes the offset explicitly, so the descriptor's file position is neither used nor moved.
// A return of 0 means end of file and ends the loop, so the count can be short. EINTR is retried,
// and other errors throw EStreamError carrying errno.
std::size_t TMemberDataReader::ReadAt(std::uint64_t at, std::uint8_t* buffer,
                                      std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(m_fd, buffer + done, count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EStreamError(std::string("Stream read error: ") + std::strerror(errno), errno);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::span<const std::uint8_t> TMemberDataReader::Bytes(std::uint64_t at, std::size_t count) {
    // The window is refilled unless the whole range lies inside it. Example: a window at 1000
    // holding 65536 bytes covers up to 66536, so a request for 1000 bytes at 66000 ends at 67000
    // and refills the window from 66000.
    if (at < m_windowStart || at - m_windowStart + count > m_windowFill) {
        // The buffer is allocated on first use and kept. Its contents need no initial value
        // because only filled bytes are handed out.
        if (m_window == nullptr)
            m_window = std::make_unique_for_overwrite<std::uint8_t[]>(kWindow);
        // Reads stop at the archive size taken at construction. A position at or past that size
        // reads nothing and leaves the window empty.
        const std::uint64_t toEnd = at < m_archiveSize ? m_archiveSize - at : 0;
        m_windowStart = at;
        m_windowFill = 0;  // stays empty should the read raise
        m_windowFill = ReadAt(at, m_window.get(),
                              static_cast<std::size_t>(std::min<std::uint64_t>(toEnd, kWindow)));
    }
    const auto from = static_cast<std::size_t>(at - m_windowStart);
    // The span is cut at the filled part, so it is shorter than count near the end of the file or
    // when count exceeds the window. Callers compare its size before using it.
    return {m_window.get() + from, std::min(count, m_windowFill - from)};
}

TMemberCheck TMemberDataReader::Read(const TZipHeaderInfo& central, const TReadPassword& password,
                                     const TSink& sink, const std::atomic<bool>* cancelled) {
    if (central.DiskNumberStart != 0)
        return Verdict(TMemberVerdict::UnsupportedMethod, "the member lies on another volume");

    // The local header, read whole and parsed by the record reader.
    if (!SpanFits(central.RelativeOffset, kLocalHeaderSize, m_archiveSize))
        return Verdict(TMemberVerdict::Truncated,
                       "the local header lies past the end of the archive");
    // The fixed part is read first because the two 16-bit lengths at 26 and 28 decide how many
    // more bytes belong to the header.
    const std::span<const std::uint8_t> fixed = Bytes(central.RelativeOffset, kLocalHeaderSize);
    if (fixed.size() != kLocalHeaderSize)
        return Verdict(TMemberVerdict::Truncated,
                       "the local header lies past the end of the archive");
    if (GetU32(fixed.data()) != kLocalHeaderSignature)
        return Verdict(TMemberVerdict::HeaderMismatch,
                       "no local header where the central header says");
    // Both lengths are at most 0xFFFF, so by the static_assert the whole header fits the window
    // and the second Bytes call can return it in one span.
    const std::uint64_t headerSize =
        kLocalHeaderSize + std::uint64_t{GetU16(fixed.data() + 26)} + GetU16(fixed.data() + 28);
    if (!SpanFits(central.RelativeOffset, headerSize, m_archiveSize))
        return Verdict(TMemberVerdict::Truncated,
                       "the local header runs past the end of the archive");
    const std::span<const std::uint8_t> headerBytes =
        Bytes(central.RelativeOffset, static_cast<std::size_t>(headerSize));
    if (headerBytes.size() != headerSize)
        return Verdict(TMemberVerdict::Truncated,
                       "the local header runs past the end of the archive");
    // ReadLocalFromStream reads from a stream, so the header bytes are copied out of the window
    // into a memory stream.
    TMemoryStream headerStream(std::vector<std::uint8_t>(headerBytes.begin(), headerBytes.end()));
    TZipHeaderInfo local;
    if (!local.ReadLocalFromStream(headerStream))
        return Verdict(TMemberVerdict::HeaderMismatch, "the local header cannot be read");
    if (local.NameBytes() != central.NameBytes())
        return Verdict(TMemberVerdict::HeaderMismatch,
                       "the local header holds another name than the central header");
    if (local.CompressionMethod != central.CompressionMethod)
        return Verdict(TMemberVerdict::HeaderMismatch,
                       "the local header's compression method " +
                           std::to_string(local.CompressionMethod) + " differs from the central " +
                           std::to_string(central.CompressionMethod));
    // XOR leaves a bit set wherever the two flag words differ. Only the encryption and data
    // descriptor bits have to agree.
    if (((local.Flags ^ central.Flags) & (kFlagEncrypted | kFlagDataDescriptor)) != 0)
        return Verdict(TMemberVerdict::HeaderMismatch,
                       "the local header's encryption or data descriptor flag differs");

    const bool encrypted = (central.Flags & kFlagEncrypted) != 0;
    const bool aes = central.CompressionMethod == kAesMethod;
    // AES needs its extra field in both headers, the two must match, and the encryption flag must
    // be set, all before version and strength are judged.
    if (aes) {
        if (!central.Aes)
            return Verdict(TMemberVerdict::HeaderMismatch,
                           "AES (method 99) without its AES extra field");
        if (!local.Aes || !SameAes(*local.Aes, *central.Aes))
            return Verdict(TMemberVerdict::HeaderMismatch,
                           "the local header's AES extra field differs from the central header's");
        if (!encrypted)
            return Verdict(TMemberVerdict::HeaderMismatch,
                           "AES (method 99) without the encryption flag");
        if (std::optional<std::string> why = UnreadAes(*central.Aes))
            return Verdict(TMemberVerdict::UnsupportedMethod, std::move(*why));
    }
    // The method the data were packed with, under the encryption.
    const std::uint16_t method = aes ? central.Aes->Method : central.CompressionMethod;
    // For AES, method is the inner one, so an AES member holding stored or deflated data passes
    // this check.
    if (method != kMethodStored && method != kMethodDeflated)
        return Verdict(TMemberVerdict::UnsupportedMethod,
                       "compression method " + std::to_string(method));
    if (encrypted && (central.Flags & kFlagStrongEncryption) != 0)
        return Verdict(TMemberVerdict::UnsupportedMethod, "strong encryption");

    // The data start after the local header, whose length comes from the local name and extra
    // field, which need not match the central ones in size.
    const std::uint64_t dataOffset = central.RelativeOffset + headerSize;
    // CompressedSize counts any encryption header, salt, verifier and authentication code together
    // with the packed data.
    if (!SpanFits(dataOffset, central.CompressedSize, m_archiveSize)) {
        // present is clamped to 0 when the data would start past the end of the archive.
        const std::uint64_t present = m_archiveSize > dataOffset ? m_archiveSize - dataOffset : 0;
        return Verdict(TMemberVerdict::Truncated, "only " + std::to_string(present) + " of its " +
                                                      std::to_string(central.CompressedSize) +
                                                      " bytes of data are in the archive");
    }

    std::uint64_t at = dataOffset;
    // at and left are the read cursor and the bytes of data not yet read; readPiece advances both.
    std::uint64_t left = central.CompressedSize;
    TZipCipher cipher;
    std::optional<AesMemberCipher> aesCipher;
    if (aes) {
        if (password.Aes.Empty())
            return Verdict(TMemberVerdict::WrongPassword, "encrypted, and no password was given");
        // kAesOverhead is the salt, verifier and code together. left drops by all of it below,
        // while at moves only past salt and verifier, so left then ends where the code begins.
        if (left < kAesOverhead)
            return Verdict(TMemberVerdict::BadData,
                           "shorter than its salt, password verifier and authentication code");
        const std::span<const std::uint8_t> stored = Bytes(at, kAesSaltSize + kAesVerifierSize);
        if (stored.size() != kAesSaltSize + kAesVerifierSize)
            return Verdict(TMemberVerdict::Truncated, "the archive ends inside the data");
        AesSalt salt;
        std::copy_n(stored.begin(), kAesSaltSize, salt.begin());
        AesVerifier verifier;
        std::copy_n(stored.begin() + kAesSaltSize, kAesVerifierSize, verifier.begin());
        AesKeys keys;
        DeriveAesKeys(password.Aes.Bytes(), salt, keys);
        // The verifier derived along with the keys must equal the stored one. For AES this is the
        // password test, made before any data are decrypted.
        if (keys.verifier != verifier)
            return Verdict(TMemberVerdict::WrongPassword, "the password does not open it");
        aesCipher.emplace(keys, AesMemberCipher::Direction::Decrypt);
        at += kAesSaltSize + kAesVerifierSize;
        left -= kAesOverhead;
    } else if (encrypted) {
        if (password.Traditional.Empty())
            return Verdict(TMemberVerdict::WrongPassword, "encrypted, and no password was given");
        if (left < kEncryptionHeaderSize)
            return Verdict(TMemberVerdict::BadData, "shorter than its encryption header");
        std::uint8_t header[kEncryptionHeaderSize];
        const std::span<const std::uint8_t> stored = Bytes(at, sizeof header);
        if (stored.size() != sizeof header)
            return Verdict(TMemberVerdict::Truncated, "the archive ends inside the data");
        // The header is copied out of the window before any later Bytes call can refill it.
        std::copy(stored.begin(), stored.end(), header);
        // With a data descriptor the CRC was not known when the header was
        // made, so writers check against the DOS time's high byte instead.
        const std::uint8_t check = central.HasDataDescriptor()
                                       ? static_cast<std::uint8_t>(central.FileDateTime >> 8)
                                       : static_cast<std::uint8_t>(central.Crc32 >> 24);
        // The cipher passed in here is the one readPiece later uses to decrypt the data.
        if (!DecryptEncryptionHeader(cipher, password.Traditional, std::span(header), check))
            return Verdict(TMemberVerdict::WrongPassword, "the password does not open it");
        at += kEncryptionHeaderSize;
        left -= kEncryptionHeaderSize;
    }

    // Decrypted bytes go to m_input rather than back into the window, whose bytes stay as they are
    // in the file for later Bytes calls on the same range.
    if (encrypted)
        m_input.resize(kPiece);
    // The CRC covers exactly the bytes handed to the sink, that is after decryption and inflation.
    Crc32Register crc;
    crc.Reset();
    const auto pass = [&](const std::uint8_t* bytes, std::size_t count) {
        if (count == 0)
            return;
        crc.UpdateCrc(bytes, count);
        sink(bytes, count);
    };
    // The next piece of the data, decrypted; straight from the read-ahead
    // window when there is nothing to decrypt. Empty when the archive ends
    // early (the file shrank since its size was taken).
    const auto readPiece = [&]() -> std::span<const std::uint8_t> {
        ThrowIfCancelled(cancelled);
        // Unencrypted data are taken up to a whole window at a time because they need no copy.
        // Encrypted data are limited to kPiece, the size of m_input.
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, encrypted ? kPiece : kWindow));
        std::span<const std::uint8_t> piece = Bytes(at, count);
        // A short span means the file ended before the size recorded at construction.
        if (piece.size() != count)
            return {};
        if (aesCipher) {
            std::copy(piece.begin(), piece.end(), m_input.begin());
            aesCipher->Process(std::span<std::uint8_t>(m_input.data(), count));
            piece = std::span<const std::uint8_t>(m_input.data(), count);
        } else if (encrypted) {
            cipher.Decrypt(piece.data(), m_input.data(), count);
            piece = std::span<const std::uint8_t>(m_input.data(), count);
        }
        at += count;
        left -= count;
        return piece;
    };
    // dataLength is the packed data after any encryption header and without the AES code. The
    // inflater must consume exactly this much.
    const std::uint64_t dataLength = left;

    // The data stored or inflated into the sink, with the sizes checked.
    const auto unpack = [&]() -> TMemberCheck {
        if (method == kMethodStored) {
            // Stored data are their own uncompressed bytes, so both sizes must be equal before any
            // byte is passed on.
            if (left != central.UncompressedSize)
                return Verdict(TMemberVerdict::SizeMismatch,
                               "stored with " + std::to_string(left) + " bytes, recorded as " +
                                   std::to_string(central.UncompressedSize));
            while (left != 0) {
                const std::span<const std::uint8_t> piece = readPiece();
                if (piece.empty())
                    return Verdict(TMemberVerdict::Truncated, "the archive ends inside the data");
                pass(piece.data(), piece.size());
            }
        } else {
            // The inflater is created on first need and reset for each member with the recorded
            // size. Output beyond that size fails with OutputLimitExceeded.
            if (m_inflater == nullptr)
                m_inflater = std::make_unique<inflate::TInflater>();
            m_output.resize(kPiece);
            inflate::TInflater& inflater = *m_inflater;
            inflater.Reset(central.UncompressedSize);
            std::span<const std::uint8_t> input;  // data read and not yet taken
            for (;;) {
                // New input is read only once the previous piece is fully consumed and data
                // remain.
                if (input.empty() && left != 0) {
                    input = readPiece();
                    if (input.empty())
                        return Verdict(TMemberVerdict::Truncated,
                                       "the archive ends inside the data");
                }
                // left == 0 tells the inflater that the input it holds is the last.
                const inflate::TInflateStep step =
                    inflater.Inflate(input, std::span<std::uint8_t>(m_output), left == 0);
                input = input.subspan(step.Consumed);
                pass(m_output.data(), step.Produced);
                if (step.Status == inflate::TInflateStatus::Finished)
                    break;
                if (step.Status == inflate::TInflateStatus::Failed) {
                    const inflate::TInflateError error = inflater.Error();
                    if (error == inflate::TInflateError::OutputLimitExceeded)
                        return Verdict(TMemberVerdict::SizeMismatch,
                                       "inflates past its recorded size of " +
                                           std::to_string(central.UncompressedSize) + " bytes");
                    return Verdict(TMemberVerdict::BadData, inflate::ErrorText(error));
                }
                // NeedOutput means more output is pending from the same input. Checking here lets
                // a small input that inflates to much output be cancelled between output buffers.
                if (step.Status == inflate::TInflateStatus::NeedOutput)
                    ThrowIfCancelled(cancelled);
            }
            // A Deflate stream that finishes before its data end leaves bytes unconsumed, and
            // these are reported as a size mismatch.
            if (inflater.TotalIn() != dataLength)
                return Verdict(TMemberVerdict::SizeMismatch,
                               "its Deflate stream ends after " +
                                   std::to_string(inflater.TotalIn()) + " of its " +
                                   std::to_string(dataLength) + " bytes of data");
            if (inflater.TotalOut() != central.UncompressedSize)
                return Verdict(TMemberVerdict::SizeMismatch,
                               "inflates to " + std::to_string(inflater.TotalOut()) +
                                   " bytes, recorded as " +
                                   std::to_string(central.UncompressedSize));
        }
        return {};
    };
    const TMemberCheck unpacked = unpack();
    // The authentication code covers all encrypted bytes, so those the unpacking did not read are
    // drained through the cipher as well.
    if (aesCipher) {
        // Whatever the inflater made of them, every encrypted byte goes
        // through the code: data altered after writing show as such.
        while (left != 0) {
            // A truncation found while draining replaces only a sound result; an earlier fault is
            // kept.
            if (readPiece().empty())
                return unpacked.Sound()
                           ? Verdict(TMemberVerdict::Truncated, "the archive ends inside the data")
                           : unpacked;
        }
        // at now points just past the data, where the authentication code is stored.
        const std::span<const std::uint8_t> stored = Bytes(at, kAesCodeSize);
        if (stored.size() != kAesCodeSize)
            return Verdict(TMemberVerdict::Truncated, "the archive ends inside the data");
        AesCode code;
        std::copy(stored.begin(), stored.end(), code.begin());
        if (!SameAesCode(aesCipher->Finish(), code))
            return Verdict(TMemberVerdict::CodeMismatch,
                           "the data do not match their authentication code");
    }
    // A code mismatch is reported ahead of any unpacking fault found above.
    if (!unpacked.Sound())
        return unpacked;

    // AE-2 stores no CRC: the code above vouched for the data.
    const bool crcStored = !aes || central.Aes->Version == kAesVersion1;
    // For AES version 1 the CRC is checked in addition to the code.
    if (crcStored && crc.Value() != central.Crc32)
        return Verdict(TMemberVerdict::CrcMismatch,
                       "CRC " + Hex32(crc.Value()) + ", recorded " + Hex32(central.Crc32));
    // The descriptor is looked for right after the data, at the offset given by the central
    // compressed size. In that case the local header's CRC and sizes are not compared.
    if (central.HasDataDescriptor())
        return CheckDescriptor(central, dataOffset + central.CompressedSize);
    if (local.Crc32 != central.Crc32 || local.CompressedSize != central.CompressedSize ||
        local.UncompressedSize != central.UncompressedSize)
        return Verdict(TMemberVerdict::HeaderMismatch,
                       "the local header's CRC or sizes differ from the central header's");
    return {};
}

// The descriptor: an optional signature, the CRC, then both sizes in 4
// bytes each, or in 8 for a ZIP64 member. Which of the two a writer chose
// shows only in its local header's extra field, which writers fill in
// differently, so either form that agrees with the central header is taken.
TMemberCheck TMemberDataReader::CheckDescriptor(const TZipHeaderInfo& central, std::uint64_t at) {
    // 24 bytes hold the largest form: signature, CRC and two 8-byte sizes.
    std::uint8_t bytes[24]{};
    std::size_t got = 0;
    // A descriptor position past the end leaves got at 0, which leads to Truncated below.
    if (SpanFits(at, 0, m_archiveSize)) {
        const std::span<const std::uint8_t> stored = Bytes(at, sizeof bytes);
        std::copy(stored.begin(), stored.end(), bytes);
        got = stored.size();
    }
    const auto matches = [&](std::size_t skip, bool wide) {
        // After the skip, a narrow descriptor needs 12 bytes and a wide one needs 20.
        if (got < skip + (wide ? 20 : 12))
            return false;
        const std::uint8_t* p = bytes + skip;
        return GetU32(p) == central.Crc32 &&
               (wide ? GetU64(p + 4) : GetU32(p + 4)) == central.CompressedSize &&
               (wide ? GetU64(p + 12) : GetU32(p + 8)) == central.UncompressedSize;
    };
    const bool signature = got >= 4 && GetU32(bytes) == kDataDescriptorSignature;
    // With a signature present, the fields are also tried from offset 0. This covers a descriptor
    // without a signature whose CRC equals the signature value.
    if (matches(signature ? 4 : 0, false) || matches(signature ? 4 : 0, true) ||
        (signature && (matches(0, false) || matches(0, true))))
        return {};
    // Too few bytes for even a narrow descriptor counts as truncation. Enough bytes that match no
    // form count as a mismatch.
    if (got < (signature ? 16u : 12u))
        return Verdict(TMemberVerdict::Truncated, "the data descriptor is cut off");
    return Verdict(TMemberVerdict::HeaderMismatch,
                   "the data descriptor differs from the central header");
}

}  // namespace kelvane::zip
