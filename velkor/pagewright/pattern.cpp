// Wraps the 8-bit PCRE2 library, whose code-unit width must be set before pcre2.h is included. A
// Pattern compiles once in UTF mode with LF as the only newline and tries JIT. Impl holds one
// match-data block that every match call reuses, so one Pattern must not match on two threads at
// once. search, find_all and the replace calls validate the subject with valid_utf8 and then let
// PCRE2 skip its own check; the _checked calls leave validity to the caller. find_all and
// replace_into step one character past an empty match so their loops end.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "velkor/pagewright/pattern.hpp"

#include <pcre2.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace velkor::pagewright {

using brantel::Regex;

// Owns the compiled code and the match data, both freed in the destructor; groups is the capture
// count, read once after compiling.
struct Pattern::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    uint32_t groups = 0;

    ~Impl() {
        if (data) pcre2_match_data_free(data);
        if (code) pcre2_code_free(code);
    }
};

namespace {

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    return reinterpret_cast<const char*>(buf);
}

}  // namespace

// No overlong forms, no surrogates, nothing above U+10FFFF; eight ASCII bytes
// at a time, where PCRE2's own check goes byte by byte.
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // The mask keeps the high bit of each of the eight bytes, so zero means all are ASCII;
            // memcpy reads them without an unaligned load.
            if ((w & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2;
        // continuation bytes and F5 to FF as leads fall to the else.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            // E0 needs a second byte of A0 or more, since below is overlong; ED stops at 9F, since
            // ED A0 and above encode the surrogates.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            // F0 needs 90 or more, since below is overlong; F4 stops at 8F, so nothing passes
            // U+10FFFF.
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The lead and all n continuation bytes must be present: for E2 82 at the end, end - p is
        // 2 and n is 2, so it fails.
        if (end - p <= static_cast<std::ptrdiff_t>(n)) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (size_t k = 2; k <= n; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += n + 1;
    }
    return true;
}

namespace {

// Steps from a lead byte past its continuation bytes to the next character; called at the end it
// gives size + 1, which ends the callers' loops.
size_t next_char(std::string_view s, size_t pos) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

}  // namespace

Pattern::Pattern(std::string_view pattern, uint32_t flags) : impl_(std::make_unique<Impl>()) {
    uint32_t options = PCRE2_UTF;
    if (!(flags & Regex::AsciiClasses)) options |= PCRE2_UCP;
    if (flags & Regex::IgnoreCase) options |= PCRE2_CASELESS;
    if (flags & Regex::Multiline) options |= PCRE2_MULTILINE;
    if (flags & Regex::DotAll) options |= PCRE2_DOTALL;
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE offset = 0;
    impl_->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err, &offset, ctx);
    pcre2_compile_context_free(ctx);
    if (!impl_->code) {
        throw std::invalid_argument("bad regular expression at " + std::to_string(offset) + ": " + pcre2_message(err));
    }
    // The result is not checked: when JIT cannot be used, pcre2_match runs the interpreter on the
    // same code.
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
    impl_->data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->groups);
}

Pattern::~Pattern() = default;

std::optional<Pattern::Match> Pattern::match(std::string_view subject, size_t start, uint32_t options) const {
    if (start > subject.size()) return std::nullopt;
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                               options, impl_->data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    // Any other failure, such as invalid UTF-8 found by PCRE2's own check or a hit match limit,
    // throws.
    if (rc < 0) throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->data);
    Match m;
    m.subject = subject;
    m.spans.resize(impl_->groups + 1);
    for (uint32_t i = 0; i <= impl_->groups; ++i) {
        // rc counts the pairs up to the highest group that was set; later groups and unset ones
        // keep their default value.
        if (i < static_cast<uint32_t>(rc) && ov[2 * i] != PCRE2_UNSET) {
            m.spans[i] = std::make_pair(static_cast<size_t>(ov[2 * i]), static_cast<size_t>(ov[2 * i + 1]));
        }
    }
    return m;
}

std::optional<Pattern::Match> Pattern::search(std::string_view subject, size_t start) const {
    return match(subject, start, valid_utf8(subject) ? PCRE2_NO_UTF_CHECK : 0);
}

std::optional<Pattern::Match> Pattern::search_checked(std::string_view subject, size_t start) const {
    return match(subject, start, PCRE2_NO_UTF_CHECK);
}

std::optional<Pattern::Match> Pattern::match_at_checked(std::string_view subject, size_t start) const {
    return match(subject, start, PCRE2_NO_UTF_CHECK | PCRE2_ANCHORED);
}

std::vector<Pattern::Match> Pattern::find_all(std::string_view subject) const {
    std::vector<Match> out;
    size_t pos = 0;
    bool checked = valid_utf8(subject);
    while (pos <= subject.size()) {
        auto m = match(subject, pos, checked ? PCRE2_NO_UTF_CHECK : 0);
        // Invalid text makes the first match throw, so reaching here means the subject is valid
        // and later calls can skip the check.
        checked = true;
        if (!m) break;
        // An empty match moves on by one character: x* on "ab" matches empty at 0, 1 and 2, and
        // after the last one next_char gives 3, ending the loop.
        pos = m->end() == m->start() ? next_char(subject, m->end()) : m->end();
        out.push_back(std::move(*m));
    }
    return out;
}

bool Pattern::replace_into(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                           std::string& out) const {
    size_t pos = 0;
    size_t copied = 0;
    bool checked = valid_utf8(subject);
    bool matched = false;
    while (pos <= subject.size()) {
        auto m = match(subject, pos, checked ? PCRE2_NO_UTF_CHECK : 0);
        checked = true;
        if (!m) break;
        if (!matched) out.reserve(subject.size());
        matched = true;
        out.append(subject.substr(copied, m->start() - copied));
        out.append(fn(*m));
        copied = m->end();
        // After an empty match the next character is copied unchanged and the search resumes past
        // it, so the same empty match is not found again: x* replaced by "-" on "ab" gives
        // "-a-b-".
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
    if (!matched) return false;
    out.append(subject.substr(copied));
    return true;
}

std::string Pattern::replace(std::string_view subject, const std::function<std::string(const Match&)>& fn) const {
    std::string out;
    return replace_into(subject, fn, out) ? out : std::string(subject);
}

void Pattern::replace_in(std::string& text, const std::function<std::string(const Match&)>& fn) const {
    std::string out;
    if (replace_into(text, fn, out)) text = std::move(out);
}

std::string Pattern::replace_literal(std::string_view subject, std::string_view replacement) const {
    return replace(subject, [&](const Match&) { return std::string(replacement); });
}

}  // namespace velkor::pagewright
