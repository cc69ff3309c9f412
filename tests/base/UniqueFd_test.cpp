// The descriptor owner on real descriptors: closed when the owner goes, kept
// open when released, handed on by a move, and the old one closed when an
// owner is assigned another.
#include "base/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kelvane::base {
namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Both ends of a pipe, each in its own owner.
struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = UniqueFd(fds[0]);
            write = UniqueFd(fds[1]);
        }
    }
    UniqueFd read;
    UniqueFd write;
};

TEST(UniqueFd, ClosesWhenItGoes) {
    int fd = -1;
    {
        Pipe pipe;
        fd = pipe.read.Get();
        ASSERT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFd, ReleaseKeepsTheDescriptorOpen) {
    int fd = -1;
    {
        Pipe pipe;
        fd = pipe.read.Release();
        EXPECT_EQ(pipe.read.Get(), -1);
    }
    EXPECT_TRUE(IsOpen(fd));
    ::close(fd);
}

TEST(UniqueFd, MoveHandsTheDescriptorOn) {
    Pipe pipe;
    const int fd = pipe.read.Get();
    int kept = -1;
    {
        UniqueFd taken(std::move(pipe.read));
        EXPECT_EQ(pipe.read.Get(), -1);
        EXPECT_EQ(taken.Get(), fd);
        UniqueFd last;
        last = std::move(taken);
        EXPECT_EQ(taken.Get(), -1);
        kept = last.Get();
        EXPECT_TRUE(IsOpen(kept));
    }
    EXPECT_EQ(kept, fd);
    EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFd, AssignmentClosesTheDescriptorHeldBefore) {
    Pipe pipe;
    const int before = pipe.read.Get();
    const int after = pipe.write.Get();
    pipe.read = std::move(pipe.write);
    EXPECT_FALSE(IsOpen(before));
    EXPECT_TRUE(IsOpen(after));
    EXPECT_EQ(pipe.read.Get(), after);
    UniqueFd& self = pipe.read;
    pipe.read = std::move(self);  // a self-move keeps it
    EXPECT_TRUE(IsOpen(after));
}

}  // namespace
}  // namespace kelvane::base
