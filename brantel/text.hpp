#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace brantel {

// UTF-8 repair: invalid sequences become U+FFFD, or are dropped.
std::string utf8_replace_invalid(std::string_view bytes);
std::string utf8_drop_invalid(std::string_view bytes);
bool utf8_valid(std::string_view bytes);

// Decodes one code point at `pos` (advancing it); invalid bytes yield U+FFFD.
char32_t utf8_next(std::string_view s, size_t& pos);
void utf8_append(std::string& out, char32_t cp);
// The number of code points of valid UTF-8 (every byte that starts one).
size_t utf8_code_points(std::string_view s);

// Unicode white space, as Python's str.isspace (NBSP and U+3000 included).
bool is_unicode_space(char32_t cp);
std::string trim(std::string_view s);
// The same part of `s` without copying; only the white space is looked at.
std::string_view trim_view(std::string_view s);
std::string trim_left(std::string_view s);
std::string trim_right(std::string_view s);

// Full Unicode lower-casing.
std::string to_lower(std::string_view s);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view s);

// Text fit to show on a terminal as it is: CR LF becomes LF; the control
// characters other than tab and LF (ESC, BEL, a lone CR, ..., DEL and the
// C1 controls U+0080-U+009F) are removed; everything else stays.
std::string strip_terminal_controls(std::string_view s);

// Lines split at every Unicode line break (LF, CR LF, CR, VT, FF, U+001C-U+001E,
// NEL, U+2028, U+2029); with keepends each line keeps its break.
std::vector<std::string> split_lines(std::string_view s, bool keepends = false);

// %XX sequences to bytes; anything else, a malformed % included, stays as is.
std::string percent_decode(std::string_view text);
// Every byte but the unreserved ASCII (letters, digits, "-._~") and `extra_safe`
// as %XX with upper-case hex.
std::string percent_encode(std::string_view text, std::string_view extra_safe = "");

// &, <, > (and with `quote` also " and ') as character references.
std::string html_escape(std::string_view text, bool quote = true);

std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Today's local date as "%Y-%m-%d", the date the generated documents carry.
std::string local_date();

// The first character in title case and every other one in lower case, as
// Python's str.capitalize ("mY" gives "My", "ß" gives "Ss").
std::string capitalize(std::string_view s);

}  // namespace brantel
