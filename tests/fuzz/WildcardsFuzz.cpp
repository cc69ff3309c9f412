// libFuzzer harness for the mask matcher (zip/io/Wildcards.h): the input is
// a mask and a name, split at the first NUL byte, and the matcher must
// answer as a reference written here plainly, straight from the rules in
// Wildcards.h, with none of the matcher's shortcuts:
// - both texts are read as UTF-8, a byte of no valid sequence standing for
//   itself apart from every character (in the surrogate range, for ranges),
//   and only A to Z fold case;
// - the mask is read into pieces first: "*", "?", a bracket set or one
//   literal character; a set is "[", an optional "!" or "^", one or more
//   items and "]", an item a character other than "]", or a range of two
//   ("a-z"), whose upper end may not be "]" nor missing;
// - a mask with a malformed set anywhere never matches;
// - otherwise the pieces match as globs do, tried at every split of the
//   name (a table of piece count times name length).
// Any answer that differs, a crash, a hang or a sanitizer report is a
// finding.
//
// Build (clang only): cmake -DKELVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...
// Run: tools/fuzz.sh wildcards 60
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"
#include "zip/io/Wildcards.h"

namespace {

// Names and masks longer than any path keep the reference's table small.
constexpr std::size_t kLongest = 1024;

// A byte outside every valid sequence stands for U+DC00 plus the byte, a
// surrogate that no valid sequence gives (as Wildcards.cpp says).
constexpr char32_t kLoneByte = 0xDC00;

std::u32string Characters(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07u;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0u) == 0x80u;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if (valid && length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (valid && length == 4 && (code < 0x10000 || code > 0x10FFFF))
            valid = false;
        if (!valid) {
            out.push_back(kLoneByte + lead);
            ++i;
            continue;
        }
        if (code >= U'A' && code <= U'Z')
            code += U'a' - U'A';
        out.push_back(code);
        i += length;
    }
    return out;
}

struct Piece {
    enum Kind { Star, AnyOne, Set, Literal } kind = Literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // a single character is a range of one

    bool Takes(char32_t c) const {
        switch (kind) {
            case AnyOne:
                return true;
            case Literal:
                return c == literal;
            case Set: {
                bool member = false;
                for (const auto& [low, high] : ranges) member = member || (low <= c && c <= high);
                return member != negated;
            }
            case Star:
                break;
        }
        return false;
    }
};

// The pieces, or nothing when a bracket set is malformed.
std::optional<std::vector<Piece>> Pieces(const std::u32string& mask) {
    std::vector<Piece> pieces;
    std::size_t i = 0;
    while (i < mask.size()) {
        Piece piece;
        const char32_t c = mask[i++];
        if (c == U'*') {
            piece.kind = Piece::Star;
        } else if (c == U'?') {
            piece.kind = Piece::AnyOne;
        } else if (c == U'[') {
            piece.kind = Piece::Set;
            if (i < mask.size() && (mask[i] == U'!' || mask[i] == U'^')) {
                piece.negated = true;
                ++i;
            }
            bool closed = false;
            while (i < mask.size()) {
                if (mask[i] == U']') {
                    closed = true;
                    ++i;
                    break;
                }
                const char32_t low = mask[i++];
                char32_t high = low;
                if (i < mask.size() && mask[i] == U'-') {
                    ++i;
                    if (i >= mask.size() || mask[i] == U']')
                        return std::nullopt;  // a range without its upper end
                    high = mask[i++];
                }
                piece.ranges.emplace_back(low, high);
            }
            if (!closed || piece.ranges.empty())
                return std::nullopt;  // never closed, or empty
        } else {
            piece.literal = c;
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

bool ReferenceMatch(const std::vector<Piece>& pieces, const std::u32string& name) {
    // matches[j]: the pieces so far match the first j characters of the name.
    std::vector<bool> matches(name.size() + 1, false);
    matches[0] = true;
    for (const Piece& piece : pieces) {
        std::vector<bool> next(name.size() + 1, false);
        for (std::size_t j = 0; j <= name.size(); ++j) {
            if (piece.kind == Piece::Star) {
                next[j] = matches[j] || (j > 0 && next[j - 1]);
            } else {
                next[j] = j > 0 && matches[j - 1] && piece.Takes(name[j - 1]);
            }
        }
        matches = std::move(next);
    }
    return matches[name.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kelvane::fuzz::Check;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string_view mask = input.substr(0, cut);
    const std::string_view name =
        cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
    if (mask.size() > kLongest || name.size() > kLongest)
        return 0;
    const bool matched = kelvane::zip::IsMatch(mask, name);
    const std::optional<std::vector<Piece>> pieces = Pieces(Characters(mask));
    const bool expected = pieces && ReferenceMatch(*pieces, Characters(name));
    if (matched != expected) {
        std::fprintf(stderr, "mask \"%.*s\", name \"%.*s\": the matcher says %d\n",
                     static_cast<int>(mask.size()), mask.data(), static_cast<int>(name.size()),
                     name.data(), matched ? 1 : 0);
    }
    Check(matched == expected, "the matcher answers as the reference");
    return 0;
}
