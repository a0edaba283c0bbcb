// What the rest of the pipeline relies on from the Markdown conversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "brantel/regex.hpp"
#include "tests/pagewright/fixture.hpp"
#include "velkor/pagewright/pagewright.hpp"

namespace pw = velkor::pagewright;
using ::testing::HasSubstr;

namespace {

// Collects the first capture group of every match. Being a set, duplicates collapse, so callers
// compare distinct values.
std::set<std::string> captures(const std::string& html, const char* pattern) {
    std::set<std::string> out;
    for (const auto& m : brantel::Regex(pattern).find_all(html)) out.insert(m.str(1));
    return out;
}

TEST(Markdown, KeepsEveryPropertyThePipelineReliesOn) {
    struct Property {
        const char* name;
        std::string markdown;
        std::string fragment;
    };
    // A single newline becomes <br />. A markdown="1" attribute is dropped and the block's content
    // parsed as Markdown, even when nested or on one line, while a raw block without it passes
    // through unchanged. Dollars inside a link destination are not treated as math.
    const Property cases[] = {
        {"block comment", "a\n\n<!-- note -->\n\nb", "<p>a</p>\n<!-- note -->\n<p>b</p>"},
        {"multi-line comment", "<!--\nline one\n-->\n", "<!--\nline one\n-->"},
        {"inline comment", "a <!-- x -- y --> b", "<p>a <!-- x -- y --> b</p>"},
        {"comment opening a line", "a\n<!-- c --> **b**", "<p>a<br />\n<!-- c --> <strong>b</strong></p>"},
        {"fenced code", "~~~js\nx<y\n~~~", "<pre><code class=\"language-js\">x&lt;y</code></pre>"},
        {"image", "![a b](pic.png \"t\")", "<img src=\"pic.png\" alt=\"a b\" title=\"t\" />"},
        {"line break", "one\ntwo", "<p>one<br />\ntwo</p>"},
        {"adjacent lists", "1. a\n2. b\n- c\n- d", "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n<ul>\n<li>c</li>\n<li>d</li>\n</ul>"},
        {"ordered start", "3. c\n4. d", "<ol start=\"3\">"},
        {"table", "| a | b |\n|---|---|\n| 1 | 2 |", "<th>a</th>\n<th>b</th>"},
        {"markdown block", "<div markdown=\"1\">\n**in** *div*\n</div>\nafter",
         "<div>\n<p><strong>in</strong> <em>div</em></p>\n</div>\n<p>after</p>"},
        {"markdown block on one line", "<section class=\"n\" markdown=\"1\">**x**</section>",
         "<section class=\"n\">\n<p><strong>x</strong></p>\n</section>"},
        {"nested markdown blocks", "<div markdown=\"1\">\n<div markdown=\"1\">\n*a*\n</div>\n</div>",
         "<div>\n<div>\n<p><em>a</em></p>\n</div>\n</div>"},
        {"raw block without the attribute", "<div>\n**raw**\n</div>", "<div>\n**raw**\n</div>"},
        {"link destination keeps its dollars", "[a](x$b$y)", "<a href=\"x$b$y\">a</a>"},
    };
    for (const auto& c : cases) EXPECT_THAT(pw::convert_markdown(c.markdown), HasSubstr(c.fragment)) << c.name;
}

TEST(Markdown, HeadingsGetUniqueIdsThatKeepTheirScript) {
    // Ids are lower-cased, with punctuation dropped and spaces turned into hyphens, while CJK text
    // is kept. A repeated heading gets "_1", and an empty heading gets "_1" as its id.
    std::string html = pw::convert_markdown(
        "[TOC]\n\n# Guide Title\n## 安裝步驟\n## Setup & Run!\n## Setup & Run!\n### The `run` step\n#### \n");
    EXPECT_THAT(html, HasSubstr("<h1 id=\"guide-title\">Guide Title</h1>"));
    EXPECT_THAT(html, HasSubstr("<h2 id=\"安裝步驟\">安裝步驟</h2>"));
    EXPECT_THAT(html, HasSubstr("<h2 id=\"setup-run\">Setup &amp; Run!</h2>"));
    EXPECT_THAT(html, HasSubstr("<h2 id=\"setup-run_1\">"));
    EXPECT_THAT(html, HasSubstr("<h3 id=\"the-run-step\">The <code>run</code> step</h3>"));
    EXPECT_THAT(html, HasSubstr("<h4 id=\"_1\">"));

    // Unicode lower-casing where a character has case: final sigma, dotted
    // capital I, a title-case digraph, full-width letters.
    std::string cased = pw::convert_markdown("## ÜBER ΟΔΟΣ Straße\n## İstanbul Ǆ\n## 中文 Ａ\n");
    EXPECT_THAT(cased, HasSubstr("<h2 id=\"über-οδος-straße\">"));
    EXPECT_THAT(cased, HasSubstr("<h2 id=\"i̇stanbul-ǆ\">"));
    EXPECT_THAT(cased, HasSubstr("<h2 id=\"中文-ａ\">"));
}

TEST(Markdown, EveryTocLinkPointsToAHeading) {
    std::string html = pw::convert_markdown(
        "## Before\n\n[TOC]\n\n# One\n### Deep\n## Two\n# Three\n\n> ## Quoted\n\n- item\n\n  ## In a list\n");
    // Seven distinct targets: Before (above the [TOC] marker), One, Deep, Two, Three, and the
    // headings inside the quote and the list item, all of which are listed.
    auto links = captures(html, R"re(<a href="#([^"]*)")re");
    auto ids = captures(html, R"re(<h[1-6] id="([^"]*)")re");
    EXPECT_EQ(links.size(), 7u);
    EXPECT_EQ(links, ids);
    // An h3 directly under an h1 nests one level down, and the following h2 joins that same inner
    // list.
    EXPECT_THAT(html, HasSubstr("<div class=\"toc\">\n<ul>\n<li><a href=\"#before\">Before</a></li>\n"
                                "<li><a href=\"#one\">One</a>\n<ul>\n<li><a href=\"#deep\">Deep</a></li>\n"
                                "<li><a href=\"#two\">Two</a></li>\n</ul>\n</li>\n"));
}

TEST(Markdown, TocWithoutHeadingsIsAnEmptyList) {
    EXPECT_THAT(pw::convert_markdown("[TOC]\n\ntext"), HasSubstr("<div class=\"toc\">\n<ul>\n</ul>\n</div>"));
}

// The page's own byte-order mark went when the page was read: one still at
// the start of the text (a second mark) is text to the parser, which would
// drop it, on one thread and on several.
TEST(Markdown, AByteOrderMarkLeftAtTheStartIsText) {
    // Since the BOM is not first in the protected text's paragraph, it must come out as text
    // inside <p>. 1200 sections of about 450 bytes each give a page large enough to split into
    // several pieces.
    const std::string md = "\xEF\xBB\xBF*a* [l](my file.md) `c`\n\n# Title\n\n" + pagewright_test::handbook_sections(1200);
    const pw::Protected p = pw::protect_markdown_code_and_math(md);
    // One thread is the reference. The split runs must match it byte for byte, so cutting the page
    // into pieces changes nothing, including at its start.
    const std::string one = pw::markdown_to_html(p.text, p.code_placeholders, p.math_placeholders, true, 1);
    EXPECT_TRUE(one.starts_with("<p>\xEF\xBB\xBF<em>a</em> <a href=\"my file.md\">l</a> <code>c</code></p>\n"
                                "<h1 id=\"title\">Title</h1>\n"))
        << one.substr(0, 200);
    for (size_t threads : {2, 8}) {
        size_t pieces = 0;
        const std::string many =
            pw::markdown_to_html(p.text, p.code_placeholders, p.math_placeholders, true, threads, &pieces);
        // More than one piece proves the split path actually ran for this thread count.
        EXPECT_GT(pieces, 1u) << threads;
        EXPECT_TRUE(many == one) << threads << " threads";  // a large page: no dump
    }
}

}  // namespace
