// Streams laid out by hand, one fault each: every one is a clear error that
// zlib rejects too; and the incomplete codes that decoders do accept are
// accepted, as zlib accepts them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/zip/DeflateTestSupport.h"
#include "tests/zip/inflate/InflateTestSupport.h"
#include "zip/inflate/Inflate.h"

namespace kelvane::zip::inflate {
namespace {

using testing::TBitStream;
using testing::TBytes;

// Canonical codes for code lengths (RFC 1951 3.2.2).
std::vector<unsigned> CanonicalCodes(const std::vector<unsigned>& lengths) {
    // Counts how many symbols have each length; every length must be below 16, the size of the
    // array.
    std::array<unsigned, 16> count{};
    for (unsigned len : lengths) ++count[len];
    // A length of zero means the symbol has no code, so its count is cleared before it can shift
    // the first code of length 1.
    count[0] = 0;
    std::array<unsigned, 16> next{};
    unsigned code = 0;
    // The first code of each length is the previous first code plus the previous count, shifted
    // left one bit. For lengths {1, 2, 2} this gives next[1] = 0 and next[2] = (0 + 1) << 1 = 2,
    // so the three symbols get 0, 10 and 11.
    for (unsigned len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    // Within each length, codes go out in symbol order. A symbol of length 0 keeps code 0, and
    // writing it with length 0 sends no bits.
    std::vector<unsigned> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

// A dynamic block's header: the code-length code gives every one of its 19
// symbols a code (13 of 4 bits, 6 of 5), unless `codeLengthLengths` says
// otherwise; `symbols` are code-length symbols with their extra bits, sent as
// they are (the default sends each length plainly).
struct TDynamic {
    // Goes out as HLIT, the size minus 257 in 5 bits.
    std::vector<unsigned> Literal;            // literal/length code lengths, 257..288 of them
    // Goes out as HDIST, the size minus 1 in 5 bits.
    std::vector<unsigned> Distance;           // distance code lengths, 1..32 of them
    // When empty, kEveryCodeLengthSymbol is used; a length of 0 leaves that code-length symbol
    // without a code.
    std::vector<unsigned> CodeLengthLengths;  // in symbol order, 19
    std::vector<std::pair<unsigned, unsigned>> Symbols;  // (symbol, extra bits)
};

// Thirteen 4-bit codes and six 5-bit codes fill the code space exactly (13/16 + 6/32 = 1), so
// every code-length symbol can be sent, including the repeats 16, 17 and 18.
const std::vector<unsigned> kEveryCodeLengthSymbol = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                                      4, 4, 4, 5, 5, 5, 5, 5, 5};

// Writes the header fields, then the 19 code-length-code lengths, then the code-length symbols in
// the canonical code built from those lengths. The data symbols come afterwards, from WriteData.
void WriteDynamicHeader(TBitStream& s, const TDynamic& d, bool final) {
    // RFC 1951's order for sending the code-length-code lengths.
    static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
    const std::vector<unsigned>& cl =
        d.CodeLengthLengths.empty() ? kEveryCodeLengthSymbol : d.CodeLengthLengths;
    // BFINAL, then block type 2 (dynamic Huffman) in two bits.
    s.Bits(final ? 1 : 0, 1).Bits(2, 2);
    s.Bits(static_cast<unsigned>(d.Literal.size()) - 257, 5);
    s.Bits(static_cast<unsigned>(d.Distance.size()) - 1, 5);
    // HCLEN is 15, so all 19 lengths are sent and the whole order table is used.
    s.Bits(19 - 4, 4);
    // Each length takes three bits, so a code-length-code length is at most 7.
    for (unsigned i = 0; i < 19; ++i) s.Bits(cl[kOrder[i]], 3);
    const std::vector<unsigned> clCodes = CanonicalCodes(cl);
    std::vector<std::pair<unsigned, unsigned>> symbols = d.Symbols;
    // Without explicit symbols, every literal/length length and then every distance length goes
    // out as its own symbol from 0 to 15, all in one sequence.
    if (symbols.empty()) {
        for (unsigned len : d.Literal) symbols.push_back({len, 0});
        for (unsigned len : d.Distance) symbols.push_back({len, 0});
    }
    // Extra-bit widths for symbols 16, 17 and 18. Symbol 16 repeats the previous length 3 + extra
    // times, 17 sends 3 + extra zeros, and 18 sends 11 + extra zeros, so {18, 127} stands for 138
    // zeros.
    static constexpr unsigned kExtra[3] = {2, 3, 7};
    for (const auto& [symbol, extra] : symbols) {
        // A symbol whose code-length-code length is 0 sends no bits here.
        s.Code(clCodes[symbol], cl[symbol]);
        if (symbol >= 16)
            s.Bits(extra, kExtra[symbol - 16]);
    }
}

// Literal/length lengths: `pairs` of (symbol, length), the rest 0, 257 + `extra` of them.
std::vector<unsigned> Lengths(std::size_t count, std::vector<std::pair<unsigned, unsigned>> pairs) {
    // `count` must be greater than every symbol named in `pairs`.
    std::vector<unsigned> v(count, 0);
    for (const auto& [symbol, length] : pairs) v[symbol] = length;
    return v;
}

// A complete literal/length code: 'a' (1 bit), end of block and length
// symbol 257 (2 bits each).
std::vector<unsigned> SmallLiterals() {
    // The canonical codes are 0 for 'a', 10 for 256 and 11 for 257. Since 1/2 + 1/4 + 1/4 = 1, the
    // code is complete.
    return Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
}

// Writes data symbols with the canonical codes of `d`: literal/length
// symbols, and after a length symbol its distance symbol (no extra bits).
void WriteData(TBitStream& s, const TDynamic& d, const std::vector<unsigned>& literals,
               const std::vector<unsigned>& distances = {}) {
    // Rebuilds the codes from the lengths the header sent, the same way a decoder builds them.
    const std::vector<unsigned> lit = CanonicalCodes(d.Literal);
    const std::vector<unsigned> dist = CanonicalCodes(d.Distance);
    std::size_t k = 0;
    for (unsigned symbol : literals) {
        s.Code(lit[symbol], d.Literal[symbol]);
        // Each length symbol takes the next distance in order. Once `distances` runs out, a length
        // symbol goes out with no distance after it.
        if (symbol > 256 && k < distances.size()) {
            const unsigned ds = distances[k++];
            s.Code(dist[ds], d.Distance[ds]);
        }
    }
}

// Writes one final dynamic block; Finish pads the last byte with zero bits.
TBytes DynamicStream(const TDynamic& d, const std::vector<unsigned>& literals,
                     const std::vector<unsigned>& distances = {}) {
    TBitStream s;
    WriteDynamicHeader(s, d, true);
    WriteData(s, d, literals, distances);
    return s.Finish();
}

// Writes one final block in the fixed codes (type 1), ending with end of block 256. A distance of
// -1 means no distance symbol follows, and distances are written without extra bits.
TBytes FixedStream(const std::vector<std::pair<unsigned, int>>& symbols) {
    TBitStream s;
    s.Bits(1, 1).Bits(1, 2);
    for (const auto& [symbol, distance] : symbols) {
        s.FixedLiteral(symbol);
        if (distance >= 0)
            s.FixedDistance(static_cast<unsigned>(distance));
    }
    return s.FixedLiteral(256).Finish();
}

// One stream with a single fault, and the error our inflater must name for it.
struct TFault {
    std::string Name;
    TBytes Stream;
    TInflateError Error;
};

std::vector<TFault> Faults() {
    std::vector<TFault> f;
    // Block type 3 is reserved; two zero bytes follow the three header bits.
    f.push_back({"reserved block type 3", TBitStream().Bits(1, 1).Bits(3, 2).Bits(0, 16).Finish(),
                 TInflateError::ReservedBlockType});
    // NLEN must be the ones' complement of LEN. For 5 that is 0xFFFA, so 0xFFFB is off by one.
    f.push_back({"stored LEN and NLEN disagree",
                 TBitStream()
                     .Bits(1, 1)
                     .Bits(0, 2)
                     .AlignToByte()
                     .Bits(5, 16)
                     .Bits(0xFFFB, 16)
                     .Bytes({1, 2, 3, 4, 5})
                     .Finish(),
                 TInflateError::StoredLengthMismatch});
    // The five bits of HLIT can describe up to 288 codes, but only 286 literal/length codes are
    // valid; 287 lengths is HLIT 30.
    f.push_back({"287 literal/length codes",
                 DynamicStream({Lengths(287, {{'a', 1}, {256, 1}}), {1}, {}, {}}, {'a', 256}),
                 TInflateError::TooManyCodes});
    // At most 30 distance codes are allowed. The 31 codes of 5 bits are also incomplete (31/32),
    // so getting TooManyCodes means the count is checked before the code itself.
    f.push_back({"31 distance codes",
                 DynamicStream({SmallLiterals(), std::vector<unsigned>(31, 5), {}, {}}, {256}),
                 TInflateError::TooManyCodes});
    {
        std::vector<unsigned> over(19, 0);
        // Three one-bit codes take 3/2 of the code space.
        over[0] = over[1] = over[2] = 1;
        f.push_back({"code-length code over-subscribed",
                     DynamicStream({SmallLiterals(), {1}, over, {{1, 0}}}, {256}),
                     TInflateError::BadCodeLengthCode});
        std::vector<unsigned> single(19, 0);
        // A lone one-bit code-length code is rejected, unlike the lone one-bit distance code
        // accepted in the test further down.
        single[1] = 1;
        f.push_back({"code-length code of one code",
                     DynamicStream({SmallLiterals(), {1}, single, {{1, 0}}}, {256}),
                     TInflateError::BadCodeLengthCode});
        // No code-length symbol has a code, so the literal lengths that follow send no bits at
        // all.
        f.push_back({"code-length code without codes",
                     DynamicStream({SmallLiterals(), {1}, std::vector<unsigned>(19, 0), {}}, {256}),
                     TInflateError::BadCodeLengthCode});
    }
    // Symbol 16 repeats the previous length, and the first symbol has no previous length to
    // repeat.
    f.push_back({"repeat before any length",
                 DynamicStream({SmallLiterals(), {1}, {}, {{16, 0}}}, {256}),
                 TInflateError::RepeatWithoutLength});
    // 258 + 1 = 259 lengths are due. One plain length plus three runs of 138 zeros makes 415.
    f.push_back({"repeat past the last length",
                 DynamicStream(
                     {SmallLiterals(), {1}, {}, {{1, 0}, {18, 127}, {18, 127}, {18, 127}}}, {256}),
                 TInflateError::RepeatPastEnd});
    // 138 + 138 + 10 = 286 zeros, past the 259 lengths due.
    f.push_back({"zeros repeated past the last length",
                 DynamicStream({SmallLiterals(), {1}, {}, {{18, 127}, {18, 127}, {17, 7}}}, {256}),
                 TInflateError::RepeatPastEnd});
    // End of block 256 has length 0, while 'a' and 257 form a complete code of one bit each.
    f.push_back({"no code for the end of block",
                 DynamicStream({Lengths(258, {{'a', 1}, {257, 1}}), {1}, {}, {}}, {'a'}),
                 TInflateError::NoEndOfBlockCode});
    // Three one-bit codes take 3/2 of the code space.
    f.push_back({"literal/length code over-subscribed",
                 DynamicStream({Lengths(258, {{'a', 1}, {256, 1}, {257, 1}}), {1}, {}, {}}, {256}),
                 TInflateError::BadLiteralLengthCode});
    // 1/2 + 1/4 = 3/4, so the code is incomplete even though it has two codes.
    f.push_back({"literal/length code incomplete",
                 DynamicStream({Lengths(258, {{'a', 1}, {256, 2}}), {1}, {}, {}}, {256}),
                 TInflateError::BadLiteralLengthCode});
    // A single code of two bits covers only 1/4 of the code space.
    f.push_back({"literal/length code of one code of two bits",
                 DynamicStream({Lengths(257, {{256, 2}}), {1}, {}, {}}, {256}),
                 TInflateError::BadLiteralLengthCode});
    // Three one-bit distance codes take 3/2 of the code space.
    f.push_back({"distance code over-subscribed",
                 DynamicStream({SmallLiterals(), {1, 1, 1}, {}, {}}, {256}),
                 TInflateError::BadDistanceCode});
    // Distance symbol 0 has no code; symbol 1 has the only code, two bits long.
    f.push_back({"distance code of one code of two bits",
                 DynamicStream({SmallLiterals(), {0, 2}, {}, {}}, {256}),
                 TInflateError::BadDistanceCode});
    // 1/2 + 1/4 = 3/4, so the distance code is incomplete.
    f.push_back({"distance code incomplete",
                 DynamicStream({SmallLiterals(), {1, 2}, {}, {}}, {256}),
                 TInflateError::BadDistanceCode});
    // The fixed code gives 286 and 287 8-bit codes, but neither is a valid symbol.
    f.push_back({"fixed literal/length 286", FixedStream({{'a', -1}, {286, -1}}),
                 TInflateError::InvalidLiteralLength});
    f.push_back({"fixed literal/length 287", FixedStream({{287, -1}}),
                 TInflateError::InvalidLiteralLength});
    // Distance symbols 30 and 31 have fixed 5-bit codes but are invalid. 'a' and 'b' put two bytes
    // of history out first.
    f.push_back({"fixed distance 30", FixedStream({{'a', -1}, {'b', -1}, {257, 30}}),
                 TInflateError::InvalidDistance});
    f.push_back({"fixed distance 31", FixedStream({{'a', -1}, {'b', -1}, {257, 31}}),
                 TInflateError::InvalidDistance});
    {
        // The unused code of a one-code literal/length code is the bit 1.
        TBitStream s;
        // End of block is the only code, the single bit 0; the data that follows is just the bit
        // 1.
        WriteDynamicHeader(s, {Lengths(257, {{256, 1}}), {1}, {}, {}}, true);
        f.push_back({"unused code of a one-code literal/length code", s.Bits(1, 1).Finish(),
                     TInflateError::InvalidLiteralLength});
        // One distance length of 0 gives a valid header, but length symbol 257 then finds no
        // distance code.
        const TDynamic noDistances{SmallLiterals(), {0}, {}, {}};
        f.push_back({"length with no distance code", DynamicStream(noDistances, {'a', 257, 256}),
                     TInflateError::InvalidDistance});
        // Only distance symbol 1 has a code, the bit 0.
        const TDynamic oneDistance{SmallLiterals(), {0, 1}, {}, {}};
        TBitStream u;
        WriteDynamicHeader(u, oneDistance, true);
        // Only literals are passed, so WriteData writes no distance.
        WriteData(u, oneDistance, {'a', 'a'});
        // Length symbol 257 is the 2-bit code 11.
        u.Code(CanonicalCodes(oneDistance.Literal)[257], 2).Bits(1, 1);  // distance bit 1 unused
        f.push_back({"unused code of a one-code distance code", u.Finish(),
                     TInflateError::InvalidDistance});
    }
    // Length symbol 257 (length 3) at distance symbol 0, which is distance 1, before any byte has
    // been output.
    f.push_back({"distance before the first byte", FixedStream({{257, 0}}),
                 TInflateError::DistanceTooFarBack});
    // Distance symbol 2 is distance 3, one more than the two bytes output so far.
    f.push_back({"distance one past the start", FixedStream({{'a', -1}, {'b', -1}, {257, 2}}),
                 TInflateError::DistanceTooFarBack});
    {
        // A distance just past 32 KiB of history is still too far when only
        // the history's bytes came before: 32768 bytes, then distance 32768
        // is fine; after 100 bytes, distance 101 is not.
        TBitStream s;
        s.Stored(TBytes(100, 'x'), false).Bits(1, 1).Bits(1, 2);
        // Distance symbol 13 covers 97 to 128 with six extra bits, so 97 + 4 = 101, one more than
        // the 100 stored bytes. Length symbol 257 is length 3.
        s.FixedLiteral(257).FixedDistance(13).Bits(100 - 97 + 1, 6).FixedLiteral(256);
        f.push_back({"distance past the output after a stored block", s.Finish(),
                     TInflateError::DistanceTooFarBack});
    }
    // The input ends before the first block header.
    f.push_back({"no input at all", {}, TInflateError::InputEndsEarly});
    {
        TBytes cut = FixedStream({{'a', -1}, {'b', -1}});
        // The fixed stream is 3 + 8 + 8 + 7 = 26 bits, held in four bytes; dropping the last byte
        // cuts into the end-of-block code.
        cut.pop_back();
        f.push_back({"input ends inside a fixed block", cut, TInflateError::InputEndsEarly});
        TBytes stored = TBitStream().Stored(TBytes(50, 'y'), true).Finish();
        // The block is 1 header byte, 4 bytes of LEN and NLEN, and 50 data bytes. Cutting to 30
        // bytes leaves 25 of the data bytes.
        stored.resize(30);
        f.push_back({"input ends inside a stored block", stored, TInflateError::InputEndsEarly});
        // A complete block that is not marked final, with nothing after it.
        f.push_back({"no final block", TBitStream().Stored({'z'}, false).Finish(),
                     TInflateError::InputEndsEarly});
    }
    return f;
}

// Each fault is checked three ways: our error on the whole input, zlib also refusing the stream,
// and the same error with one byte of input and one byte of room per call. Together these show the
// error does not depend on where the input is split.
TEST(InflateMalformed, EveryFaultIsItsOwnClearError) {
    for (const TFault& fault : Faults()) {
        SCOPED_TRACE(fault.Name);
        const testing::TDecoded ours = testing::OurInflate(fault.Stream);
        EXPECT_FALSE(ours.Complete);
        EXPECT_EQ(ours.Error, fault.Error) << "got \"" << ErrorText(ours.Error) << "\", expected \""
                                           << ErrorText(fault.Error) << "\"";
        EXPECT_FALSE(testing::ZlibInflate(fault.Stream, 1u << 20).Complete)
            << "zlib accepts the stream";
        // In pieces of one byte it is the same error.
        const testing::TDecoded pieces = testing::OurInflateChunked(
            fault.Stream, [] { return std::size_t{1}; }, [] { return std::size_t{1}; });
        EXPECT_FALSE(pieces.Complete);
        EXPECT_EQ(pieces.Error, fault.Error);
    }
}

TEST(InflateMalformed, OutputPastTheLimitIsAnError) {
    const TBytes text = testing::WordText(5000, 3);
    // The limit is one byte short of the data. Decoding must fail with that error and keep no more
    // output than the limit.
    const TInflateResult r = InflateBuffer(testing::Compress(text, 6).Data, 4999);
    EXPECT_EQ(r.Status, TInflateStatus::Failed);
    EXPECT_EQ(r.Error, TInflateError::OutputLimitExceeded);
    EXPECT_LE(r.Output.size(), 4999u);
}

// Incomplete codes that RFC 1951 allows or that decoders make sense of:
// accepted exactly as zlib accepts them.
TEST(InflateMalformed, IncompleteCodesAcceptedWhereOthersAcceptThem) {
    struct TCase {
        std::string Name;
        TBytes Stream;
        TBytes Expected;
    };
    // Distance symbol 0 is the only distance code, one bit long. Length 3 at distance 1 after 'a'
    // gives four 'a's.
    const TDynamic oneDistance{SmallLiterals(), {1}, {}, {}};
    // Having no distance code is accepted as long as no length symbol is sent.
    const TDynamic noDistance{SmallLiterals(), {0}, {}, {}};
    // End of block is the only code, a single one-bit code.
    const TDynamic onlyEnd{Lengths(257, {{256, 1}}), {1}, {}, {}};
    std::vector<TCase> cases = {
        {"one distance code of one bit",
         DynamicStream(oneDistance, {'a', 257, 256}, {0}),
         {'a', 'a', 'a', 'a'}},
        {"no distance codes, literals only",
         DynamicStream(noDistance, {'a', 'a', 256}),
         {'a', 'a'}},
        {"only the end of block, one bit", DynamicStream(onlyEnd, {256}), {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const testing::TDecoded ours = testing::OurInflate(c.Stream);
        const testing::TDecoded theirs = testing::ZlibInflate(c.Stream, 1u << 20);
        EXPECT_TRUE(theirs.Complete);
        EXPECT_TRUE(ours.Complete) << ErrorText(ours.Error);
        EXPECT_TRUE(ours.Output == c.Expected);
        EXPECT_TRUE(theirs.Output == c.Expected);
        // Both inflaters must stop at the same input byte.
        EXPECT_EQ(ours.Consumed, theirs.Consumed);
    }
}

}  // namespace
}  // namespace kelvane::zip::inflate

namespace kelvane::zip::inflate {
namespace {

// Every set of lengths 0 to 3 for four symbols, as the distance code and as
// part of the literal/length code (end of block always among them): ours
// accepts exactly the sets zlib accepts.
TEST(InflateMalformed, SmallCodesAcceptedExactlyAsZlibAcceptsThem) {
    int accepted = 0;
    for (unsigned set = 0; set < 256; ++set) {
        // Takes four 2-bit lengths from the bits of `set`: 228 = 0b11100100 gives {0, 1, 2, 3}.
        const std::vector<unsigned> four = {set & 3, set >> 2 & 3, set >> 4 & 3, set >> 6 & 3};
        SCOPED_TRACE("lengths " + std::to_string(four[0]) + std::to_string(four[1]) +
                     std::to_string(four[2]) + std::to_string(four[3]));
        // As a distance code: 'a' and end of block use no distance, so only whether the code is
        // accepted is compared.
        const TBytes asDistances = DynamicStream({SmallLiterals(), four, {}, {}}, {'a', 256});
        const testing::TDecoded ours = testing::OurInflate(asDistances);
        EXPECT_EQ(ours.Complete, testing::ZlibInflate(asDistances, 1000).Complete)
            << "as distance code: " << ErrorText(ours.Error);
        accepted += ours.Complete;
        // four[1] is the length given to end of block.
        if (four[1] == 0)
            continue;  // the end of block needs a code
        const TDynamic literals{
            Lengths(258, {{'a', four[0]}, {256, four[1]}, {257, four[2]}, {'b', four[3]}}),
            {1},
            {},
            {}};
        const TBytes asLiterals = DynamicStream(literals, {256});
        const testing::TDecoded oursLit = testing::OurInflate(asLiterals);
        EXPECT_EQ(oursLit.Complete, testing::ZlibInflate(asLiterals, 1000).Complete)
            << "as literal/length code: " << ErrorText(oursLit.Error);
    }
    // Requires some distance sets to be accepted, so the sweep cannot pass with both sides
    // refusing every set.
    EXPECT_GT(accepted, 10);
}

}  // namespace
}  // namespace kelvane::zip::inflate
