// A large page is parsed in pieces on several threads: the page must be the
// one the single-threaded path writes, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
    Bodies b;
    b.single = pw::markdown_to_html(p.text, p.code_placeholders, p.math_placeholders, true, 1);
    b.parallel = pw::markdown_to_html(p.text, p.code_placeholders, p.math_placeholders, true, 8, &b.pieces);
    return b;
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
    return "# Handbook\n\n**Author:** Mei\n**Version:** 1.0\n\n[TOC]\n\n" + pagewright_test::handbook_sections(sections);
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
        {"a label over two lines", "[a b]\n\n" + stress_page(600, false) + "> [a\n> b]: /ab\n", false},
        // A span block's paragraphs lose their <p> in every piece it covers.
        {"a span block around the page", "<div markdown=\"span\">\n" + generated_page(900) + "</div>\n", true},
        // The scanner takes </textarea> for the end; cmark-gfm keeps the
        // block open to the end of the page.
        {"an HTML block that only the parser keeps open", "<pre></textarea>\n\n" + generated_page(900), false},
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

// Blocks that reach from one stretch of a page to later ones, put in
// between the blocks of a generated page at random (a fixed seed): wrapped
// around a stretch, left open, or a definition far from its use. Every
// thread count gives the one-thread page.
TEST(ParallelParse, RandomPagesReadAlikeOnEveryThreadCount) {
    const std::pair<const char*, const char*> wrappers[] = {
        {"```", "```"}, {"~~~~", "~~~~"}, {"<pre>", "</pre>"}, {"<script>", "</script>"}, {"<style>", "</style>"},
        {"<!--", "-->"}, {"<?php", "?>"}, {"<!DOCTYPE html", ">"}, {"<![CDATA[", "]]>"}, {"<div>", "</div>"},
        {"<x-tag a=\"1\">", "</x-tag>"}, {"<div markdown=\"1\">", "</div>"}, {"<div markdown=\"span\">", "</div>"},
        {"<section markdown=\"span\">", "</section>"}, {"<pre></textarea>", "</pre>"}, {"<!x", ">"},
    };
    const std::pair<const char*, const char*> definitions[] = {
        {"[Foo\nbar]: /ref", "[Foo bar][]"},
        {"> [quoted\n> label]: /q 'title'", "[quoted label][]"},
        {"- [item label]:\n  /item\n  \"title on its own line\"", "[item label]"},
        {"[\nlabel on lines\n]: /lines", "[label on lines][]"},
        {"[plain]: /plain\n\"title\"", "[plain]"},
    };
    const char* prefixes[] = {"", "", "", "> ", "- ", "  "};
    std::vector<std::string> blocks;
    const std::string base = pagewright_test::handbook_sections(1000);
    for (size_t a = 0, b; a < base.size(); a = b + 2) {
        b = std::min(base.find("\n\n", a), base.size());
        blocks.push_back(base.substr(a, b - a));
    }

    std::mt19937 rng(29);
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    size_t cut = 0;
    const size_t pages = 24;
    for (size_t k = 0; k < pages; ++k) {
        std::vector<std::string> parts = blocks;
        std::string what;
        for (size_t n = 1 + below(3); n-- > 0;) {
            const size_t at = 1 + below(parts.size() - 1);
            if (below(4) < 3) {
                const auto& [open, close] = wrappers[below(std::size(wrappers))];
                const std::string prefix = prefixes[below(std::size(prefixes))];
                parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), prefix + open);
                if (below(5) > 0) {
                    const size_t to = at + 1 + below(parts.size() - at);
                    parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(to), prefix + close);
                }
                what += std::string(" ") + open;
            } else {
                const auto& [definition, use] = definitions[below(std::size(definitions))];
                parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), definition);
                parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(below(at + 1)), use);
                what += std::string(" ") + definition;
            }
        }
        std::string md;
        for (const auto& p : parts) md += p + "\n\n";
        if (k % 6 == 5) {
            std::string crlf;
            for (char c : md) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            md = crlf;
        }

        pw::Protected p = pw::protect_markdown_code_and_math(md);
        const std::string one = pw::markdown_to_html(p.text, p.code_placeholders, p.math_placeholders, true, 1);
        bool was_cut = false;
        for (size_t threads : {2, 3, 8}) {
            size_t pieces = 0;
            const std::string many =
                pw::markdown_to_html(p.text, p.code_placeholders, p.math_placeholders, true, threads, &pieces);
            EXPECT_TRUE(many == one) << "page " << k << " (" << what << "), " << threads << " threads";
            was_cut = was_cut || pieces > 1;
        }
        cut += was_cut;
    }
    // Many of them are still parsed in pieces.
    EXPECT_GT(cut, pages / 4);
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
