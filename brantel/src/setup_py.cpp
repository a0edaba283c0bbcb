// Package facts from setup.py, read as Python source text and never run.
#include <map>
#include <optional>
#include <vector>

#include "brantel/file_io.hpp"
#include "brantel/text.hpp"
#include "file_internal.hpp"

namespace brantel {

namespace {

// Newlines become Op "\n" tokens only at depth 0 and never twice in a row, so a bracketed value
// spread over several lines is one run of tokens.
struct Token {
    enum Kind { Name, String, Op } kind;
    std::string text;  // a string's value, without quotes
    int depth;         // bracket depth at the token (a closing bracket has the inner depth)
};

bool is_newline(const Token& t) { return t.kind == Token::Op && t.text == "\n"; }

// Any byte from 0x80 up counts, so UTF-8 letters stay inside a name without being decoded.
bool ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// Only \n, \t, \r, \\, \' and \" are decoded, and a backslash-newline is dropped. Anything else,
// such as \x41, stays as a backslash plus its character, as does a lone trailing backslash.
std::string unescape(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const char c = raw[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            case '\'': out += '\''; break;
            case '"': out += '"'; break;
            case '\n': break;
            default:
                out += '\\';
                out += c;
        }
    }
    return out;
}

// A small Python tokenizer: names, string literals (any prefix, single or
// triple quotes), single-character operators; comments and numbers dropped.
std::vector<Token> tokenize(std::string_view src) {
    std::vector<Token> tokens;
    int depth = 0;
    size_t i = 0;
    const size_t n = src.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        if (c == '#') {
            while (i < n && src[i] != '\n') ++i;
            continue;
        }
        if (c == '\\' && i + 1 < n && (src[i + 1] == '\n' || src[i + 1] == '\r')) {
            i += 2;  // line continuation
            continue;
        }
        if (c == '\n') {
            // A logical line ends only outside brackets.
            if (depth == 0 && !tokens.empty() && !is_newline(tokens.back())) tokens.push_back({Token::Op, "\n", 0});
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
            ++i;
            continue;
        }
        // Numbers leave no token, so version=1.0 gives an empty value range and no version at all,
        // rather than a wrong one.
        if (c >= '0' && c <= '9') {
            while (i < n && (ident_char(static_cast<unsigned char>(src[i])) || src[i] == '.')) ++i;
            continue;
        }
        size_t quote = std::string_view::npos;
        bool raw = false;
        if (c == '\'' || c == '"') {
            quote = i;
        } else if (ident_start(c)) {
            size_t j = i;
            while (j < n && ident_char(static_cast<unsigned char>(src[j]))) ++j;
            const std::string word(src.substr(i, j - i));
            const std::string lowered = to_lower(word);
            // One or two letters from r, b, u, f, in any case, directly before a quote open a
            // string; only r makes it raw. f-strings keep their text, so f"{v}" gives "{v}".
            const bool prefix = word.size() <= 2 && lowered.find_first_not_of("rbuf") == std::string::npos;
            if (prefix && j < n && (src[j] == '\'' || src[j] == '"')) {
                quote = j;
                raw = lowered.find('r') != std::string::npos;
            } else {
                tokens.push_back({Token::Name, word, depth});
                i = j;
                continue;
            }
        }
        if (quote != std::string_view::npos) {
            const char q = src[quote];
            const bool triple = quote + 2 < n && src[quote + 1] == q && src[quote + 2] == q;
            const size_t open = triple ? 3 : 1;
            size_t j = quote + open;
            size_t end = std::string_view::npos;
            while (j < n) {
                // A backslash skips the next byte even in raw strings, so \" never closes the
                // string; j may pass n by one, which the min below absorbs.
                if (src[j] == '\\') {
                    j += 2;
                    continue;
                }
                if (!triple && src[j] == '\n') break;  // unterminated: stop at the line end
                if (src[j] == q && (!triple || (j + 2 < n && src[j + 1] == q && src[j + 2] == q))) {
                    end = j;
                    break;
                }
                ++j;
            }
            // An unterminated string takes text up to the line end, or up to the source end when
            // triple-quoted; tokenizing resumes there, so that newline still counts.
            const size_t stop = end == std::string_view::npos ? std::min(j, n) : end;
            const std::string_view body = src.substr(quote + open, stop - (quote + open));
            tokens.push_back({Token::String, raw ? std::string(body) : unescape(body), depth});
            i = end == std::string_view::npos ? stop : end + open;
            continue;
        }
        // An opening bracket is pushed before depth rises and a closing one after it falls, so
        // both brackets of a pair carry the depth outside them. A stray closer never makes depth
        // negative.
        if (c == '(' || c == '[' || c == '{') {
            tokens.push_back({Token::Op, std::string(1, static_cast<char>(c)), depth});
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth > 0) --depth;
            tokens.push_back({Token::Op, std::string(1, static_cast<char>(c)), depth});
        } else {
            tokens.push_back({Token::Op, std::string(1, static_cast<char>(c)), depth});
        }
        ++i;
    }
    return tokens;
}

bool is_op(const std::vector<Token>& t, size_t i, char op) {
    return i < t.size() && t[i].kind == Token::Op && t[i].text.size() == 1 && t[i].text[0] == op;
}

// `name = <value>` (a keyword argument or an assignment), not `name == ...`.
bool assigns_at(const std::vector<Token>& t, size_t i) {
    // The checks beside "=" rule out comparisons ("==" is two tokens) and attribute targets such
    // as self.name = ....
    return t[i].kind == Token::Name && is_op(t, i + 1, '=') && !is_op(t, i + 2, '=') &&
           (i == 0 || !(is_op(t, i - 1, '.')));
}

// The end (exclusive) of the value that starts at `from`: the next "," or
// closing bracket at `depth`, or the end.
size_t value_end(const std::vector<Token>& t, size_t from, int depth) {
    // Tokens deeper than depth belong to nested brackets and are passed over; a shallower token
    // means the enclosing bracket has closed. In setup(name="x", version=V) the name value is the
    // one token "x", ending at the comma.
    size_t i = from;
    while (i < t.size()) {
        if (t[i].depth == depth && t[i].kind == Token::Op &&
            (t[i].text == "," || t[i].text == ")" || t[i].text == "]" || t[i].text == "}" || t[i].text == "\n" ||
             t[i].text == ";")) {
            break;
        }
        if (t[i].depth < depth) break;
        ++i;
    }
    return i;
}

// The constructor reads the tokens once. It records module-level names bound to string literals,
// the token range of every module-level assignment, and the first setup( call. argument and
// console_script then search the tokens and resolve a bare name through those maps.
class SetupPy {
public:
    explicit SetupPy(std::string_view source) : t_(tokenize(source)) {
        // Module-level text assignments: NAME = "..." (adjacent literals joined).
        for (size_t i = 0; i + 2 < t_.size(); ++i) {
            if (t_[i].depth != 0 || !assigns_at(t_, i)) continue;
            const size_t end = value_end(t_, i + 2, 0);
            // A later non-literal assignment leaves an earlier string in place; NAME = "a" "b"
            // stores "ab".
            if (auto text = literal(i + 2, end)) strings_[t_[i].text] = *text;
            ranges_[t_[i].text] = {i + 2, end};
        }
        for (size_t i = 0; i + 1 < t_.size(); ++i) {
            if (t_[i].kind == Token::Name && t_[i].text == "setup" && is_op(t_, i + 1, '(')) {
                call_open_ = i + 1;
                break;
            }
        }
    }

    // A keyword argument of setup(...), else the first such keyword (or
    // "key": value pair) anywhere.
    std::optional<std::string> argument(const std::string& key) const {
        // Arguments sit one level inside the "("; the scan ends at the closing ")", whose depth is
        // the outer one. A keyword found here is final even when its value cannot be read, so the
        // fallback runs only when setup(...) has no such keyword.
        if (call_open_) {
            const int depth = t_[*call_open_].depth + 1;
            for (size_t i = *call_open_ + 1; i < t_.size() && t_[i].depth >= depth; ++i) {
                if (t_[i].depth == depth && assigns_at(t_, i) && t_[i].text == key) {
                    return value(i + 2, value_end(t_, i + 2, depth));
                }
            }
        }
        // The fallback covers keywords of any call and string keys of dicts, at any depth above 0;
        // a value that cannot be read moves the search on. setup(**dict(name="x")) finds name only
        // here and gives "x".
        for (size_t i = 0; i + 2 < t_.size(); ++i) {
            if (t_[i].depth > 0 && assigns_at(t_, i) && t_[i].text == key) {
                if (auto v = value(i + 2, value_end(t_, i + 2, t_[i].depth))) return v;
            }
            if (t_[i].depth > 0 && t_[i].kind == Token::String && t_[i].text == key && is_op(t_, i + 1, ':')) {
                if (auto v = value(i + 2, value_end(t_, i + 2, t_[i].depth))) return v;
            }
        }
        return std::nullopt;
    }

    // Walks the tokens in order and returns the first command found in either form: a string
    // holding an INI [console_scripts] section, or a console_scripts key whose value holds
    // entries.
    std::optional<std::string> console_script() const {
        for (size_t i = 0; i < t_.size(); ++i) {
            const Token& tok = t_[i];
            // entry_points="[console_scripts]\ncmd = pkg.mod:func"
            if (tok.kind == Token::String && tok.text.find("[console_scripts]") != std::string::npos) {
                if (auto cmd = from_ini(tok.text)) return cmd;
            }
            const bool key = tok.text == "console_scripts" &&
                             ((tok.kind == Token::String && is_op(t_, i + 1, ':')) ||
                              (tok.kind == Token::Name && is_op(t_, i + 1, '=')));
            if (!key) continue;
            // The value is read at the key's depth: setup(entry_points={"console_scripts": ["tool
            // = pkg.cli:main"]}) gives "tool". A bare name here is followed through ranges_.
            const size_t end = value_end(t_, i + 2, tok.depth);
            if (auto cmd = first_entry(i + 2, end)) return cmd;
        }
        return std::nullopt;
    }

private:
    // Adjacent string literals and nothing else.
    std::optional<std::string> literal(size_t from, size_t end) const {
        if (from >= end) return std::nullopt;
        std::string text;
        for (size_t i = from; i < end; ++i) {
            if (t_[i].kind != Token::String) return std::nullopt;
            text += t_[i].text;
        }
        return text;
    }

    std::optional<std::string> value(size_t from, size_t end) const {
        if (auto text = literal(from, end)) return text;
        // A lone name resolves through module-level strings: VERSION = "1.2" followed by
        // version=VERSION gives "1.2". An expression such as "1." + minor gives none.
        if (end == from + 1 && t_[from].kind == Token::Name) {
            if (auto it = strings_.find(t_[from].text); it != strings_.end()) return it->second;
        }
        return std::nullopt;
    }

    // "cmd = pkg.module:func" gives "cmd".
    static std::optional<std::string> entry_name(std::string_view entry) {
        // Splits at the first "="; both sides must be non-blank, and the name must hold no spaces,
        // tabs or brackets. "tool = pkg.cli:main" gives "tool", while "tool =" gives none.
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string name = trim(entry.substr(0, eq));
        const std::string target = trim(entry.substr(eq + 1));
        if (name.empty() || target.empty()) return std::nullopt;
        if (name.find_first_of(" \t[]") != std::string::npos) return std::nullopt;
        return name;
    }

    // Only a header that is exactly [console_scripts] after trimming opens the section, and any
    // other header closes it. Lines starting with # or ; are skipped, and the first valid entry
    // wins.
    static std::optional<std::string> from_ini(const std::string& text) {
        bool in_section = false;
        for (const auto& raw : split(normalize_newlines(text), "\n")) {
            const std::string line = trim(raw);
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            if (line[0] == '[') {
                in_section = line == "[console_scripts]";
                continue;
            }
            if (in_section) {
                if (auto name = entry_name(line)) return name;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> first_entry(size_t from, size_t end) const {
        // A name bound at module level to the list: look at its tokens.
        if (end == from + 1 && t_[from].kind == Token::Name) {
            if (auto it = ranges_.find(t_[from].text); it != ranges_.end()) {
                return first_entry(it->second.first, it->second.second);
            }
        }
        for (size_t i = from; i < end; ++i) {
            if (t_[i].kind != Token::String) continue;
            if (auto name = entry_name(t_[i].text)) return name;
        }
        return std::nullopt;
    }

    std::vector<Token> t_;
    std::map<std::string, std::string> strings_;
    // The [begin, end) token range of each module-level name's latest value, whether a list or
    // anything else.
    std::map<std::string, std::pair<size_t, size_t>> ranges_;
    std::optional<size_t> call_open_;
};

std::optional<std::string> read_setup(const std::string& path) {
    std::string text;
    std::string reason;
    if (!detail::read_file(path, text, reason)) return std::nullopt;
    return text;
}

}  // namespace

// A missing or unreadable file gives a default PackageInfo. Name and version are trimmed and kept
// only when not blank; author is kept as read, even when empty.
PackageInfo get_package_name_version(const std::string& setup_path) {
    PackageInfo info;
    const auto text = read_setup(setup_path);
    if (!text) return info;
    const SetupPy setup(*text);
    if (auto name = setup.argument("name"); name && !trim(*name).empty()) info.name = trim(*name);
    if (auto version = setup.argument("version"); version && !trim(*version).empty()) info.version = trim(*version);
    if (auto author = setup.argument("author")) info.author = *author;
    return info;
}

std::string get_cli_name(const std::string& setup_path, std::string_view default_name) {
    const auto text = read_setup(setup_path);
    if (!text) return std::string(default_name);
    if (auto cmd = SetupPy(*text).console_script()) return *cmd;
    return std::string(default_name);
}

}  // namespace brantel
