// Compresses one file at a level through the engine's compressor and writes
// the raw deflate stream (the member data of a zip member) to a file.
//
//   kelvane_deflate_file LEVEL INPUT OUTPUT [REPEAT]
//
// Prints one line: input bytes, output bytes, method, text flag, the best
// wall-clock seconds of REPEAT runs (default 1) covering read, the engine's CRC-32,
// compression and write, and the CRC-32.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zip/deflate/Deflate.h"
#include "zip/format/Crc32.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LEVEL INPUT OUTPUT [REPEAT]\n", argv[0]);
        return 2;
    }
    const int level = std::atoi(argv[1]);
    const int repeat = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    kelvane::zip::TDeflater deflater;
    double best = 1e100;
    std::uint64_t inBytes = 0;
    kelvane::zip::TDeflateResult result;
    std::uint32_t lastCrc = 0;
    for (int r = 0; r < repeat; ++r) {
        std::FILE* in = std::fopen(argv[2], "rb");
        std::FILE* out = std::fopen(argv[3], "wb");
        if (in == nullptr || out == nullptr) {
            std::perror("open");
            return 1;
        }
        std::vector<char> inBuf(8192), outBuf(8192);
        std::setvbuf(in, inBuf.data(), _IOFBF, inBuf.size());
        std::setvbuf(out, outBuf.data(), _IOFBF, outBuf.size());
        inBytes = 0;
        kelvane::zip::Crc32Register crc;
        const auto start = std::chrono::steady_clock::now();
        kelvane::zip::TReadInput read = [&](std::uint8_t* buffer, unsigned count) -> unsigned {
            const auto n = static_cast<unsigned>(std::fread(buffer, 1, count, in));
            crc.UpdateCrc(buffer, n);
            inBytes += n;
            return n;
        };
        kelvane::zip::TWriteOutput write = [&](const std::uint8_t* buffer,
                                               std::size_t count) -> std::size_t {
            return std::fwrite(buffer, 1, count, out);
        };
        result = deflater.Deflate(level, read, write);
        std::fclose(out);
        std::fclose(in);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        lastCrc = crc.Value();
    }
    std::printf("%llu %llu %u %u %.6f %08x\n", static_cast<unsigned long long>(inBytes),
                static_cast<unsigned long long>(result.CompressedSize), result.CompressionMethod,
                result.InternalAttributes, best, lastCrc);
    return 0;
}
