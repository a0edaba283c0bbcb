#include <unicode/uchar.h>

#include <limits>

#include "brantel/regex.hpp"
#include "brantel/text.hpp"
#include "velkor/frontleaf/frontleaf.hpp"

namespace velkor::frontleaf {

namespace {

struct VersionMatch {
    std::string base;                 // X.Y.Z as written
    std::optional<std::string> rc;    // the RC digits as written
};

// \d is any Unicode decimal digit, as in the tags' own regular expression;
// the final "\n?" is the "$" that also matches before one closing line break.
std::optional<VersionMatch> match_version(const std::optional<std::string>& version_str) {
    if (!version_str || version_str->empty()) return std::nullopt;
    std::string_view text = *version_str;
    if (text.rfind("CICD-v", 0) == 0) {
        text.remove_prefix(6);
    } else if (text.rfind("v", 0) == 0) {
        text.remove_prefix(1);
    }
    static const brantel::Regex pattern(R"(\A(\d+\.\d+\.\d+)(?:rc(\d+))?\n?\z)");
    const auto m = pattern.search(text);
    if (!m) return std::nullopt;
    VersionMatch out{m->str(1), std::nullopt};
    if (m->has(2)) out.rc = m->str(2);
    return out;
}

// A run of Unicode decimal digits as ASCII digits without leading zeros.
std::string ascii_number(std::string_view digits) {
    std::string out;
    size_t pos = 0;
    while (pos < digits.size()) {
        const int value = u_charDigitValue(static_cast<UChar32>(brantel::utf8_next(digits, pos)));
        if (out.empty() && value == 0) continue;
        out.push_back(static_cast<char>('0' + value));
    }
    return out.empty() ? "0" : out;
}

// Decimal text plus one, without any length limit.
std::string plus_one(std::string number) {
    for (size_t i = number.size(); i-- > 0;) {
        if (number[i] != '9') {
            ++number[i];
            return number;
        }
        number[i] = '0';
    }
    return "1" + number;
}

}  // namespace

ParsedVersion parse_version(const std::optional<std::string>& version_str) {
    const auto m = match_version(version_str);
    if (!m) return {};
    ParsedVersion out{m->base, std::nullopt};
    if (m->rc) {
        const std::string digits = ascii_number(*m->rc);
        // An RC number beyond the integer range cannot be reported faithfully.
        const std::string max = std::to_string(std::numeric_limits<unsigned long long>::max());
        if (digits.size() > max.size() || (digits.size() == max.size() && digits > max)) return {};
        out.rc_num = std::stoull(digits);
    }
    return out;
}

NextVersions get_next_versions(const std::optional<std::string>& current_version) {
    const auto m = match_version(current_version);
    if (!m) return {"0.0.1", "0.0.1rc0"};

    // A release candidate's own release comes next; the base keeps its form.
    if (m->rc) return {m->base, m->base + "rc" + plus_one(ascii_number(*m->rc))};

    std::vector<std::string> parts;
    for (const auto& piece : brantel::split(m->base, ".")) parts.push_back(ascii_number(piece));
    std::string& major = parts[0];
    std::string& minor = parts[1];
    std::string& patch = parts[2];
    // One patch step with a single-digit carry: only exactly 9 carries.
    if (patch == "9") {
        patch = "0";
        if (minor == "9") {
            minor = "0";
            major = plus_one(major);
        } else {
            minor = plus_one(minor);
        }
    } else {
        patch = plus_one(patch);
    }
    const std::string next_release = major + "." + minor + "." + patch;
    return {next_release, next_release + "rc0"};
}

}  // namespace velkor::frontleaf
