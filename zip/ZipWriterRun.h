// The state of one Zip call, shared by the writer's source files and released
// when the call ends, whatever way it ends. Internal to the writer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/ArchiveOutput.h"
#include "zip/BufferStream.h"
#include "zip/Crc32.h"
#include "zip/Deflate.h"
#include "zip/EndCentral.h"
#include "zip/FileStream.h"
#include "zip/SortedZip.h"
#include "zip/ZipCipher.h"
#include "zip/ZipHeaderInfo.h"
#include "zip/ZipWriter.h"

namespace kelvane::zip {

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

    std::unique_ptr<TSortedZip> membersByName;      // ByName, does not own
    std::unique_ptr<TSortedZip> membersByPosition;  // ByNone, owns the records
    std::unique_ptr<TEndCentral> endCentral;
    std::unique_ptr<TZipHeaderInfo> current;  // the member being written
    std::unique_ptr<TDeflater> deflater;      // the compressor's work buffers
    std::vector<std::string> disposeList;
    int compressed = 0;

    // The file being compressed.
    std::unique_ptr<TLFNFileStream> source;
    std::uint64_t fileSize = 0;
    std::uint64_t fileBytesRead = 0;
    Crc32Register crc;
    bool encrypt = false;
    PasswordKey key;
    TZipCipher cipher;
    std::vector<std::uint8_t> cipherBuffer;

    TStream& Out() { return *out; }
};

}  // namespace kelvane::zip
