#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brantel {

// PCRE2 in UTF mode with Unicode classes (\w, \s, \d are Unicode), LF as the
// only newline, JIT-compiled. Offsets are byte offsets into the subject.
class Regex {
public:
    enum Flags : uint32_t {
        None = 0,
        IgnoreCase = 1u << 0,
        Multiline = 1u << 1,
        DotAll = 1u << 2,
        AsciiClasses = 1u << 3,  // \w, \s, \d in ASCII only
    };

    struct Match {
        std::string_view subject;
        std::vector<std::optional<std::pair<size_t, size_t>>> spans;  // [0] is the whole match

        size_t start() const { return spans[0]->first; }
        size_t end() const { return spans[0]->second; }
        bool has(size_t group) const { return group < spans.size() && spans[group].has_value(); }
        std::string_view view(size_t group = 0) const;
        std::string str(size_t group = 0) const { return std::string(view(group)); }
    };

    // A match read straight from the engine's buffer, without a copy: valid
    // until the pattern matches again.
    class MatchRef {
    public:
        MatchRef(std::string_view subject, const size_t* ovector, uint32_t pairs)
            : subject_(subject), ov_(ovector), pairs_(pairs) {}
        size_t start() const { return ov_[0]; }
        size_t end() const { return ov_[1]; }
        bool has(size_t group) const;
        std::string_view view(size_t group = 0) const;

    private:
        std::string_view subject_;
        const size_t* ov_;
        uint32_t pairs_;
    };

    explicit Regex(std::string_view pattern, uint32_t flags = None);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The subject must be valid UTF-8 (checked once per call; invalid text throws).
    std::optional<Match> search(std::string_view subject, size_t start = 0) const;
    bool contains(std::string_view subject) const { return search(subject).has_value(); }
    // For loops over one subject that search() has already accepted: no check.
    std::optional<Match> search_checked(std::string_view subject, size_t start) const;
    // A match that begins exactly at `start`, subject already accepted.
    std::optional<Match> match_at_checked(std::string_view subject, size_t start) const;
    // Every non-overlapping match, left to right (an empty match advances one character).
    std::vector<Match> find_all(std::string_view subject) const;
    // Replaces matches (all when count is 0) with what `fn` returns; the
    // replacement is inserted literally.
    std::string replace(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                        size_t count = 0) const;
    // Literal replacement text.
    std::string replace_literal(std::string_view subject, std::string_view replacement, size_t count = 0) const;
    // The same on `text` itself, left alone (no copy) when nothing matches.
    void replace_in(std::string& text, const std::function<std::string(const Match&)>& fn) const;

    // Scans for callers that have checked the subject's UTF-8 once (it must
    // be valid): no check and no allocation per match.
    // Calls `fn` for every non-overlapping match from `start` on, left to
    // right, until it returns false.
    void for_each_checked(std::string_view subject, size_t start,
                          const std::function<bool(const MatchRef&)>& fn) const;
    // Replaces every match by what `fn` appends to `out`; `text` is left
    // alone (no copy) when nothing matches.
    void replace_in_checked(std::string& text, const std::function<void(const MatchRef&, std::string& out)>& fn) const;

private:
    std::optional<Match> match(std::string_view subject, size_t start, uint32_t options) const;
    // Builds the replaced text into `out`; false (`out` untouched) without a match.
    bool replace_into(std::string_view subject, const std::function<std::string(const Match&)>& fn, size_t count,
                      std::string& out) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brantel
