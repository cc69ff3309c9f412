// A small, slow RFC 1951 decoder for tests: besides the output it reports every
// block (type, the code lengths of dynamic trees) and every symbol (literal or
// length/distance), so tests can check what the compressor chose, not only
// that zlib inflates it. Decoding errors are reported, never thrown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::zip::testing {

// One decoded symbol. A literal has Length 0 and its byte in Literal. A match has Length 3 to 258,
// Distance 1 to 32768, and Literal 0.
struct TTraceSymbol {
    unsigned Length = 0;  // 0 for a literal
    unsigned Distance = 0;
    std::uint8_t Literal = 0;
};

// One block in stream order. Its symbols are Symbols[FirstSymbol, FirstSymbol + SymbolCount).
struct TTraceBlock {
    unsigned Type = 0;  // 0 stored, 1 fixed, 2 dynamic
    bool Final = false;
    std::size_t StoredLength = 0;
    std::vector<unsigned> LiteralLengths;     // dynamic: lengths of the lcodes sent
    std::vector<unsigned> DistanceLengths;    // dynamic: lengths of the dcodes sent
    // All 19 are filled; the ones past the sent count stay 0.
    std::vector<unsigned> CodeLengthLengths;  // dynamic: 19 lengths in symbol order
    std::size_t FirstSymbol = 0;              // index into TTrace::Symbols
    std::size_t SymbolCount = 0;              // end of block not counted
};

// On failure Ok is false and Error holds the reason, while Blocks and Output keep what was decoded
// before it. BytesConsumed is set only on success and counts a partly used last byte as whole.
struct TTrace {
    bool Ok = false;
    std::string Error;
    std::size_t BytesConsumed = 0;
    std::vector<TTraceBlock> Blocks;
    std::vector<TTraceSymbol> Symbols;
    std::vector<std::uint8_t> Output;
};

class TInflateTracer {
  public:
    explicit TInflateTracer(const std::vector<std::uint8_t>& in) : m_in(in) {}

    // Decodes blocks until one has its final bit set. A block is appended only after its body
    // decodes, so the failing block never appears in Blocks. Because m_trace is moved out, Run is
    // meant to be called once.
    TTrace Run() {
        try {
            bool final = false;
            while (!final) {
                TTraceBlock block;
                // Header bits are read least significant first: BFINAL, then the 2-bit BTYPE.
                block.Final = final = Bits(1) != 0;
                block.Type = Bits(2);
                block.FirstSymbol = m_trace.Symbols.size();
                if (block.Type == 0)
                    Stored(block);
                else if (block.Type == 1)
                    Fixed();
                else if (block.Type == 2)
                    Dynamic(block);
                else
                    throw std::string("block type 3");
                block.SymbolCount = m_trace.Symbols.size() - block.FirstSymbol;
                m_trace.Blocks.push_back(std::move(block));
            }
            m_trace.BytesConsumed = m_pos;
            m_trace.Ok = true;
        } catch (const std::string& e) {
            m_trace.Error = e;
        }
        return std::move(m_trace);
    }

  private:
    // Count[n] is the number of codes of length n. Symbol lists the coded symbols sorted by
    // length, then by symbol value, which is the canonical code order.
    struct THuff {
        std::array<unsigned, 16> Count{};
        std::vector<unsigned> Symbol;
    };

    // Returns the next `need` bits, least significant first, pulling whole bytes as needed and
    // keeping the surplus in m_bitBuf. Bits(0) reads nothing and returns 0. At most 13 bits are
    // asked for at once, so with up to 7 left over the buffer never holds more than 20 bits.
    unsigned Bits(unsigned need) {
        unsigned long val = m_bitBuf;
        while (m_bitCnt < need) {
            if (m_pos >= m_in.size())
                throw std::string("out of input");
            val |= static_cast<unsigned long>(m_in[m_pos++]) << m_bitCnt;
            m_bitCnt += 8;
        }
        m_bitBuf = val >> need;
        m_bitCnt -= need;
        return static_cast<unsigned>(val & ((1ul << need) - 1));
    }

    // Throws away the rest of the current byte to reach a byte boundary. LEN must be NLEN's
    // complement: a LEN of 5 needs an NLEN of 0xFFFA.
    void Stored(TTraceBlock& block) {
        m_bitBuf = 0;
        m_bitCnt = 0;
        if (m_pos + 4 > m_in.size())
            throw std::string("out of input");
        const unsigned len = m_in[m_pos] | (m_in[m_pos + 1] << 8);
        const unsigned nlen = m_in[m_pos + 2] | (m_in[m_pos + 3] << 8);
        if (len != (~nlen & 0xFFFF))
            throw std::string("stored LEN/NLEN mismatch");
        m_pos += 4;
        if (m_pos + len > m_in.size())
            throw std::string("out of input");
        m_trace.Output.insert(m_trace.Output.end(), m_in.begin() + static_cast<long>(m_pos),
                              m_in.begin() + static_cast<long>(m_pos + len));
        m_pos += len;
        block.StoredLength = len;
    }

    // Builds decoding tables; rejects over-subscribed sets and, unless a
    // single code is allowed, incomplete ones.
    static THuff Construct(const std::vector<unsigned>& lengths, bool allowIncomplete) {
        THuff h;
        h.Symbol.resize(lengths.size());
        for (unsigned len : lengths) {
            if (len > 15)
                throw std::string("code length above 15");
            ++h.Count[len];
        }
        // `left` counts the codes still free at each length. For lengths {1,2}, one 2-bit code is
        // left, so the set is incomplete. A lone nonzero length is allowed; an all-zero set counts
        // as incomplete.
        int left = 1;
        for (unsigned len = 1; len <= 15; ++len) {
            left <<= 1;
            left -= static_cast<int>(h.Count[len]);
            if (left < 0)
                throw std::string("over-subscribed code");
        }
        if (left > 0 && !allowIncomplete && lengths.size() - h.Count[0] != 1)
            throw std::string("incomplete code");
        std::array<unsigned, 16> offs{};
        // offs[n] is where the symbols of length n start in Symbol.
        for (unsigned len = 1; len < 15; ++len) offs[len + 1] = offs[len] + h.Count[len];
        for (unsigned s = 0; s < lengths.size(); ++s)
            if (lengths[s] != 0)
                h.Symbol[offs[lengths[s]]++] = s;
        return h;
    }

    // Reads the code one bit at a time, most significant first, until it falls within the codes of
    // the current length. For lengths {1,2,2} on A, B, C, the bits 1 then 0 give code 2 at length
    // 2, with first 2 and index 1, which yields Symbol[1], B.
    unsigned Decode(const THuff& h) {
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            code |= static_cast<int>(Bits(1));
            const int count = static_cast<int>(h.Count[len]);
            if (code - count < first)
                return h.Symbol[static_cast<unsigned>(index + (code - first))];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        // No code up to 15 bits matched, which can happen only in an incomplete set.
        throw std::string("bad code");
    }

    // Decodes literal and length/distance symbols into Output until end-of-block (256). Length
    // symbols 286 and 287 and distance symbols 30 and 31 are rejected.
    void Codes(const THuff& lit, const THuff& dist) {
        static constexpr unsigned kLenBase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr unsigned kLenExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static constexpr unsigned kDistBase[] = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static constexpr unsigned kDistExtra[] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                  4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                  9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            unsigned sym = Decode(lit);
            if (sym < 256) {
                m_trace.Output.push_back(static_cast<std::uint8_t>(sym));
                m_trace.Symbols.push_back({0, 0, static_cast<std::uint8_t>(sym)});
            } else if (sym == 256) {
                return;
            } else {
                sym -= 257;
                if (sym >= 29)
                    throw std::string("invalid length symbol");
                // Extra length bits come before the distance code. Symbol 265 maps to index 8,
                // base 11, with 1 extra bit, so the length is 11 or 12.
                const unsigned len = kLenBase[sym] + Bits(kLenExtra[sym]);
                const unsigned dsym = Decode(dist);
                if (dsym >= 30)
                    throw std::string("invalid distance symbol");
                const unsigned d = kDistBase[dsym] + Bits(kDistExtra[dsym]);
                // Output spans all blocks of the run, so a match may reach back into earlier
                // blocks but never before the first byte.
                if (d > m_trace.Output.size())
                    throw std::string("distance too far back");
                // The copy goes byte by byte so overlapping matches work: distance 1 with length 4
                // repeats the last byte four times.
                for (unsigned i = 0; i < len; ++i)
                    m_trace.Output.push_back(m_trace.Output[m_trace.Output.size() - d]);
                m_trace.Symbols.push_back({len, d, 0});
            }
        }
    }

    void Fixed() {
        std::vector<unsigned> l(288), d(30, 5);
        for (unsigned s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        // The 30 five-bit distance codes leave 2 of 32 unused, hence allowIncomplete.
        Codes(Construct(l, false), Construct(d, true));
    }

    void Dynamic(TTraceBlock& block) {
        static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
        // The counts are HLIT, HDIST and HCLEN, each stored minus its minimum.
        const unsigned nlen = Bits(5) + 257, ndist = Bits(5) + 1, ncode = Bits(4) + 4;
        if (nlen > 286 || ndist > 30)
            throw std::string("bad counts");
        std::vector<unsigned> cl(19, 0);
        for (unsigned i = 0; i < ncode; ++i) cl[kOrder[i]] = Bits(3);
        block.CodeLengthLengths = cl;
        const THuff clh = Construct(cl, false);
        std::vector<unsigned> lengths;
        while (lengths.size() < nlen + ndist) {
            const unsigned sym = Decode(clh);
            if (sym < 16) {
                lengths.push_back(sym);
                continue;
            }
            // Symbol 16 repeats the previous length 3 to 6 times; 17 and 18 repeat zero 3 to 10
            // and 11 to 138 times.
            unsigned len = 0, rep;
            if (sym == 16) {
                if (lengths.empty())
                    throw std::string("repeat with no first length");
                len = lengths.back();
                rep = 3 + Bits(2);
            } else if (sym == 17) {
                rep = 3 + Bits(3);
            } else {
                rep = 11 + Bits(7);
            }
            // Literal and distance lengths form one sequence, so a repeat may run across the
            // boundary between them; only running past the total is refused.
            if (lengths.size() + rep > nlen + ndist)
                throw std::string("too many lengths");
            lengths.insert(lengths.end(), rep, len);
        }
        block.LiteralLengths.assign(lengths.begin(), lengths.begin() + nlen);
        block.DistanceLengths.assign(lengths.begin() + nlen, lengths.end());
        if (block.LiteralLengths[256] == 0)
            throw std::string("no end-of-block code");
        // Both sets must be complete unless they hold a single code, so a block that sends only
        // zero distance lengths is rejected here.
        Codes(Construct(block.LiteralLengths, false), Construct(block.DistanceLengths, false));
    }

    // Held by reference: the input must outlive the tracer.
    const std::vector<std::uint8_t>& m_in;
    std::size_t m_pos = 0;
    // Bits read from m_in but not yet consumed, m_bitCnt of them, with the next one lowest.
    unsigned long m_bitBuf = 0;
    unsigned m_bitCnt = 0;
    TTrace m_trace;
};

// Traces one whole deflate stream, starting at its first byte.
inline TTrace InflateTrace(const std::vector<std::uint8_t>& in) {
    return TInflateTracer(in).Run();
}

}  // namespace kelvane::zip::testing
