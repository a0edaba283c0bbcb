/*
 * Text helpers over UTF-8 byte strings. They cover validation and repair, decoding and encoding
 * code points, Unicode-aware trimming, lowercasing and capitalizing through ICU, line splitting
 * and newline handling, percent and HTML escaping, and plain split, join and replace.
 * valid_sequence_length decides what is well formed, and invalid_sequence_length decides how many
 * bytes one bad stretch consumes. Both feed repair, utf8_valid and utf8_next, and utf8_next in
 * turn drives the white space scans, split_lines and capitalize, so they all agree on where a code
 * point starts. No state is shared between calls.
 */
#include "brantel/text.hpp"

#include <cstdint>
#include <ctime>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/stringoptions.h>

namespace brantel {

namespace {

// Length of a valid UTF-8 sequence at pos, or 0 when the bytes there are invalid.
size_t valid_sequence_length(std::string_view s, size_t pos) {
    // Requires pos < s.size(). The lead byte's high bits pick the length and the smallest code
    // point that length may carry, so an overlong form such as C0 80 decodes to 0, below its
    // minimum 0x80, and is rejected.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return 1;
    size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid instead of being read past the
    // end.
    if (pos + len > s.size()) return 0;
    // Keeps the payload bits of the lead byte: for len 2 the mask is 0xFF >> 3 = 0x1F, so C3 A9
    // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = b0 & (0xFF >> (len + 1));
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values beyond the Unicode range and UTF-16 surrogate halves.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Bytes to skip for one invalid sequence: the maximal prefix of a valid one, at
// least one byte (the replacement policy of Python and of the WHATWG decoder).
size_t invalid_sequence_length(std::string_view s, size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    size_t len = 0;
    // These bounds apply to the second byte only: E0, ED, F0 and F4 narrow them so that overlong
    // forms, surrogates and values above 0x10FFFF already fail at the second byte.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5 to FF and stray continuation bytes can start no sequence, so each is skipped
        // alone.
        return 1;
    }
    size_t i = 1;
    // Counts the bytes that fit a valid prefix, stopping at the end of input: E2 82 followed by
    // 'A' returns 2, so the pair becomes one replacement and 'A' is decoded next; E0 80 returns 1
    // because 80 is below the lower bound A0.
    for (; i < len && pos + i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if (i == 1 ? (b < lo || b > hi) : ((b & 0xC0) != 0x80)) break;
    }
    return i;
}

// Copies each valid sequence through and lets on_invalid decide what stands in for each invalid
// stretch, whose length comes from invalid_sequence_length.
template <typename OnInvalid>
std::string repair(std::string_view bytes, OnInvalid on_invalid) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t len = valid_sequence_length(bytes, pos);
        if (len) {
            out.append(bytes.substr(pos, len));
            pos += len;
        } else {
            on_invalid(out);
            pos += invalid_sequence_length(bytes, pos);
        }
    }
    return out;
}

}  // namespace

std::string utf8_replace_invalid(std::string_view bytes) {
    // Each invalid stretch becomes one fixed three-byte replacement sequence.
    return repair(bytes, [](std::string& out) { out.append("\xEF\xBF\xBD"); });
}

std::string utf8_drop_invalid(std::string_view bytes) {
    return repair(bytes, [](std::string&) {});
}

// Counts bytes that are not continuation bytes (10xxxxxx); exact only for valid UTF-8, since on
// invalid input each stray lead byte counts as one.
size_t utf8_code_points(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool utf8_valid(std::string_view bytes) {
    // Eight ASCII bytes at a time: pages are mostly ASCII and get checked often.
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos >= 8) {
            uint64_t w;
            std::memcpy(&w, bytes.data() + pos, 8);
            // All eight high bits clear means eight ASCII bytes; memcpy avoids an unaligned load.
            // Anything else, including a tail shorter than eight bytes, goes through the full
            // decoder one sequence at a time.
            if ((w & 0x8080808080808080ull) == 0) {
                pos += 8;
                continue;
            }
        }
        const size_t len = valid_sequence_length(bytes, pos);
        if (!len) return false;
        pos += len;
    }
    return true;
}

// Decodes the code point at pos and advances pos past it; pos must be below s.size(). Invalid
// bytes yield U+FFFD and advance by the same stretch repair skips, so repeated calls always make
// progress.
char32_t utf8_next(std::string_view s, size_t& pos) {
    const size_t len = valid_sequence_length(s, pos);
    if (!len) {
        pos += invalid_sequence_length(s, pos);
        return 0xFFFD;
    }
    const auto b0 = static_cast<unsigned char>(s[pos]);
    char32_t cp = len == 1 ? b0 : (b0 & (0xFF >> (len + 1)));
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    pos += len;
    return cp;
}

// Picks one to four bytes by range: 0xE9 is below 0x800 and becomes C3 A9.
void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_unicode_space(char32_t cp) {
    // Python's str.isspace: bidi class WS, B or S, or category Zs.
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0:
            return true;
        default:
            break;
    }
    // Beyond ASCII, ICU's Zs category covers the no-break and other spaces; LS and PS are added by
    // hand because they are not Zs.
    if (cp < 0x80) return false;
    return u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR || cp == 0x2028 || cp == 0x2029;
}

namespace {

// Byte length of the leading white space, decoded one code point at a time; an invalid sequence
// decodes to U+FFFD, which is not space, and ends the scan.
size_t space_prefix(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        size_t next = pos;
        if (!is_unicode_space(utf8_next(s, next))) break;
        pos = next;
    }
    return pos;
}

// Where the trailing white space begins, read from the end: a code point
// ends at the end when the last byte that is no continuation byte starts a
// valid sequence reaching exactly there (any byte but a continuation byte is
// where decoding from the front starts a code point too).
size_t space_suffix_start(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        // Steps back over at most three continuation bytes to a lead byte: for 61 C2 A0, end 3
        // backs up to start 1, C2 A0 decodes to U+00A0 ending exactly at 3, so end becomes 1, and
        // 'a' then stops the loop.
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t next = start;
        // Decoding within s.substr(0, end) keeps the sequence from reaching past end, so next ==
        // end proves the code point ends there.
        const char32_t cp = utf8_next(s.substr(0, end), next);
        if (next != end || !is_unicode_space(cp)) break;
        end = start;
    }
    return end;
}

}  // namespace

// The suffix is measured after the prefix is removed, so a string of only white space becomes
// empty without the two scans overlapping.
std::string_view trim_view(std::string_view s) {
    s.remove_prefix(space_prefix(s));
    return s.substr(0, space_suffix_start(s));
}

std::string trim_left(std::string_view s) { return std::string(s.substr(space_prefix(s))); }

std::string trim_right(std::string_view s) { return std::string(s.substr(0, space_suffix_start(s))); }

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

// Lowercases with the root locale, so no language-specific rule applies; an all-ASCII string takes
// a byte loop instead of the ICU round trip.
std::string to_lower(std::string_view s) {
    bool ascii = true;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // The lowered text can differ in byte length from the input.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Turns CRLF and a lone CR into LF, consuming the LF of a CRLF so it yields one break: "a\r\n\rb"
// becomes "a\n\nb".
std::string normalize_newlines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Drops C0 controls other than tab and line feed (so every CR), DEL and C1 controls written as C2
// 80 to C2 9F; every other byte, including invalid UTF-8, passes through.
std::string strip_terminal_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) continue;
        // C1 controls, written as C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Breaks on the same code points as Python's str.splitlines, with CRLF as one break. Text after
// the last break is kept only when non-empty, so "a\n" gives ["a"] and an empty string gives no
// lines; keepends leaves each break at the end of its line.
std::vector<std::string> split_lines(std::string_view s, bool keepends) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t here = pos;
        const char32_t cp = utf8_next(s, pos);
        bool is_break = false;
        switch (cp) {
            case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
            case 0x85: case 0x2028: case 0x2029:
                is_break = true;
                break;
            default:
                break;
        }
        if (!is_break) continue;
        // After a CR, pos already points at the next byte, so the raw byte is compared.
        if (cp == 0x0D && pos < s.size() && s[pos] == '\n') ++pos;
        lines.emplace_back(s.substr(start, (keepends ? pos : here) - start));
        start = pos;
    }
    if (start < s.size()) lines.emplace_back(s.substr(start));
    return lines;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Decodes %XX with either case of hex digit; a percent sign without two hex digits after it stays
// literal, so "%4" and "%zz" are copied unchanged. The decoded bytes are not checked for UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Keeps letters, digits, -._~ and any byte listed in extra_safe; every other byte becomes %XX in
// upper case, so a space gives %20 and byte 0xE9 gives %E9. A NUL byte is encoded even if
// extra_safe holds one.
std::string percent_encode(std::string_view text, std::string_view extra_safe) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' ||
                           (u != 0 && extra_safe.find(c) != std::string_view::npos);
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 15]);
        }
    }
    return out;
}

// &, < and > are always escaped; both quote characters only when quote is set.
std::string html_escape(std::string_view text, bool quote) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += quote ? "&quot;" : "\""; break;
            case '\'': out += quote ? "&#x27;" : "'"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Splits on each occurrence of sep and keeps empty pieces: "a,,b" gives ["a", "", "b"] and an
// empty s gives one empty piece. An empty sep returns s whole, since searching for it would never
// advance.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    if (sep.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            break;
        }
        parts.emplace_back(s.substr(start, at - start));
        start = at + sep.size();
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

// Replaces non-overlapping matches left to right, resuming after each one, so "aa" in "aaa" is
// replaced once. An empty from returns s unchanged.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t start = 0;
    while (true) {
        const size_t at = s.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(s.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(s.substr(start));
    return out;
}

// Today's date in the local time zone as year-month-day; the 16-byte buffer holds the ten
// characters and the terminator.
std::string local_date() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

// Title-cases the first code point through ICU and lowercases the rest with to_lower, so "hELLO"
// becomes "Hello"; an invalid first sequence decodes as U+FFFD.
std::string capitalize(std::string_view s) {
    if (s.empty()) return "";
    size_t pos = 0;
    const char32_t first = utf8_next(s, pos);
    icu::UnicodeString head(static_cast<UChar32>(first));
    // The whole text is one word and its first character is the one titled,
    // whether or not it has a case.
    head.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT);
    std::string out;
    head.toUTF8String(out);
    return out + to_lower(s.substr(pos));
}

}  // namespace brantel
