#pragma once
// Small linear scanning helpers shared by the passes of one page. Every pass
// that looks for a closing delimiter keeps a cursor that only moves forward,
// so a page full of unclosed openers costs one walk, not one walk per opener.
#include <cassert>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace velkor::pagewright::scan {

// Length in bytes of the white-space character (Unicode White_Space as the
// regular expressions' \s sees it) that starts at `pos`; 0 when there is none.
inline size_t space_len(std::string_view s, size_t pos) {
    if (pos >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) return (b == ' ' || (b >= '\t' && b <= '\r')) ? 1 : 0;
    auto at = [&](size_t k) { return pos + k < s.size() ? static_cast<unsigned char>(s[pos + k]) : 0u; };
    if (b == 0xC2) return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;
    if (b == 0xE1) {
        if (at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
        if (at(1) == 0xA0 && at(2) == 0x8E) return 3;  // U+180E
        return 0;
    }
    if (b == 0xE2) {
        if (at(1) == 0x80) {
            unsigned c = at(2);
            return ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) ? 3 : 0;
        }
        return (at(1) == 0x81 && at(2) == 0x9F) ? 3 : 0;  // U+205F
    }
    if (b == 0xE3) return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;  // U+3000
    return 0;
}

// Whether the character that ends just before `pos` is white space.
inline bool space_before(std::string_view s, size_t pos) {
    if (pos == 0) return false;
    size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return space_len(s, start) == pos - start;
}

// Start of the run of white space that ends at `pos`, not before `floor`.
inline size_t space_run_start(std::string_view s, size_t pos, size_t floor) {
    while (pos > floor && space_before(s, pos)) {
        size_t start = pos - 1;
        while ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        pos = start;
    }
    return pos < floor ? floor : pos;
}

inline size_t skip_spaces(std::string_view s, size_t pos) {
    while (size_t n = space_len(s, pos)) pos += n;
    return pos;
}

// The first of the bytes `set` (one to three of them) at or after `pos`, or
// npos: a plain loop, as find_first_of looks each byte up in the set one
// call at a time. It runs once per delimiter of a span: no table to fill.
inline size_t find_any(std::string_view s, size_t pos, std::string_view set) {
    assert(!set.empty() && set.size() <= 3);
    const char a = set[0], b = set[set.size() > 1 ? 1 : 0], c = set[set.size() > 2 ? 2 : 0];
    for (size_t i = pos; i < s.size(); ++i) {
        if (s[i] == a || s[i] == b || s[i] == c) return i;
    }
    return std::string_view::npos;
}

// `needle` in `s` from `pos` on: memmem, which beats the search for the
// first byte and a compare at each of its (in HTML, countless) occurrences.
inline size_t find(std::string_view s, std::string_view needle, size_t pos = 0) {
    if (pos > s.size()) return std::string_view::npos;
    const void* p = ::memmem(s.data() + pos, s.size() - pos, needle.data(), needle.size());
    return p ? static_cast<size_t>(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
}

// The first occurrence of `needle` at or after a position: linear over a
// page while the positions asked for mostly grow.
class NextFind {
public:
    NextFind(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
    size_t at_or_after(size_t pos) {
        // The last search holds while `pos` lies between where it started
        // and what it found; a position before it searches again.
        if (!searched_ || pos < from_ || (found_ != std::string_view::npos && found_ < pos)) {
            found_ = find(text_, needle_, pos);
            from_ = pos;
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view text_, needle_;
    size_t from_ = 0;
    size_t found_ = std::string_view::npos;
    bool searched_ = false;
};

}  // namespace velkor::pagewright::scan
