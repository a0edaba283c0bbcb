/*
 * Picks a project's source folder by comparing normalized names. normal_form keeps only Unicode
 * letters and numeric characters (checked through ICU) and lower-cases them in the root locale.
 * match_source_folder normalizes the project name once, then scans the folders in order, pairing
 * paths and names by index. It returns the first path whose name passes the length and containment
 * test.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "brantel/text.hpp"
#include "velkor/frontleaf/pipeline_parts.hpp"

namespace velkor::frontleaf::pipeline {

namespace {

bool is_letter_or_number(UChar32 c) {
    switch (u_charType(c)) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
            return true;
        default:
            break;
    }
    // Any character with a numeric type counts, not just decimal digits; for example, "My-Tool_2"
    // normalizes to "mytool2".
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

std::string normal_form(std::string_view name) {
    icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < in.length();) {
        UChar32 c = in.char32At(i);
        if (is_letter_or_number(c)) kept.append(c);
        // Steps by code point: U16_LENGTH is 2 for supplementary characters, so surrogate pairs
        // are never split.
        i += U16_LENGTH(c);
    }
    // Root locale: the language-neutral full mapping (final sigma included).
    kept.toLower(icu::Locale::getRoot());
    std::string out;
    kept.toUTF8String(out);
    return out;
}

std::optional<std::string> match_source_folder(std::string_view project_name,
                                               const std::vector<std::string>& paths,
                                               const std::vector<std::string>& names) {
    if (project_name.empty()) return std::nullopt;
    const std::string norm_proj = normal_form(project_name);
    // An empty normal form is contained in every name; that is no match.
    if (norm_proj.empty()) return std::nullopt;
    // Only indexes present in both lists are compared; extra entries in the longer list are
    // ignored.
    const size_t n = std::min(paths.size(), names.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string norm_folder = normal_form(names[i]);
        // Code points, not bytes, are counted, so any name of two or fewer characters is skipped
        // even when contained. For example, project "my-app-cli" gives "myappcli", folder "App"
        // gives "app" with 3 code points, and it matches because "app" is contained.
        if (brantel::utf8_code_points(norm_folder) <= 2) continue;
        if (norm_folder.find(norm_proj) != std::string::npos || norm_proj.find(norm_folder) != std::string::npos)
            return paths[i];
    }
    return std::nullopt;
}

}  // namespace velkor::frontleaf::pipeline
