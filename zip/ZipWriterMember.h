// One item of an archive being written, on its way there: a member job (a
// new or newer file to compress, kept members to copy, or both) and the rules
// every path that compresses a file shares (ZipWriterMember.cpp). Internal to
// the writer.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/CompressionPool.h"
#include "zip/crypto/AesCipher.h"
#include "zip/deflate/Deflate.h"
#include "zip/format/ZipCipher.h"
#include "zip/format/ZipHeaderInfo.h"
#include "zip/io/FileStream.h"

namespace kelvane::zip {

// A job's data stay in memory up to this size; beyond, they go to an unnamed
// temporary file in the archive's folder.
inline constexpr std::size_t kSpillLimit = 4u << 20;

// An encrypted member's header carries a check byte taken from the CRC of a
// pre-pass over the source, and the compression reads the source again. When
// the two passes read different bytes (the file changed in between), the
// check byte would not match the member's CRC and every reader would refuse
// the password: the member is written again, at most kEncryptedAttempts
// times in all, and then left out.
inline constexpr int kEncryptedAttempts = 3;
enum class TEncryptedPasses { Agree, WriteAgain, GiveUp };
inline TEncryptedPasses CompareEncryptedPasses(bool encrypt, std::uint32_t prePassCrc,
                                               std::uint32_t crc, int attempt) {
    if (!encrypt || crc == prePassCrc)
        return TEncryptedPasses::Agree;
    return attempt < kEncryptedAttempts ? TEncryptedPasses::WriteAgain : TEncryptedPasses::GiveUp;
}

// What a new member records of its file besides its name and data: the
// Windows attributes and the Unix mode (made on Unix), the DOS date-time in
// local time (the clock's when the file's time has none) and the
// modification time in UTC. Every path that compresses a file takes it from
// the status of the file it opened.
void DescribeSourceFile(TZipHeaderInfo& header, const std::string& path, const struct stat& status);

// One item of the archive in list order: a new or newer file to compress
// (path set), a kept member to copy (keptIndex only), or both (a newer file
// whose member is kept when the file cannot be compressed after all).
// Prepared and committed on the caller's thread; Run, on a worker, touches
// only the job's own fields.
struct TMemberJob final : TCompressionJob {
    // Prepared.
    std::string path;  // empty: nothing to compress
    std::unique_ptr<TZipHeaderInfo> header;
    std::unique_ptr<TLFNFileStream> source;
    std::uint64_t fileSize = 0;
    int packLevel = 6;
    bool encrypt = false;
    // AES in place of the traditional cipher: no pre-pass, as no check byte
    // needs the CRC; the salt is drawn when prepared, in list order, so the
    // archive does not depend on which worker runs the job.
    bool aes = false;
    AesSalt aesSalt{};
    PasswordKey key;     // the bytes the chosen cipher is keyed with
    int keptIndex = -1;  // the old member copied when nothing is compressed
    // The member of the old archive the file takes the place of (its name
    // may be held by that member's twins), or null.
    const TZipHeaderInfo* replaces = nullptr;
    // Kept members (their indexes in the old archive) copied, in order,
    // after whatever the job writes: one job carries a whole run of them, so
    // that a long run costs one trip through the pool and its neighbours in
    // the archive one copy.
    std::vector<int> keptRun;

    // Results.
    // The encryption header (AES: salt and verifier) and the compressed
    // data (AES: followed by the authentication code).
    std::unique_ptr<TSpillBuffer> data;
    TDeflateResult result;
    std::uint32_t crc = 0;
    std::uint64_t bytesRead = 0;
    bool sourceKeptChanging = false;  // encrypted, and the two passes never agreed
    // The errno value of a source that could not be opened or read: the
    // member is left out, and the caller reports it when it commits the job,
    // since events belong to the caller's thread.
    int readError = 0;

    void Run(TDeflater& deflater, const std::atomic<bool>& cancelled) override;
    // Run's two halves. Open: the source opened, its date and size taken;
    // false, with the record dropped, when it cannot be opened. Compress:
    // the member's data into `data`; none when the source cannot be read.
    bool Open();
    void Compress(TDeflater& deflater, const std::atomic<bool>& cancelled);
    std::string spillFolder;  // the archive's folder

    // Set only when the job runs on the caller's thread: after each read of
    // source data (with the bytes read so far in this pass) and after each
    // compressed write, so progress and cancellation happen as it reads.
    std::function<void(std::uint64_t)> onRead;
    std::function<void()> onWrite;
};

}  // namespace kelvane::zip
