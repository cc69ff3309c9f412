// TZipExtractor: the restore. Members of a single-volume archive are written
// into a destination folder, in archive order, on the caller's thread.
//
// Every member's data come through the member-data reader (MemberData.h), so
// a restored file has passed the same checks as the archive test: it is
// written under a temporary name in its folder and renamed to its own name
// only once complete and its CRC-32 (an AES member's authentication code,
// and for AE-1 its CRC-32 too) and sizes agree; a damaged, refused or
// cancelled member leaves neither a partial file nor a temporary one.
//
// What an archive may not do to the machine restoring it:
// - write outside the destination: absolute names, drive letters ("C:"),
//   "." and ".." components (after '\' became '/'), empty components and
//   NUL bytes are refused by their text (SafeMemberPath), and every folder
//   is then walked from the destination's descriptor without following a
//   symbolic link (io/ConfinedFolder.h), so a link inside the destination
//   cannot lead anywhere either;
// - create symbolic links, devices, FIFOs or sockets: a member whose Unix
//   mode says so is refused;
// - give a file set-id or sticky bits: only the permission bits 0777 of a
//   member made on Unix are restored, other members get 0666 less the umask
//   (less the write bits when the read-only attribute is set);
// - replace an existing file, unless Overwrite is set or OnFileExists says
//   so for that file.
// The modification time comes from the extended timestamp when the member
// has one, else from its DOS date-time in the local clock.
//
// Folders: a folder member's time, and for a member made on Unix its
// permission bits 0777, go to the folder once every member is written,
// deepest folders first, through descriptors walked as above. Not earlier:
// each file written into a folder changes the folder's time, and a stored
// mode without the owner's write or search bit would shut out the folder's
// own files. Only folders this restore made get them: a folder that was
// there before holds more than the archive's files, and its mode is its
// owner's choice (restoring "home/op/" must not open a private home folder),
// Overwrite or not. Folders made only to hold a file keep the umask's mode
// and the time of the restore.
//
// "Restored" means on disk: once the members are written, one syncfs on the
// destination's file system. Not an fsync per file, which would cost a
// journal commit for each of tens of thousands of small files; the one
// flush at the end writes them in a single pass. A flush that fails is in
// the summary (FlushError), since then no restored file can be trusted to
// survive a power loss. A cancel or an exception skips both the folders'
// attributes and the flush.
//
// Error channels: what happens to each member is a result (OnMemberExtracted);
// an archive whose directory cannot be read, a destination that cannot be
// opened and a cancel raise the engine's exceptions; a failed flush is in
// the summary.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/MemberData.h"

namespace kelvane::zip {

enum class TExtractOutcome : std::uint8_t {
    Extracted,  // a file written
    Folder,     // a folder made (or already there)
    Kept,       // a file of that name exists and Overwrite is not set
    Refused,    // the name or the member's type is not allowed (Reason)
    Damaged,    // the member's data did not pass (Check)
    Failed,     // the file system refused (Reason)
};

struct TMemberExtractResult {
    int Index = 0;
    std::string Name;
    TExtractOutcome Outcome = TExtractOutcome::Extracted;
    std::string Reason;  // why, when not extracted
    TMemberCheck Check;  // of the data, for Damaged
};

struct TExtractSummary {
    int Extracted = 0;  // files and folders
    int Kept = 0;
    int Refused = 0;
    int Damaged = 0;
    int Failed = 0;
    bool Rebuilt = false;  // no readable directory: members found by their local headers
    int FlushError = 0;    // errno of the final flush to disk; 0 when it succeeded
};

// A stored name's path components below the destination, or why it may not
// have any (a folder's name may end with '/').
struct TMemberPath {
    std::vector<std::string> Components;
    std::string Refusal;  // empty when the path is allowed
};
TMemberPath SafeMemberPath(std::string_view storedName);

class TZipExtractor {
  public:
    using TMemberExtractedEvent =
        std::function<void(TZipExtractor& sender, const TMemberExtractResult&)>;
    TMemberExtractedEvent OnMemberExtracted;

    std::string Password;  // UTF-8; keyed as the writer keys it
    bool Overwrite = false;
    // Wildcard masks (io/Wildcards.h) over the stored names; none: every member.
    std::vector<std::string> Masks;
    // Which members to restore, by their position in the archive's directory
    // (from 0, the Index of the results) and stored name; none assigned:
    // every member. Masks still apply. A name is taken as it is, so one that
    // holds '*' or '?' stands for itself alone.
    std::function<bool(int index, const std::string& name)> Select;
    // A file of a member's name exists and Overwrite is not set: the handler
    // may set `overwrite` (false on entry) to replace that one file. None
    // assigned, or left false: the file is kept (Kept).
    using TFileExistsEvent =
        std::function<void(TZipExtractor& sender, const std::string& memberName, bool& overwrite)>;
    TFileExistsEvent OnFileExists;
    // Lets a window handle its pending messages: called before each member
    // and for each piece of data written, on the caller's thread. It may
    // call RequestCancel.
    std::function<void()> ProcessMessages;

    // Restores the archive's members into `destination`, which must exist.
    TExtractSummary Extract(const std::string& archiveName, const std::string& destination);
    // Safe to call from a signal handler: the member being written is
    // abandoned at its next piece and EUserCanceled raised.
    void RequestCancel() { m_cancel.store(true); }

  private:
    std::atomic<bool> m_cancel{false};
};

}  // namespace kelvane::zip
