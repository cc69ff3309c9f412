// A fresh folder per test, removed afterwards, and the small file helpers the
// platform tests share.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvane::platform::testing {

class TempFolder {
  public:
    TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
    explicit TempFolder(const std::filesystem::path& base) {
        std::string pattern = (base / "kelvane-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // On tmpfs where there is one: tests of locking and atomic replacement make
    // hundreds of commits, and the disk's fsync time would be all they measure.
    static std::filesystem::path InMemoryBase() {
        const std::filesystem::path shm = "/dev/shm";
        return ::access(shm.c_str(), W_OK | X_OK) == 0 ? shm
                                                       : std::filesystem::temp_directory_path();
    }

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

// Points KELVANE_HOME at `folder` for the life of the object.
class ScopedHome {
  public:
    explicit ScopedHome(const std::filesystem::path& folder) {
        if (const char* old = std::getenv("KELVANE_HOME"))
            m_old = old;
        ::setenv("KELVANE_HOME", folder.c_str(), 1);
    }
    ~ScopedHome() {
        if (m_old) {
            ::setenv("KELVANE_HOME", m_old->c_str(), 1);
        } else {
            ::unsetenv("KELVANE_HOME");
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

  private:
    std::optional<std::string> m_old;
};

inline std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return bytes;
}

inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kelvane::platform::testing
