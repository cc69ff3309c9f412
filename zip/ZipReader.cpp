// Reading an archive's directory.
//
// The normal road: find the end record in the archive's tail, go to the
// central directory it names (asking for its volume when it starts on
// another one), check that a central header really starts there, and read as
// many central headers as the record announces, one after the other. Every
// header read becomes a member record in the member list, which is ordered by
// volume and local-header offset and refuses two members at one place. A
// header that is announced but cannot be read ends the read with an error:
// a blank or partial member would later be copied into an update as garbage.
//
// The other road: when the end record is missing (and the incomplete-archive
// mode says the archive is damaged rather than one volume of a set), or the
// central directory is not where the record says, the member list is rebuilt
// by walking the local headers from the first local-header signature in the
// file. Each member's data is skipped by the compressed size its local header
// gives; a member written with a data descriptor (flag bit 3) usually gives no
// size there, so its end is found by looking for the descriptor itself, whose
// compressed-size field must equal the distance from the data's start. The
// walk stops at the first record that is not a whole member inside the file,
// so it lists the intact members before any damage. Central headers found
// where the walk ended then complete the members they describe (attributes,
// comment lengths), matched by local-header offset.
//
// ZIP64: when the ZIP64 locator lies in front of the end record, the ZIP64
// end record it names supplies the 64-bit counts, size and offset, and each
// central header's ZIP64 extra field its 64-bit sizes and offset
// (ZipHeaderInfo.cpp); the walk reads the sizes from a local header's ZIP64
// field, and a data descriptor behind a local header that has one carries
// 8-byte sizes. ZIP64 records that cannot be trusted (a locator pointing
// nowhere, a record that disagrees with the classic one) are treated as a
// central directory that is not where the end record says: the list is
// rebuilt from the local headers. A directory holding more central headers
// than announced is an error: reading fewer would drop members from an
// update.
//
// Limits that keep hostile input harmless: every value from the file passes
// SpanFits against the file's size before it positions the stream; the walk
// moves forward by at least one local header each step and the header count
// is bounded by the announcement and, since every header read consumes at
// least 46 bytes, by the file's bytes, so neither loop can run away; a
// record's buffers are bounded by its 16-bit lengths.
//
// Volumes: when the end record's disk number is not 0 the archive is one of a
// set. OnGetNextDisk names each further volume; a central header running past
// the end of a volume is completed from the next one (NextDiskCallback), and
// comments are loaded at once while their volume is open. There are no drive
// letters and no removable-drive types here, so a set read from files is in
// mmBlocks mode, and there are no volume labels, so an empty label matches.
#include "zip/ZipReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "zip/io/FileStream.h"
#include "zip/format/RecordBytes.h"
#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

constexpr std::size_t kScanChunk = 65536;
constexpr std::int64_t kCancelCheckBytes = 10240;
constexpr std::uint32_t kShortDescriptorSize = 12;  // CRC, compressed and uncompressed size
constexpr std::uint32_t kLongDescriptorSize = 16;   // the same behind its signature
constexpr std::uint32_t kWideSizesExtra = 8;        // 8-byte sizes after a ZIP64 local header

// Whether the local header whose extra field starts at `extraPos` carries a
// ZIP64 field (its data descriptor then has 8-byte sizes).
bool LocalHasZip64Extra(TStream& stream, std::uint64_t extraPos, std::uint16_t extraLength,
                        std::uint64_t size) {
    if (extraLength == 0 || !SpanFits(extraPos, extraLength, size))
        return false;
    std::vector<std::uint8_t> extra(extraLength);
    stream.SetPosition(static_cast<std::int64_t>(extraPos));
    std::size_t got = 0;
    while (got < extra.size()) {
        const std::size_t n = stream.Read(extra.data() + got, extra.size() - got);
        if (n == 0)
            return false;
        got += n;
    }
    return FindZip64Extra(extra.data(), extra.size()).Present();
}

std::size_t ReadUpTo(TStream& stream, void* buffer, std::size_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = stream.Read(bytes + got, count - got);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// Reads the four bytes at `at` as a little-endian value; false when fewer exist.
bool ReadU32At(TStream& stream, std::uint64_t at, std::uint64_t size, std::uint32_t& value) {
    if (!SpanFits(at, 4, size))
        return false;
    std::array<std::uint8_t, 4> b{};
    stream.SetPosition(static_cast<std::int64_t>(at));
    if (ReadUpTo(stream, b.data(), b.size()) != b.size())
        return false;
    value = GetU32(b.data());
    return true;
}

// A stream read through another whose size is known and fixed while it is
// read (an archive opened for reading).
class TSizedStream final : public TStream {
  public:
    TSizedStream(TStream& inner, std::int64_t size) : m_inner(inner), m_size(size) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        return m_inner.Read(buffer, count);
    }
    std::size_t Write(const void* buffer, std::size_t count) override {
        return m_inner.Write(buffer, count);
    }
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
        return m_inner.Seek(offset, origin);
    }
    std::int64_t Size() override { return m_size; }

  private:
    TStream& m_inner;
    std::int64_t m_size;
};

std::unique_ptr<TSortedZip> NewMemberList() {
    auto list = std::make_unique<TSortedZip>();
    list->SortMode = TZipSortMode::ByNone;
    list->Duplicates = dupError;
    list->OwnsItems = true;
    return list;
}

std::uint64_t StreamSize(TStream& stream) {
    const std::int64_t size = stream.Size();
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

[[noreturn]] void Damaged(const std::string& what, const std::string& archive) {
    throw EZipError(what + " in \"" + archive + "\"");
}

}  // namespace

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

void TZipReader::CloseArchive() {
    if (!KeepZipOpen)
        CloseArchiveStream();
}

void TZipReader::ResetArchive() {
    CloseArchiveStream();
    DiscardDirectory();
    m_endRecord.Clear();
    m_rebuilt = false;
    m_directoryTime = 0;
    m_directoryStamp = {};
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
    if (ReadUpTo(stream, h.data(), h.size()) != h.size() ||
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

// ---------------------------------------------------------------- the directory

void TZipReader::LoadDirectory() {
    try {
        if (!m_archive)
            OpenArchiveStream(m_zipName);
        ReadDirectory();
        m_retired.reset();
    } catch (...) {
        // Nothing half-read survives: the next OpenArchive reads again.
        DiscardDirectory();
        m_retired.reset();
        m_directoryStamp = {};
        m_directoryTime = 0;
        throw;
    }
}

void TZipReader::ReadDirectory() {
    {
        struct stat st {};
        m_directoryTime = FileDate(m_zipName);
        m_directoryStamp = StampOf(m_zipName);
        if (::fstat(m_archive->Handle(), &st) == 0 && m_directoryStamp.valid &&
            (st.st_ino != m_directoryStamp.inode || st.st_dev != m_directoryStamp.device)) {
            m_directoryStamp = {};  // the name no longer names the open file
        }
    }
    DiscardDirectory();
    m_rebuilt = false;
    m_endRecord.Clear();

    TStream& tail = *m_archive;
    if (m_endRecord.FindInStream(tail)) {
        // Where the central directory must end: the ZIP64 end record, else
        // the end record.
        std::uint64_t recordPos =
            static_cast<std::uint64_t>(m_endRecord.ZipCommentPos) - kEndCentralSize;
        std::string problem;
        switch (m_endRecord.ReadZip64(tail, recordPos, problem)) {
            case TEndCentral::Zip64Result::None:
            case TEndCentral::Zip64Result::Read:
                break;
            case TEndCentral::Zip64Result::Damaged:
                // The directory cannot be found through records that lie;
                // the local headers still say what the archive holds.
                if (!RebuildFromLocalHeaders()) {
                    SetSortOrder(SortMode);
                    return;
                }
                ReadCentralHeaders();
                SetSortOrder(SortMode);
                return;
        }
        m_currentDisk = static_cast<int>(m_endRecord.ThisDisk);
        m_nameDisk = m_currentDisk;
        SetMultiMode(m_endRecord.ThisDisk == 0 ? TMultiMode::mmNone : TMultiMode::mmBlocks);
        if (m_endRecord.CentralStartDisk != m_endRecord.ThisDisk)
            AskForDisk(static_cast<int>(m_endRecord.CentralStartDisk) + 1);

        TStream& stream = *m_archive;
        const std::uint64_t offset = m_endRecord.CentralDirOffset;
        std::uint32_t signature = 0;
        const bool empty = m_endRecord.TotalEntries == 0 && m_endRecord.EntriesThisDisk == 0 &&
                           m_endRecord.CentralStartDisk == m_endRecord.ThisDisk &&
                           offset == recordPos;
        if (empty || (ReadU32At(stream, offset, StreamSize(stream), signature) &&
                      signature == kCentralHeaderSignature)) {
            stream.SetPosition(static_cast<std::int64_t>(offset));
            AdoptMemberList(NewMemberList());
        } else if (!RebuildFromLocalHeaders()) {
            SetSortOrder(SortMode);
            return;
        }
    } else {
        m_endRecord.Clear();
        if (OnInCompleteZip)
            OnInCompleteZip(*this, IncompleteZipMode);
        if (IncompleteZipMode == TIncompleteZipMode::izAssumeMulti)
            throw EIncompleteZip();
        if (!RebuildFromLocalHeaders()) {
            SetSortOrder(SortMode);
            return;
        }
    }

    ReadCentralHeaders();

    if (m_endRecord.ThisDisk > 0 && m_endRecord.HasComment()) {
        if (m_nameDisk != static_cast<int>(m_endRecord.ThisDisk))
            AskForDisk(static_cast<int>(m_endRecord.ThisDisk) + 1);
        LoadArchiveCommentFrom(*m_archive);
    }
    m_diskCount = static_cast<int>(m_endRecord.ThisDisk) + 1;
    m_currentDisk = static_cast<int>(m_endRecord.ThisDisk);
    SetSortOrder(SortMode);
}

void TZipReader::ReadCentralHeaders() {
    const std::uint64_t total = m_endRecord.TotalEntries;
    const bool spans = !m_rebuilt && MultiMode() != TMultiMode::mmNone;
    const TZipHeaderInfo::NextDiskCallback callback =
        [this](TZipHeaderInfo& record, TStream*& stream) { NextDiskCallback(record, stream); };
    // The header reader checks every header's lengths against the file's
    // size; one file's size is asked for once, not once per header.
    std::optional<TSizedStream> sized;
    if (!spans)
        sized.emplace(*m_archive, static_cast<std::int64_t>(ArchiveSize()));
    for (std::uint64_t i = 0; i < total; ++i) {
        auto record = std::make_unique<TZipHeaderInfo>();
        TStream* stream = m_archive.get();
        const bool read = spans ? record->ReadCentralFromStream(stream, callback)
                                : record->ReadCentralFromStream(*sized);
        m_retired.reset();
        if (!read) {
            // A rebuilt list is complete without the central headers; they
            // only add what the local headers lack.
            if (m_rebuilt)
                break;
            Damaged("Central directory damaged: entry " + std::to_string(i + 1) + " of " +
                        std::to_string(total) + " cannot be read",
                    m_zipName);
        }
        if (m_rebuilt) {
            int index = 0;
            if (m_memberList->Find(record.get(), index)) {
                TZipHeaderInfo& member = *m_memberList->Items(index);
                const std::uint64_t walked = member.RelativeOffset;
                member.Assign(*record);
                member.RelativeOffset = walked;
            }
            continue;
        }
        if (m_endRecord.ThisDisk > 0 && record->HasComment())
            LoadCommentFromCentral(*record, *m_archive);
        m_memberList->Add(record.release());  // a second member at one place raises
    }
    if (!m_rebuilt && !spans) {
        // A count that is too small would silently leave members out.
        TStream& stream = *m_archive;
        const std::int64_t here = stream.Position();
        std::uint32_t signature = 0;
        if (ReadU32At(stream, static_cast<std::uint64_t>(here), StreamSize(stream), signature) &&
            signature == kCentralHeaderSignature) {
            Damaged("Central directory damaged: it holds more than the " + std::to_string(total) +
                        " entries the end record announces",
                    m_zipName);
        }
        stream.SetPosition(here);
    }
}

// ---------------------------------------------------------------- the rebuild

bool TZipReader::SeekToLocalSignature(TStream& stream, std::int64_t size) {
    static constexpr std::array<std::uint8_t, 4> kSig = {0x50, 0x4B, 0x03, 0x04};
    std::vector<std::uint8_t> chunk(kScanChunk);
    std::int64_t position = 0;  // of chunk[0]
    std::size_t matched = 0;
    std::int64_t sinceCheck = 0;
    stream.SetPosition(0);
    while (position < size) {
        const std::size_t got = ReadUpTo(stream, chunk.data(), chunk.size());
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint8_t b = chunk[i];
            if (b == kSig[matched]) {
                if (++matched == kSig.size()) {
                    stream.SetPosition(position + static_cast<std::int64_t>(i) + 1 - 4);
                    return true;
                }
                continue;
            }
            // 'P' does not recur in the signature: a mismatch restarts at this byte.
            matched = b == kSig[0] ? 1 : 0;
            if (b != kSig[0] && ++sinceCheck >= kCancelCheckBytes) {
                sinceCheck = 0;
                CheckCancel();
            }
        }
        position += static_cast<std::int64_t>(got);
    }
    return false;
}

// The end of a member written with a data descriptor, or 0 when none fits.
// With the sizes in the local header the descriptor lies right behind the
// data, with or without its signature. Without them (a streaming writer) the
// data are scanned for a descriptor whose compressed size equals the distance
// from the data's start: one behind its signature, or one of 12 bytes right in
// front of the next record's signature or the end of the file.
std::uint64_t TZipReader::FindDescriptorEnd(TStream& stream, TZipHeaderInfo& local,
                                            std::uint64_t dataStart, std::int64_t fileSize) {
    const auto size = static_cast<std::uint64_t>(fileSize);
    // Behind a local header with a ZIP64 field the sizes are 8 bytes each.
    const bool wide = LocalHasZip64Extra(stream, dataStart - local.ExtraFieldLength,
                                         local.ExtraFieldLength, size);
    const std::uint32_t fieldsSize = kShortDescriptorSize + (wide ? kWideSizesExtra : 0);
    const auto accept = [&](std::uint64_t at, bool withSignature) -> std::uint64_t {
        const std::uint64_t fields = withSignature ? at + 4 : at;
        std::array<std::uint8_t, kShortDescriptorSize + kWideSizesExtra> d{};
        if (!SpanFits(fields, fieldsSize, size))
            return 0;
        stream.SetPosition(static_cast<std::int64_t>(fields));
        if (ReadUpTo(stream, d.data(), fieldsSize) != fieldsSize)
            return 0;
        const std::uint64_t compressed = wide ? GetU64(&d[4]) : GetU32(&d[4]);
        if (compressed != at - dataStart)
            return 0;
        local.Crc32 = GetU32(&d[0]);
        local.CompressedSize = compressed;
        local.UncompressedSize = wide ? GetU64(&d[12]) : GetU32(&d[8]);
        return fields + fieldsSize;
    };

    if (local.CompressedSize != 0) {
        if (!SpanFits(dataStart, local.CompressedSize, size))
            return 0;
        const std::uint64_t at = dataStart + local.CompressedSize;
        std::uint32_t signature = 0;
        if (ReadU32At(stream, at, size, signature) && signature == kDataDescriptorSignature) {
            if (const std::uint64_t end = accept(at, true))
                return end;
        }
        return accept(at, false);
    }

    std::vector<std::uint8_t> chunk(kScanChunk + 3);
    std::uint64_t base = dataStart;  // file position of chunk[0]
    std::int64_t sinceCheck = 0;
    while (base < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - base));
        stream.SetPosition(static_cast<std::int64_t>(base));
        const std::size_t got = ReadUpTo(stream, chunk.data(), want);
        if (got < 4)
            break;
        for (std::size_t i = 0; i + 4 <= got; ++i) {
            if (chunk[i] != 0x50 || chunk[i + 1] != 0x4B)
                continue;
            const std::uint32_t sig = GetU32(&chunk[i]);
            const std::uint64_t at = base + i;
            std::uint64_t end = 0;
            if (sig == kDataDescriptorSignature) {
                end = accept(at, true);
            } else if ((sig == kLocalHeaderSignature || sig == kCentralHeaderSignature ||
                        sig == kEndCentralSignature) &&
                       at >= dataStart + fieldsSize) {
                end = accept(at - fieldsSize, false);
            }
            if (end != 0)
                return end;
        }
        sinceCheck += static_cast<std::int64_t>(got);
        if (sinceCheck >= kCancelCheckBytes) {
            sinceCheck = 0;
            CheckCancel();
        }
        base += got - 3;  // the last three bytes may start a signature
        if (got < want || want < chunk.size())
            break;
    }
    // A descriptor without signature that ends the file.
    if (size >= dataStart + fieldsSize)
        return accept(size - fieldsSize, false);
    return 0;
}

bool TZipReader::RebuildFromLocalHeaders() {
    m_rebuilt = true;
    DiscardDirectory();
    TStream& stream = *m_archive;
    const std::int64_t size = stream.Size();
    if (!SeekToLocalSignature(stream, size))
        return false;
    AdoptMemberList(NewMemberList());

    for (;;) {
        const std::int64_t start = stream.Position();
        auto record = std::make_unique<TZipHeaderInfo>();
        if (!record->ReadLocalFromStream(stream))
            break;
        const auto nameEnd = static_cast<std::uint64_t>(stream.Position());
        bool whole = SpanFits(nameEnd, record->ExtraFieldLength, static_cast<std::uint64_t>(size));
        std::uint64_t end = 0;
        if (whole) {
            const std::uint64_t dataStart = nameEnd + record->ExtraFieldLength;
            if (record->HasDataDescriptor()) {
                end = FindDescriptorEnd(stream, *record, dataStart, size);
                whole = end != 0;
            } else {
                whole =
                    SpanFits(dataStart, record->CompressedSize, static_cast<std::uint64_t>(size));
                end = dataStart + record->CompressedSize;
            }
        }
        if (!whole) {
            // A member cut short ends the walk before it.
            stream.SetPosition(start);
            break;
        }
        m_memberList->Add(record.release());
        stream.SetPosition(static_cast<std::int64_t>(end));
    }

    m_endRecord.ThisDisk = 0;
    m_endRecord.CentralDirOffset = static_cast<std::uint64_t>(stream.Position());
    m_endRecord.TotalEntries = static_cast<std::uint64_t>(m_memberList->Count());
    m_currentDisk = 0;
    m_nameDisk = 0;
    m_diskCount = 1;
    return true;
}

// ---------------------------------------------------------------- member spans

std::size_t TZipReader::ReadArchiveAt(std::uint64_t at, void* buffer, std::size_t count) {
    const int fd = m_archive->Handle();
    if (fd < 0) {
        m_archive->SetPosition(static_cast<std::int64_t>(at));
        return ReadUpTo(*m_archive, buffer, count);
    }
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes + got, count - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError("Cannot read file \"" + m_zipName + "\". " + std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

TMemberSpan TZipReader::MemberSpan(int index) {
    return MemberSpanAt(Member(index), index);
}

TMemberSpan TZipReader::MemberSpan(const TZipHeaderInfo& member) {
    return MemberSpanAt(member, -1);
}

// The 30 bytes of the local header at `offset`, false when fewer exist. An
// update asks for the local header of every member, in file order; one read
// per header is most of its work when the members are small. So the read
// takes in, up to kHeaderWindow bytes, the fixed part of the headers of the
// members that follow in the member list (offset order) as well, and the
// next asks are answered from that window.
bool TZipReader::LocalHeaderAt(std::uint64_t offset, int index, std::uint8_t* header) {
    constexpr std::uint64_t kHeaderWindow = 64 * 1024;
    const auto held = [&] {
        return offset >= m_headerWindowStart &&
               offset - m_headerWindowStart + kLocalHeaderSize <= m_headerWindow.size();
    };
    if (!held()) {
        std::uint64_t end = offset + kLocalHeaderSize;
        if (index >= 0 && m_sortedView == m_memberList.get() && m_memberList) {
            const std::uint32_t disk = m_memberList->Items(index)->DiskNumberStart;
            for (int j = index + 1; j < m_memberList->Count(); ++j) {
                const TZipHeaderInfo& next = *m_memberList->Items(j);
                const std::uint64_t nextEnd = next.RelativeOffset + kLocalHeaderSize;
                if (next.DiskNumberStart != disk || next.RelativeOffset < offset ||
                    nextEnd - offset > kHeaderWindow)
                    break;
                end = nextEnd;
            }
        }
        m_headerWindow.resize(static_cast<std::size_t>(end - offset));
        m_headerWindow.resize(ReadArchiveAt(offset, m_headerWindow.data(), m_headerWindow.size()));
        m_headerWindowStart = offset;
        if (!held())
            return false;
    }
    std::memcpy(header, m_headerWindow.data() + (offset - m_headerWindowStart), kLocalHeaderSize);
    return true;
}

TMemberSpan TZipReader::MemberSpanAt(const TZipHeaderInfo& member, int index) {
    if (!m_archive)
        OpenArchiveStream(m_zipName);
    if (static_cast<int>(member.DiskNumberStart) != m_nameDisk)
        AskForDisk(static_cast<int>(member.DiskNumberStart) + 1);
    TStream& stream = *m_archive;
    const std::uint64_t size = ArchiveSize();
    const auto who = [&] { return "Member \"" + member.StoredName() + "\" damaged"; };

    TMemberSpan span;
    span.Disk = member.DiskNumberStart;
    span.LocalOffset = member.RelativeOffset;
    std::array<std::uint8_t, kLocalHeaderSize> h{};
    if (!SpanFits(span.LocalOffset, h.size(), size))
        Damaged(who(), m_zipName);
    // At its offset, without moving the stream: the buffered stream would
    // drop its buffer and fetch a whole buffer's worth for each header.
    if (!LocalHeaderAt(span.LocalOffset, index, h.data()) ||
        GetU32(h.data()) != kLocalHeaderSignature) {
        Damaged(who(), m_zipName);
    }
    span.LocalFlags = GetU16(&h[6]);
    span.LocalNameLength = GetU16(&h[26]);
    span.LocalExtraLength = GetU16(&h[28]);
    const std::uint64_t header =
        kLocalHeaderSize + std::uint64_t{span.LocalNameLength} + span.LocalExtraLength;
    if (!SpanFits(span.LocalOffset, header, size))
        Damaged(who(), m_zipName);
    span.DataOffset = span.LocalOffset + header;
    span.DataLength = member.CompressedSize;

    // In a set of volumes the data may continue on the next volume; the
    // caller follows it there. In one file every byte must be present.
    const bool oneFile = MultiMode() == TMultiMode::mmNone;
    if (oneFile && !SpanFits(span.DataOffset, span.DataLength, size))
        Damaged(who(), m_zipName);
    if ((span.LocalFlags & kFlagDataDescriptor) != 0) {
        const std::uint64_t at = span.DataOffset + span.DataLength;
        std::uint32_t signature = 0;
        const bool wide = LocalHasZip64Extra(stream, span.DataOffset - span.LocalExtraLength,
                                             span.LocalExtraLength, size);
        span.DescriptorLength =
            (ReadU32At(stream, at, size, signature) && signature == kDataDescriptorSignature
                 ? kLongDescriptorSize
                 : kShortDescriptorSize) +
            (wide ? kWideSizesExtra : 0);
        if (oneFile && !SpanFits(at, span.DescriptorLength, size))
            Damaged(who(), m_zipName);
    }
    return span;
}

}  // namespace kelvane::zip
