// The bit writer: packs Huffman codes and extra bits into bytes, least
// significant bit first as RFC 1951 requires, and hands the bytes to the
// member's write callback.
//
// Bits gather in an accumulator and leave it as whole 16-bit words, low byte
// first, into an output buffer of 1024 bytes; the buffer therefore fills in
// even steps and reaches the callback in chunks of exactly 1024 bytes, plus a
// shorter chunk wherever the stream is brought to a byte boundary (at a stored
// block and at the end of the member). The accumulator holds at most 63 bits:
// fewer than 32 are pending before a send, and a send adds at most 15 (32
// through TBurst, which takes a code with its extra bits at once).
//
// Raw bytes of stored blocks bypass the buffer and go to the callback straight
// from the caller's memory (the compressor's window), which the callback must
// not change. A callback that takes fewer bytes than it was given fails the
// member with EWriteError; its own exceptions (a cancel) pass through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "zip/deflate/DeflateConstants.h"

namespace kelvane::zip {

// The compressor's output: (bytes, count) -> bytes taken.
using TWriteOutput = std::function<std::size_t(const std::uint8_t* buffer, std::size_t count)>;

class TBitWriter {
  public:
    // Binds the callback and empties the buffer and the accumulator.
    void Start(const TWriteOutput* output);

    // count 1..15; value must fit in count bits.
    void SendBits(unsigned value, unsigned count) {
        m_bits |= static_cast<std::uint64_t>(value) << m_bitCount;
        m_bitCount += count;
        if (m_bitCount >= 32)
            EmitWord();
    }

    // Little-endian, byte by byte: the compiler makes it one store.
    static void StoreWord(std::uint8_t* at, std::uint32_t word) {
        at[0] = static_cast<std::uint8_t>(word);
        at[1] = static_cast<std::uint8_t>(word >> 8);
        at[2] = static_cast<std::uint8_t>(word >> 16);
        at[3] = static_cast<std::uint8_t>(word >> 24);
    }

    // Moves the oldest 32 of at least 32 pending bits into the buffer.
    void EmitWord() {
        if (m_fill <= deflate::kOutputBufferSize - 4) {
            // Both words fit: one store instead of two checked ones.
            StoreWord(m_buffer.data() + m_fill, static_cast<std::uint32_t>(m_bits));
            m_fill += 4;
        } else {
            PutShort(static_cast<std::uint16_t>(m_bits));
            PutShort(static_cast<std::uint16_t>(m_bits >> 16));
        }
        m_bits >>= 32;
        m_bitCount -= 32;
    }

    void PutShort(std::uint16_t w) {
        if (m_fill > deflate::kOutputBufferSize - 2)
            FlushOutput();
        m_buffer[m_fill++] = static_cast<std::uint8_t>(w);
        m_buffer[m_fill++] = static_cast<std::uint8_t>(w >> 8);
    }
    void PutByte(std::uint8_t b) {
        if (m_fill > deflate::kOutputBufferSize - 1)
            FlushOutput();
        m_buffer[m_fill++] = b;
    }

    // The accumulator and the fill level held in locals for a long run of
    // sends (a block's symbols): stores into the byte buffer may alias any
    // member, so SendBits reloads and stores them around every word. Writes
    // the same bytes in the same chunks as SendBits; Done() hands the state
    // back, and the writer must not be used directly in between.
    class TBurst {
      public:
        explicit TBurst(TBitWriter& w)
            : m_w(w),
              m_buf(w.m_buffer.data()),
              m_bits(w.m_bits),
              m_bitCount(w.m_bitCount),
              m_fill(w.m_fill) {}
        // count 1..32 (fewer than 32 bits are pending, so the accumulator
        // holds them all); value must fit in count bits.
        void Send(std::uint32_t value, unsigned count) {
            m_bits |= static_cast<std::uint64_t>(value) << m_bitCount;
            m_bitCount += count;
            if (m_bitCount >= 32) {
                if (m_fill <= deflate::kOutputBufferSize - 4) [[likely]] {
                    StoreWord(m_buf + m_fill, static_cast<std::uint32_t>(m_bits));
                    m_fill += 4;
                    m_bits >>= 32;
                    m_bitCount -= 32;
                } else {
                    Done();
                    m_w.EmitWord();
                    m_bits = m_w.m_bits;
                    m_bitCount = m_w.m_bitCount;
                    m_fill = m_w.m_fill;
                }
            }
        }
        void Done() {
            m_w.m_bits = m_bits;
            m_w.m_bitCount = m_bitCount;
            m_w.m_fill = m_fill;
        }

      private:
        TBitWriter& m_w;
        std::uint8_t* m_buf;
        std::uint64_t m_bits;
        unsigned m_bitCount;
        unsigned m_fill;
    };

    // Hands the buffered bytes to the callback.
    void FlushOutput();
    // Pads the pending bits with zeros to a byte boundary and flushes.
    void WindupBits();
    // Byte-aligns, optionally writes LEN and NLEN, then the bytes themselves.
    void CopyBlock(const std::uint8_t* bytes, std::size_t length, bool withHeader);

  private:
    void Write(const std::uint8_t* bytes, std::size_t count);

    const TWriteOutput* m_output = nullptr;
    std::uint64_t m_bits = 0;  // pending bits, oldest in bit 0
    unsigned m_bitCount = 0;   // 0..31 between sends
    unsigned m_fill = 0;       // bytes in m_buffer, 0..1024
    std::array<std::uint8_t, deflate::kOutputBufferSize> m_buffer{};
};

// The bit order of Huffman codes, shared with the inflater.
using deflate::ReverseBits;

}  // namespace kelvane::zip
