// The inflater's fast loop: the data stage while the input holds two whole
// words ahead and the window room for a round's output, which is nearly all
// of a stream. Nothing in it checks for the end of either: the caller stops it a
// round's output short of the window's target and of the output limit, and
// it stops itself when fewer than sixteen input bytes are left.
//
// One whole-word refill gives 56 bits or more, enough for a literal/length
// code, its extra bits, a distance code and its extra bits (48 at most), so
// a round refills once. A round that starts with a literal takes a second
// literal from the same bits, and refills once more if a length follows
// instead: a round writes at most a literal and a longest match, and loads at
// most two words. A table entry gives a literal at once; a length comes with
// its extra bits counted in the bits dropped, so the value and the shift take
// one load.
//
// Matches are copied forward in whole words, which is right whenever the
// distance is at least the word's size: every word read lies before the word
// written. A distance of one is a run of one byte, written as a repeated
// word; other short distances go byte by byte. Whole words may write up to 15
// bytes past the match; the window has that much room beyond its largest
// position, and those bytes are overwritten by what follows.
#include <cstring>

#include "zip/inflate/BitBuffer.h"
#include "zip/inflate/Inflate.h"

namespace kelvane::zip::inflate {
namespace {

template <std::size_t N>
inline void CopyWord(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t word[N];
    std::memcpy(word, from, N);
    std::memcpy(to, word, N);
}

inline void CopyMatch(std::uint8_t* out, unsigned distance, unsigned length) {
    const std::uint8_t* from = out - distance;
    std::uint8_t* const end = out + length;
    if (distance >= 16) {
        do {
            CopyWord<16>(out, from);
            out += 16;
            from += 16;
        } while (out < end);
    } else if (distance >= 8) {
        do {
            CopyWord<8>(out, from);
            out += 8;
            from += 8;
        } while (out < end);
    } else if (distance == 1) {
        const std::uint64_t run = 0x0101010101010101ull * *from;
        do {
            std::memcpy(out, &run, 8);
            out += 8;
        } while (out < end);
    } else {
        do *out++ = *from++;
        while (out < end);
    }
}
static_assert(kCopySlack >= 15);

}  // namespace

void TInflater::DataFast(unsigned end) {
    std::uint8_t* const window = m_window;
    std::uint8_t* const start = window + m_pos;
    std::uint8_t* out = start;
    std::uint8_t* const outEnd = window + end;
    const std::uint8_t* in = m_next;
    const std::uint8_t* const inEnd = m_end - 16;
    std::uint64_t bits = m_bits;
    unsigned count = m_bitCount;
    const TDecodeEntry* const literals = m_literalTable;
    const TDecodeEntry* const distances = m_distanceTable;

    while (out < outEnd && in < inEnd) {
        bits |= LoadWord(in) << count;
        in += (63 - count) >> 3;
        count |= kBitBufferFull;

        TDecodeEntry e = literals[bits & LowBits(kLiteralRootBits)];
        if ((e & kSubTableEntry) != 0) {
            bits >>= kLiteralRootBits;
            count -= kLiteralRootBits;
            e = literals[EntryValue(e) + (bits & LowBits(CodeBits(e)))];
        }
        if ((e & kLiteralEntry) != 0) {
            // Literals come in runs: a second one fits in the bits left, and
            // whatever follows it starts the next round.
            *out++ = static_cast<std::uint8_t>(EntryValue(e));
            bits >>= DropBits(e);
            count -= DropBits(e);
            e = literals[bits & LowBits(kLiteralRootBits)];
            if ((e & kSubTableEntry) != 0) {
                bits >>= kLiteralRootBits;
                count -= kLiteralRootBits;
                e = literals[EntryValue(e) + (bits & LowBits(CodeBits(e)))];
            }
            if ((e & kLiteralEntry) != 0) {
                *out++ = static_cast<std::uint8_t>(EntryValue(e));
                bits >>= DropBits(e);
                count -= DropBits(e);
                continue;
            }
            // A length with its distance may need more bits than are left.
            bits |= LoadWord(in) << count;
            in += (63 - count) >> 3;
            count |= kBitBufferFull;
        }
        if ((e & (kEndOfBlockEntry | kInvalidEntry)) != 0) {
            if ((e & kInvalidEntry) != 0) {
                Fail(TInflateError::InvalidLiteralLength);
                break;
            }
            bits >>= DropBits(e);
            count -= DropBits(e);
            EndOfBlock();
            break;
        }
        const unsigned length = EntryValue(e) + ExtraValue(bits, e);
        bits >>= DropBits(e);
        count -= DropBits(e);

        TDecodeEntry d = distances[bits & LowBits(kDistanceRootBits)];
        if ((d & kSubTableEntry) != 0) {
            bits >>= kDistanceRootBits;
            count -= kDistanceRootBits;
            d = distances[EntryValue(d) + (bits & LowBits(CodeBits(d)))];
        }
        if ((d & kInvalidEntry) != 0) {
            Fail(TInflateError::InvalidDistance);
            break;
        }
        const unsigned distance = EntryValue(d) + ExtraValue(bits, d);
        bits >>= DropBits(d);
        count -= DropBits(d);
        if (distance > static_cast<std::size_t>(out - window)) {
            Fail(TInflateError::DistanceTooFarBack);
            break;
        }
        CopyMatch(out, distance, length);
        out += length;
    }
    m_pos = static_cast<unsigned>(out - window);
    m_decoded += static_cast<std::uint64_t>(out - start);
    m_next = in;
    m_bits = bits & LowBits(count);
    m_bitCount = count;
}

}  // namespace kelvane::zip::inflate
