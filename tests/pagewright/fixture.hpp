#pragma once
// The fixture files of the pagewright tests.
#include <fstream>
#include <sstream>
#include <string>

namespace pagewright_test {

inline std::string fixture(const std::string& rel) {
    std::ifstream in(std::string(PAGEWRIGHT_FIXTURES) + "/" + rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sections of a page of the kind exported from Notion (as the bench
// generates): headings, paragraphs with code, math and links, lists,
// tables, fences, display math, quotes and markdown="1" blocks; about 450
// bytes each.
inline std::string handbook_sections(size_t count) {
    std::string md;
    for (size_t i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        md += "## " + n + ". Section " + (i % 3 ? "資料流程" : "Setup") + "\n\n";
        md += "### " + n + ".1 Detail\n\nParser **token** uses `buffer_" + n + "()` where $x_1 < " + n +
              "$ holds, see [doc](https://example.org/" + n + ").\nSecond line.\n\n";
        md += "1. one\n2. two\n\n- a `b`\n- c\n\n| h | i |\n|---|---|\n| 1 | 2 |\n\n";
        md += "```python\nx = a < b && c  # " + n + "\n```\n\n$$\n\\frac{a}{b}\n$$\n\n$\n\\begin{aligned}\na &= b\n"
              "\\end{aligned}\n$\n\n> quote " + n + "\n\n<div markdown=\"1\">\n**b** " + n + "\n</div>\n\n";
        if (i % 7 == 0) md += "```wavedrom\n{ signal: [] }\n```\n\n";
    }
    return md;
}

}  // namespace pagewright_test
