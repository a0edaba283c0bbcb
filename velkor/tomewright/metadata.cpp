// Header values of an existing manual and the requirement text of a refactor.
#include <stdexcept>

#include "brantel/regex.hpp"
#include "brantel/text.hpp"
#include "velkor/tomewright/tomewright.hpp"

namespace velkor::tomewright {

namespace {

// Only blanks and tabs may follow the label: an empty "**Author:**" line must
// not take the next line as its value.
const brantel::Regex& author_pattern() {
    static const brantel::Regex re(R"(\*\*Author:\*\*[ \t]*`?([^`\n\r&]+)`?)");
    return re;
}

const brantel::Regex& version_pattern() {
    static const brantel::Regex re(R"(\*\*Version:\*\*[ \t]*`?([vV]?[\d\.]+)[`\n\r]?)");
    return re;
}

}  // namespace

ManualHeader parse_manual_header(std::string_view content) {
    if (!brantel::utf8_valid(content)) throw std::runtime_error("手冊內容不是有效的 UTF-8");
    ManualHeader header;
    if (auto m = author_pattern().search(content)) header.author = brantel::trim(m->view(1));
    if (auto m = version_pattern().search(content)) header.version = brantel::trim(m->view(1));
    return header;
}

std::string drop_leading_v(std::string_view version) {
    if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) version.remove_prefix(1);
    return std::string(version);
}

std::string refactor_requirement(std::string_view diff_ref, std::string_view additional_req) {
    // A requirement of white space only says nothing.
    const std::string typed = brantel::trim(additional_req).empty() ? std::string() : std::string(additional_req);
    std::string req;
    if (!diff_ref.empty() && !typed.empty()) {
        req = brantel::trim(std::string(diff_ref) + "\n" + typed);
    } else if (!diff_ref.empty()) {
        req = std::string(diff_ref);
    } else {
        req = typed;
    }
    return req;
}

}  // namespace velkor::tomewright
