// A file descriptor closed on every path unless released. Moving hands it on,
// so an object that holds a descriptor for its lifetime (a lock, say) can be
// moved without a destructor of its own.
#pragma once

#include <unistd.h>

#include <utility>

namespace kelvane::base {

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = other.Release();
        }
        return *this;
    }

    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

  private:
    void Close() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int m_fd;
};

}  // namespace kelvane::base
