// An ext4 image on a loop device, mounted for a test that must see what a
// real file system does when it is cut off (needs root and loop devices;
// Mount answers false otherwise, with Error() saying why).
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "PeerTools.h"

#ifndef EXT4_IOC_SHUTDOWN
#define EXT4_IOC_SHUTDOWN _IOR('X', 125, std::uint32_t)
#endif
#ifndef EXT4_GOING_FLAGS_NOLOGFLUSH
#define EXT4_GOING_FLAGS_NOLOGFLUSH 0x2
#endif

namespace kelvane::testutil {

class Ext4Image {
  public:
    explicit Ext4Image(const std::filesystem::path& folder)
        : m_image(folder / "fs.img"), m_mount(folder / "mnt") {
        std::filesystem::create_directories(m_mount);
        { std::ofstream out(m_image, std::ios::binary); }
        std::filesystem::resize_file(m_image, 96u << 20);
        const PeerResult made = RunPeer({"mkfs.ext4", "-q", "-F", m_image.string()});
        if (made.exitCode != 0)
            m_error = "mkfs.ext4 failed: " + made.output;
    }
    ~Ext4Image() { Unmount(); }

    const std::string& Error() const { return m_error; }
    const std::filesystem::path& MountPoint() const { return m_mount; }

    bool Mount() {
        const PeerResult mounted =
            RunPeer({"mount", "-o", "loop", m_image.string(), m_mount.string()});
        if (mounted.exitCode != 0) {
            m_error = "cannot loop-mount an ext4 image: " + mounted.output;
            return false;
        }
        m_mounted = true;
        return true;
    }
    void Unmount() {
        if (m_mounted)
            RunPeer({"umount", m_mount.string()});
        m_mounted = false;
    }
    // Cuts the file system off as a power loss would: nothing more reaches
    // the device, the journal is not flushed.
    bool Shutdown() {
        const int fd = ::open(m_mount.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        std::uint32_t flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
        const bool done = ::ioctl(fd, EXT4_IOC_SHUTDOWN, &flags) == 0;
        ::close(fd);
        return done;
    }

  private:
    std::filesystem::path m_image;
    std::filesystem::path m_mount;
    bool m_mounted = false;
    std::string m_error;
};

}  // namespace kelvane::testutil
