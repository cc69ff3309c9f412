// Reading one member's data back: the road every restore and every archive
// test takes.
//
// From the member's central record the reader finds its local header,
// checks it against the central one (name bytes, method, encryption; CRC and
// sizes after the data, unless flag bit 3 puts them in a data descriptor,
// which is then checked instead), decrypts the traditional encryption or
// AES (AesCipher.h), and hands the stored or inflated bytes to a sink in
// pieces while it keeps the CRC.
//
// An AES member (method 99, its real method in the 0x9901 block of both
// headers, AesExtraField.h) is salt | password verifier | encrypted data |
// authentication code. The verifier tells a wrong password from damage
// before any data is read; the code is checked after the last byte, and
// only then is the member sound. It vouches for the encrypted bytes, so a
// member whose data fail to inflate is still read to its end: when the code
// does not match, the data were altered, and that is what the answer says.
// AE-1 stores the CRC-32 and it is checked too; AE-2 stores 0 and relies on
// the code alone. Only AES-256 is read; the other strengths are unsupported. Memory stays bounded
// whatever the member claims: the archive is read through a read-ahead window of 256 KiB, which
// also brings the members that follow a small one in the same read, the data are handed on in
// pieces of at most that size, and the inflater's output limit is the recorded size, so a member
// that would inflate past it (a "zip bomb") is stopped at that size, and one whose stream ends
// early or goes on past its recorded length is reported too.
//
// Two error channels: what is wrong with the member is an answer (a
// TMemberCheck), since a damaged member is an expected input; a read that
// the system refuses (EIO) raises EStreamError and a cancel EUserCanceled,
// as everywhere in the engine. The archive is read with pread only, so any
// number of readers (one per thread) may share one descriptor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zip/format/ZipCipher.h"
#include "zip/format/ZipHeaderInfo.h"

namespace kelvane::zip {

namespace inflate {
class TInflater;
}
class TZipReader;

// Reads `archiveName`'s directory into `reader` as a test or a restore reads
// it: a cut-off archive has no directory, so its members are then found by
// their local headers and what is there can still be read back. An archive
// with neither is not a ZIP archive (EZipError).
void OpenForReadingBack(TZipReader& reader, const std::string& archiveName);

enum class TMemberVerdict : std::uint8_t {
    Sound,
    CrcMismatch,        // the data's CRC-32 is not the recorded one
    SizeMismatch,       // the data are longer or shorter than recorded
    HeaderMismatch,     // the local header or data descriptor disagrees with the central header
    BadData,            // the inflater refused the stream (Detail holds its reason)
    Truncated,          // the member's bytes run past the end of the archive
    WrongPassword,      // encrypted, and the password given (or none) does not open it
    UnsupportedMethod,  // a compression or encryption this engine does not read
    CodeMismatch,       // an AES member's authentication code does not match its data
};

// A short English text ("CRC mismatch").
const char* VerdictText(TMemberVerdict verdict);

struct TMemberCheck {
    TMemberVerdict Verdict = TMemberVerdict::Sound;
    std::string Detail;  // what exactly, for the operator; empty when sound
    bool Sound() const { return Verdict == TMemberVerdict::Sound; }
};

// A run's password keyed as each cipher keys it, made once for all members.
// Both keys are wiped when it goes.
struct TReadPassword {
    PasswordKey Traditional;  // Windows-1251 bytes (ZipCipher.h)
    PasswordKey Aes;          // AesPasswordBytes (AesCipher.h)

    // From the password as UTF-8 text; empty text: no password.
    static TReadPassword FromText(std::string_view utf8Password);
};

// The size of a reader's read-ahead window: the bytes one read brings.
inline constexpr std::size_t kMemberReadAhead = 256 * 1024;

class TMemberDataReader {
  public:
    // Receives the member's bytes in order; they are only known sound once
    // Read answers Sound.
    using TSink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

    // `fd` is the open archive (a single volume), `archiveSize` its size.
    TMemberDataReader(int fd, std::uint64_t archiveSize);
    ~TMemberDataReader();
    TMemberDataReader(const TMemberDataReader&) = delete;
    TMemberDataReader& operator=(const TMemberDataReader&) = delete;

    // Reads the member `central` describes. `cancelled` (may be null) is
    // looked at for every piece.
    TMemberCheck Read(const TZipHeaderInfo& central, const TReadPassword& password,
                      const TSink& sink, const std::atomic<bool>* cancelled = nullptr);

  private:
    // Up to `count` bytes at `at`; fewer only at the archive's end.
    std::size_t ReadAt(std::uint64_t at, std::uint8_t* buffer, std::size_t count) const;
    // Up to `count` (at most the window's size) bytes at `at`, fewer only at
    // the archive's end, from the read-ahead window, which is read again from
    // `at` when it does not hold them all. Valid until the next call.
    std::span<const std::uint8_t> Bytes(std::uint64_t at, std::size_t count);
    TMemberCheck CheckDescriptor(const TZipHeaderInfo& central, std::uint64_t at);

    int m_fd;
    std::uint64_t m_archiveSize;
    std::unique_ptr<inflate::TInflater> m_inflater;  // made for the first deflated member
    std::unique_ptr<std::uint8_t[]> m_window;        // made for the first read, never cleared
    std::uint64_t m_windowStart = 0;                 // the archive offset of its first byte
    std::size_t m_windowFill = 0;                    // bytes of the archive it holds
    std::vector<std::uint8_t> m_input;               // decrypted data, a piece at a time
    std::vector<std::uint8_t> m_output;
};

}  // namespace kelvane::zip
