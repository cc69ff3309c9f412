// One Zip call: its state and every step it takes, released when the call
// ends, whatever way it ends. The run reads the settings, raises the events
// and asks the reader's side through its writer (a nested class has the
// writer's access, the reader's protected side included). Internal to the
// writer.
//
// Where each step lives: the course of the call (ZipWriter.cpp), the
// expansion of FilesList (ZipWriterExpansion.cpp), the update pass
// (ZipWriterUpdate.cpp), the bytes kept from the old archive
// (ZipWriterKept.cpp), one member's steps that every path shares
// (ZipWriterMember.cpp), a member on the caller's thread
// (ZipWriterOneThread.cpp), members through the pool (ZipWriterPool.cpp),
// multi-volume output (ZipWriterVolumes.cpp), and the output with its records
// (ZipWriterOutput.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zip/CompressionPool.h"
#include "zip/FirstOfKey.h"
#include "zip/ZipWriter.h"
#include "zip/ZipWriterMember.h"
#include "zip/crypto/AesCipher.h"
#include "zip/deflate/Deflate.h"
#include "zip/format/Crc32.h"
#include "zip/format/EndCentral.h"
#include "zip/format/MemberNames.h"
#include "zip/format/SortedZip.h"
#include "zip/format/ZipCipher.h"
#include "zip/format/ZipHeaderInfo.h"
#include "zip/io/ArchiveOutput.h"
#include "zip/io/BufferStream.h"
#include "zip/io/FileStream.h"

namespace kelvane::zip {

// A FilesList entry as the expansion saw it.
struct TEntrySeen {
    std::time_t modified = 0;
    std::uint64_t size = 0;
    bool regular = false;  // never opened otherwise: a device may act on an open
};

class TZipWriter::TRun {
  public:
    explicit TRun(TZipWriter& writer) : archiveName(writer.ZipName()), m_writer(writer) {}
    // Removes the volumes of a run that did not complete.
    ~TRun();
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // --- the course of the call, as Zip takes it ------------------------------
    // Whether the archive exists, and the permission bits the new one gets.
    void FindArchive();
    void ExpandFilesList();
    // An update's directory, read while the expansion walks the folders; the
    // directory as OpenArchive leaves it, or none, once this returns.
    void SettleDirectoryPreload();
    bool UpdateChangesNothing();
    // The compressor of this thread, and the pool when more threads work.
    void StartCompressors();
    void OpenOutput();
    void UpdateExistingMembers();
    // The files left in FilesList, behind the members of the old archive.
    void AppendNewFiles();
    void WriteCentralDirectory();
    void FinishOutput();
    // Frees what the writing holds (files, streams, workers, buffers); what
    // it produced (the lists and the end record) stays for the adoption.
    void Release();
    // OnDisposeFile, and the files of the members compressed removed.
    void DisposeSources();
    // The new archive is in place: the list of its members, the kept
    // members' records moved out of the old archive's list into it with
    // their new places. The old list is left empty, and the records of the
    // members replaced by their files are freed.
    std::unique_ptr<TSortedZip> TakeMemberList();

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

    // The new archive's members in their order: the records written, and
    // the members kept from the old archive with where they now lie. A kept
    // member's record stays in the old archive's list while the call runs
    // (the call reads it there, and a call that fails leaves that list as
    // it was) and moves into the new list, not copied, once the new archive
    // is in place (TakeMemberList).
    std::unique_ptr<TSortedZip> membersByPosition;  // ByNone, owns the records written
    struct TKeptPlace {
        int index = -1;  // in the old archive's member list
        std::uint32_t disk = 0;
        std::uint16_t localExtraLength = 0;
        std::uint64_t offset = 0;
    };
    std::vector<TKeptPlace> keptPlaces;  // in the order written
    // The duplicate test. It holds the records without owning them (the
    // kept members' in the old list), so it is declared after their owner
    // and goes before it.
    std::unique_ptr<TMemberNames> memberNames;
    std::unique_ptr<TEndCentral> endCentral;
    std::unique_ptr<TZipHeaderInfo> current;  // the member being written
    std::unique_ptr<TDeflater> deflater;      // the compressor's work buffers
    std::vector<std::string> disposeList;
    int compressed = 0;

    // The update pass's view of FilesList, built once for the test that
    // leaves an archive alone and the pass itself: each entry's match key
    // (its stored path, '\' read as '/'), the keys held one behind the other
    // in one text rather than in a string each, and the first entry of each
    // key.
    std::string entryKeyText;
    std::vector<std::string_view> entryKeys;
    std::unique_ptr<TFirstOfKey> firstOfEntryKey;  // over entryKeys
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

    // The file being written into volumes.
    std::unique_ptr<TLFNFileStream> source;
    std::uint64_t fileSize = 0;
    std::uint64_t fileBytesRead = 0;
    Crc32Register crc;
    bool encrypt = false;
    PasswordKey key;
    TZipCipher cipher;
    // The member's AES stream while its data are written (AES chosen).
    std::unique_ptr<AesMemberCipher> aesCipher;
    std::vector<std::uint8_t> cipherBuffer;

    // Parallel compression: null when members are compressed on this thread.
    std::unique_ptr<TCompressionPool> pool;
    // A new archive's members go into the pool as the expansion finds them
    // (SubmitWhileExpanding), up to the pool's bounds, so the workers
    // compress while the folders are walked. These are FilesList's first
    // entries, their paths kept to see that no handler changed the list
    // before they are committed.
    bool submitWhileExpanding = false;
    std::vector<std::string> submittedWhileExpanding;

  private:
    // The expansion (ZipWriterExpansion.cpp).
    bool HasMemberNamed(const std::string& matchKey) const;
    void StartDirectoryPreload();
    void DropDirectoryPreload();
    std::thread directoryPreload;
    bool directoryPreloaded = false;  // by that thread: read once it is joined
    bool preloadSettled = false;

    // The update pass (ZipWriterUpdate.cpp).
    void IndexEntries();
    TDateTime EntryDate(std::size_t entry) const;
    // Whether the entry's file is newer than member `member` of the old
    // archive, which the update pass then recompresses.
    bool FileIsNewer(int member, std::size_t entry) const;
    std::uint64_t EntrySize(std::size_t entry) const;
    void FlushKeptRun(std::vector<int>& kept);
    // Loads the comment of member `index` of the old archive into its
    // record; EZipError when the reader had to read the directory again
    // for it (the archive file changed since the call read it), since the
    // run holds on to the records of the directory it read.
    void LoadMemberComment(int index);
    // Runs `read` (a comment read through the reader); false when the reader
    // read the directory again for it, freeing the records the run holds.
    bool DirectoryKeptThrough(const std::function<void()>& read);
    void CheckEncryptionKept(const TZipHeaderInfo& member);

    // The bytes kept from the old archive (ZipWriterKept.cpp).
    std::uint64_t LeadingBytes();
    void CopyLeadingBytes();
    void CopyKeptMember(int index);
    void CopyKeptMembers(std::vector<int>& kept);
    void HoldKeptMember(const TKeptPlace& place);
    void HoldArchiveName(TZipHeaderInfo& record);
    // Gives a kept member's record its place in the new archive.
    static void PlaceKept(TZipHeaderInfo& record, const TKeptPlace& place);
    // Calls `visit` for each member of the new archive in its order: a
    // record written, or a kept member's old record with its place.
    void ForEachMember(const std::function<void(TZipHeaderInfo&, const TKeptPlace*)>& visit);
    void CopyArchiveRange(std::uint64_t from, std::uint64_t length, std::int64_t to);

    // One member's steps, whatever path it takes (ZipWriterMember.cpp).
    std::unique_ptr<TMemberJob> PrepareMember(const std::string& path,
                                              const TEntrySeen* seen = nullptr);
    // The name the file is stored under, into its record.
    void SetStoredName(TZipHeaderInfo& header, const std::string& path) const;
    bool AdmitMember(TMemberJob& job);
    // A member of this stored name is already written or kept: the file is
    // skipped with the event and its bytes leave the total.
    bool SkipDuplicate(const TZipHeaderInfo& header, std::uint64_t fileSize);
    // OnCannotRead for a source that could not be opened or read, unless it
    // vanished (ENOENT) or no error is recorded.
    void ReportCannotRead(const std::string& path, int error);
    bool WriteCompressed(TMemberJob& job, bool replayProgress);
    void AddMember(const std::string& path, bool replacesMember = false);

    // A member on the caller's thread (ZipWriterOneThread.cpp).
    // `replaces`: the member of the old archive the file takes the place of.
    bool ZipOneFile(const std::string& path, const TZipHeaderInfo* replaces = nullptr);

    // Members through the pool (ZipWriterPool.cpp): a member is prepared in
    // list order, compressed by a worker and committed in list order.
    unsigned EffectiveThreads() const;
    void EnqueueMember(std::unique_ptr<TMemberJob> job);
    void SubmitWhileExpanding(const std::string& path, const TEntrySeen& seen);
    // How many of FilesList's first entries are in the pool already.
    std::size_t EntriesSubmitted();
    void DrainMembers();
    void CommitMember(TMemberJob& job);
    bool CommitCompressed(TMemberJob& job);

    // Multi-volume output (ZipWriterVolumes.cpp).
    bool ZipOneFileToVolumes(const std::string& path);
    unsigned ReadInput(std::uint8_t* buffer, unsigned count);
    std::size_t WriteOutput(const std::uint8_t* buffer, std::size_t count);
    void WriteEncryptionHeaderTo(std::uint32_t crcValue);
    void PatchLocal(TZipHeaderInfo& header, std::int64_t start, std::int64_t end);
    void OpenVolumes();
    void FinishVolumes();
    void WriteVolumes(const void* buffer, std::size_t count);
    void BeginVolumeMember();
    void EnsureRoom(std::uint64_t bytes);
    void NextVolume();
    void CreateVolume(const std::string& name);

    // The output and its records (ZipWriterOutput.cpp). Records are written
    // through these so that multi-volume output can split them.
    void WriteToOutput(const void* buffer, std::size_t count);
    std::int64_t OutputPosition();
    void SeekOutput(std::int64_t position);
    std::int64_t CurrentZipSize();
    void SaveLocal(TZipHeaderInfo& header);
    void SaveCentral(TZipHeaderInfo& header);
    void SaveEnd(TEndCentral& end);

    TZipWriter& m_writer;
};

}  // namespace kelvane::zip
