// Code and math are cut out before conversion (the converter would read their
// underscores, stars and backslashes as Markdown) and put back afterwards.
#include <exception>
#include <string>
#include <vector>

#include "velkor/pagewright/pagewright.hpp"
#include "brantel/regex.hpp"
#include "brantel/text.hpp"

namespace velkor::pagewright {

using brantel::Regex;
using Match = Regex::Match;

namespace {

const Regex& code_re() {
    static const Regex re(R"((```[a-zA-Z0-9_\-\+]*\r?\n[\s\S]*?\r?\n```)|(`[^`\r\n]+`))");
    return re;
}
const Regex& fence_re() {
    static const Regex re(R"(```([a-zA-Z0-9_\-\+]*)\r?\n([\s\S]*?)\r?\n```)");
    return re;
}
const Regex& display_math_re() {
    static const Regex re(R"(\$\$\s*([\s\S]*?)\s*\$\$)");
    return re;
}
const Regex& environment_re() {
    static const Regex re(R"(\$\r?\n\s*(\\begin\{[a-zA-Z0-9_*]+\}[\s\S]*?\\end\{[a-zA-Z0-9_*]+\})\r?\n\s*\$)");
    return re;
}
const Regex& inline_math_re() {
    static const Regex re(R"(\$(?!\s)([^\$\r\n]+?)(?<!\s)\$)");
    return re;
}
const Regex& placeholder_re() {
    static const Regex re(R"(<!--(CODE|MATH)_PLACEHOLDER_(0|[1-9][0-9]{0,9})-->)");
    return re;
}

std::string code_placeholder(size_t n) { return "<!--CODE_PLACEHOLDER_" + std::to_string(n) + "-->"; }
std::string math_placeholder(size_t n) { return "<!--MATH_PLACEHOLDER_" + std::to_string(n) + "-->"; }

// Expands placeholders recursively, so math inside math is never lost; a
// placeholder met again while it is being expanded is dropped (no loop).
class Restorer {
public:
    Restorer(const std::vector<CodeEntry>& code, const std::vector<MathEntry>& math)
        : code_(code), math_(math), code_busy_(code.size(), false), math_busy_(math.size(), false) {}

    // `escape_text`: math content is escaped between its placeholders.
    void expand(std::string_view text, bool escape_text, std::string& out, int depth) {
        size_t pos = 0;
        if (text.find("_PLACEHOLDER_") != std::string_view::npos) {
            for (const auto& m : placeholder_re().find_all(text)) {
                append(text.substr(pos, m.start() - pos), escape_text, out);
                pos = m.end();
                expand_one(m.view(1) == "CODE", std::stoull(m.str(2)), out, depth);
            }
        }
        append(text.substr(pos), escape_text, out);
    }

private:
    static void append(std::string_view s, bool escape_text, std::string& out) {
        if (escape_text) {
            out += brantel::html_escape(s, false);
        } else {
            out.append(s);
        }
    }

    void expand_one(bool is_code, unsigned long long n, std::string& out, int depth) {
        if (depth > 64) return;
        if (is_code) {
            if (n >= code_.size() || code_busy_[n]) return;
            code_busy_[n] = true;
            expand(code_[n].html_code, false, out, depth + 1);
            code_busy_[n] = false;
        } else {
            if (n >= math_.size() || math_busy_[n]) return;
            const MathEntry& e = math_[n];
            math_busy_[n] = true;
            out += e.is_block ? "$$" : "\\(";
            expand(e.content, true, out, depth + 1);
            out += e.is_block ? "$$" : "\\)";
            math_busy_[n] = false;
        }
    }

    const std::vector<CodeEntry>& code_;
    const std::vector<MathEntry>& math_;
    std::vector<bool> code_busy_, math_busy_;
};

}  // namespace

Ranges fenced_code_ranges(std::string_view md) {
    Ranges ranges;
    if (md.find("```") == std::string_view::npos) return ranges;
    for (const auto& m : code_re().find_all(md)) {
        if (m.has(1)) ranges.emplace_back(m.start(), m.end());
    }
    return ranges;
}


Protected protect_markdown_code_and_math(std::string_view md_content) {
    Protected p;
    auto& code = p.code_placeholders;
    auto& math = p.math_placeholders;
    bool code_done = false;
    try {
        p.text = code_re().replace(md_content, [&](const Match& m) -> std::string {
            CodeEntry e;
            if (m.has(1)) {
                auto f = fence_re().search(m.view(1));
                if (!f || f->start() != 0) return m.str();
                std::string lang = f->str(1);
                e.code = f->str(2);
                std::string class_attr = lang.empty() ? "" : " class=\"language-" + lang + "\"";
                e.html_code = "<pre><code" + class_attr + ">" + brantel::html_escape(e.code, false) + "</code></pre>";
                e.block = true;
            } else if (m.has(2)) {
                std::string_view span = m.view(2);
                e.code = std::string(span.substr(1, span.size() - 2));
                e.html_code = "<code>" + brantel::html_escape(e.code, false) + "</code>";
            } else {
                return m.str();
            }
            e.placeholder = code_placeholder(code.size());
            e.source = m.str();
            code.push_back(std::move(e));
            return code.back().placeholder;
        });
        code_done = true;
        auto math_pass = [&](const Regex& re, bool is_block) {
            re.replace_in(p.text, [&](const Match& m) {
                math.push_back({math_placeholder(math.size()), m.str(1), is_block, m.str()});
                return math.back().placeholder;
            });
        };
        math_pass(display_math_re(), true);
        math_pass(environment_re(), true);
        math_pass(inline_math_re(), false);
        if (!code.empty() || !math.empty()) {
            log().info("✅ 成功保護 " + std::to_string(code.size()) + " 個程式碼區塊與 " + std::to_string(math.size()) +
                       " 個數學公式。");
        }
    } catch (const std::exception& e) {
        log().warning(std::string("⚠️ 公式或程式碼預處理出錯: ") + e.what());
        if (!code_done) p.text = std::string(md_content);
    }
    return p;
}

std::string restore_markdown_code_and_math(std::string_view html_body, const std::vector<CodeEntry>& code,
                                           const std::vector<MathEntry>& math) {
    try {
        if (!code.empty() || !math.empty()) {
            log().info("✅ 還原 " + std::to_string(code.size()) + " 個程式碼區塊與 " + std::to_string(math.size()) +
                       " 個數學公式。");
        }
        std::string out;
        out.reserve(html_body.size() + html_body.size() / 8);
        Restorer(code, math).expand(html_body, false, out, 0);
        return out;
    } catch (const std::exception& e) {
        log().warning(std::string("⚠️ 公式或程式碼還原出錯: ") + e.what());
        return std::string(html_body);
    }
}

}  // namespace velkor::pagewright
