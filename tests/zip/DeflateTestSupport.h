// Helpers shared by the compressor tests: running the compressor over a
// buffer, inflating with zlib (the independent oracle), and seeded inputs.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zip/deflate/Deflate.h"

namespace kelvane::zip::testing {

using TBytes = std::vector<std::uint8_t>;

struct TCompressed {
    TBytes Data;
    TDeflateResult Result;
    std::vector<std::size_t> Chunks;  // sizes handed to the write callback, in order
};

// Delivers the input in pieces of at most `maxPiece` bytes (0: as much as
// asked for), then 0.
inline TCompressed Compress(TDeflater& deflater, const TBytes& input, int level,
                            std::size_t maxPiece = 0) {
    TCompressed out;
    std::size_t pos = 0;
    TReadInput read = [&](std::uint8_t* buffer, unsigned count) -> unsigned {
        std::size_t n = std::min<std::size_t>(count, input.size() - pos);
        if (maxPiece != 0)
            n = std::min(n, maxPiece);
        std::copy_n(input.begin() + static_cast<long>(pos), n, buffer);
        pos += n;
        return static_cast<unsigned>(n);
    };
    TWriteOutput write = [&](const std::uint8_t* buffer, std::size_t count) -> std::size_t {
        out.Data.insert(out.Data.end(), buffer, buffer + count);
        out.Chunks.push_back(count);
        return count;
    };
    out.Result = deflater.Deflate(level, read, write);
    return out;
}

inline TCompressed Compress(const TBytes& input, int level) {
    TDeflater deflater;
    return Compress(deflater, input, level);
}

// Raw inflate (no zlib header); false unless the stream ends exactly at the
// end of `data` and its output is `expected`.
inline bool InflatesTo(const TBytes& data, const TBytes& expected, std::string* why = nullptr) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    TBytes out(expected.size() + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const std::size_t produced = z.total_out;
    const uInt left = z.avail_in;
    inflateEnd(&z);
    out.resize(produced);
    if (rc != Z_STREAM_END) {
        if (why)
            *why = "inflate returned " + std::to_string(rc);
        return false;
    }
    if (left != 0) {
        if (why)
            *why = std::to_string(left) + " bytes after the end of the stream";
        return false;
    }
    if (out != expected) {
        if (why)
            *why = "inflated data differ from the input";
        return false;
    }
    return true;
}

inline TBytes RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    TBytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// English-like text: words from a small vocabulary with Zipf-ish weights,
// punctuation and line breaks.
inline TBytes WordText(std::size_t n, std::uint32_t seed) {
    static const char* const kWords[] = {
        "the",       "of",         "and",     "to",       "in",      "archive",    "member",
        "window",    "match",      "block",   "is",       "for",     "that",       "with",
        "each",      "compressed", "data",    "file",     "folder",  "backup",     "length",
        "distance",  "tree",       "code",    "symbol",   "literal", "stored",     "header",
        "directory", "schedule",   "service", "operator", "console", "settings",   "a",
        "on",        "by",         "when",    "after",    "before",  "every",      "Huffman",
        "byte",      "bytes",      "level",   "chain",    "hash",    "encryption", "password",
        "volume"};
    constexpr std::size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
    std::mt19937 rng(seed);
    std::vector<double> weights;
    for (std::size_t i = 0; i < kCount; ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    std::string s;
    std::size_t sentence = 0;
    while (s.size() < n) {
        std::string w = kWords[pick(rng)];
        if (sentence == 0)
            w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        s += w;
        if (++sentence > 6 + rng() % 12) {
            s += rng() % 4 == 0 ? ".\n" : ". ";
            sentence = 0;
        } else {
            s += rng() % 9 == 0 ? ", " : " ";
        }
    }
    s.resize(n);
    return TBytes(s.begin(), s.end());
}

// A linear de Bruijn sequence over `k` letters starting at `first`: every
// three-letter string occurs at most once, so it holds no match at all.
inline TBytes DeBruijn3(unsigned k, char first) {
    std::vector<unsigned> a(k * 3, 0);
    std::vector<unsigned> seq;
    auto db = [&](auto&& self, unsigned t, unsigned p) -> void {
        if (t > 3) {
            if (3 % p == 0)
                for (unsigned j = 1; j <= p; ++j) seq.push_back(a[j]);
        } else {
            a[t] = a[t - p];
            self(self, t + 1, p);
            for (unsigned j = a[t - p] + 1; j < k; ++j) {
                a[t] = j;
                self(self, t + 1, t);
            }
        }
    };
    db(db, 1, 1);
    TBytes out;
    for (unsigned v : seq) out.push_back(static_cast<std::uint8_t>(first + static_cast<char>(v)));
    return out;
}

inline TBytes ReadFileBytes(const std::string& path, std::size_t limit = 1u << 24) {
    std::ifstream f(path, std::ios::binary);
    TBytes b(limit);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(limit));
    b.resize(static_cast<std::size_t>(f.gcount()));
    return b;
}

inline std::string SourceDir() {
    if (const char* d = std::getenv("KELVANE_TEST_SOURCE_DIR"))
        return d;
    std::string here = __FILE__;  // <root>/tests/zip/DeflateTestSupport.h
    for (int i = 0; i < 3; ++i) here = here.substr(0, here.find_last_of('/'));
    return here;
}

}  // namespace kelvane::zip::testing
