// Multi-volume output: the volume files, and a member written straight into
// them (a placeholder local header, the data, the header rewritten in place).
//
// Volumes are ordinary files written in place. A record never straddles two
// volumes (a local header, a central header and the end record each go to
// the next volume when they do not fit); member data are split wherever a
// volume fills. The local header of a member is rewritten once its data are
// written, in whichever volume it lies, so no spool file is needed. A failed
// or cancelled run removes every volume it created.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "zip/ZipErrors.h"
#include "zip/ZipWriterRun.h"
#include "zip/format/AesExtraField.h"
#include "zip/io/DirSearch.h"
#include "zip/io/FileUtils.h"

namespace kelvane::zip {
namespace {

// A volume holds at most what a classic offset can address, so that volume
// sets stay readable by readers without ZIP64.
constexpr std::uint64_t kMaxVolume = std::numeric_limits<std::uint32_t>::max();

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

std::string BlockVolumeName(const std::string& archiveName, int number) {
    const auto slash = archiveName.find_last_of('/');
    const auto dot = archiveName.find_last_of('.');
    std::string base = archiveName;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base = archiveName.substr(0, dot);
    char extension[16];
    std::snprintf(extension, sizeof extension, ".%3.3d", number);
    return base + extension;
}

}  // namespace

TZipWriter::TRun::~TRun() {
    if (directoryPreload.joinable())
        directoryPreload.join();
    out.reset();
    volume.reset();
    if (!volumesCommitted)
        for (const auto& name : volumesWritten) ::unlink(name.c_str());
}

// --- a member written into volumes ---------------------------------------------

unsigned TZipWriter::TRun::ReadInput(std::uint8_t* buffer, unsigned count) {
    const std::size_t got = source->Read(buffer, count);
    if (got == 0)
        return 0;
    fileBytesRead += got;
    if (m_writer.OnFilePercentDone)
        m_writer.OnFilePercentDone(m_writer, Percent(static_cast<std::int64_t>(fileBytesRead),
                                                     static_cast<std::int64_t>(fileSize)));
    m_writer.m_bytesDone += static_cast<std::int64_t>(got);
    if (m_writer.OnTotalPercentDone)
        m_writer.OnTotalPercentDone(m_writer, Percent(m_writer.m_bytesDone, m_writer.m_totalBytes));
    crc.UpdateCrc(buffer, got);
    return static_cast<unsigned>(got);
}

std::size_t TZipWriter::TRun::WriteOutput(const std::uint8_t* buffer, std::size_t count) {
    if (aesCipher != nullptr) {
        // The compressor hands over window bytes that later matches still
        // read: encrypt a copy.
        cipherBuffer.assign(buffer, buffer + count);
        aesCipher->Process(cipherBuffer);
        WriteToOutput(cipherBuffer.data(), count);
    } else if (encrypt) {
        cipherBuffer.resize(count);
        cipher.Encrypt(buffer, cipherBuffer.data(), count);
        WriteToOutput(cipherBuffer.data(), count);
    } else {
        WriteToOutput(buffer, count);
    }
    if (m_writer.DoProcessMessages)
        m_writer.CheckCancel();
    return count;
}

bool TZipWriter::TRun::ZipOneFileToVolumes(const std::string& path) {
    fileBytesRead = 0;
    current = std::make_unique<TZipHeaderInfo>();
    TZipHeaderInfo& header = *current;

    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        ReportCannotRead(path, errno);
        return false;
    }
    if (!S_ISREG(status.st_mode))
        return false;

    try {
        source = std::make_unique<TLFNFileStream>(path, kFmOpenRead | kFmShareDenyNone);
    } catch (const EStreamError& error) {
        // Left out and named (unless it vanished). A read that fails later,
        // with part of the member already in a volume that may be closed,
        // still ends the call: those bytes cannot be taken back.
        ReportCannotRead(path, error.ErrorCode() != 0 ? error.ErrorCode() : EIO);
        return false;
    }
    struct SourceCloser {
        TRun& run;
        ~SourceCloser() { run.source.reset(); }
    } closer{*this};

    struct stat opened {};
    if (::fstat(source->Handle(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return false;
    DescribeSourceFile(header, path, opened);
    fileSize = static_cast<std::uint64_t>(opened.st_size);
    header.UncompressedSize = fileSize;

    SetStoredName(header, path);
    header.RelativeOffset = static_cast<std::uint64_t>(OutputPosition());
    header.InternalAttributes = 2;
    header.DiskNumberStart = static_cast<std::uint32_t>(m_writer.CurrentDisk());

    if (SkipDuplicate(header, fileSize))
        return false;

    if (m_writer.MultiMode() != TMultiMode::mmNone)
        BeginVolumeMember();

    bool skip = false;
    if (m_writer.OnStartZip)
        m_writer.OnStartZip(m_writer, path, header, skip);
    if (skip) {
        m_writer.m_totalBytes -= static_cast<std::int64_t>(fileSize);
        return false;
    }

    aesCipher.reset();
    encrypt = !m_writer.Password.empty();
    const bool aes = encrypt && m_writer.EncryptionMethod == TEncryptionMethod::Aes256;
    if (aes)
        key = PasswordKey(std::string(AesPasswordBytes(m_writer.Password)));
    else if (encrypt)
        key = PasswordKey::FromText(m_writer.Password);
    const TReadInput read = [&](std::uint8_t* buffer, unsigned count) {
        return ReadInput(buffer, count);
    };
    const TWriteOutput write = [&](const std::uint8_t* buffer, std::size_t count) {
        return WriteOutput(buffer, count);
    };

    const std::int64_t start = OutputPosition();
    const std::int64_t bytesDoneBefore = m_writer.m_bytesDone;
    // A member whose sizes may not fit 32 bits gets a placeholder with the
    // ZIP64 field, so the patched header has the placeholder's length.
    bool reserve = MemberMayNeedZip64(fileSize);
    const std::uint16_t versionNeeded = header.VersionNeeded;
    for (int attempt = 1;; ++attempt) {
        header.Flags = 0;
        header.CompressionMethod = 8;
        header.CompressedSize = 0;
        header.Crc32 = 0xFFFFFFFFu;
        header.UncompressedSize = fileSize;
        header.Zip64Reserved = reserve;
        header.VersionNeeded =
            reserve ? std::max(versionNeeded, kZip64VersionNeeded) : versionNeeded;
        if (aes) {
            // The block's method is patched once the data are written; the
            // placeholder only needs the block's length.
            header.CompressionMethod = kAesMethod;
            header.VersionNeeded = std::max(header.VersionNeeded, kAesVersionNeeded);
            header.Aes = TAesExtra{kAesVersion2, kAesStrength256, 8};
        }
        SeekOutput(start);
        SaveLocal(header);
        const std::uint64_t placeholderSize = header.LocalSize();

        std::uint32_t prePassCrc = 0;
        if (aes) {
            // A salt of its own for every attempt: a member written again
            // never runs the same key stream over other bytes.
            const AesSalt salt =
                m_writer.AesSaltSource ? m_writer.AesSaltSource() : RandomAesSalt();
            AesKeys keys;
            DeriveAesKeys(key.Bytes(), salt, keys);
            aesCipher =
                std::make_unique<AesMemberCipher>(keys, AesMemberCipher::Direction::Encrypt);
            WriteToOutput(salt.data(), salt.size());
            WriteToOutput(keys.verifier.data(), keys.verifier.size());
        } else if (encrypt) {
            prePassCrc = CrcPrePass(*source, crc);
            header.Crc32 = prePassCrc;
            WriteEncryptionHeaderTo(prePassCrc);
        }
        crc.Reset();
        fileBytesRead = 0;
        m_writer.m_bytesDone = bytesDoneBefore;
        const TDeflateResult result = deflater->Deflate(m_writer.PackLevel, read, write);
        const std::uint32_t dataCrc = crc.Value();
        if (aesCipher != nullptr) {
            const AesCode code = aesCipher->Finish();
            aesCipher.reset();
            WriteToOutput(code.data(), code.size());
        }

        switch (CompareEncryptedPasses(encrypt && !aes, prePassCrc, dataCrc, attempt)) {
            case TEncryptedPasses::Agree:
                break;
            case TEncryptedPasses::WriteAgain:
                source->SetPosition(0);
                continue;
            case TEncryptedPasses::GiveUp:
                SeekOutput(start);
                m_writer.m_totalBytes -= static_cast<std::int64_t>(fileSize);
                return false;
        }

        // The sizes are those of the bytes actually read and written: a file
        // that grew or shrank while it was read is described as it was read.
        // One that grew past what its placeholder can describe is written
        // again with the ZIP64 field reserved, which holds any size.
        const std::uint64_t compressedSize =
            result.CompressedSize + (aes       ? kAesOverhead
                                     : encrypt ? kEncryptionHeaderSize
                                               : 0);
        if (!reserve && (Needs64(fileBytesRead) || Needs64(compressedSize))) {
            reserve = true;
            source->SetPosition(0);
            --attempt;
            continue;
        }
        const std::int64_t end = OutputPosition();
        // AE-2 stores no CRC: the authentication code vouches for the data.
        header.Crc32 = aes ? 0 : dataCrc;
        header.CompressionMethod = aes ? kAesMethod : result.CompressionMethod;
        if (aes)
            header.Aes->Method = result.CompressionMethod;
        header.Flags =
            static_cast<std::uint16_t>(result.OptionFlags | (encrypt ? kFlagEncrypted : 0));
        header.InternalAttributes = result.InternalAttributes;
        header.CompressedSize = compressedSize;
        header.UncompressedSize = fileBytesRead;
        if (header.LocalSize() != placeholderSize)
            throw EZipError("The local header of \"" + path + "\" changed its length");
        PatchLocal(header, start, end);
        break;
    }
    source.reset();
    if (m_writer.OnEndZip)
        m_writer.OnEndZip(m_writer, path, header.UncompressedSize, header.CompressedSize,
                          CurrentZipSize());
    return true;
}

void TZipWriter::TRun::WriteEncryptionHeaderTo(std::uint32_t crcValue) {
    TMemoryStream bytes;
    WriteEncryptionHeader(bytes, cipher, key, crcValue);
    WriteToOutput(bytes.Data().data(), bytes.Data().size());
}

void TZipWriter::TRun::PatchLocal(TZipHeaderInfo& header, std::int64_t start, std::int64_t end) {
    const std::uint64_t offset = header.RelativeOffset;
    TMemoryStream bytes;
    header.SaveLocalToStream(bytes);
    header.RelativeOffset = offset;
    if (static_cast<int>(header.DiskNumberStart) == m_writer.CurrentDisk()) {
        out->SetPosition(start);
        out->WriteBuffer(bytes.Data().data(), bytes.Data().size());
        out->SetPosition(end);
        return;
    }
    // The member's data ran on into later volumes; its header lies in an
    // earlier one, which is written to where it lies.
    FileHandleStream earlier(volumesWritten.at(header.DiskNumberStart), kFmOpenReadWrite);
    earlier.SetPosition(start);
    earlier.WriteBuffer(bytes.Data().data(), bytes.Data().size());
}

// --- the volume files --------------------------------------------------------------

void TZipWriter::TRun::CreateVolume(const std::string& name) {
    for (const auto& written : volumesWritten)
        if (written == name)
            throw EZipError("Volume \"" + name + "\" would overwrite an earlier volume");
    volume = std::make_unique<FileHandleStream>(name, kFmCreate);
    volumesWritten.push_back(name);
    out = std::make_unique<TS_BufferStream>(*volume);
    const auto fs = m_writer.FileSystem ? m_writer.FileSystem : RealFileSystem();
    if (m_writer.MultiMode() == TMultiMode::mmBlocks) {
        const TMultiZipInfo& sizes = m_writer.m_multiZipInfo;
        volumeCapacity = volumesWritten.size() == 1 ? sizes.FirstBlockSize : sizes.BlockSize;
    } else {
        volumeCapacity = fs->FreeSpace(ArchiveFolder(name));
        if (volumeCapacity < 0)
            throw EZipError("Cannot read the free space for \"" + name + "\"");
    }
    volumeCapacity = std::min<std::int64_t>(volumeCapacity, static_cast<std::int64_t>(kMaxVolume));
}

void TZipWriter::TRun::OpenVolumes() {
    volumeNumber = 1;
    CreateVolume(m_writer.MultiMode() == TMultiMode::mmBlocks ? BlockVolumeName(archiveName, 1)
                                                              : archiveName);
}

void TZipWriter::TRun::NextVolume() {
    out->Flush();
    bytesBeforeVolume += out->Position();
    out.reset();
    volume.reset();
    std::string name;
    if (m_writer.MultiMode() == TMultiMode::mmBlocks) {
        name = BlockVolumeName(archiveName, ++volumeNumber);
    } else {
        // The finished disk would get its label here; labels do not exist.
        name = archiveName;
        if (m_writer.OnGetNextDisk)
            m_writer.OnGetNextDisk(m_writer, m_writer.CurrentDisk() + 2, name);
        else
            name.clear();
        if (name.empty())
            throw EUserCanceled("User canceled Zip operation.");
    }
    m_writer.SetCurrentDisk(m_writer.CurrentDisk() + 1);
    if (m_writer.CurrentDisk() > 0xFFFF)
        throw EZipError("Too many volumes");
    endCentral->EntriesThisDisk = 0;
    CreateVolume(name);
}

void TZipWriter::TRun::EnsureRoom(std::uint64_t bytes) {
    if (static_cast<std::uint64_t>(volumeCapacity - out->Position()) >= bytes &&
        out->Position() <= volumeCapacity)
        return;
    NextVolume();
    if (static_cast<std::uint64_t>(volumeCapacity) < bytes)
        throw EZipError("A volume of " + std::to_string(volumeCapacity) +
                        " bytes cannot hold a record of " + std::to_string(bytes) + " bytes");
}

void TZipWriter::TRun::BeginVolumeMember() {
    // The local header must lie whole in one volume; data may be split.
    EnsureRoom(current->LocalSize() + 1);
    current->RelativeOffset = static_cast<std::uint64_t>(out->Position());
    current->DiskNumberStart = static_cast<std::uint32_t>(m_writer.CurrentDisk());
}

void TZipWriter::TRun::WriteVolumes(const void* buffer, std::size_t count) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const std::int64_t room = volumeCapacity - out->Position();
        if (room <= 0) {
            NextVolume();
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(room, static_cast<std::int64_t>(count)));
        out->WriteBuffer(in, n);
        in += n;
        count -= n;
    }
}

void TZipWriter::TRun::FinishVolumes() {
    out->Flush();
    out.reset();
    volume.reset();
    const auto fs = m_writer.FileSystem ? m_writer.FileSystem : RealFileSystem();
    for (const auto& name : volumesWritten) FsyncFile(name, *fs);
    if (m_writer.MultiMode() == TMultiMode::mmBlocks && volumesWritten.size() == 1) {
        // A single volume is an ordinary archive under the archive's own name.
        if (fs->Rename(volumesWritten[0], archiveName) != 0) {
            const int error = errno;
            throw EInOutError("Cannot rename \"" + volumesWritten[0] + "\" to \"" + archiveName +
                                  "\": " + std::strerror(error),
                              error);
        }
        volumesWritten[0] = archiveName;
    }
    volumesCommitted = true;
}

}  // namespace kelvane::zip
