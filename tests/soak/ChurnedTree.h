// A folder tree that changes while backups of it run, and remembers every
// content each of its paths has held.
//
// A file's content is a version: the first `length` bytes of a stream that
// only its serial number decides (a header naming the serial, then blocks of
// text and of noise). A new or rewritten file gets a new serial; growing
// appends the stream's next bytes and truncating cuts it, so each state of
// the file stays a prefix of its stream and a member can be told apart from
// any other version by its bytes alone.
//
// A rewrite goes to a fresh file that is renamed over the old one, as editors
// save: a reader that already holds the old file keeps reading the old
// content. Rewriting bytes in the middle of a file in place is left out on
// purpose: a reader without a snapshot may then mix two versions, which is
// no moment of the file. Growing and truncating in place stay: a reader
// meets a prefix of the stream.
//
// Changes are counted in phases: phase 2r is the time before run r, phase
// 2r + 1 the run itself. The churn thread changes the tree during a run;
// between runs the caller changes it directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::soak {

// The bytes of a version: the first `length` bytes of the serial's stream.
std::string VersionBytes(std::uint64_t serial, std::size_t length);

struct TVersion {
    std::optional<std::uint64_t> serial;  // none: the path was deleted
    std::size_t length = 0;
    int phase = 0;
};

class TChurnedTree {
  public:
    TChurnedTree(std::filesystem::path root, std::uint64_t seed);
    ~TChurnedTree();
    TChurnedTree(const TChurnedTree&) = delete;
    TChurnedTree& operator=(const TChurnedTree&) = delete;

    const std::filesystem::path& Root() const { return m_root; }

    // `count` random changes, one after the other, in the current phase.
    void Churn(int count);
    // Starts changing the tree in a thread of its own, in a new phase, until
    // StopChurning; between two changes it waits 1 to `pauseMs` ms.
    void StartChurning(int pauseMs);
    void StopChurning();
    // Enters the next phase (the time after a run).
    void NextPhase();
    int Phase() const;

    // Paths (relative to the root, '/'-separated) that hold a file now.
    std::vector<std::string> CurrentPaths() const;
    // Paths whose file existed when `runPhase` began and did not change in
    // it: a finished run must have backed each of them up.
    std::vector<std::string> StablePaths(int runPhase) const;
    // Whether `bytes` are a state of a file the path held at some time or,
    // unless `whole`, a prefix of one: a file that grew or shrank while a run
    // read it gives such a member, and an update keeps it while the file is
    // not newer. A file is followed by its serial: a reader that opened it
    // under this path reads on while it is renamed and then changed under
    // another. An empty answer is a match; otherwise it says what the bytes
    // are.
    std::string Explain(const std::string& path, const std::string& bytes, bool whole) const;
    std::size_t Changes() const;

  private:
    void ChangeOnce(std::mt19937_64& random);
    void Record(const std::string& path, std::optional<std::uint64_t> serial, std::size_t length);
    std::size_t RandomLength(std::mt19937_64& random);
    std::string NewPath(std::mt19937_64& random) const;
    const TVersion* Current(const std::string& path) const;
    void WriteNew(const std::string& path, std::uint64_t serial, std::size_t length);

    std::filesystem::path m_root;
    std::mt19937_64 m_random;
    mutable std::mutex m_lock;
    std::map<std::string, std::vector<TVersion>> m_history;
    std::map<std::uint64_t, std::set<std::size_t>> m_lengths;  // every length of each serial
    std::uint64_t m_nextSerial = 1;
    int m_phase = 0;
    std::size_t m_changes = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

}  // namespace kelvane::soak
