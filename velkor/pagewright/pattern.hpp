#pragma once
// PCRE2 matching over whole pages. brantel::Regex checks the subject's UTF-8
// on every call, which makes a scan of a page with many matches quadratic;
// here the subject is checked once per scan, eight ASCII bytes at a time.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brantel/regex.hpp"

namespace velkor::pagewright {

// Strict UTF-8, as PCRE2 requires of a subject.
bool valid_utf8(std::string_view s);

class Pattern {
public:
    using Match = brantel::Regex::Match;

    // Same flags and defaults as brantel::Regex (UTF, Unicode classes, LF).
    explicit Pattern(std::string_view pattern, uint32_t flags = brantel::Regex::None);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    std::optional<Match> search(std::string_view subject, size_t start = 0) const;
    std::vector<Match> find_all(std::string_view subject) const;
    // Every match replaced by what `fn` returns, inserted literally.
    std::string replace(std::string_view subject, const std::function<std::string(const Match&)>& fn) const;
    std::string replace_literal(std::string_view subject, std::string_view replacement) const;
    // The same on `text` itself, which is left alone (no copy) without a match.
    void replace_in(std::string& text, const std::function<std::string(const Match&)>& fn) const;

    // Scans from `start` without checking the subject again: for loops over
    // one subject that search() has already accepted.
    std::optional<Match> search_checked(std::string_view subject, size_t start) const;
    // The same, for a match that begins exactly at `start`.
    std::optional<Match> match_at_checked(std::string_view subject, size_t start) const;

private:
    // Builds the replaced text into `out`; false (`out` untouched) without a match.
    bool replace_into(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                      std::string& out) const;
    std::optional<Match> match(std::string_view subject, size_t start, uint32_t options) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::pagewright
