// The Deflate compressor: turns one member's input into a raw RFC 1951
// stream. This is its match-finding half; the block coder (BlockCoder.h)
// records the symbols and writes the blocks.
//
// Input lives in a 64 KiB window, two halves of 32 KiB. The compressor works
// its way through the window keeping at least 262 bytes read ahead (a longest
// match of 258 plus a hash string), and when the current position passes
// 65274 the upper half is copied down over the lower one and every stored
// position drops by 32768. Matches may reach back at most 32506 bytes, so
// whatever a match refers to survives a slide.
//
// Earlier occurrences of a string are found through hash chains. The hash of
// the three bytes at a position selects a chain head (Head, 32768 entries);
// Prev links each position, modulo 32768, to the previous position with the
// same hash. Positions are 16-bit and 0 means "none", so position 0 of the
// window can never be a match candidate. Inserting a position costs one shift,
// one XOR and two stores; the hash rolls along the input one byte at a time.
// A slide rebases both tables; links that fall below the window become 0.
//
// A search follows the chain from the head, nearest first, for a bounded
// number of links, keeping the longest match; a candidate is looked at only
// when the bytes at the current best length match too, which discards most
// candidates after two loads. A match length never counts a byte past the end
// of the data read so far.
//
// The walk is bound by the latency of its dependent loads, one per link. From
// level 6 on, members of a window or more also keep chains of four-byte
// strings and each position's rank on its three-byte chain: once the best
// match has three bytes, only candidates with four equal bytes, all on the
// four-byte chain, can beat it,
// and the ranks tell where the three-byte walk would have stopped, so the
// search visits fewer links and finds the same match (see LongestMatch).
// Chains of eight-byte strings narrow it again once the best match has seven
// bytes, and from level 8 chains of six and twelve once it has five and
// eleven. Where the data does not compress, positions stop entering these
// chains until a search finds a match again.
//
// Low levels (0 to 3) take the match found at each position at once. Higher
// levels evaluate lazily: the match at a position is kept only when the next
// position has no longer one, else the first byte goes out as a literal.
//
// The work buffers (the window, the chains and the block's symbol buffers,
// about 880 KiB) are allocated once per compressor and reused for every
// member; the compressor keeps no global state, so compressors on different
// threads do not meet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "zip/ZipErrors.h"
#include "zip/deflate/BitWriter.h"
#include "zip/deflate/BlockCoder.h"
#include "zip/deflate/DeflateConstants.h"

namespace kelvane::zip {

// The compressor's input: (buffer, count <= 65535) -> bytes delivered; 0, or
// the 16-bit value 0xFFFF, means the end of the input.
using TReadInput = std::function<unsigned(std::uint8_t* buffer, unsigned count)>;

// A recorded match that does not equal the bytes it refers to: the window or
// a chain is broken. "Start: %d, Match: %d, Length: %d".
class EInvalidMatch : public EZipError {
  public:
    EInvalidMatch(unsigned start, unsigned match, unsigned length);
};

// What the compressor decided for one member: the fields of the member record
// it completes, and the member's data size.
struct TDeflateResult {
    std::uint64_t CompressedSize = 0;      // bytes handed to the write callback
    std::uint16_t CompressionMethod = 8;   // 8 deflated, 0 stored whole
    std::uint16_t OptionFlags = 0;         // general purpose flag bits 1-2 for the level
    std::uint16_t InternalAttributes = 1;  // 1 text, 0 binary
};

class TDeflater {
  public:
    TDeflater();
    ~TDeflater();
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // Compresses one member read through `read` at `packLevel` (0..9; outside
    // the range throws std::invalid_argument) and writes the stream through
    // `write`. Exceptions of the callbacks pass through and leave the member
    // incomplete; the compressor stays usable for the next member.
    TDeflateResult Deflate(int packLevel, const TReadInput& read, const TWriteOutput& write);

  private:
    struct TBuffers;
    struct TCursor;

    void FillWindow();
    void ReadIntoWindow(unsigned position, unsigned count);
    void Slide();
    std::uint64_t FlushBlock(bool last);
    // One instance per level: the level's row becomes constants of the loop
    // and of its match search.
    template <int Level, bool Wide>
    std::uint64_t DeflateGreedy();
    template <int Level, bool Wide>
    std::uint64_t DeflateLazy();

    std::unique_ptr<TBuffers> m_buf;
    deflate::TBlockCoder m_coder;

    const TReadInput* m_read = nullptr;

    unsigned m_strStart = 0;        // current window position, 0..65536
    std::int64_t m_blockStart = 0;  // window position of the block's start; negative once slid past
    unsigned m_lookahead = 0;       // valid bytes from m_strStart on
    unsigned m_matchStart = 0;      // start of the last match found
    unsigned m_unsettled = 0;       // see TChains::Unsettled
    unsigned m_wideFrom = 0;        // see TChains::WideFrom
    unsigned m_prevLength = 0;      // length of the match at the previous position
    unsigned m_insHash = 0;         // hash of the last three bytes entered
    bool m_endOfInput = false;
    bool m_wide = false;        // the wider chains are kept for this member
    bool m_everyWidth = false;  // and the six- and twelve-byte ones too
};

}  // namespace kelvane::zip
