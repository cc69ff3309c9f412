/*
 * Tests the in-memory stream's writing, its short reads at the end, its errors for an exact read
 * past the end and for a negative seek, and copying.
 */
#include "zip/io/Stream.h"

#include <gtest/gtest.h>

#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

TEST(MemoryStream, ReadWriteSeekAndErrors) {
    TMemoryStream s;
    s.WriteBuffer("hello", 5);
    s.SetPosition(1);
    char buf[8] = {};
    // From position 1 of 5 bytes, Read returns the 4 it got rather than the 8 asked.
    EXPECT_EQ(s.Read(buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "ello");
    // The position is now at the end, so even one byte cannot be read.
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
    EXPECT_THROW(s.Seek(-1, SeekOrigin::Beginning), EStreamError);
    EXPECT_EQ(s.Size(), 5);
    TMemoryStream copy;
    EXPECT_EQ(copy.CopyFrom(s, 0), 5);
    EXPECT_EQ(copy.Data(), s.Data());
}

}  // namespace
}  // namespace kelvane::zip
