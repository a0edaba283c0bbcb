#include <algorithm>

#include <unicode/uchar.h>

#include "brantel/regex.hpp"
#include "brantel/text.hpp"
#include "velkor/shelfmark/shelfmark.hpp"

namespace velkor::shelfmark {

namespace {

// \d is Unicode here, so full-width and other script digits form tags too.
const brantel::Regex& tag_pattern() {
    static const brantel::Regex re(R"([-_]v\d+(?:\.\d+)*)", brantel::Regex::IgnoreCase);
    return re;
}

const brantel::Regex& tag_read_pattern() {
    static const brantel::Regex re(R"([-_]v(\d+(?:\.\d+)*))", brantel::Regex::IgnoreCase);
    return re;
}

// File names are bytes: the patterns run on a copy with every invalid UTF-8
// sequence as U+FFFD, so such a name groups and orders like any other.
std::string matchable(std::string_view name) {
    return brantel::utf8_valid(name) ? std::string(name) : brantel::utf8_replace_invalid(name);
}

}  // namespace

BigNumber BigNumber::from_digits(std::string_view utf8_digits) {
    std::string digits;
    size_t pos = 0;
    while (pos < utf8_digits.size()) {
        const char32_t cp = brantel::utf8_next(utf8_digits, pos);
        const int32_t v = u_charDigitValue(static_cast<UChar32>(cp));
        if (v < 0 || v > 9) continue;
        if (digits.empty() && v == 0) continue;
        digits.push_back(static_cast<char>('0' + v));
    }
    BigNumber n;
    if (!digits.empty()) n.digits_ = std::move(digits);
    return n;
}

BigNumber BigNumber::from_u64(unsigned long long v) {
    return from_digits(std::to_string(v));
}

BigNumber BigNumber::next() const {
    BigNumber n = *this;
    std::string& d = n.digits_;
    size_t i = d.size();
    while (i > 0) {
        --i;
        if (d[i] != '9') {
            ++d[i];
            return n;
        }
        d[i] = '0';
    }
    d.insert(d.begin(), '1');
    return n;
}

std::string base_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string clean_version(std::string_view name) {
    const std::string component = matchable(base_name(name));
    // Only a dot that is neither first nor last starts the extension.
    const size_t dot = component.rfind('.');
    std::string base = component;
    std::string ext;
    if (dot != std::string::npos && dot != 0 && dot + 1 != component.size()) {
        base = component.substr(0, dot);
        ext = component.substr(dot);
    }
    return brantel::to_lower(tag_pattern().replace_literal(base, "") + ext);
}

VersionKey get_version_key(std::string_view name) {
    const std::string text = matchable(name);
    const auto m = tag_read_pattern().search(text);
    if (!m) return {BigNumber()};
    VersionKey key;
    const std::string_view number = m->view(1);
    size_t start = 0;
    while (true) {
        const size_t dot = number.find('.', start);
        key.push_back(BigNumber::from_digits(number.substr(start, dot - start)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return key;
}

size_t newest_index(const std::vector<std::string>& paths) {
    size_t best = 0;
    VersionKey best_key = get_version_key(base_name(paths[0]));
    for (size_t i = 1; i < paths.size(); ++i) {
        VersionKey key = get_version_key(base_name(paths[i]));
        // Strictly greater only: among equal keys the first one wins.
        if (std::lexicographical_compare(best_key.begin(), best_key.end(), key.begin(), key.end())) {
            best = i;
            best_key = std::move(key);
        }
    }
    return best;
}

}  // namespace velkor::shelfmark
