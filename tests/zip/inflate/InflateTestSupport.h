// Helpers shared by the inflater's tests: zlib as the oracle (with the same
// output limit as ours, judged on "a complete stream within the limit"), our
// inflater driven in chunks of given sizes, and a bit writer to lay streams
// out by hand.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/zip/DeflateTestSupport.h"
#include "zip/inflate/Inflate.h"

namespace kelvane::zip::testing {

// What an inflater made of a stream: whether it decoded a complete stream
// within the limit, its output and the input bytes the stream took.
struct TDecoded {
    bool Complete = false;
    TBytes Output;
    std::size_t Consumed = 0;
    inflate::TInflateError Error = inflate::TInflateError::None;
};

// zlib's raw inflate given all the input and limit + 1 bytes of room: more
// output than the limit shows as a byte past it. zlib reports some faults
// only when it gets to them and stops at the end of input without a word,
// so only Z_STREAM_END within the limit counts as complete.
inline TDecoded ZlibInflate(std::span<const std::uint8_t> data, std::uint64_t limit) {
    TDecoded d;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return d;
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(limit, 1u << 26)) + 1;
    d.Output.resize(room);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = d.Output.data();
    z.avail_out = static_cast<uInt>(room);
    const int rc = ::inflate(&z, Z_FINISH);
    d.Output.resize(z.total_out);
    d.Consumed = data.size() - z.avail_in;
    d.Complete = rc == Z_STREAM_END && z.total_out <= limit;
    inflateEnd(&z);
    return d;
}

// Ours, all at once.
inline TDecoded OurInflate(std::span<const std::uint8_t> data,
                           std::uint64_t limit = inflate::kNoOutputLimit) {
    const inflate::TInflateResult r = inflate::InflateBuffer(data, limit);
    return {r.Status == inflate::TInflateStatus::Finished, r.Output, r.Consumed, r.Error};
}

// Ours in pieces: `inputPiece()` and `outputPiece()` give the size of each
// next piece of input and of output room. Every call must make progress or
// stop for a reason it names; a call that neither takes input, nor gives
// output, nor changes its answer twice over fails the run.
inline TDecoded OurInflateChunked(std::span<const std::uint8_t> data,
                                  const std::function<std::size_t()>& inputPiece,
                                  const std::function<std::size_t()>& outputPiece,
                                  std::uint64_t limit = inflate::kNoOutputLimit,
                                  inflate::TInflater* reuse = nullptr) {
    inflate::TInflater own;
    inflate::TInflater& inflater = reuse ? *reuse : own;
    inflater.Reset(limit);
    TDecoded d;
    std::size_t pos = 0;
    std::size_t available = 0;  // input offered: data[pos, pos + available)
    std::size_t idle = 0;
    std::vector<std::uint8_t> buffer;
    for (;;) {
        if (available == 0 && pos < data.size())
            available = std::min(inputPiece(), data.size() - pos);
        const std::size_t piece = outputPiece();
        if (buffer.size() < piece)
            buffer.resize(piece);
        const std::span<std::uint8_t> room(buffer.data(), piece);
        const bool ends = pos + available == data.size();
        const inflate::TInflateStep step =
            inflater.Inflate(data.subspan(pos, available), room, ends);
        pos += step.Consumed;
        available -= step.Consumed;
        d.Output.insert(d.Output.end(), room.begin(),
                        room.begin() + static_cast<long>(step.Produced));
        if (step.Status == inflate::TInflateStatus::Finished ||
            step.Status == inflate::TInflateStatus::Failed) {
            d.Complete = step.Status == inflate::TInflateStatus::Finished;
            d.Consumed = pos;
            d.Error = inflater.Error();
            if (d.Complete && inflater.TotalIn() != pos)
                d.Complete = false;  // the totals must agree with the steps
            return d;
        }
        if (step.Status == inflate::TInflateStatus::NeedInput && available != 0)
            return d;  // asked for input while holding some: a fault
        // Without room there is no progress to make; with room, three calls in
        // a row that take and give nothing are a hang.
        const bool progress = step.Consumed != 0 || step.Produced != 0 ||
                              step.Status == inflate::TInflateStatus::NeedInput;
        idle = progress || room.empty() ? 0 : idle + 1;
        if (idle > 2)
            return d;
    }
}

// Least significant bit first, as Deflate packs its fields.
class TBitStream {
  public:
    // `count` bits of `value`, lowest first (header fields, extra bits).
    TBitStream& Bits(unsigned value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) Bit((value >> i) & 1);
        return *this;
    }
    // A Huffman code of `count` bits, most significant first.
    TBitStream& Code(unsigned code, unsigned count) {
        for (unsigned i = count; i-- > 0;) Bit((code >> i) & 1);
        return *this;
    }
    TBitStream& AlignToByte() {
        while (m_bitCount != 0) Bit(0);
        return *this;
    }
    TBitStream& Bytes(const TBytes& bytes) {
        AlignToByte();
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // A stored block header with its LEN and NLEN, then the bytes.
    TBitStream& Stored(const TBytes& bytes, bool final) {
        Bits(final ? 1 : 0, 1).Bits(0, 2).AlignToByte();
        const unsigned n = static_cast<unsigned>(bytes.size());
        Bits(n, 16).Bits(~n & 0xFFFF, 16);
        return Bytes(bytes);
    }
    // The fixed code's literal/length symbol and distance symbol (RFC 1951 3.2.6).
    TBitStream& FixedLiteral(unsigned symbol) {
        if (symbol <= 143)
            return Code(0x30 + symbol, 8);
        if (symbol <= 255)
            return Code(0x190 + symbol - 144, 9);
        if (symbol <= 279)
            return Code(symbol - 256, 7);
        return Code(0xC0 + symbol - 280, 8);
    }
    TBitStream& FixedDistance(unsigned symbol) { return Code(symbol, 5); }
    TBytes Finish() {
        AlignToByte();
        return m_bytes;
    }

  private:
    void Bit(unsigned b) {
        if (m_bitCount == 0)
            m_bytes.push_back(0);
        m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (b << m_bitCount));
        m_bitCount = (m_bitCount + 1) % 8;
    }
    TBytes m_bytes;
    unsigned m_bitCount = 0;
};

// zlib's raw deflate of `input` at a level and strategy (Z_FIXED and the
// others), all at once.
inline TBytes ZlibDeflate(const TBytes& input, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    TBytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    ::deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace kelvane::zip::testing
