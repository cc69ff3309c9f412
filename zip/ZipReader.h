// TZipReader: the zip component's base. It holds the archive name, the list of
// entries to process, the password, the progress and cancel plumbing, and an
// in-memory copy of an existing archive's directory: the member list, a sorted
// view of it and the end record. TZipWriter derives from it.
//
// The directory is read on demand (OpenArchive reads it when none is held or
// the archive file changed since). An archive is hostile input: every offset,
// size and count taken from it passes SpanFits before it moves a stream, every
// walk over it moves forward by at least one record, so no input makes the
// reader crash, allocate without bound or loop.
//
// Error channels: the system's exceptions (EIncompleteZip, EUserCanceled,
// EListError for bad indexes and duplicate members, EZipError for a directory
// that cannot be read faithfully, the stream errors) propagate to the caller;
// nothing here answers with a half-read directory. After a failed read the
// directory is absent (Count() is 0) and the next OpenArchive reads again.
//
// Events are std::function members named as the component's events; the first
// argument is the component. The engine knows no window: the "process pending
// messages" step and the two file-choice dialogs are hooks the console sets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/format/EndCentral.h"
#include "zip/format/SortedZip.h"
#include "zip/format/Zip64.h"
#include "zip/format/ZipHeaderInfo.h"
#include "zip/io/FileUtils.h"
#include "zip/io/Stream.h"

namespace kelvane::zip {

class TLFNFileStream;

enum class TIncompleteZipMode { izAssumeMulti = 0, izAssumeBad = 1 };
enum class TMultiMode { mmNone = 0, mmSpan = 1, mmBlocks = 2 };
enum class TUZOverwriteMode { Prompt = 0, Always = 1, Never = 2 };
enum class TSkipReason { srBadPassword = 0, srNoOverwrite = 1 };

inline constexpr int kZipReaderVersion = 210;
// Texts of the archive-choice dialog (the console shows it through
// OpenZipDialog when a name ending in "?" is set).
inline constexpr const char* kOpenZipTitle = "Open a Zip File";
inline constexpr const char* kOpenZipFilter =
    "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|All Files (*.*)|*.*";
inline constexpr std::size_t kDataDescriptorSignatureSize = 4;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50u;

// Where one member's bytes lie in its volume, read from its local header (not
// from the central header, which another program may have written with an
// extra field of another length). The member occupies [LocalOffset, End()):
// local header, name, extra field, data, and the data descriptor when flag
// bit 3 is set. A writer that keeps the member copies exactly that span.
struct TMemberSpan {
    std::uint32_t Disk = 0;              // volume of the local header, from 0
    std::uint64_t LocalOffset = 0;       // local header's position in that volume
    std::uint16_t LocalFlags = 0;        // general purpose flags of the local header
    std::uint16_t LocalNameLength = 0;   // bytes 26-27 of the local header
    std::uint16_t LocalExtraLength = 0;  // bytes 28-29 of the local header
    std::uint64_t DataOffset = 0;        // first byte of member data
    std::uint64_t DataLength = 0;        // compressed size, encryption header included
    std::uint32_t DescriptorLength = 0;  // 0, 12, 16 with its signature; 8 more with ZIP64 sizes
    std::uint64_t End() const { return DataOffset + DataLength + DescriptorLength; }
    std::uint64_t Length() const { return End() - LocalOffset; }
};

class TZipReader {
  public:
    // --- events -------------------------------------------------------------
    using TInCompleteZipEvent = std::function<void(TZipReader& sender, TIncompleteZipMode& mode)>;
    // Answers the name of volume `nextDisk` (counting from 1) in `fileName`,
    // which holds the candidate on entry; an empty name cancels.
    using TGetNextDiskEvent =
        std::function<void(TZipReader& sender, int nextDisk, std::string& fileName)>;
    using TPercentDoneEvent = std::function<void(TZipReader& sender, int percent)>;
    using TSkippingFileEvent =
        std::function<void(TZipReader& sender, TSkipReason reason, int fileIndex)>;

    TInCompleteZipEvent OnInCompleteZip;
    TGetNextDiskEvent OnGetNextDisk;  // none assigned: a volume request counts as cancelled
    TPercentDoneEvent OnFilePercentDone;
    TPercentDoneEvent OnTotalPercentDone;
    TSkippingFileEvent OnSkippingFile;

    // --- hooks the console sets (the engine knows no window) -----------------
    // Lets the window handle its pending messages; called during long work when
    // DoProcessMessages is set. Its handlers may call RequestCancel.
    std::function<void()> ProcessMessages;
    // The archive-choice dialog: true with `fileName` set when a file was
    // chosen. None assigned counts as cancelled.
    std::function<bool(const std::string& title, const std::string& filter,
                       const std::string& startFolder, std::string& fileName)>
        OpenZipDialog;
    // The folder-choice dialog for DestDir "?"; none assigned counts as cancelled.
    std::function<bool(std::string& folder)> ChooseFolderDialog;

    TZipReader();
    virtual ~TZipReader();
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    // --- properties ---------------------------------------------------------
    int ThisVersion() const { return kZipReaderVersion; }

    const std::string& ZipName() const { return m_zipName; }
    // Case-insensitively equal names change nothing; a name ending in "?" asks
    // OpenZipDialog (cancel: EUserCanceled "User canceled setting zip file
    // name."). Any other name forgets the directory and closes the archive;
    // the new directory is read by the next OpenArchive.
    virtual void SetZipName(const std::string& name);

    const std::string& DestDir() const { return m_destDir; }
    void SetDestDir(const std::string& folder);  // "?" asks ChooseFolderDialog
    const std::string& RootDir() const { return m_rootDir; }
    void SetRootDir(const std::string& folder);  // a non-empty value ends in '/'

    // Order of the sorted view; storing it takes effect at the next directory
    // read or SetSortOrder.
    TZipSortMode SortMode = TZipSortMode::ByNone;
    bool RecreateDirs = false;                                  // extraction only
    TUZOverwriteMode OverwriteMode = TUZOverwriteMode::Prompt;  // extraction only
    std::vector<std::string> FilesList;
    bool DoAll = false;  // extraction only
    TIncompleteZipMode IncompleteZipMode = TIncompleteZipMode::izAssumeMulti;
    bool KeepZipOpen = false;
    bool DoProcessMessages = true;
    bool RetainAttributes = true;  // extraction only
    // Not published; a non-empty password makes the writer encrypt.
    std::string Password;

    virtual bool CheckDiskLabels() const { return m_checkDiskLabels; }
    virtual void SetCheckDiskLabels(bool value) { m_checkDiskLabels = value; }
    virtual TMultiMode MultiMode() const { return m_multiMode; }
    virtual void SetMultiMode(TMultiMode mode) { m_multiMode = mode; }

    // --- operations ---------------------------------------------------------
    // Opens the archive (read access) unless open, then reads the directory
    // when none is held or the archive file changed since it was read.
    void OpenArchive();
    // Closes the archive unless KeepZipOpen is set.
    void CloseArchive();
    // Closes the archive whatever KeepZipOpen says and forgets everything read
    // from it, ZipName included; the multi-volume mode becomes mmNone.
    void ResetArchive();
    // Reads the directory of the open archive (see ZipReaderDirectory.cpp).
    void LoadDirectory();
    // Rebuilds the view in `mode` over the member list; SortMode becomes `mode`.
    void SetSortOrder(TZipSortMode mode);
    void RequestCancel() { m_cancelFlag = true; }

    // Number of members, 0 when no directory is held.
    int Count() const;
    // Member `index` of the sorted view. Indexes outside 0..Count()-1 raise
    // EListError "Index %d is out of range" (all indexed operations below).
    TZipHeaderInfo& Member(int index) const;
    // The member's date-time; the current date-time when it does not convert.
    TDateTime MemberDateTime(int index) const;
    // Read: the loaded text, else read from the archive and kept (not marking
    // the end record Modified). Write: a different text replaces the member's
    // comment and marks the end record Modified.
    std::string MemberComment(int index);
    void SetMemberComment(int index, const std::string& text);
    std::string ArchiveComment();
    void SetArchiveComment(const std::string& text);

    // Where member `index`'s bytes lie, read from its local header in the open
    // archive (the volume is asked for when another one is open). EZipError
    // when the local header is not where the directory says, or the member's
    // bytes run past the end of a single-volume archive.
    TMemberSpan MemberSpan(int index);
    TMemberSpan MemberSpan(const TZipHeaderInfo& member);

    // Gets volume `n` (counting from 1) through OnGetNextDisk and opens it as
    // the archive; EUserCanceled "User canceled loading new disk." when the
    // answer is empty or no handler is assigned. BeforeVolumeRequest is
    // asked first.
    void AskForDisk(int n);

    // --- state --------------------------------------------------------------
    // The member list (ByNone order, owns the records); null before a read.
    TSortedZip* MemberList() const { return m_memberList.get(); }
    // The member list itself in ByNone mode, else a non-owning view.
    TSortedZip* SortedView() const { return m_sortedView; }
    TEndCentral& EndRecord() { return m_endRecord; }
    const TEndCentral& EndRecord() const { return m_endRecord; }
    // The open archive stream, or null.
    TStream* ArchiveStream() const;
    int CurrentDisk() const { return m_currentDisk; }
    int DiskCount() const { return m_diskCount; }
    TDateTime DirectoryTime() const { return m_directoryTime; }
    bool Rebuilt() const { return m_rebuilt; }
    // After a rebuild: the members the end record announced that the walk
    // over the local headers did not find (0 when none was announced or all
    // were found). An update writes what was found; these are lost to it.
    std::uint64_t MissingMembers() const { return m_missingMembers; }
    bool CancelFlag() const { return m_cancelFlag; }

  protected:
    // Lets the window handle its messages (when DoProcessMessages is set) and
    // then honours a cancel request: the flag is cleared and EUserCanceled
    // "User Aborted Operation" raised. The writer calls it at its compressed
    // writes, the rebuild every 10240 bytes it scans.
    void CheckCancel();
    void ClearCancel() { m_cancelFlag = false; }
    // Called before volume `n` (counting from 1) is asked for through
    // OnGetNextDisk; a derived component that cannot go on with another
    // volume raises here.
    virtual void BeforeVolumeRequest(int n) { (void)n; }

    // Gives the component a new member list (also its view) and forgets the
    // old list and view; null leaves no directory.
    void AdoptMemberList(std::unique_ptr<TSortedZip> list);
    // Makes `view` (non-owning, over the member list's records) the sorted
    // view, in its SortMode; null makes the member list the view.
    void AdoptSortedView(std::unique_ptr<TSortedZip> view);
    // Forgets the member list and its view.
    void DiscardDirectory();
    // Counts the member lists forgotten: one who holds on to the list (or
    // its records) sees by a change that it is gone. OpenArchive reads the
    // directory again when the archive file changed, and with it any call
    // that reads a member's comment, the first time, through OpenArchive.
    std::uint64_t DirectoriesDiscarded() const { return m_directoriesDiscarded; }
    // Records the archive file as it is now as the file the directory belongs
    // to (DirectoryTime and the identity OpenArchive compares).
    void StampDirectory();
    void SetCurrentDisk(int disk) { m_currentDisk = disk; }
    void SetDiskCount(int count) { m_diskCount = count; }
    // The name, set directly without SetZipName's side effects.
    void StoreZipName(const std::string& name) { m_zipName = name; }
    // Closes and frees the archive stream whatever KeepZipOpen says.
    void CloseArchiveStream();

    // Whether a directory is held or an archive open.
    bool HoldsArchive() const;
    // OpenArchive for a second thread while the caller goes on with work
    // that leaves the component alone: no handler is asked and no window
    // message handled. Where reading needs either (no end record, another
    // volume, a rebuild from the local headers) or fails, it answers false
    // and the component is as it was, so that OpenArchive, on the caller's
    // thread, asks and raises what it would have. Only for a component that
    // holds no archive.
    bool OpenArchiveQuietly();
    // Back to holding no archive, after OpenArchiveQuietly read one that is
    // not wanted after all.
    void ForgetQuietOpen();

  private:
    // What identifies one state of the archive file: a change of any of
    // these means the directory held may no longer describe it.
    struct FileStamp {
        bool valid = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp StampOf(const std::string& name);

    void OpenArchiveStream(const std::string& name);
    void ReadDirectory();
    // `announced`: the members the end record announces, 0 when unknown.
    bool RebuildFromLocalHeaders(std::uint64_t announced);
    bool SeekToLocalSignature(TStream& stream, std::int64_t size);
    std::uint64_t FindDescriptorEnd(TStream& stream, TZipHeaderInfo& local, std::uint64_t dataStart,
                                    std::int64_t size);
    void ReadCentralHeaders();
    void LoadCommentFromCentral(TZipHeaderInfo& member, TStream& stream);
    void LoadArchiveCommentFrom(TStream& stream);
    void NextDiskCallback(TZipHeaderInfo& record, TStream*& stream);
    bool VolumeLabelMatches(int n) const;
    void CheckIndex(int index) const;
    // Raises, during OpenArchiveQuietly, where a handler or the window
    // would be needed.
    void RefuseWhenQuiet() const;
    // Closes the archive and forgets its directory, end record and stamp.
    void ForgetArchiveRead();
    // Reads up to `count` bytes at `at` of the open archive without moving
    // its stream; fewer only at its end. EReadError when the read fails.
    std::size_t ReadArchiveAt(std::uint64_t at, void* buffer, std::size_t count);
    // The open archive's size, asked for once per opened file.
    std::uint64_t ArchiveSize();
    TMemberSpan MemberSpanAt(const TZipHeaderInfo& member, int index);  // index -1: unknown
    bool LocalHeaderAt(std::uint64_t offset, int index, std::uint8_t* header);

    std::string m_zipName;
    std::string m_destDir;
    std::string m_rootDir;
    bool m_checkDiskLabels = true;
    TMultiMode m_multiMode = TMultiMode::mmNone;

    std::unique_ptr<TSortedZip> m_memberList;
    std::unique_ptr<TSortedZip> m_ownedView;  // the view when distinct from the list
    TSortedZip* m_sortedView = nullptr;
    TEndCentral m_endRecord;
    std::unique_ptr<TLFNFileStream> m_archive;
    std::unique_ptr<TLFNFileStream> m_retired;  // a volume replaced while a header was read
    std::int64_t m_archiveSize = -1;            // of m_archive; -1: not asked yet
    std::vector<std::uint8_t> m_headerWindow;   // bytes of m_archive read ahead for MemberSpan
    std::uint64_t m_headerWindowStart = 0;
    int m_currentDisk = 0;
    int m_nameDisk = 0;  // volume number of the file ZipName names
    int m_diskCount = 1;
    TDateTime m_directoryTime = 0;
    FileStamp m_directoryStamp;
    bool m_rebuilt = false;
    std::uint64_t m_missingMembers = 0;  // after a rebuild: announced, not found
    std::uint64_t m_directoriesDiscarded = 0;
    bool m_cancelFlag = false;
    bool m_quiet = false;  // within OpenArchiveQuietly, on its thread
    // What OpenArchiveQuietly found and gives back.
    struct QuietStart {
        TMultiMode multiMode = TMultiMode::mmNone;
        int currentDisk = 0, nameDisk = 0, diskCount = 1;
    } m_quietStart;
};

}  // namespace kelvane::zip
