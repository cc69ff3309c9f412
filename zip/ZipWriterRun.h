// The state of one Zip call, shared by the writer's source files and released
// when the call ends, whatever way it ends. Internal to the writer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/io/ArchiveOutput.h"
#include "zip/io/BufferStream.h"
#include "zip/CompressionPool.h"
#include "zip/format/Crc32.h"
#include "zip/deflate/Deflate.h"
#include "zip/format/EndCentral.h"
#include "zip/io/FileStream.h"
#include "zip/format/MemberNames.h"
#include "zip/format/SortedZip.h"
#include "zip/format/ZipCipher.h"
#include "zip/format/ZipHeaderInfo.h"
#include "zip/ZipWriter.h"

namespace kelvane::zip {

// A member of the existing archive copied unchanged: its index there and the
// record that describes it in the new archive.
struct TKeptMember {
    int index = -1;
    std::unique_ptr<TZipHeaderInfo> header;
};

// A FilesList entry as the expansion saw it.
struct TEntrySeen {
    std::time_t modified = 0;
    std::uint64_t size = 0;
    bool regular = false;  // never opened otherwise: a device may act on an open
};

// One item of the archive in list order when members are compressed in
// parallel: a new or newer file to compress (path set), a kept member to copy
// (keptIndex only), or both (a newer file whose member is kept when the file
// cannot be compressed after all). Prepared and committed on the caller's
// thread; Run, on a worker, touches only the job's own fields.
struct TMemberJob final : TCompressionJob {
    // Prepared.
    std::string path;  // empty: nothing to compress
    std::unique_ptr<TZipHeaderInfo> header;
    std::unique_ptr<TLFNFileStream> source;
    std::uint64_t fileSize = 0;
    int packLevel = 6;
    bool encrypt = false;
    PasswordKey key;
    int keptIndex = -1;  // the old member copied when nothing is compressed
    // The member of the old archive the file takes the place of (its name
    // may be held by that member's twins), or null.
    const TZipHeaderInfo* replaces = nullptr;
    std::unique_ptr<TZipHeaderInfo> kept;
    // Kept members copied, in order, after whatever the job writes: one job
    // carries a whole run of them, so that a long run costs one trip
    // through the pool and its neighbours in the archive one copy.
    std::vector<TKeptMember> keptRun;

    // Results.
    std::unique_ptr<TSpillBuffer> data;  // encryption header and compressed data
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
    std::size_t spillLimit = 0;
    std::string spillFolder;  // the archive's folder

    // Set only when the job runs on the caller's thread: after each read of
    // source data (with the bytes read so far in this pass) and after each
    // compressed write, so progress and cancellation happen as it reads.
    std::function<void(std::uint64_t)> onRead;
    std::function<void()> onWrite;
};

class TZipWriter::TRun {
  public:
    TRun() = default;
    // Removes the volumes of a run that did not complete.
    ~TRun();
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    std::string archiveName;  // ZipName when the call began
    bool archiveExisted = false;
    mode_t archiveMode = 0644;  // permission bits the new archive gets

    // The output: one temporary file renamed over the archive at the end, or
    // for multi-volume output the volume being written.
    std::unique_ptr<TArchiveTempFile> temp;
    std::unique_ptr<FileHandleStream> volume;
    std::unique_ptr<TS_BufferStream> out;
    std::vector<std::string> volumesWritten;  // multi-volume: every volume created, in order
    int volumeNumber = 1;                     // mmBlocks: the extension of the current volume
    std::int64_t volumeCapacity = 0;          // bytes the current volume may hold
    std::int64_t bytesBeforeVolume = 0;       // bytes in the finished volumes
    bool volumesCommitted = false;

    std::unique_ptr<TMemberNames> memberNames;      // the duplicate test, does not own
    std::unique_ptr<TSortedZip> membersByPosition;  // ByNone, owns the records
    std::unique_ptr<TEndCentral> endCentral;
    std::unique_ptr<TZipHeaderInfo> current;  // the member being written
    std::unique_ptr<TDeflater> deflater;      // the compressor's work buffers
    std::vector<std::string> disposeList;
    int compressed = 0;

    // The update pass's view of FilesList, built once for it: each entry's
    // match key (its stored path, '\' read as '/').
    std::vector<std::string> entryKeys;
    // Each entry's modification time and size as the expansion saw them,
    // beside FilesList, so that no pass need ask the file system again
    // (empty when the list did not come from an expansion in this call, or
    // a handler changed it).
    std::vector<TEntrySeen> entriesSeen;
    const TEntrySeen* EntrySeen(std::size_t entry, std::size_t entries) const {
        return entriesSeen.size() == entries ? &entriesSeen[entry] : nullptr;
    }
    // Kept members go from the old archive into the temporary file inside
    // the kernel until the file systems refuse it.
    bool copyInKernel = true;

    // The file being compressed.
    std::unique_ptr<TLFNFileStream> source;
    std::uint64_t fileSize = 0;
    std::uint64_t fileBytesRead = 0;
    Crc32Register crc;
    bool encrypt = false;
    PasswordKey key;
    TZipCipher cipher;
    std::vector<std::uint8_t> cipherBuffer;

    // Parallel compression: null when members are compressed on this thread.
    TCompressionPool* pool = nullptr;
    std::size_t spillLimit = 0;  // bytes of a member's data a job keeps in memory

    TStream& Out() { return *out; }
};

}  // namespace kelvane::zip
