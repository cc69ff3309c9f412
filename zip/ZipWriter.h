// TZipWriter: the zip component. Its one operation, Zip, turns the entries of
// FilesList into files, creates the archive named by ZipName or updates it,
// and answers how many files it compressed in this call.
//
// Structure of one call. Expansion turns folder-and-mask entries into paths.
// When the archive exists its directory is read (TZipReader) and the update
// pass walks its members in file order: a member that no listed file is newer
// than is copied byte for byte, one whose file is newer is recompressed in its
// place, so the new archive keeps the old members' order; the files left in
// the list are appended after them. The central directory and the end record
// close the archive.
//
// Where the bytes go. Everything is written to a temporary file in the
// archive's own folder (ArchiveOutput.h) and renamed over the archive only
// when the archive is complete and flushed to the device; a failure or a
// cancellation anywhere removes the temporary file, and the old archive is
// then exactly as it was. The component's settings and directory are also
// restored on every failure path.
//
// Members (ZipWriterMember.cpp). A new member is compressed into a buffer
// of its own (memory, then an unnamed temporary file past a limit): the
// encryption header when a password is set (the traditional cipher's check
// byte needs the CRC, hence a pre-pass over the source; AES's salt and
// verifier need none), then the compressor's output (AES: encrypted, then
// its authentication code). Its local
// header is then written once, with the real CRC and sizes, followed by the
// buffered data. With several threads the compression runs on a worker of
// the pool (ZipWriterPool.cpp); with one it runs on the caller's thread
// (ZipWriterOneThread.cpp), in the same steps, with the percentages fired as
// the file is read and cancellation checked at each compressed write. Only
// multi-volume output (ZipWriterVolumes.cpp) writes a placeholder local
// header and rewrites it in place after the data, in whichever volume it
// lies, since its data may run on into later volumes.
//
// Limits: none below the format's own. Sizes, offsets and counts are 64-bit;
// a member, an offset or a directory beyond the classic 32- and 16-bit fields
// is written with the ZIP64 records (Zip64.h), and an archive within those
// fields exactly as without them. A member whose source is large enough that
// its sizes might not fit (MemberMayNeedZip64), or whose sizes read and
// written turn out not to fit (a file that grew while read), gets the ZIP64
// field in its local header; in multi-volume output the placeholder reserves
// it on the first rule, and a member that outgrows its placeholder is
// written again with the field. Multi-volume output writes volumes
// as ordinary files (mmBlocks: name.001, name.002, ...; mmSpan: a volume per
// OnGetNextDisk answer, sized by the file system's free space); volumes are
// written in place, not through a temporary file, as each one is a new file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "zip/ZipReader.h"
#include "zip/crypto/AesCipher.h"
#include "zip/format/Crc32.h"
#include "zip/format/EndCentral.h"
#include "zip/format/SortedZip.h"
#include "zip/format/ZipCipher.h"
#include "zip/format/ZipHeaderInfo.h"
#include "zip/io/ArchiveOutput.h"

namespace kelvane::zip {

enum class TZipAction { zaUpdate = 0, zaReplace = 1, zaFreshen = 2 };

// How a password encrypts the members a call compresses. Traditional: the
// cipher every ZIP reader knows, and weak. Aes256: WinZip AES-256 in its AE-2
// form (docs/AES.md), which the common archivers read but unzip does not.
enum class TEncryptionMethod { Traditional = 0, Aes256 = 1 };

struct TMultiZipInfo {
    std::int64_t BlockSize = 1457600;
    std::int64_t FirstBlockSize = 1457600;
    TMultiMode MultiMode = TMultiMode::mmNone;
    bool CheckDiskLabels = true;  // used only when reading
    bool WriteDiskLabels = true;
};

class TZipWriter : public TZipReader {
  public:
    // --- events (first argument: the component) ------------------------------
    using TNoSuchFileEvent = std::function<void(TZipWriter& sender, const std::string& fileName)>;
    using TStartZipInfoEvent =
        std::function<void(TZipWriter& sender, int numFiles, std::int64_t totalBytes,
                           TEndCentral& endCentralRecord, bool& stopNow)>;
    using TStartZipEvent = std::function<void(TZipWriter& sender, const std::string& fileName,
                                              TZipHeaderInfo& zipHeader, bool& skip)>;
    using TEndZipEvent = std::function<void(
        TZipWriter& sender, const std::string& fileName, std::uint64_t uncompressedSize,
        std::uint64_t compressedSize, std::int64_t currentZipSize)>;
    using TDisposeFileEvent =
        std::function<void(TZipWriter& sender, const std::string& fileName, bool& skip)>;
    // A file or sub-folder that was found but cannot be read (no permission,
    // an I/O error). It is left out and the archive holds everything else;
    // `reason` is the system's text for the error. A file that vanished
    // before it was opened is not reported: nothing of it is lost.
    using TCannotReadEvent =
        std::function<void(TZipWriter& sender, const std::string& path, const std::string& reason)>;
    // An encrypted member of the archive is about to be replaced by its newer
    // file while no password is set, so its new data would be readable by
    // anyone. Raised once the file has been opened, so a file that cannot
    // be read (whose member then stays) is not counted. `refuse` set by the
    // handler makes Zip raise EEncryptionLost; the archive stays as it was.
    using TLoseEncryptionEvent =
        std::function<void(TZipWriter& sender, const std::string& memberName, bool& refuse)>;
    // The directory of the archive updated had to be rebuilt from the local
    // headers, and its end record announced more members than were found:
    // the archive written holds the `found` ones, the others are lost to it.
    // Raised once that archive is in place.
    using TMembersMissingEvent =
        std::function<void(TZipWriter& sender, std::uint64_t announced, std::uint64_t found)>;

    TNoSuchFileEvent OnNoSuchFile;
    TStartZipInfoEvent OnStartZipInfo;
    TStartZipEvent OnStartZip;
    TEndZipEvent OnEndZip;
    TDisposeFileEvent OnDisposeFile;
    TCannotReadEvent OnCannotRead;
    TLoseEncryptionEvent OnLoseEncryption;
    TMembersMissingEvent OnMembersMissing;

    TZipWriter();
    ~TZipWriter() override;

    // --- settings --------------------------------------------------------------
    int PackLevel = 6;  // 0..9; anything else is refused by Zip
    bool Recurse = false;
    bool Dispose = false;
    TZipAction ZipAction = TZipAction::zaUpdate;
    // Stored names (as the archive test reports them) of members an update
    // compresses again from their files even when the file is not newer: the
    // repair of members found damaged, whose bytes would otherwise be copied
    // forward as they are. A name without a matching file stays as it is.
    std::unordered_set<std::string> RecompressMembers;
    bool Store83Names = false;
    // Members compressed at once by worker threads; 0 means one per core.
    // The archive's bytes do not depend on it. Multi-volume output and 1
    // compress on the calling thread.
    unsigned Threads = 0;
    // Applies to the members compressed with a password set; kept members
    // stay as they are, however they were encrypted. AES is refused for
    // multi-volume output.
    TEncryptionMethod EncryptionMethod = TEncryptionMethod::Traditional;
    // Where each AES member's salt comes from, drawn in list order; null: the
    // system's random source. Tests put a fixed sequence in to compare
    // archives byte for byte.
    std::function<AesSalt()> AesSaltSource;

    bool StorePaths() const { return m_storePaths; }
    // False also clears StoreVolumes and RelativePaths.
    void SetStorePaths(bool value);
    bool RelativePaths() const { return m_relativePaths; }
    // True also sets StorePaths and Recurse.
    void SetRelativePaths(bool value);
    bool StoreVolumes() const { return m_storeVolumes; }
    // True also sets StorePaths.
    void SetStoreVolumes(bool value);

    void SetMultiZipInfo(const TMultiZipInfo& info) { m_multiZipInfo = info; }
    bool CheckDiskLabels() const override { return m_multiZipInfo.CheckDiskLabels; }
    void SetCheckDiskLabels(bool value) override { m_multiZipInfo.CheckDiskLabels = value; }
    TMultiMode MultiMode() const override { return m_multiZipInfo.MultiMode; }
    void SetMultiMode(TMultiMode mode) override { m_multiZipInfo.MultiMode = mode; }

    // A different name first writes comments changed in memory back into the
    // archive it leaves (by a Zip with an empty FilesList).
    void SetZipName(const std::string& name) override;

    // The file-system calls that decide whether the archive is replaced
    // safely; tests put failing ones in. Null: the real calls.
    std::shared_ptr<TFileSystemOps> FileSystem;

    // --- the operation -----------------------------------------------------------
    // Creates or updates the archive; the number of members compressed.
    // Failures raise; the archive is then as it was before the call.
    int Zip();

    // The folder stored for a file (with '/' at its end, or empty).
    std::string StoredDirectory(const std::string& path) const;

    // Run state that event handlers may look at.
    std::int64_t TotalBytes() const { return m_totalBytes; }
    std::int64_t BytesDone() const { return m_bytesDone; }

  private:
    class TRun;        // one Zip call, its state and its steps (ZipWriterRun.h)
    class TCallScope;  // the one clean-up of a call, however it ends (ZipWriter.cpp)

    // Reads the directory of the archive to update; EVolumeNeeded when it is
    // a volume of a set, with the output's multi-volume mode as it was.
    void OpenArchiveToUpdate();
    // An update reads one file: a request for another volume raises
    // EVolumeNeeded while a call runs.
    void BeforeVolumeRequest(int n) override;

    // What the update pass matches a file with a member's name by.
    std::string EntryMatchKey(const std::string& path) const;
    // The archive a call wrote becomes the component's directory, in the
    // sort order the component had before the call.
    void AdoptWrittenArchive(TRun& run, TZipSortMode sortMode);

    bool m_storePaths = false;
    bool m_relativePaths = false;
    bool m_storeVolumes = false;
    TMultiZipInfo m_multiZipInfo;
    std::int64_t m_totalBytes = 0;
    std::int64_t m_bytesDone = 0;
    TRun* m_run = nullptr;  // the call in progress, for re-entry refusal
};

}  // namespace kelvane::zip
