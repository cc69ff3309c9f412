// The file a zip operation writes, and how it takes the archive's place.
//
// An archive is never written in place. The new archive goes to a temporary
// file in the archive's own folder (the same file system, so the final step is
// a rename), created exclusively under an unpredictable name, so nothing that
// already lies there (a link planted by someone else, the archive itself) can
// be opened or overwritten by the create. When the archive is complete the
// file's data are flushed to the device (fsync), the file is renamed over the
// archive, and the folder is flushed so the rename itself survives a power
// loss. Until that rename the old archive is untouched byte for byte; after it
// the new one is whole. There is no moment at which neither exists.
//
// A run that dies (killed, power lost) leaves its temporary file behind. The
// names are recognisable (".<archive name>.kvtmp-XXXXXX") and each file is
// held under an exclusive flock while its run lives, so the next run on the
// same archive removes the leftovers that nobody holds and never one that a
// concurrent run is still writing.
//
// The flush before the rename would wait for the whole archive to reach the
// device at the very end, after the compression is done. Write-back of what
// is written is started along the way instead (sync_file_range, a hint whose
// failure changes nothing), so the device works while members are still
// compressed and the final fsync finds little left to do.
//
// Every write must be taken whole: a short write (a full disk) or an I/O
// error raises EWriteError, and the failure path removes the temporary file.
//
// The calls whose failure decides the outcome (write, fsync, rename, the
// folder's fsync) go through TFileSystemOps, so tests can make each of them
// fail on purpose.
//
// The console replaces its run log beside the archive the same way: the
// folder may be writable by others while the console runs as root, and a
// file created exclusively and renamed over the name never writes through a
// link someone planted there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zip/io/Stream.h"

namespace kelvane::zip {

class TFileSystemOps {
  public:
    virtual ~TFileSystemOps() = default;
    // As write(2): bytes taken, or -1 with errno.
    virtual ssize_t Write(int fd, const void* buffer, std::size_t count);
    // As fsync(2), rename(2): 0 or -1 with errno.
    virtual int Fsync(int fd);
    virtual int Rename(const std::string& from, const std::string& to);
    // Bytes free for this process in the file system holding `folder`
    // (statvfs); -1 when it cannot be told.
    virtual std::int64_t FreeSpace(const std::string& folder);
};

// The real calls; shared by every writer that is not given others.
std::shared_ptr<TFileSystemOps> RealFileSystem();

// The folder the archive at this path lies in ("." for a bare name): where
// its temporary file is made, and the spill files of its members.
std::string ArchiveFolder(const std::string& archivePath);

// The prefix of the temporary files of the archive at this path (the folder
// part followed by "." and the archive's file name and ".kvtmp-").
std::string TemporaryPrefix(const std::string& archivePath);

// Removes temporary files of this archive left by runs that died; a file
// still held by a living run is left alone. Never raises.
void RemoveLeftoverTemporaries(const std::string& archivePath);

class TArchiveTempFile final : public TStream {
  public:
    // Creates the temporary file of the archive at `archivePath` and locks it.
    // Raises EFCreateError when the folder does not take a new file.
    TArchiveTempFile(const std::string& archivePath, std::shared_ptr<TFileSystemOps> ops);
    // Removes the file unless it has been committed.
    ~TArchiveTempFile() override;
    TArchiveTempFile(const TArchiveTempFile&) = delete;
    TArchiveTempFile& operator=(const TArchiveTempFile&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;

    const std::string& FileName() const { return m_name; }
    // For calls that take explicit offsets (fsync, copy_file_range with its
    // own offsets); anything that moves the file offset must go through Seek.
    int Handle() const { return m_fd; }

    // Gives the file the permission bits `mode`, flushes it to the device,
    // renames it to `target` and flushes the folder. Any failure raises
    // EInOutError and leaves the target as it was (the temporary file is
    // removed by the destructor).
    void Commit(const std::string& target, mode_t mode);
    // Closes and removes the file now (the destructor does the same).
    void Discard() noexcept;

  private:
    std::string m_name;
    std::shared_ptr<TFileSystemOps> m_ops;
    int m_fd = -1;
    std::int64_t m_position = 0;       // the file offset, moved only by Read, Write and Seek
    std::int64_t m_writebackFrom = 0;  // where the next early write-back starts
    bool m_committed = false;
};

// The permission bits a new file gets from this process (0666 less the umask).
mode_t NewFileMode();

}  // namespace kelvane::zip
