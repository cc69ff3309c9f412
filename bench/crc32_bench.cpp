// CRC-32 throughput of the engine's register on a buffer in the cache and on
// one far larger than it, for the dispatched path and the plain table path.
//
//   kelvane_crc32_bench [MEGABYTES]   (default 256 MB processed per figure)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zip/format/Crc32.h"

namespace {

template <typename F>
double GigabytesPerSecond(const std::vector<std::uint8_t>& data, std::size_t total, F update) {
    double best = 1e100;
    std::uint32_t sink = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t done = 0; done < total; done += data.size()) sink ^= update(data);
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (sink == 0x12345678u)
        std::puts("");  // keeps the work
    return static_cast<double>(total) / best / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvane::zip;
    const std::size_t total = static_cast<std::size_t>(argc > 1 ? std::atoi(argv[1]) : 256) << 20;
    std::printf("carry-less multiplication available: %s\n",
                crc32_detail::HasCarryLessMultiply() ? "yes" : "no");
    for (const std::size_t size : {std::size_t{64} << 10, std::size_t{16} << 20}) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        const double fast = GigabytesPerSecond(
            data, total, [](const auto& d) { return Crc32Of(d.data(), d.size()); });
        const double table = GigabytesPerSecond(data, total, [](const auto& d) {
            return crc32_detail::UpdateTable(kCrc32Preset, d.data(), d.size());
        });
        std::printf("buffer %8zu KiB: dispatched %.2f GB/s, table %.2f GB/s\n", size >> 10, fast,
                    table);
    }
    return 0;
}
