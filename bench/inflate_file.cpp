// Inflates one raw Deflate stream (a zip member's data) with the engine's
// inflater and with zlib's, in interleaved rounds, and prints the median
// time of each.
//
//   kelvane_inflate_file STREAM [ROUNDS]     both, ROUNDS rounds (default 9)
//   kelvane_inflate_file STREAM 1 ours|zlib  one run of one inflater (for callgrind)
//
// Both work as a reader would: the stream in memory handed over in 64 KiB
// pieces, the output in a 64 KiB buffer that is passed over once (a running
// sum stands in for the CRC, so neither side's output can be optimised away).
// Prints: output bytes, input bytes, ours median seconds, zlib median
// seconds, and whether both gave the same sum.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zip/inflate/Inflate.h"

namespace {

constexpr std::size_t kPiece = 64 * 1024;

struct TRun {
    std::uint64_t Output = 0;
    std::uint64_t Sum = 0;
    bool Ok = false;
};

// Every 64th byte of the output by its place in the whole output, so the sum
// does not depend on where the pieces begin.
std::uint64_t Sum(const std::uint8_t* p, std::size_t n, std::uint64_t at) {
    std::uint64_t s = 0;
    for (std::size_t i = (64 - at % 64) % 64; i < n; i += 64) s += p[i];
    return s;
}

TRun Ours(kelvane::zip::inflate::TInflater& inflater, const std::vector<std::uint8_t>& stream,
          std::vector<std::uint8_t>& out) {
    using namespace kelvane::zip::inflate;
    TRun run;
    inflater.Reset();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t piece = std::min(kPiece, stream.size() - pos);
        const bool ends = pos + piece == stream.size();
        const TInflateStep step =
            inflater.Inflate(std::span(stream.data() + pos, piece), out, ends);
        pos += step.Consumed;
        run.Sum += Sum(out.data(), step.Produced, run.Output);
        run.Output += step.Produced;
        if (step.Status == TInflateStatus::Finished || step.Status == TInflateStatus::Failed) {
            run.Ok = step.Status == TInflateStatus::Finished;
            return run;
        }
    }
}

TRun Zlib(const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& out) {
    TRun run;
    z_stream z{};
    inflateInit2(&z, -15);
    std::size_t pos = 0;
    for (;;) {
        if (z.avail_in == 0 && pos < stream.size()) {
            const std::size_t piece = std::min(kPiece, stream.size() - pos);
            z.next_in = const_cast<Bytef*>(stream.data() + pos);
            z.avail_in = static_cast<uInt>(piece);
            pos += piece;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = out.size() - z.avail_out;
        run.Sum += Sum(out.data(), produced, run.Output);
        run.Output += produced;
        if (rc == Z_STREAM_END) {
            run.Ok = true;
            break;
        }
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && pos < stream.size()))
            break;
    }
    inflateEnd(&z);
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s STREAM [ROUNDS [ours|zlib]]\n", argv[0]);
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> stream(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const std::string only = argc > 3 ? argv[3] : "";
    kelvane::zip::inflate::TInflater inflater;
    std::vector<std::uint8_t> out(kPiece);
    std::vector<double> ours, theirs;
    TRun a, b;
    for (int r = 0; r < rounds; ++r) {
        if (only.empty() || only == "ours") {
            const auto start = std::chrono::steady_clock::now();
            a = Ours(inflater, stream, out);
            ours.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        if (only.empty() || only == "zlib") {
            const auto start = std::chrono::steady_clock::now();
            b = Zlib(stream, out);
            theirs.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    if (only == "none")
        return 0;  // the baseline: reading the stream alone
    if (!only.empty()) {
        const TRun& run = only == "ours" ? a : b;
        std::printf("%llu %zu %s\n", static_cast<unsigned long long>(run.Output), stream.size(),
                    run.Ok ? "ok" : "failed");
        return run.Ok ? 0 : 1;
    }
    const bool same = a.Ok && b.Ok && a.Output == b.Output && a.Sum == b.Sum;
    std::printf("%llu %zu %.6f %.6f %s\n", static_cast<unsigned long long>(a.Output), stream.size(),
                Median(ours), Median(theirs), same ? "same" : "DIFFERENT");
    return same ? 0 : 1;
}
