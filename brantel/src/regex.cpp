// Wraps PCRE2 with 8-bit code units. The constructor maps flags to compile options, compiles with
// LF as the only newline, tries the JIT and makes one match-data block that every later match
// writes into. match, search and find_all copy each result into a Match of spans. for_each_checked
// instead passes a MatchRef that reads that block directly, so a MatchRef holds only until the
// next match. The *_checked calls skip PCRE2's UTF-8 check and need a subject that is already
// valid UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "brantel/regex.hpp"

#include <pcre2.h>

#include <stdexcept>

#include "brantel/text.hpp"

namespace brantel {

struct Regex::Impl {
    pcre2_code* code = nullptr;
    // The same pattern compiled anchored: PCRE2_ANCHORED given at match time
    // would turn the JIT off. Made on first use.
    pcre2_code* anchored = nullptr;
    pcre2_match_data* data = nullptr;  // reused: one thread, one match at a time per pattern
    // Captures without group 0, so a Match has groups + 1 spans; the anchored twin has the same
    // count, which lets it share data.
    uint32_t groups = 0;
    std::string pattern;
    uint32_t options = 0;

    // Each pointer is checked because anchored may never be made, and a throw from compile_pattern
    // leaves code and data null.
    ~Impl() {
        if (data) pcre2_match_data_free(data);
        if (anchored) pcre2_code_free(anchored);
        if (code) pcre2_code_free(code);
    }
};

namespace {

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    return reinterpret_cast<const char*>(buf);
}

// Throws invalid_argument with the byte offset where PCRE2 stopped, after freeing the context.
// With LF fixed as the newline, ^, $ and . treat only \n as a line end.
pcre2_code* compile_pattern(std::string_view pattern, uint32_t options) {
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err, &offset, ctx);
    pcre2_compile_context_free(ctx);
    if (!code) {
        throw std::invalid_argument("bad regular expression at " + std::to_string(offset) + ": " + pcre2_message(err));
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when unavailable
    return code;
}

// Steps one byte, then over continuation bytes (10xxxxxx): in "é!" (C3 A9 21), next_char(s, 0) is
// 2. At pos == size it gives size + 1, which ends the callers' pos <= size loops.
size_t next_char(std::string_view s, size_t pos) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

}  // namespace

std::string_view Regex::Match::view(size_t group) const {
    if (!has(group)) return {};
    const auto& span = *spans[group];
    return subject.substr(span.first, span.second - span.first);
}

// UCP is added unless AsciiClasses is given, so \w, \d, \s and \b follow Unicode properties by
// default.
Regex::Regex(std::string_view pattern, uint32_t flags) : impl_(std::make_unique<Impl>()) {
    uint32_t options = PCRE2_UTF;
    if (!(flags & AsciiClasses)) options |= PCRE2_UCP;
    if (flags & IgnoreCase) options |= PCRE2_CASELESS;
    if (flags & Multiline) options |= PCRE2_MULTILINE;
    if (flags & DotAll) options |= PCRE2_DOTALL;

    impl_->pattern = std::string(pattern);
    impl_->options = options;
    impl_->code = compile_pattern(pattern, options);
    impl_->data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->groups);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

// One match of `code` (the pattern, or its anchored twin) as a Match.
std::optional<Regex::Match> run_match(pcre2_code* code, pcre2_match_data* data, uint32_t groups,
                                      std::string_view subject, size_t start, uint32_t options) {
    // A start past the end is no match rather than a PCRE2 error. rc is one more than the highest
    // set group, so groups at or above it, or marked PCRE2_UNSET, stay empty: (a)|(b) on "b" gives
    // rc 3, span 1 empty and span 2 {0, 1}.
    if (start > subject.size()) return std::nullopt;
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options,
                               data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    Regex::Match m;
    m.subject = subject;
    m.spans.resize(groups + 1);
    for (uint32_t i = 0; i <= groups; ++i) {
        if (i < static_cast<uint32_t>(rc) && ov[2 * i] != PCRE2_UNSET)
            m.spans[i] = std::make_pair(static_cast<size_t>(ov[2 * i]), static_cast<size_t>(ov[2 * i + 1]));
    }
    return m;
}

}  // namespace

std::optional<Regex::Match> Regex::match(std::string_view subject, size_t start, uint32_t options) const {
    return run_match(impl_->code, impl_->data, impl_->groups, subject, start, options);
}

// PCRE2's own check walks the whole subject on every call, which makes a scan
// with many matches quadratic: check once per scan instead.
std::optional<Regex::Match> Regex::search(std::string_view subject, size_t start) const {
    // An invalid subject keeps PCRE2's check on, so the match fails and run_match throws.
    return match(subject, start, utf8_valid(subject) ? PCRE2_NO_UTF_CHECK : 0);
}

std::optional<Regex::Match> Regex::search_checked(std::string_view subject, size_t start) const {
    return match(subject, start, PCRE2_NO_UTF_CHECK);
}

// Matches only at start. The twin is made on the first call even inside a const method, since only
// the Impl changes; it shares data with code.
std::optional<Regex::Match> Regex::match_at_checked(std::string_view subject, size_t start) const {
    if (!impl_->anchored) impl_->anchored = compile_pattern(impl_->pattern, impl_->options | PCRE2_ANCHORED);
    return run_match(impl_->anchored, impl_->data, impl_->groups, subject, start, PCRE2_NO_UTF_CHECK);
}

// pairs_ is the match's rc, so a group counts only when it is below rc and has a set start.
bool Regex::MatchRef::has(size_t group) const { return group < pairs_ && ov_[2 * group] != PCRE2_UNSET; }

std::string_view Regex::MatchRef::view(size_t group) const {
    if (!has(group)) return {};
    return subject_.substr(ov_[2 * group], ov_[2 * group + 1] - ov_[2 * group]);
}

// a and b are read before fn runs, because fn sees the shared ovector and may start another match.
// An empty match moves one character on: x* on "ab" matches empty at 0, 1 and 2, then pos becomes
// 3 and the loop ends.
void Regex::for_each_checked(std::string_view subject, size_t start,
                             const std::function<bool(const MatchRef&)>& fn) const {
    static_assert(sizeof(PCRE2_SIZE) == sizeof(size_t));
    size_t pos = start;
    while (pos <= subject.size()) {
        const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos,
                                   PCRE2_NO_UTF_CHECK, impl_->data, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) return;
        if (rc < 0) throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->data);
        const MatchRef m(subject, ov, static_cast<uint32_t>(rc));
        const size_t a = m.start(), b = m.end();
        if (!fn(m)) return;
        pos = a == b ? next_char(subject, b) : b;
    }
}

// text is unchanged when nothing matches. After an empty match, the next character is copied and
// skipped, in step with for_each_checked: replacing x* with "-" on "ab" gives "-a-b-".
void Regex::replace_in_checked(std::string& text,
                               const std::function<void(const MatchRef&, std::string& out)>& fn) const {
    std::string out;
    size_t copied = 0;
    bool any = false;
    for_each_checked(text, 0, [&](const MatchRef& m) {
        if (!any) out.reserve(text.size());
        any = true;
        out.append(text, copied, m.start() - copied);
        fn(m, out);
        copied = m.end();
        if (m.start() == m.end() && m.end() < text.size()) {
            const size_t nxt = next_char(text, m.end());
            out.append(text, m.end(), nxt - m.end());
            copied = nxt;
        }
        return true;
    });
    if (!any) return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

// The subject is validated once: an invalid subject makes the first match throw, so every later
// call may skip the check.
std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> out;
    size_t pos = 0;
    bool checked = utf8_valid(subject);
    while (pos <= subject.size()) {
        auto m = match(subject, pos, checked ? PCRE2_NO_UTF_CHECK : 0);
        checked = true;
        if (!m) break;
        pos = m->end() == m->start() ? next_char(subject, m->end()) : m->end();
        out.push_back(std::move(*m));
    }
    return out;
}

// Appends to out and returns false, with out untouched, when nothing matched; count 0 means every
// match. Replacing X with "Y" on "aXbX" with count 1 gives "aYbX".
bool Regex::replace_into(std::string_view subject, const std::function<std::string(const Match&)>& fn, size_t count,
                         std::string& out) const {
    size_t pos = 0;
    size_t copied = 0;
    size_t done = 0;
    bool checked = utf8_valid(subject);
    while (pos <= subject.size() && (count == 0 || done < count)) {
        auto m = match(subject, pos, checked ? PCRE2_NO_UTF_CHECK : 0);
        checked = true;
        if (!m) break;
        if (done == 0) out.reserve(subject.size());
        ++done;
        out.append(subject.substr(copied, m->start() - copied));
        out.append(fn(*m));
        copied = m->end();
        if (m->end() == m->start()) {
            if (m->end() >= subject.size()) break;
            const size_t nxt = next_char(subject, m->end());
            out.append(subject.substr(m->end(), nxt - m->end()));
            copied = nxt;
            pos = nxt;
        } else {
            pos = m->end();
        }
    }
    if (done == 0) return false;
    out.append(subject.substr(copied));
    return true;
}

std::string Regex::replace(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                           size_t count) const {
    std::string out;
    return replace_into(subject, fn, count, out) ? out : std::string(subject);
}

void Regex::replace_in(std::string& text, const std::function<std::string(const Match&)>& fn) const {
    std::string out;
    if (replace_into(text, fn, 0, out)) text = std::move(out);
}

// The replacement is inserted as given; $1 and the like are not expanded.
std::string Regex::replace_literal(std::string_view subject, std::string_view replacement, size_t count) const {
    return replace(subject, [&](const Match&) { return std::string(replacement); }, count);
}

}  // namespace brantel
