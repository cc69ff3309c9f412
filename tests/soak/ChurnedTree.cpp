/*
 * Keeps a folder tree under a root changing at random and records every version each path held, so
 * a soak test can check what a reader found there. File contents are never stored: each version is
 * a serial and a length, and VersionBytes rebuilds its bytes on demand. Changes run either on the
 * caller's thread through Churn or on a background thread between StartChurning and StopChurning.
 * ChangeOnce holds m_lock for each whole change, and the queries take the same lock. Phases tag
 * each recorded version, so StablePaths can name paths untouched during a run and Explain can
 * judge bytes read back against a path's history.
 */
#include "tests/soak/ChurnedTree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kelvane::soak {
namespace fs = std::filesystem;

namespace {

// Each stretch of text or binary in VersionBytes runs for at least this many bytes. The last piece
// may carry it slightly past the mark.
constexpr std::size_t kBlock = 4096;
// Small enough that many names are taken again (rename over a file, a
// deleted path reused), large enough for some dozens of files at once.
constexpr std::array kFolders = {"", "docs/", "docs/deep/", "Mixed Case/"};
constexpr std::array kStems = {"alpha", "Beta", "gamma", "report", "notes", "data", "Log", "x"};
constexpr std::array kExtensions = {".txt", ".bin", ".LOG", ".dat"};
// ChangeOnce forces a Create while fewer than this many files are present.
constexpr std::size_t kFewestFiles = 8;
// At this many present files or more, a drawn Create becomes a Delete. The constructor also starts
// the tree with half this many changes.
constexpr std::size_t kMostFiles = 40;

// Loops because write may store only part of the buffer. A return of zero or less throws with the
// path in the message.
void WriteAll(int fd, const std::string& bytes, const std::string& path) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0)
            throw std::system_error(errno, std::generic_category(), "write " + path);
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace

// The generator is seeded only from the serial, and the loop's choices never depend on length. So
// VersionBytes(s, n) is always the first n bytes of VersionBytes(s, m) for any m above n. Grow and
// Explain rely on this. For example, length 10 gives just the start of the header line.
std::string VersionBytes(std::uint64_t serial, std::size_t length) {
    static constexpr std::array kWords = {"backup ",   "archive ", "member ", "folder ",
                                          "schedule ", "kelvane ", "\n",      "0123456789 "};
    std::string bytes = "kelvane soak version " + std::to_string(serial) + "\n";
    std::mt19937_64 random(serial * 0x9E3779B97F4A7C15ull);
    while (bytes.size() < length) {
        const bool text = random() % 2 == 0;
        const std::size_t end = bytes.size() + kBlock;
        while (bytes.size() < end) {
            if (text) {
                bytes += kWords[random() % kWords.size()];
            } else {
                const std::uint64_t word = random();
                bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
            }
        }
    }
    bytes.resize(length);
    return bytes;
}

// The constructor makes 20 changes synchronously. The first 8 are forced creates, since no file is
// present yet.
TChurnedTree::TChurnedTree(fs::path root, std::uint64_t seed)
    : m_root(std::move(root)), m_random(seed) {
    for (const char* folder : kFolders) fs::create_directories(m_root / folder);
    Churn(static_cast<int>(kMostFiles / 2));
}

TChurnedTree::~TChurnedTree() {
    StopChurning();
}

void TChurnedTree::Churn(int count) {
    for (int i = 0; i < count; ++i) ChangeOnce(m_random);
}

// Bumps the phase first, so every change the thread makes is tagged with the new phase. The thread
// gets its own generator, seeded from m_random, so it never touches the shared one. pauseMs must
// be at least 1 because it is a modulus; each pause lasts 1 to pauseMs milliseconds.
void TChurnedTree::StartChurning(int pauseMs) {
    NextPhase();
    m_stop = false;
    m_thread = std::thread([this, pauseMs, seed = m_random()] {
        std::mt19937_64 random(seed);
        while (!m_stop) {
            ChangeOnce(random);
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % pauseMs));
        }
    });
}

// Only joins when a thread exists. This lets the destructor call it even if churning never
// started.
void TChurnedTree::StopChurning() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void TChurnedTree::NextPhase() {
    std::lock_guard lock(m_lock);
    ++m_phase;
}

int TChurnedTree::Phase() const {
    std::lock_guard lock(m_lock);
    return m_phase;
}

std::size_t TChurnedTree::Changes() const {
    std::lock_guard lock(m_lock);
    return m_changes;
}

// Returns null when the path was never seen or its last entry is a deletion (no serial). It takes
// no lock, so every caller must already hold m_lock.
const TVersion* TChurnedTree::Current(const std::string& path) const {
    const auto found = m_history.find(path);
    if (found == m_history.end() || found->second.empty() || !found->second.back().serial)
        return nullptr;
    return &found->second.back();
}

std::vector<std::string> TChurnedTree::CurrentPaths() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> paths;
    for (const auto& [path, versions] : m_history) {
        if (Current(path))
            paths.push_back(path);
    }
    return paths;
}

// A path is stable when no version was recorded in runPhase and its latest earlier version is a
// live file. For example, a path created in phase 1 and grown in phase 2 is stable for phase 3,
// but not if it was deleted or renamed away in phase 3.
std::vector<std::string> TChurnedTree::StablePaths(int runPhase) const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> paths;
    for (const auto& [path, versions] : m_history) {
        const bool changed = std::any_of(versions.begin(), versions.end(),
                                         [&](const TVersion& v) { return v.phase == runPhase; });
        const auto before = std::find_if(versions.rbegin(), versions.rend(),
                                         [&](const TVersion& v) { return v.phase < runPhase; });
        if (!changed && before != versions.rend() && before->serial)
            paths.push_back(path);
    }
    return paths;
}

// Returns an empty string when bytes equal a prefix of any serial the path ever held. Lengths are
// looked up per serial, across every path that version passed through. With whole set, the length
// must be one the serial was recorded at. Otherwise any shorter length also counts, covering a
// read made mid-write.
std::string TChurnedTree::Explain(const std::string& path, const std::string& bytes,
                                  bool whole) const {
    std::lock_guard lock(m_lock);
    const auto found = m_history.find(path);
    if (found == m_history.end())
        return "no file ever had this path";
    std::ostringstream held;
    std::set<std::uint64_t> serials;
    for (const TVersion& v : found->second) {
        if (!v.serial) {
            held << " (deleted in phase " << v.phase << ")";
            continue;
        }
        held << " " << *v.serial << ":" << v.length << "@" << v.phase;
        serials.insert(*v.serial);
    }
    for (const std::uint64_t serial : serials) {
        const std::set<std::size_t>& lengths = m_lengths.at(serial);
        if (lengths.count(bytes.size()) > 0 || (!whole && bytes.size() < *lengths.rbegin())) {
            if (VersionBytes(serial, bytes.size()) == bytes)
                return {};
        }
    }
    // When there is no newline, find returns npos and the min caps the excerpt at 40 bytes.
    std::string got = bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 40));
    for (char& c : got) {
        if (!std::isprint(static_cast<unsigned char>(c)))
            c = '?';
    }
    return std::to_string(bytes.size()) + " bytes beginning \"" + got +
           "\" are none of the versions (serial:length@phase) the path held:" + held.str();
}

// The caller must hold m_lock. Each version is tagged with the current phase, and every length a
// serial reaches is added to m_lengths.
void TChurnedTree::Record(const std::string& path, std::optional<std::uint64_t> serial,
                          std::size_t length) {
    m_history[path].push_back(TVersion{serial, length, m_phase});
    if (serial)
        m_lengths[*serial].insert(length);
    ++m_changes;
}

// Draws from 0 to 9: 6 of them give 0 to 4095 bytes, 3 give 4096 to 69631, and 1 gives 65536 up to
// just under 1.6 MiB.
std::size_t TChurnedTree::RandomLength(std::mt19937_64& random) {
    const unsigned kind = random() % 10;
    if (kind < 6)
        return random() % 4096;
    if (kind < 9)
        return 4096 + random() % (64 * 1024);
    return 64 * 1024 + random() % (1536 * 1024);
}

std::string TChurnedTree::NewPath(std::mt19937_64& random) const {
    return std::string(kFolders[random() % kFolders.size()]) + kStems[random() % kStems.size()] +
           kExtensions[random() % kExtensions.size()];
}

// O_EXCL makes creation throw if the file already exists.
void TChurnedTree::WriteNew(const std::string& path, std::uint64_t serial, std::size_t length) {
    const fs::path file = m_root / path;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "create " + file.string());
    // Readers may meet it empty before its bytes arrive: a prefix of this version.
    Record(path, serial, length);
    WriteAll(fd, VersionBytes(serial, length), file.string());
    ::close(fd);
}

void TChurnedTree::ChangeOnce(std::mt19937_64& random) {
    std::lock_guard lock(m_lock);
    std::vector<std::string> present;
    for (const auto& [path, versions] : m_history) {
        if (Current(path))
            present.push_back(path);
    }
    enum Kind { Create, Rewrite, Delete, Rename, RenameCase, Grow, Truncate, kKinds };
    // The kind is drawn evenly over the seven kinds, then bent by the file-count bounds.
    Kind kind = static_cast<Kind>(random() % kKinds);
    if (present.size() < kFewestFiles)
        kind = Create;
    else if (present.size() >= kMostFiles && kind == Create)
        kind = Delete;
    if (kind == Create) {
        const std::string path = NewPath(random);
        // If the drawn path is already present, this call changes nothing.
        if (!Current(path))
            WriteNew(path, m_nextSerial++, RandomLength(random));
        return;
    }
    const std::string path = present[random() % present.size()];
    const TVersion now = m_history[path].back();
    const fs::path file = m_root / path;
    switch (kind) {
        // The new version is written in full under a sibling name and then renamed over the path.
        // Readers therefore meet the old or the new version whole, never a half-written rewrite.
        // The sibling is recorded as created and then deleted.
        case Rewrite: {
            const std::string fresh = path + ".new";
            if (Current(fresh))
                return;
            WriteNew(fresh, m_nextSerial++, RandomLength(random));
            const TVersion written = m_history[fresh].back();
            fs::rename(m_root / fresh, file);
            Record(fresh, std::nullopt, 0);
            Record(path, written.serial, written.length);
            return;
        }
        case Delete:
            fs::remove(file);
            Record(path, std::nullopt, 0);
            return;
        case Rename:
        case RenameCase: {
            // A plain Rename may land on a present file. The rename replaces it, and its history
            // gains the moved version.
            std::string target = kind == Rename ? NewPath(random) : path;
            if (kind == RenameCase) {
                // Only the letters' case of the file name changes.
                for (std::size_t i = target.rfind('/') + 1; i < target.size(); ++i) {
                    if (std::isalpha(static_cast<unsigned char>(target[i])) && random() % 2 == 0)
                        target[i] =
                            static_cast<char>(std::isupper(target[i]) ? std::tolower(target[i])
                                                                      : std::toupper(target[i]));
                }
            }
            // Skipped when nothing changed, or when a case-only target is already a live path of
            // its own.
            if (target == path || (kind == RenameCase && Current(target)))
                return;
            fs::rename(file, m_root / target);
            Record(path, std::nullopt, 0);
            Record(target, now.serial, now.length);
            return;
        }
        case Grow: {
            // Adds 1 to 65536 bytes. Only the bytes past the old length are appended, which by the
            // prefix rule extends the same version.
            const std::size_t length = now.length + 1 + random() % (64 * 1024);
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0)
                throw std::system_error(errno, std::generic_category(), "open " + file.string());
            Record(path, now.serial, length);
            WriteAll(fd, VersionBytes(*now.serial, length).substr(now.length), file.string());
            ::close(fd);
            return;
        }
        case Truncate: {
            // New length is below the old one. An empty file stays empty but still counts as a
            // change.
            const std::size_t length = now.length == 0 ? 0 : random() % now.length;
            fs::resize_file(file, length);
            Record(path, now.serial, length);
            return;
        }
        default:
            return;
    }
}

}  // namespace kelvane::soak
