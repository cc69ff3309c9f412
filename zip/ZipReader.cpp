// TZipReader, the component's base (ZipReader.h): its properties, the
// archive stream and the identity of the file its directory was read from,
// the member list and its sorted view, cancellation, comments read on demand,
// and the volumes of a set asked for by number. Reading the directory is in
// ZipReaderDirectory.cpp, the rebuild from local headers in
// ZipReaderRebuild.cpp, and where a member's bytes lie in ZipReaderSpans.cpp.
#include "zip/ZipReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "zip/ZipErrors.h"
#include "zip/ZipReaderSupport.h"
#include "zip/format/RecordBytes.h"
#include "zip/io/FileStream.h"

namespace kelvane::zip {

TZipReader::TZipReader() = default;

TZipReader::~TZipReader() {
    try {
        // Not virtual here: a derived class's state is gone already.
        TZipReader::ResetArchive();
    } catch (...) {
    }
}

// ---------------------------------------------------------------- properties

void TZipReader::SetZipName(const std::string& name) {
    // File names on this system are case-sensitive: another letter case names
    // another file, whose directory must not be taken for this one's.
    if (name == m_zipName)
        return;
    std::string chosen = name;
    if (!name.empty() && name.back() == '?') {
        const std::size_t slash = name.rfind('/');
        std::string start = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
        if (start.empty() || !DirectoryExists(start))
            start = "/";
        chosen.clear();
        if (!OpenZipDialog || !OpenZipDialog(kOpenZipTitle, kOpenZipFilter, start, chosen) ||
            chosen.empty()) {
            throw EUserCanceled("User canceled setting zip file name.");
        }
        if (chosen == m_zipName)
            return;
    }
    m_zipName = chosen;
    m_nameDisk = 0;
    DiscardDirectory();
    m_directoryTime = 0;
    m_directoryStamp = {};
    m_endRecord.Clear();
    CloseArchiveStream();
    m_rebuilt = false;
    m_missingMembers = 0;
}

void TZipReader::SetDestDir(const std::string& folder) {
    std::string chosen = folder;
    if (folder == "?") {
        chosen.clear();
        if (!ChooseFolderDialog || !ChooseFolderDialog(chosen))
            throw EUserCanceled("User canceled Set Desination Directory");
    }
    while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
    m_destDir = chosen;
}

void TZipReader::SetRootDir(const std::string& folder) {
    m_rootDir = folder;
    if (!m_rootDir.empty() && m_rootDir.back() != '/')
        m_rootDir += '/';
}

// ---------------------------------------------------------------- the stream

TStream* TZipReader::ArchiveStream() const {
    return m_archive.get();
}

void TZipReader::OpenArchiveStream(const std::string& name) {
    m_archiveSize = -1;
    m_headerWindow.clear();
    m_archive = std::make_unique<TLFNFileStream>(name, kFmOpenRead | kFmShareDenyWrite);
}

void TZipReader::CloseArchiveStream() {
    m_archiveSize = -1;
    m_headerWindow.clear();
    m_archive.reset();
    m_retired.reset();
}

std::uint64_t TZipReader::ArchiveSize() {
    if (m_archiveSize < 0)
        m_archiveSize = static_cast<std::int64_t>(StreamSize(*m_archive));
    return static_cast<std::uint64_t>(m_archiveSize);
}

TZipReader::FileStamp TZipReader::StampOf(const std::string& name) {
    FileStamp stamp;
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0)
        return stamp;
    stamp.valid = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtimeSec = st.st_mtim.tv_sec;
    stamp.mtimeNsec = st.st_mtim.tv_nsec;
    stamp.ctimeSec = st.st_ctim.tv_sec;
    stamp.ctimeNsec = st.st_ctim.tv_nsec;
    return stamp;
}

void TZipReader::StampDirectory() {
    m_directoryTime = FileDate(m_zipName);
    m_directoryStamp = StampOf(m_zipName);
}

void TZipReader::OpenArchive() {
    const bool current =
        m_memberList && m_directoryStamp.valid && StampOf(m_zipName) == m_directoryStamp;
    if (current) {
        if (!m_archive)
            OpenArchiveStream(m_zipName);
        return;
    }
    // The file changed (or was replaced by another one under its name): the
    // open stream may show the old file, so open it afresh before reading.
    CloseArchiveStream();
    OpenArchiveStream(m_zipName);
    LoadDirectory();
}

namespace {

// Thrown where a quiet read would need a handler or the window.
struct TQuietReadRefused {};

}  // namespace

void TZipReader::RefuseWhenQuiet() const {
    if (m_quiet)
        throw TQuietReadRefused{};
}

bool TZipReader::HoldsArchive() const {
    return m_memberList != nullptr || m_archive != nullptr || m_directoryStamp.valid;
}

bool TZipReader::OpenArchiveQuietly() {
    if (HoldsArchive())
        return false;
    m_quietStart = {MultiMode(), m_currentDisk, m_nameDisk, m_diskCount};
    m_quiet = true;
    try {
        OpenArchive();
        m_quiet = false;
    } catch (...) {
        // Whatever it was, the caller's own OpenArchive meets it again.
        m_quiet = false;
        ForgetQuietOpen();
        return false;
    }
    // A volume of a set switches the component's mode, which the caller
    // reads before its own OpenArchive; the set is left to that one.
    if (MultiMode() != m_quietStart.multiMode) {
        ForgetQuietOpen();
        return false;
    }
    return true;
}

void TZipReader::ForgetQuietOpen() {
    ForgetArchiveRead();
    SetMultiMode(m_quietStart.multiMode);
    m_currentDisk = m_quietStart.currentDisk;
    m_nameDisk = m_quietStart.nameDisk;
    m_diskCount = m_quietStart.diskCount;
}

void TZipReader::CloseArchive() {
    if (!KeepZipOpen)
        CloseArchiveStream();
}

void TZipReader::ForgetArchiveRead() {
    CloseArchiveStream();
    DiscardDirectory();
    m_endRecord.Clear();
    m_rebuilt = false;
    m_missingMembers = 0;
    m_directoryTime = 0;
    m_directoryStamp = {};
}

void TZipReader::ResetArchive() {
    ForgetArchiveRead();
    m_diskCount = 1;
    m_nameDisk = 0;
    SetMultiMode(TMultiMode::mmNone);
    m_zipName.clear();
}

// ---------------------------------------------------------------- the lists

void TZipReader::DiscardDirectory() {
    m_ownedView.reset();
    m_sortedView = nullptr;
    m_memberList.reset();
    ++m_directoriesDiscarded;
}

void TZipReader::AdoptMemberList(std::unique_ptr<TSortedZip> list) {
    DiscardDirectory();
    m_memberList = std::move(list);
    m_sortedView = m_memberList.get();
}

void TZipReader::AdoptSortedView(std::unique_ptr<TSortedZip> view) {
    m_ownedView = std::move(view);
    m_sortedView = m_ownedView ? m_ownedView.get() : m_memberList.get();
    if (m_ownedView)
        SortMode = m_ownedView->SortMode;
}

void TZipReader::SetSortOrder(TZipSortMode mode) {
    m_ownedView.reset();
    m_sortedView = m_memberList.get();
    if (mode != TZipSortMode::ByNone && m_memberList) {
        auto view = std::make_unique<TSortedZip>();
        view->SortMode = mode;
        view->Duplicates = dupAccept;
        view->OwnsItems = false;
        for (int i = 0; i < m_memberList->Count(); ++i) view->Add(m_memberList->Items(i));
        m_ownedView = std::move(view);
        m_sortedView = m_ownedView.get();
    }
    SortMode = mode;
}

int TZipReader::Count() const {
    return m_memberList ? m_memberList->Count() : 0;
}

void TZipReader::CheckIndex(int index) const {
    if (index < 0 || index >= Count() || m_sortedView == nullptr)
        throw EListError("Index " + std::to_string(index) + " is out of range");
}

TZipHeaderInfo& TZipReader::Member(int index) const {
    CheckIndex(index);
    return *m_sortedView->Items(index);
}

TDateTime TZipReader::MemberDateTime(int index) const {
    // Not value_or: the clock would be read for every member.
    const auto date = DosDateTimeToDateTime(Member(index).FileDateTime);
    return date ? *date : NowDateTime();
}

// ---------------------------------------------------------------- cancel

void TZipReader::CheckCancel() {
    RefuseWhenQuiet();
    if (!DoProcessMessages)
        return;
    if (ProcessMessages)
        ProcessMessages();
    if (m_cancelFlag) {
        m_cancelFlag = false;
        throw EUserCanceled("User Aborted Operation");
    }
}

// ---------------------------------------------------------------- comments

namespace {

// Closes the archive on the way out of an on-demand read, failures included.
class CloseOnExit {
  public:
    explicit CloseOnExit(TZipReader& reader) : m_reader(reader) {}
    ~CloseOnExit() {
        try {
            m_reader.CloseArchive();
        } catch (...) {
        }
    }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

  private:
    TZipReader& m_reader;
};

}  // namespace

std::string TZipReader::MemberComment(int index) {
    {
        const TZipHeaderInfo& member = Member(index);
        if (!member.HasComment())
            return {};
        if (member.FileComment())
            return *member.FileComment();
    }
    CloseOnExit closer(*this);
    OpenArchive();  // may read the directory again: look the member up afresh
    TZipHeaderInfo& member = Member(index);
    if (!member.HasComment())
        return {};
    if (member.FileComment())
        return *member.FileComment();

    TStream& stream = *m_archive;
    const std::uint64_t size = StreamSize(stream);
    std::array<std::uint8_t, kCentralHeaderSize> h{};
    if (!SpanFits(member.CentralOffset, h.size(), size))
        Damaged("Member comment cannot be read", m_zipName);
    stream.SetPosition(static_cast<std::int64_t>(member.CentralOffset));
    if (stream.ReadUpTo(h.data(), h.size()) != h.size() ||
        GetU32(h.data()) != kCentralHeaderSignature ||
        GetU16(&h[32]) != member.FileCommentLength()) {
        Damaged("Member comment cannot be read", m_zipName);
    }
    const std::uint64_t skip = std::uint64_t{GetU16(&h[28])} + GetU16(&h[30]);
    const std::uint64_t at = member.CentralOffset + kCentralHeaderSize + skip;
    if (!SpanFits(at, member.FileCommentLength(), size))
        Damaged("Member comment cannot be read", m_zipName);
    std::string text(member.FileCommentLength(), '\0');
    stream.SetPosition(static_cast<std::int64_t>(at));
    stream.ReadBuffer(text.data(), text.size());
    member.SetFileComment(text);
    return text;
}

void TZipReader::SetMemberComment(int index, const std::string& text) {
    if (MemberComment(index) == text)
        return;
    Member(index).SetFileComment(text.empty() ? std::nullopt : std::optional<std::string>(text));
    m_endRecord.Modified = true;
}

std::string TZipReader::ArchiveComment() {
    if (!m_endRecord.HasComment())
        return {};
    if (m_endRecord.ZipComment())
        return *m_endRecord.ZipComment();
    CloseOnExit closer(*this);
    OpenArchive();
    if (!m_endRecord.HasComment())
        return {};
    if (!m_endRecord.ZipComment())
        LoadArchiveCommentFrom(*m_archive);
    return m_endRecord.ZipComment().value_or(std::string());
}

void TZipReader::SetArchiveComment(const std::string& text) {
    if (ArchiveComment() == text)
        return;
    // A longer comment would push the end record out of the tail that readers
    // search, and the archive written with it could not be read again.
    if (text.size() > kEndCentralSearchWindow - kEndCentralSize)
        throw EZipError("Archive comment too long: " + std::to_string(text.size()) + " bytes");
    m_endRecord.SetZipComment(text.empty() ? std::nullopt : std::optional<std::string>(text));
    m_endRecord.Modified = true;
}

void TZipReader::LoadArchiveCommentFrom(TStream& stream) {
    const std::uint64_t size = StreamSize(stream);
    const std::uint16_t length = m_endRecord.ZipCommentLength();
    if (m_endRecord.ZipCommentPos < 0 ||
        !SpanFits(static_cast<std::uint64_t>(m_endRecord.ZipCommentPos), length, size)) {
        Damaged("Archive comment cannot be read", m_zipName);
    }
    std::string text(length, '\0');
    stream.SetPosition(m_endRecord.ZipCommentPos);
    stream.ReadBuffer(text.data(), text.size());
    const bool modified = m_endRecord.Modified;
    m_endRecord.SetZipComment(text);
    m_endRecord.Modified = modified;
}

// The member's comment lies right behind its name and extra field, which the
// header reader has just skipped: the stream stands at the comment's end.
void TZipReader::LoadCommentFromCentral(TZipHeaderInfo& member, TStream& stream) {
    const std::int64_t end = stream.Position();
    const std::int64_t length = member.FileCommentLength();
    if (end < length)
        Damaged("Member comment cannot be read", m_zipName);
    std::string text(static_cast<std::size_t>(length), '\0');
    stream.SetPosition(end - length);
    stream.ReadBuffer(text.data(), text.size());
    member.SetFileComment(text);
}

// ---------------------------------------------------------------- volumes

bool TZipReader::VolumeLabelMatches(int n) const {
    if (MultiMode() != TMultiMode::mmSpan)
        return true;
    std::string root = m_zipName.substr(0, std::min<std::size_t>(3, m_zipName.size()));
    std::transform(root.begin(), root.end(), root.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string label = VolumeLabel(root).substr(0, 11);
    // No volume labels exist on this system: a disk cannot be told by its
    // label, and refusing every disk would ask for ever.
    if (label.empty())
        return true;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "%3.3d", n);
    const std::size_t w = std::strlen(wanted);
    return label.size() >= w && label.compare(label.size() - w, w, wanted) == 0;
}

void TZipReader::AskForDisk(int n) {
    RefuseWhenQuiet();
    BeforeVolumeRequest(n);
    CloseArchiveStream();
    std::string candidate = m_zipName;
    for (;;) {
        if (!OnGetNextDisk)
            throw EUserCanceled("User canceled loading new disk.");
        OnGetNextDisk(*this, n, candidate);
        if (candidate.empty())
            throw EUserCanceled("User canceled loading new disk.");
        if (CheckDiskLabels() && !VolumeLabelMatches(n))
            continue;
        if (FileExists(candidate))
            break;
    }
    OpenArchiveStream(candidate);
    m_currentDisk = n - 1;
    m_nameDisk = n - 1;
    m_zipName = candidate;
    m_directoryTime = FileDate(candidate);
    m_directoryStamp = StampOf(candidate);
}

void TZipReader::NextDiskCallback(TZipHeaderInfo& /*record*/, TStream*& stream) {
    // The header reader still holds the old stream: keep it alive until the
    // read is over.
    m_retired = std::move(m_archive);
    AskForDisk(m_currentDisk + 2);
    stream = m_archive.get();
}

}  // namespace kelvane::zip
