// libFuzzer harness for the inflater: any bytes, inflated all at once with an
// output limit, then again in pieces whose sizes follow from the input, which
// must give the same answer, output and input count. A finished stream must
// inflate the same from exactly the bytes it took, and its output must come
// back from our compressor and the inflater again. Anything else (a
// difference, a crash, a hang, a sanitizer report) is a finding.
//
// Build (clang only): cmake -DKELVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...
// Run: tools/fuzz.sh inflate 60
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"
#include "zip/deflate/Deflate.h"
#include "zip/inflate/Inflate.h"

namespace {

using namespace kelvane::zip;
using namespace kelvane::zip::inflate;

// Far more than any input the fuzzer makes needs, and small enough to stay fast.
constexpr std::uint64_t kLimit = 1u << 22;

using kelvane::fuzz::Check;

TInflateResult InPieces(std::span<const std::uint8_t> data, std::uint32_t seed) {
    static TInflater inflater;
    inflater.Reset(kLimit);
    TInflateResult result;
    std::vector<std::uint8_t> room(4096);
    std::size_t pos = 0;
    std::uint32_t state = seed | 1;
    auto next = [&state](std::uint32_t most) {
        state = state * 1664525u + 1013904223u;
        return (state >> 16) % (most + 1);
    };
    for (int idle = 0;;) {
        const std::size_t piece = std::min<std::size_t>(1 + next(64), data.size() - pos);
        const std::size_t space = next(static_cast<std::uint32_t>(room.size()));
        const TInflateStep step = inflater.Inflate(
            data.subspan(pos, piece), std::span(room.data(), space), pos + piece == data.size());
        Check(step.Consumed <= piece && step.Produced <= space, "a step stays within its room");
        pos += step.Consumed;
        result.Output.insert(result.Output.end(), room.begin(),
                             room.begin() + static_cast<long>(step.Produced));
        if (step.Status == TInflateStatus::Finished || step.Status == TInflateStatus::Failed) {
            result.Status = step.Status;
            result.Error = inflater.Error();
            result.Consumed = pos;
            Check(inflater.TotalIn() == pos && inflater.TotalOut() == result.Output.size(),
                  "the totals count what the steps took and gave");
            return result;
        }
        Check(step.Status != TInflateStatus::NeedInput || step.Consumed == piece,
              "asking for input after taking all that was given");
        idle = step.Consumed == 0 && step.Produced == 0 && space != 0 ? idle + 1 : 0;
        Check(idle < 3, "a step with room makes progress");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const TInflateResult whole = InflateBuffer(input, kLimit);
    Check(whole.Output.size() <= kLimit && whole.Consumed <= size, "the output limit holds");

    std::uint32_t seed = static_cast<std::uint32_t>(size);
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 16); ++i) seed = seed * 31 + data[i];
    const TInflateResult pieces = InPieces(input, seed);
    Check(pieces.Status == whole.Status && pieces.Error == whole.Error,
          "in pieces the same answer as all at once");
    if (whole.Status != TInflateStatus::Finished)
        return 0;
    Check(pieces.Output == whole.Output && pieces.Consumed == whole.Consumed,
          "in pieces the same output as all at once");

    const TInflateResult exact = InflateBuffer(input.first(whole.Consumed), kLimit);
    Check(exact.Status == TInflateStatus::Finished && exact.Output == whole.Output,
          "a stream inflates the same from exactly the bytes it took");

    if (whole.Output.size() > (1u << 16))
        return 0;
    static TDeflater deflater;
    std::vector<std::uint8_t> packed;
    std::size_t read = 0;
    const int level = static_cast<int>(seed % 10);
    const TDeflateResult r = deflater.Deflate(
        level,
        [&](std::uint8_t* buffer, unsigned count) -> unsigned {
            const std::size_t n = std::min<std::size_t>(count, whole.Output.size() - read);
            std::copy_n(whole.Output.begin() + static_cast<long>(read), n, buffer);
            read += n;
            return static_cast<unsigned>(n);
        },
        [&](const std::uint8_t* buffer, std::size_t count) -> std::size_t {
            packed.insert(packed.end(), buffer, buffer + count);
            return count;
        });
    if (r.CompressionMethod == 0) {
        Check(packed == whole.Output, "stored output is the input");
        return 0;
    }
    const TInflateResult back = InflateBuffer(packed, whole.Output.size());
    Check(back.Status == TInflateStatus::Finished && back.Output == whole.Output &&
              back.Consumed == packed.size(),
          "our compressor's output inflates back to the input");
    return 0;
}
