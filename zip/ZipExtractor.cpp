/*
 * Restores the members of a single-volume archive into a destination folder. Extract walks the
 * directory in order and filters each member by Masks and Select. It refuses forbidden types and
 * unsafe names, then opens folders through a TConfinedFolder rooted at the destination. Each
 * file's data stream from a TMemberDataReader into a TPendingFile, which takes the member's name
 * only after the reader answers Sound. Every member that passes the filters ends in one call of
 * the finish lambda, unless an exception leaves first. Folders this run made get their mode and
 * time after the loop, followed by one syncfs.
 */
#include "zip/ZipExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "zip/ZipErrors.h"
#include "zip/ZipReader.h"
#include "zip/io/ConfinedFolder.h"
#include "zip/io/FileUtils.h"
#include "zip/io/Wildcards.h"

namespace kelvane::zip {

namespace {

// DOS/Windows attribute bits in the low word of ExternalAttributes: folder and read-only.
constexpr std::uint32_t kWindowsFolder = 0x10;
constexpr std::uint32_t kWindowsReadOnly = 0x01;

// The process's umask, read without changing it where the kernel tells it
// (changing it, even for a moment, would race with other threads).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line such as "Umask:\t0022" is parsed past its six-character label in base 8, giving
        // 022.
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    // With no such line, the mask is learned by setting one and putting the old one back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The file type bits of a member made on Unix, 0 for other hosts.
std::uint32_t UnixType(const TZipHeaderInfo& member) {
    // The high byte of VersionMadeBy names the host; only a Unix host keeps a st_mode in the high
    // 16 bits of ExternalAttributes.
    if ((member.VersionMadeBy >> 8) != kHostUnix)
        return 0;
    return (member.ExternalAttributes >> 16) & S_IFMT;
}

// Null for a regular file, a folder or type 0, which may be restored.
const char* ForbiddenTypeText(std::uint32_t type) {
    switch (type) {
        case S_IFLNK:
            return "a symbolic link";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        default:
            return nullptr;
    }
}

// The permission bits a member made on Unix records; never set-id or sticky.
std::optional<mode_t> StoredPermissions(const TZipHeaderInfo& member) {
    // A zero high word means no recorded mode, so the member is treated like one from another
    // host. The 0777 mask drops the set-id and sticky bits, so a stored 0104755 gives 0755.
    if ((member.VersionMadeBy >> 8) == kHostUnix && (member.ExternalAttributes >> 16) != 0)
        return static_cast<mode_t>((member.ExternalAttributes >> 16) & 0777);
    return std::nullopt;
}

mode_t ModeFor(const TZipHeaderInfo& member, mode_t umaskBits) {
    if (const std::optional<mode_t> stored = StoredPermissions(member))
        return *stored;
    // With umask 022 this gives 0644, or 0444 when the read-only attribute is set.
    mode_t mode = 0666 & ~umaskBits;
    if ((member.ExternalAttributes & kWindowsReadOnly) != 0)
        mode &= ~0222u;
    return mode;
}

std::optional<std::time_t> ModifiedTime(const TZipHeaderInfo& member) {
    // The extended timestamp, when the member has one, wins over the DOS date-time.
    if (member.ModifiedTime)
        return static_cast<std::time_t>(*member.ModifiedTime);
    return DosDateTimeToUnixTime(member.FileDateTime);
}

// What a folder member asks of the folder it made; given once every file is
// in (writing a file changes its folder's time, and a folder without owner
// write or search bits would take no more files).
struct TFolderAttributes {
    std::vector<std::string> Components;
    std::optional<mode_t> Mode;  // members made elsewhere keep the mode the folder was made with
    std::optional<std::time_t> Modified;
};

// Deepest first: a folder's own mode may close the way to those below it.
void ApplyFolderAttributes(TConfinedFolder& root, std::vector<TFolderAttributes>& folders) {
    // Longer component lists come first, so "a/b" is done before "a" can lose its owner search
    // bit. stable_sort keeps archive order within one depth.
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return a.Components.size() > b.Components.size();
    });
    for (const TFolderAttributes& folder : folders) {
        // A folder that cannot be opened now is skipped.
        const TConfinedFolder::TOpened opened = root.OpenFolder(folder.Components, false);
        if (opened.Error != 0)
            continue;
        if (folder.Mode)
            ::fchmod(opened.Fd.Get(), *folder.Mode);
        if (folder.Modified) {
            const timespec times[2] = {{*folder.Modified, 0}, {*folder.Modified, 0}};
            ::futimens(opened.Fd.Get(), times);
        }
    }
}

// The list's length caps `count`: {"a","b","c"} with 2 gives "a/b".
std::string JoinPath(const std::vector<std::string>& components, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count && i < components.size(); ++i) {
        if (i != 0)
            path += '/';
        path += components[i];
    }
    return path;
}

}  // namespace

TMemberPath SafeMemberPath(std::string_view storedName) {
    TMemberPath path;
    // Components already taken are cleared, so a refused name never yields a partial path.
    const auto refuse = [&](const char* why) {
        path.Components.clear();
        path.Refusal = why;
        return path;
    };
    if (storedName.find('\0') != std::string_view::npos)
        return refuse("the name holds a NUL byte");
    if (storedName.empty())
        return refuse("the name is empty");
    if (storedName.front() == '/' || storedName.front() == '\\')
        return refuse("an absolute name");
    // A letter followed by ':' refuses "C:x" and "c:\x"; a ':' anywhere else is left to the file
    // system.
    const char first = storedName.front();
    if (storedName.size() >= 2 && storedName[1] == ':' &&
        ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return refuse("a name with a drive letter");
    // A folder's name ends with '/'; no other component may be empty.
    if (storedName.back() == '/' || storedName.back() == '\\')
        storedName.remove_suffix(1);
    // Only one trailing separator was dropped, so "a/b/" gives {"a","b"}, while "a/b//" keeps an
    // empty component and is refused. '\' separates like '/'.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = storedName.find_first_of("/\\", start);
        const std::string_view component =
            storedName.substr(start, end == std::string_view::npos ? end : end - start);
        if (component.empty())
            return refuse("the name has an empty component");
        if (component == "." || component == "..")
            return refuse("the name has a '.' or '..' component");
        path.Components.emplace_back(component);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return path;
}

TExtractSummary TZipExtractor::Extract(const std::string& archiveName,
                                       const std::string& destination) {
    // This is cleared at the start, so a RequestCancel made before Extract does not reach this
    // run.
    m_cancel.store(false);
    TZipReader reader;
    // When the directory is missing, the list may be rebuilt from local headers, which the
    // summary's Rebuilt reports.
    OpenForReadingBack(reader, archiveName);
    if (reader.DiskCount() > 1)
        throw EZipError("Restoring from a multi-volume archive is not supported.");
    // A null list counts as no members; then only the flush runs.
    const TSortedZip* members = reader.MemberList();

    TConfinedFolder root(destination);
    // The data get their own close-on-exec descriptor, and fstat gives the size that bounds the
    // data reader.
    base::UniqueFd archive(::open(archiveName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (archive.Get() < 0 || ::fstat(archive.Get(), &st) != 0)
        throw EFOpenError("Cannot open file \"" + archiveName + "\". " + std::strerror(errno),
                          errno);
    TMemberDataReader data(archive.Get(), static_cast<std::uint64_t>(st.st_size));
    const TReadPassword password = TReadPassword::FromText(Password);
    // The umask is read once, before any file is written.
    const mode_t umaskBits = CurrentUmask();

    TExtractSummary summary;
    summary.Rebuilt = reader.Rebuilt();
    std::vector<TFolderAttributes> madeFolders;
    const int count = members != nullptr ? members->Count() : 0;
    for (int i = 0; i < count; ++i) {
        if (ProcessMessages)
            ProcessMessages();
        // This is checked once per member; within a member's data, Read watches m_cancel.
        if (m_cancel.load())
            throw EUserCanceled("User Aborted Operation");
        const TZipHeaderInfo& member = *members->Items(i);
        TMemberExtractResult result;
        result.Index = i;
        result.Name = member.StoredName();
        // One matching mask is enough. Members filtered out here or by Select get no result and no
        // count.
        if (!Masks.empty()) {
            bool wanted = false;
            for (const std::string& mask : Masks) wanted = wanted || IsMatch(mask, result.Name);
            if (!wanted)
                continue;
        }
        if (Select && !Select(i, result.Name))
            continue;
        // The outcome is counted, with a folder counting as Extracted, then OnMemberExtracted is
        // told.
        const auto finish = [&](TExtractOutcome outcome, std::string reason) {
            result.Outcome = outcome;
            result.Reason = std::move(reason);
            switch (outcome) {
                case TExtractOutcome::Extracted:
                case TExtractOutcome::Folder:
                    ++summary.Extracted;
                    break;
                case TExtractOutcome::Kept:
                    ++summary.Kept;
                    break;
                case TExtractOutcome::Refused:
                    ++summary.Refused;
                    break;
                case TExtractOutcome::Damaged:
                    ++summary.Damaged;
                    break;
                case TExtractOutcome::Failed:
                    ++summary.Failed;
                    break;
            }
            if (OnMemberExtracted)
                OnMemberExtracted(*this, result);
        };

        const std::uint32_t type = UnixType(member);
        // The type is checked before the name, so a link with a bad name is reported as a link.
        if (const char* forbidden = ForbiddenTypeText(type)) {
            finish(TExtractOutcome::Refused,
                   std::string(forbidden) + " is never created from an archive");
            continue;
        }
        // The raw bytes too: a NUL a decoder dropped or mapped still marks a
        // name made to mislead.
        const bool nulInBytes = member.NameBytes().find('\0') != std::string::npos;
        // Raw bytes holding a NUL are tested as the one-byte text "\0", which is refused for its
        // NUL whatever the decoder produced.
        TMemberPath path = SafeMemberPath(nulInBytes ? std::string_view("\0", 1) : result.Name);
        if (!path.Refusal.empty()) {
            finish(TExtractOutcome::Refused, path.Refusal);
            continue;
        }
        // A folder is marked by a trailing '/', by a Unix directory type, or, with no Unix type,
        // by the Windows folder attribute.
        const bool isFolder = result.Name.ends_with('/') || type == S_IFDIR ||
                              (type == 0 && (member.ExternalAttributes & kWindowsFolder) != 0);
        const auto walkFailure = [&](const TConfinedFolder::TOpened& opened) {
            // The path named runs through the failing component: with FailedAt 1 and {"a","b","c"}
            // it is "a/b".
            if (opened.Error == ELOOP || opened.Error == ENOTDIR)
                return finish(TExtractOutcome::Refused,
                              "\"" + JoinPath(path.Components, opened.FailedAt + 1) +
                                  "\" is a symbolic link or not a folder");
            finish(TExtractOutcome::Failed, "cannot make or open the folder \"" +
                                                JoinPath(path.Components, opened.FailedAt + 1) +
                                                "\": " + std::strerror(opened.Error));
        };
        if (isFolder) {
            const TConfinedFolder::TOpened opened = root.OpenFolder(path.Components, true);
            if (opened.Error != 0) {
                walkFailure(opened);
                continue;
            }
            // Only folders this restore created get their stored mode and time, after the loop.
            if (root.Made(path.Components))
                madeFolders.push_back(
                    {path.Components, StoredPermissions(member), ModifiedTime(member)});
            finish(TExtractOutcome::Folder, {});
            continue;
        }

        // The last component is the file; the rest, possibly none, is its folder, which is made
        // when missing.
        const std::string leaf = path.Components.back();
        path.Components.pop_back();
        const TConfinedFolder::TOpened folder = root.OpenFolder(path.Components, true);
        if (folder.Error != 0) {
            walkFailure(folder);
            continue;
        }
        bool replace = Overwrite;
        struct stat existing {};
        // Because links are not followed, a link in the leaf's place is seen as itself and never
        // taken for its target's folder.
        if (::fstatat(folder.Fd.Get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(existing.st_mode)) {
                finish(TExtractOutcome::Failed, "a folder of that name exists");
                continue;
            }
            // The handler is asked only when Overwrite is off, and it receives false.
            if (!replace && OnFileExists)
                OnFileExists(*this, result.Name, replace);
            if (!replace) {
                finish(TExtractOutcome::Kept, "a file of that name exists");
                continue;
            }
        }

        TPendingFile file(folder.Fd.Get());
        if (file.Error() != 0) {
            finish(TExtractOutcome::Failed,
                   std::string("cannot create a file: ") + std::strerror(file.Error()));
            continue;
        }
        // After a write fails, later pieces are skipped, but Read runs to the end so the verdict
        // is still known.
        bool written = true;
        result.Check = data.Read(
            member, password,
            [&](const std::uint8_t* bytes, std::size_t n) {
                if (written)
                    written = file.Write(bytes, n);
                if (ProcessMessages)
                    ProcessMessages();
            },
            &m_cancel);
        // Damage is reported ahead of a write failure, and the uncommitted pending file never
        // takes the name.
        if (!result.Check.Sound()) {
            finish(TExtractOutcome::Damaged, result.Check.Detail);
            continue;
        }
        if (!written) {
            finish(TExtractOutcome::Failed,
                   std::string("cannot write the file: ") + std::strerror(file.Error()));
            continue;
        }
        ::fchmod(file.Fd(), ModeFor(member, umaskBits));
        // Mode and time are set on the open descriptor before Commit, so the file appears under
        // its name already complete.
        if (const std::optional<std::time_t> modified = ModifiedTime(member)) {
            const timespec times[2] = {{*modified, 0}, {*modified, 0}};
            ::futimens(file.Fd(), times);
        }
        // Without replace, EEXIST means the name was taken after the fstatat check, so the
        // existing file is kept.
        if (!file.Commit(leaf, replace)) {
            if (file.Error() == EEXIST)
                finish(TExtractOutcome::Kept, "a file of that name exists");
            else
                finish(TExtractOutcome::Failed,
                       std::string("cannot put the file in place: ") + std::strerror(file.Error()));
            continue;
        }
        finish(TExtractOutcome::Extracted, {});
    }
    // Reached only when no cancel or exception left the loop.
    ApplyFolderAttributes(root, madeFolders);
    // One flush covers every restored file, and a failure is reported by its errno in the summary.
    if (::syncfs(root.Fd()) != 0)
        summary.FlushError = errno;
    return summary;
}

}  // namespace kelvane::zip
