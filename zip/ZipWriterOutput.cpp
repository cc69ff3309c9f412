// Where a Zip call's bytes go: one temporary file renamed over the archive,
// or, for multi-volume output, a series of volume files.
//
// Volumes are ordinary files written in place. A record never straddles two
// volumes (a local header, a central header and the end record each go to
// the next volume when they do not fit); member data are split wherever a
// volume fills. The local header of a member is rewritten once its data are
// written, in whichever volume it lies, so no spool file is needed. A failed
// or cancelled run removes every volume it created.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "zip/io/FileUtils.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"
#include "zip/ZipWriterRun.h"

namespace kelvane::zip {
namespace {

// A volume holds at most what a classic offset can address, so that volume
// sets stay readable by readers without ZIP64.
constexpr std::uint64_t kMaxVolume = std::numeric_limits<std::uint32_t>::max();

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

void FsyncFile(const std::string& name, TFileSystemOps& ops) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ops.Fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw EInOutError("Cannot flush \"" + name + "\": " + std::strerror(error), error);
    }
    ::close(fd);
}

}  // namespace

TZipWriter::TRun::~TRun() {
    out.reset();
    volume.reset();
    if (!volumesCommitted)
        for (const auto& name : volumesWritten) ::unlink(name.c_str());
}

void TZipWriter::OpenOutput(TRun& run) {
    if (MultiMode() != TMultiMode::mmNone) {
        OpenVolumes(run);
    } else {
        run.temp = std::make_unique<TArchiveTempFile>(run.archiveName, FileSystem);
        run.out = std::make_unique<TS_BufferStream>(*run.temp);
    }
    run.memberNames = std::make_unique<TMemberNames>();
    run.membersByPosition = std::make_unique<TSortedZip>();
    run.membersByPosition->SortMode = TZipSortMode::ByNone;
    run.membersByPosition->Duplicates = dupError;
    run.endCentral = std::make_unique<TEndCentral>();
    if (run.archiveExisted) {
        // Taken after the directory has been read, so the archive's comment
        // is carried over even on the component's first call.
        if (EndRecord().HasComment() && !EndRecord().ZipComment())
            ArchiveComment();
        run.endCentral->Assign(EndRecord());
        run.endCentral->EntriesThisDisk = 0;
        run.endCentral->TotalEntries = 0;
    }
}

void TZipWriter::FinishOutput(TRun& run) {
    if (MultiMode() != TMultiMode::mmNone) {
        FinishVolumes(run);
        return;
    }
    const std::int64_t end = run.out->Position();
    run.out->Flush();
    // A member written again after its source changed may have left bytes
    // behind the end record.
    if (run.temp->Size() != end)
        run.temp->SetSize(end);
    run.temp->Commit(run.archiveName, run.archiveMode);
}

std::int64_t TZipWriter::OutputPosition(TRun& run) {
    return run.out->Position();
}

void TZipWriter::SeekOutput(TRun& run, std::int64_t position) {
    if (run.out->Position() == position)
        return;
    if (MultiMode() != TMultiMode::mmNone)
        throw EZipError("A source file changed while it was written into a multi-volume archive");
    run.out->SetPosition(position);
}

std::int64_t TZipWriter::CurrentZipSize(TRun& run) {
    return run.bytesBeforeVolume + run.out->Position();
}

void TZipWriter::WriteToOutput(TRun& run, const void* buffer, std::size_t count) {
    if (count == 0)
        return;
    if (MultiMode() != TMultiMode::mmNone) {
        WriteVolumes(run, buffer, count);
        return;
    }
    run.out->WriteBuffer(buffer, count);
}

// The record writers write to a stream and set RelativeOffset to its
// position; they write into memory here and the bytes then go out through
// WriteToOutput, which knows about volumes.
void TZipWriter::SaveLocal(TRun& run, TZipHeaderInfo& header) {
    const std::uint64_t offset = header.RelativeOffset;
    TMemoryStream bytes;
    header.SaveLocalToStream(bytes);
    header.RelativeOffset = offset;
    WriteToOutput(run, bytes.Data().data(), bytes.Data().size());
}

void TZipWriter::PatchLocal(TRun& run, TZipHeaderInfo& header, std::int64_t start,
                            std::int64_t end) {
    const std::uint64_t offset = header.RelativeOffset;
    TMemoryStream bytes;
    header.SaveLocalToStream(bytes);
    header.RelativeOffset = offset;
    if (static_cast<int>(header.DiskNumberStart) == CurrentDisk()) {
        run.out->SetPosition(start);
        run.out->WriteBuffer(bytes.Data().data(), bytes.Data().size());
        run.out->SetPosition(end);
        return;
    }
    // The member's data ran on into later volumes; its header lies in an
    // earlier one, which is written to where it lies.
    FileHandleStream earlier(run.volumesWritten.at(header.DiskNumberStart), kFmOpenReadWrite);
    earlier.SetPosition(start);
    earlier.WriteBuffer(bytes.Data().data(), bytes.Data().size());
}

void TZipWriter::SaveCentral(TRun& run, TZipHeaderInfo& header) {
    TMemoryStream bytes;
    header.SaveCentralToStream(bytes);
    WriteToOutput(run, bytes.Data().data(), bytes.Data().size());
}

void TZipWriter::SaveEnd(TRun& run, TEndCentral& end) {
    TMemoryStream bytes;
    end.SaveToStream(bytes, static_cast<std::uint64_t>(OutputPosition(run)));
    WriteToOutput(run, bytes.Data().data(), bytes.Data().size());
}

void TZipWriter::WriteEncryptionHeaderTo(TRun& run, std::uint32_t crc) {
    TMemoryStream bytes;
    WriteEncryptionHeader(bytes, run.cipher, run.key, crc);
    WriteToOutput(run, bytes.Data().data(), bytes.Data().size());
}

// --- multi-volume output ------------------------------------------------------

std::string TZipWriter::BlockVolumeName(const std::string& archiveName, int number) const {
    const auto slash = archiveName.find_last_of('/');
    const auto dot = archiveName.find_last_of('.');
    std::string base = archiveName;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base = archiveName.substr(0, dot);
    char extension[16];
    std::snprintf(extension, sizeof extension, ".%3.3d", number);
    return base + extension;
}

void TZipWriter::CreateVolume(TRun& run, const std::string& name) {
    for (const auto& written : run.volumesWritten)
        if (written == name)
            throw EZipError("Volume \"" + name + "\" would overwrite an earlier volume");
    run.volume = std::make_unique<FileHandleStream>(name, kFmCreate);
    run.volumesWritten.push_back(name);
    run.out = std::make_unique<TS_BufferStream>(*run.volume);
    const auto fs = FileSystem ? FileSystem : RealFileSystem();
    if (MultiMode() == TMultiMode::mmBlocks) {
        run.volumeCapacity = run.volumesWritten.size() == 1 ? m_multiZipInfo.FirstBlockSize
                                                            : m_multiZipInfo.BlockSize;
    } else {
        run.volumeCapacity = fs->FreeSpace(FolderOf(name));
        if (run.volumeCapacity < 0)
            throw EZipError("Cannot read the free space for \"" + name + "\"");
    }
    run.volumeCapacity =
        std::min<std::int64_t>(run.volumeCapacity, static_cast<std::int64_t>(kMaxVolume));
}

void TZipWriter::OpenVolumes(TRun& run) {
    run.volumeNumber = 1;
    CreateVolume(run, MultiMode() == TMultiMode::mmBlocks ? BlockVolumeName(run.archiveName, 1)
                                                          : run.archiveName);
}

void TZipWriter::NextVolume(TRun& run) {
    run.out->Flush();
    run.bytesBeforeVolume += run.out->Position();
    run.out.reset();
    run.volume.reset();
    std::string name;
    if (MultiMode() == TMultiMode::mmBlocks) {
        name = BlockVolumeName(run.archiveName, ++run.volumeNumber);
    } else {
        // The finished disk would get its label here; labels do not exist.
        name = run.archiveName;
        if (OnGetNextDisk)
            OnGetNextDisk(*this, CurrentDisk() + 2, name);
        else
            name.clear();
        if (name.empty())
            throw EUserCanceled("User canceled Zip operation.");
    }
    SetCurrentDisk(CurrentDisk() + 1);
    if (CurrentDisk() > 0xFFFF)
        throw EZipError("Too many volumes");
    run.endCentral->EntriesThisDisk = 0;
    CreateVolume(run, name);
}

void TZipWriter::EnsureRoom(TRun& run, std::uint64_t bytes) {
    if (static_cast<std::uint64_t>(run.volumeCapacity - run.out->Position()) >= bytes &&
        run.out->Position() <= run.volumeCapacity)
        return;
    NextVolume(run);
    if (static_cast<std::uint64_t>(run.volumeCapacity) < bytes)
        throw EZipError("A volume of " + std::to_string(run.volumeCapacity) +
                        " bytes cannot hold a record of " + std::to_string(bytes) + " bytes");
}

void TZipWriter::BeginVolumeMember(TRun& run) {
    // The local header must lie whole in one volume; data may be split.
    EnsureRoom(run, run.current->LocalSize() + 1);
    run.current->RelativeOffset = static_cast<std::uint64_t>(run.out->Position());
    run.current->DiskNumberStart = static_cast<std::uint32_t>(CurrentDisk());
}

void TZipWriter::WriteVolumes(TRun& run, const void* buffer, std::size_t count) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const std::int64_t room = run.volumeCapacity - run.out->Position();
        if (room <= 0) {
            NextVolume(run);
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(room, static_cast<std::int64_t>(count)));
        run.out->WriteBuffer(in, n);
        in += n;
        count -= n;
    }
}

void TZipWriter::FinishVolumes(TRun& run) {
    run.out->Flush();
    run.out.reset();
    run.volume.reset();
    const auto fs = FileSystem ? FileSystem : RealFileSystem();
    for (const auto& name : run.volumesWritten) FsyncFile(name, *fs);
    if (MultiMode() == TMultiMode::mmBlocks && run.volumesWritten.size() == 1) {
        // A single volume is an ordinary archive under the archive's own name.
        if (fs->Rename(run.volumesWritten[0], run.archiveName) != 0) {
            const int error = errno;
            throw EInOutError("Cannot rename \"" + run.volumesWritten[0] + "\" to \"" +
                                  run.archiveName + "\": " + std::strerror(error),
                              error);
        }
        run.volumesWritten[0] = run.archiveName;
    }
    run.volumesCommitted = true;
}

}  // namespace kelvane::zip
