/*
 * Tests the buffered stream wrapper and the file stream built on it. A seeded random run drives
 * the buffered stream and a plain memory stream side by side through reads, writes, seeks and
 * position and size checks, with lengths and targets clustered around the buffer size, and
 * requires the same results and, after Flush, the same content. Other tests check that destruction
 * writes out held bytes, that seek errors carry their texts and leave the position alone, and that
 * a device taking fewer bytes than asked raises on Write, Flush or Seek. The file stream tests
 * create, patch and reread a file, refuse bad paths, and report a full device.
 */
#include "zip/io/BufferStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "zip/ZipErrors.h"
#include "zip/io/FileStream.h"

namespace kelvane::zip {
namespace {

// Signed 64-bit so it mixes with positions and seek offsets without sign conversions.
constexpr std::int64_t kBuf = static_cast<std::int64_t>(TS_BufferStream::kBufferSize);

// Every operation goes to the buffered stream and to a plain memory stream;
// both must always agree on position, size and the bytes read, and end with
// the same content. Lengths and positions cluster around the buffer's edges.
void RunMixedOperations(unsigned seed, int steps) {
    // Every choice below comes from rng, so the seed in a failure message is enough to replay the
    // whole run.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TMemoryStream backing;
    TMemoryStream reference;
    {
        // Some existing content to read and overwrite.
        std::vector<std::uint8_t> start(static_cast<std::size_t>(rng() % (3 * kBuf)));
        // The starting length is below three buffers, so existing content can span up to three
        // buffer loads.
        for (auto& b : start) b = static_cast<std::uint8_t>(rng());
        backing.WriteBuffer(start.data(), start.size());
        reference.WriteBuffer(start.data(), start.size());
        // The writes left both streams at their end; rewinding means the buffered stream starts at
        // 0 over existing bytes.
        backing.SetPosition(0);
        reference.SetPosition(0);
    }
    TS_BufferStream buffered(backing);
    // Picks a length in one of three ways with equal odds: under 64, exactly one of the values
    // around one and two buffer sizes, or anywhere below three buffers.
    auto edgyLength = [&]() -> std::size_t {
        const std::int64_t near[] = {0, 1, kBuf - 1, kBuf, kBuf + 1, 2 * kBuf, 2 * kBuf + 3};
        switch (rng() % 3) {
            case 0:
                return static_cast<std::size_t>(rng() % 64);
            case 1:
                return static_cast<std::size_t>(near[rng() % std::size(near)]);
            default:
                return static_cast<std::size_t>(rng() % (3 * kBuf));
        }
    };
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Four operations with equal odds: read, write, seek, or compare position and size.
        switch (rng() % 4) {
            case 0: {
                // One spare byte keeps data() non-null for reads of 0 bytes.
                const std::size_t n = edgyLength();
                std::vector<std::uint8_t> a(n + 1), b(n + 1);
                // A read past the end returns fewer bytes; both vectors start zeroed, so comparing
                // them whole checks that only the bytes actually read differ from zero in the same
                // way.
                const std::size_t gotA = buffered.Read(a.data(), n);
                const std::size_t gotB = reference.Read(b.data(), n);
                ASSERT_EQ(gotA, gotB);
                ASSERT_EQ(a, b);
                break;
            }
            case 1: {
                std::vector<std::uint8_t> data(edgyLength());
                for (auto& x : data) x = static_cast<std::uint8_t>(rng());
                // Write must report taking every byte, whatever the length, including lengths
                // larger than the buffer.
                ASSERT_EQ(buffered.Write(data.data(), data.size()), data.size());
                reference.WriteBuffer(data.data(), data.size());
                break;
            }
            case 2: {
                const std::int64_t size = reference.Size();
                // Either anywhere in 0..size, or near a buffer multiple: (0..3)*kBuf plus -1, 0 or
                // +1, clamped at 0, e.g. 2*kBuf-1. The second kind can land past the end, so seeks
                // beyond the size are tried.
                const std::int64_t target =
                    rng() % 2 ? static_cast<std::int64_t>(rng() % static_cast<unsigned>(size + 1))
                              : std::max<std::int64_t>(0, (rng() % 4) * kBuf + (rng() % 3) - 1);
                switch (rng() % 3) {
                    case 0:
                        ASSERT_EQ(buffered.Seek(target, SeekOrigin::Beginning), target);
                        break;
                    case 1: {
                        const std::int64_t here = reference.Position();
                        // The reference position equals the buffered one if earlier steps agreed,
                        // so target-here is the relative offset.
                        ASSERT_EQ(buffered.Seek(target - here, SeekOrigin::Current), target);
                        break;
                    }
                    default: {
                        // From the end only targets inside the stream are reachable; continue goes
                        // to the next step, skipping the reference update below so both streams
                        // stay put.
                        if (target > size)
                            continue;
                        // From the end the offset counts back whatever its sign.
                        const std::int64_t back = size - target;
                        // With size 100 and target 40, back is 60, and both 60 and -60 from the
                        // end must land on 40.
                        ASSERT_EQ(buffered.Seek(rng() % 2 ? back : -back, SeekOrigin::End), target);
                        break;
                    }
                }
                // The reference moves only after the buffered seek's result was checked.
                reference.SetPosition(target);
                break;
            }
            default:
                ASSERT_EQ(buffered.Position(), reference.Position());
                // A position past the end counts as size, as a pending write would.
                ASSERT_EQ(buffered.Size(), std::max(reference.Size(), reference.Position()));
                break;
        }
    }
    // Bytes may still be held in the buffer; without Flush the backing could lag behind the
    // reference.
    buffered.Flush();
    EXPECT_EQ(backing.Data(), reference.Data());
}

TEST(BufferStream, MixedReadsWritesAndSeeksMatchUnbufferedAccess) {
    // Eight fixed seeds of 300 steps each give a repeatable run.
    for (unsigned seed = 1; seed <= 8; ++seed) RunMixedOperations(seed, 300);
}

TEST(BufferStream, DestroyingWritesOutPendingBytes) {
    TMemoryStream backing;
    {
        TS_BufferStream buffered(backing);
        buffered.WriteBuffer("pending", 7);
        EXPECT_EQ(backing.Size(), 0);  // still in the buffer
        EXPECT_EQ(buffered.Size(), 7);
    }
    // Leaving the scope destroyed the buffered stream, which wrote the seven held bytes to
    // backing.
    EXPECT_EQ(std::string(backing.Data().begin(), backing.Data().end()), "pending");
}

TEST(BufferStream, SeekErrorsCarryTheirTexts) {
    EXPECT_STREQ(StreamErrorText(kSSeekError), "Seek error");
    // The text keeps its %d; the thrown error fills it in, as the origin 7 case below shows.
    EXPECT_STREQ(StreamErrorText(kSInvalidSeekOrigin), "Invalid seek origin (%d)");
    EXPECT_STREQ(StreamErrorText(kSPutbackOverflow), "Putback overflow");
    EXPECT_STREQ(StreamErrorText(99), "");

    // Backing holds 100 bytes, so the valid positions are 0..100.
    TMemoryStream backing(std::vector<std::uint8_t>(100, 7));
    TS_BufferStream buffered(backing);
    auto textOf = [&](std::int64_t offset, SeekOrigin origin) -> std::string {
        try {
            buffered.Seek(offset, origin);
        } catch (const EStreamError& e) {
            return e.what();
        }
        return "no error";
    };
    // Each case aims before the start: -1 from the beginning, -5 from position 0, and 101 counted
    // back from the end of 100.
    EXPECT_EQ(textOf(-1, SeekOrigin::Beginning), "Seek error");
    EXPECT_EQ(textOf(-5, SeekOrigin::Current), "Seek error");
    EXPECT_EQ(textOf(101, SeekOrigin::End), "Seek error");
    EXPECT_EQ(textOf(0, static_cast<SeekOrigin>(7)), "Invalid seek origin (7)");
    // None of the failed seeks moved the position.
    EXPECT_EQ(buffered.Position(), 0);
}

// A stream that takes only the first `limit` bytes written to it.
class FillingStream final : public TStream {
  public:
    // Write takes min(count, remaining), so once limit bytes are taken every later write reports
    // 0; Seek reports the requested offset as the new position whatever the origin.
    explicit FillingStream(std::size_t limit) : m_limit(limit) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override {
        const std::size_t taken = std::min(count, m_limit - m_taken);
        m_taken += taken;
        return taken;
    }
    std::int64_t Seek(std::int64_t offset, SeekOrigin) override { return offset; }

  private:
    std::size_t m_limit;
    std::size_t m_taken = 0;
};

// Three ways a short write-out must surface: during a large Write, at Flush, and inside a Seek
// that has to write out first.
TEST(BufferStream, AWriteOutNotTakenWholeRaises) {
    {
        FillingStream device(100);
        TS_BufferStream buffered(device);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(kBuf));
        // A whole buffer's worth must raise during Write itself, not be held and fail later.
        EXPECT_THROW(buffered.Write(data.data(), data.size()), EWriteError);
    }
    {
        FillingStream device(100);
        TS_BufferStream buffered(device);
        std::vector<std::uint8_t> data(200);
        buffered.WriteBuffer(data.data(), data.size());
        // 200 bytes fit in the buffer, so the failure shows only when Flush hands them to a device
        // taking 100.
        EXPECT_THROW(buffered.Flush(), EWriteError);
    }
    {
        FillingStream device(0);
        TS_BufferStream buffered(device);
        buffered.WriteBuffer("x", 1);
        try {
            // The held byte must be written out before moving; the device takes none, and the seek
            // raises with the seek error text.
            buffered.Seek(10, SeekOrigin::Beginning);
            ADD_FAILURE() << "a seek that cannot write out must raise";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), "Seek error");
        }
    }
}

// Each test gets its own temporary folder; m_dir is declared after m_folder, so it is initialised
// from an existing folder.
class FileStreamTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return (m_folder / name).string(); }
    test::TempFolder m_folder;
    const std::string m_dir = m_folder.Path().string();
};

TEST_F(FileStreamTest, CreateWriteSeekBackAndReadAgain) {
    // Three buffers plus 17 bytes cross several buffer edges and end on a partial one; the i*31
    // pattern makes a misplaced byte show.
    std::vector<std::uint8_t> data(3 * kBuf + 17);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    {
        TLFNFileStream out(Path("a.bin"), kFmCreate);
        EXPECT_GE(out.Handle(), 0);
        out.WriteBuffer(data.data(), data.size());
        // Overwriting 4 bytes inside the written data must not change the size.
        out.SetPosition(4);  // patch a header field after the fact
        out.WriteBuffer("HEAD", 4);
        EXPECT_EQ(out.Size(), static_cast<std::int64_t>(data.size()));
        out.Close();
        // After Close the handle is -1 and a further write raises rather than reopening.
        EXPECT_EQ(out.Handle(), -1);
        EXPECT_THROW(out.WriteBuffer("x", 1), EStreamError);
    }
    // Applies the same patch to the expected bytes.
    std::copy_n("HEAD", 4, data.begin() + 4);
    TLFNFileStream in(Path("a.bin"), kFmOpenRead | kFmShareDenyWrite);
    std::vector<std::uint8_t> back(data.size());
    in.ReadBuffer(back.data(), back.size());
    EXPECT_EQ(back, data);
    // At the end Read reports 0 bytes instead of raising.
    EXPECT_EQ(in.Read(back.data(), 1), 0u);
    // The end record is found by seeking back from the end.
    EXPECT_EQ(in.Seek(-22, SeekOrigin::End), static_cast<std::int64_t>(data.size()) - 22);
}

// Open and create errors carry the path in quotes and, for a missing file, the system's error
// text.
TEST_F(FileStreamTest, OpenFailuresNameTheFile) {
    const std::string missing = Path("missing.zip");
    try {
        TLFNFileStream s(missing, kFmOpenRead);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + missing + "\". No such file or directory");
    }
    const std::string noFolder = Path("no/such/out.zip");
    try {
        TLFNFileStream s(noFolder, kFmCreate);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create file \"" + noFolder + "\""),
                  std::string::npos);
    }
    // A folder and a FIFO are refused at once; the FIFO must not block.
    EXPECT_THROW(TLFNFileStream(m_dir, kFmOpenRead), EFOpenError);
    // Opening a FIFO for reading waits for a writer, so the stream has to turn it down before any
    // blocking open.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    EXPECT_THROW(TLFNFileStream(Path("fifo"), kFmOpenRead), EFOpenError);
}

// Writes to /dev/full fail with ENOSPC; the test is skipped where it is absent or not writable.
TEST(FileStream, FullDeviceRaises) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    std::vector<std::uint8_t> data(2 * kBuf);
    {
        TLFNFileStream full("/dev/full", kFmOpenWrite);
        try {
            // Two buffers' worth cannot be held, so the device's failure must come out of this
            // call, naming the file and the reason.
            full.Write(data.data(), data.size());
            ADD_FAILURE() << "a write larger than the buffer went nowhere silently";
        } catch (const EWriteError& e) {
            EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
                << e.what();
        }
    }
    {
        TLFNFileStream full("/dev/full", kFmOpenWrite);
        // Ten bytes stay in the buffer, so the failure appears only when Close writes them out.
        full.WriteBuffer(data.data(), 10);  // still in the buffer
        EXPECT_THROW(full.Close(), EWriteError);
    }
}

}  // namespace
}  // namespace kelvane::zip
