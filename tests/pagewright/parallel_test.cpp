// A large page is parsed in pieces on several threads: the page must be the
// one the single-threaded path writes, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/pagewright/fixture.hpp"
#include "tests/support/sandbox.hpp"
#include "velkor/pagewright/pagewright.hpp"

namespace pw = velkor::pagewright;
using velkor::testing::Sandbox;

namespace {

using pagewright_test::fixture;

// The body from one thread and from eight, and how many pieces the second
// parse used.
struct Bodies {
    std::string single, parallel;
    size_t pieces;
};

Bodies convert_both(const std::string& md) {
    pw::Protected p = pw::protect_markdown_code_and_math(md);
    return {pw::markdown_to_html(p.text, p.code_placeholders, p.math_placeholders, true, 1),
            pw::markdown_to_html(p.text, p.code_placeholders, p.math_placeholders, true, 8),
            pw::parse_pieces(p.text, 8)};
}

// A section holding what can stand around a cut: fences, HTML blocks and
// comments across headings, setext headings, lists, quotes and indented
// code before headings, a fence in a list item, duplicate heading names.
std::string stress_section(int i) {
    std::string n = std::to_string(i);
    return "# Same Name\n\nText " + n + " with `code`, $x_" + n + "$ and <!-- c" + n + " -->.\n\n"
           "```js\n# not a heading " + n + "\n\n# still code\n```\n\n"
           "~~~\n\n# tilde code\n\n~~~\n\n"
           "<pre>\n\n# inside pre " + n + "\n\n</pre>\n\n"
           "<!--\n\n# inside a comment\n\n-->\n\n"
           "<div markdown=\"1\">\n\n## In a block " + n + "\n\n*md*\n\n</div>\n\n"
           "Setext " + n + "\n======\n\n"
           "- item\n- item `two`\n\n"
           "## After a list\n\n"
           "> quoted\n> more\n\n"
           "### After a quote\n\n"
           "    # indented code\n\n"
           "#### After indented code\n\n"
           "- item\n  ~~~\n  fenced in an item\n\n## Closes the item " + n + "\n\n"
           "~~~~\n\n# a longer tilde fence\n~~~\n\n# still in it\n\n~~~~\n\n"
           "$$\n\\sum_i x_i\n$$\n\n"
           "| a | b |\n|---|---|\n| " + n + " | ![i](p.png) |\n\n"
           "```mermaid\ngraph TD\nA-->B\n```\n\n";
}

std::string stress_page(size_t sections, bool toc_late) {
    std::string md = "**Author:** x\n\n[TOC]\n\n";
    for (size_t i = 0; i < sections; ++i) {
        md += stress_section(static_cast<int>(i));
        if (toc_late && i + 2 == sections) md += "[TOC]\n\n";
    }
    return md;
}

// A page of the kind the bench generates: many sections of mixed blocks.
std::string generated_page(size_t sections) {
    std::string md = "# Handbook\n\n**Author:** Mei\n**Version:** 1.0\n\n[TOC]\n\n";
    for (size_t i = 0; i < sections; ++i) {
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

TEST(ParallelParse, GivesTheSinglePathsPage) {
    struct Case {
        const char* name;
        std::string md;
        bool cut;  // whether the page must be cut at all
    };
    const Case cases[] = {
        {"fixture page", fixture("page/release-notes.md"), false},
        {"generated page", generated_page(900), true},
        {"cut-point stress page", stress_page(600, false), true},
        {"contents in a late piece", stress_page(600, true), true},
        // Reference definitions reach across the page: it is not cut.
        {"reference definitions", stress_page(600, false) + "[ref]: https://example.org\n\nsee [ref]\n", false},
    };
    for (const auto& c : cases) {
        Bodies b = convert_both(c.md);
        EXPECT_TRUE(b.single == b.parallel) << c.name;  // the bodies are large: no dump
        if (c.cut) {
            EXPECT_GT(b.pieces, 2u) << c.name;
        } else {
            EXPECT_EQ(b.pieces, 1u) << c.name;
        }
    }
}

TEST(ParallelParse, DuplicateHeadingsAcrossPiecesGetIdsInDocumentOrder) {
    Bodies b = convert_both(stress_page(600, false));
    ASSERT_GT(b.pieces, 2u);
    EXPECT_NE(b.parallel.find("<h1 id=\"same-name\">"), std::string::npos);
    EXPECT_NE(b.parallel.find("<h1 id=\"same-name_599\">"), std::string::npos);
    EXPECT_LT(b.parallel.find("<h1 id=\"same-name_1\">"), b.parallel.find("<h1 id=\"same-name_2\">"));
}

TEST(ParallelParse, TheSwitchForcesOneThreadThroughTheProgram) {
    Sandbox sb;
    sb.write("big.md", stress_page(600, true));
    auto parallel = sb.run({"pagewright", "-f", "big.md", "-o", "par"});
    sb.setenv("VELKOR_PAGEWRIGHT_THREADS", "1");
    auto single = sb.run({"pagewright", "-f", "big.md", "-o", "one"});
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_TRUE(sb.read("par/big.html") == sb.read("one/big.html"));
}

}  // namespace
