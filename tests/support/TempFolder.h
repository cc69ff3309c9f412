// A fresh folder for one test, removed with everything in it when the object
// goes. The one helper the tests make their folders with: header-only and
// free of any test framework, so GoogleTest tests, Qt Test tests and helper
// programs can all use it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvane::test {

class TempFolder {
  public:
    // Under `parent` when given, else under the system's temporary folder.
    explicit TempFolder(const std::filesystem::path& parent = {}) {
        const std::filesystem::path base =
            parent.empty() ? std::filesystem::temp_directory_path() : parent;
        std::string pattern = (base / "kelvane-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a test folder under " + base.string());
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code error;
        if (std::filesystem::remove_all(m_path, error) == static_cast<std::uintmax_t>(-1)) {
            GiveOwnerRights(m_path);
            std::filesystem::remove_all(m_path, error);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // On tmpfs where there is one: tests that make hundreds of commits or many
    // small files would measure nothing but the disk's fsync time.
    static std::filesystem::path InMemoryBase() {
        const std::filesystem::path shm = "/dev/shm";
        return ::access(shm.c_str(), W_OK | X_OK) == 0 ? shm
                                                       : std::filesystem::temp_directory_path();
    }

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

  private:
    // Tests take rights away from folders inside to provoke failures; the
    // owner gets them back so that everything below can go. Links are not
    // followed: only what the test made is touched.
    static void GiveOwnerRights(const std::filesystem::path& folder) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return;
        ::chmod(folder.c_str(), (info.st_mode & 07777) | S_IRWXU);
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            GiveOwnerRights(entry->path());
        }
    }

    std::filesystem::path m_path;
};

}  // namespace kelvane::test
