// The hive on disk and how writers take turns.
//
// `machine.reg` is only ever replaced whole: a writer takes an exclusive flock
// on `machine.reg.lock`, reads the current file, writes the new text to a
// temporary file beside it (`machine.reg.tmpXXXXXX`), fsyncs it, renames it over
// the hive and fsyncs the folder. Readers take no lock: a rename swaps the whole
// file at once, so a reader sees the old text or the new, never a mix.
//
// Every descriptor is opened close-on-exec, so a program the console starts
// while a commit runs can never keep the lock. A writer killed mid-commit loses
// the lock with its life and leaves at most a temporary file, which the next
// writer (holding the lock, so no one else can be writing one) removes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/UniqueFd.h"

namespace kelvane::platform {

// Larger hive files are refused rather than read: a settings tree is a few
// kilobytes, and a runaway file must not take the program's memory.
inline constexpr std::size_t kMaxHiveBytes = 64u << 20;

class HiveLock {
  public:
    // Blocks until this process holds the hive's lock; throws RegistryError.
    explicit HiveLock(const std::filesystem::path& hiveFile);
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    static std::filesystem::path LockPathFor(const std::filesystem::path& hiveFile);

  private:
    base::UniqueFd m_fd;  // the flock lasts as long as this descriptor is open
};

// The bytes of the hive file; a missing file gives none. Throws RegistryError.
std::string ReadHiveBytes(const std::filesystem::path& hiveFile);

// Replaces the hive with `text` as described above. The caller holds HiveLock.
// On failure the old hive is untouched and RegistryError is thrown.
void ReplaceHiveFile(const std::filesystem::path& hiveFile, std::string_view text);

}  // namespace kelvane::platform
