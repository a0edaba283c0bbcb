// Link destinations with white space get angle brackets before parsing:
// cmark-gfm, reading the rewritten page, must take every added character as
// part of a link's destination, never as text or markup of the page.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "velkor/pagewright/pagewright.hpp"

namespace pw = velkor::pagewright;

namespace {

// What cmark-gfm made of a page: the literals of all nodes in document order, plus how many link
// and image nodes it built.
struct Reading {
    std::string shown;  // every literal that reaches the page, links' addresses aside
    int links = 0;
};

// Parses with CMARK_OPT_UNSAFE and the table extension, so raw HTML and table cells come back as
// nodes whose literals are counted. Destinations are stored as URLs, not literals, so they never
// enter shown.
Reading read(const std::string& md) {
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_UNSAFE),
                                                                       &cmark_parser_free);
    cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension("table"));
    cmark_parser_feed(parser.get(), md.data(), md.size());
    std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(cmark_parser_finish(parser.get()), &cmark_node_free);
    Reading r;
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> it(cmark_iter_new(doc.get()), &cmark_iter_free);
    for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
        // Each node is seen once on entry. Leaf nodes raise only an enter event, so exit events
        // are skipped.
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node* n = cmark_iter_get_node(it.get());
        const cmark_node_type t = cmark_node_get_type(n);
        if (t == CMARK_NODE_LINK || t == CMARK_NODE_IMAGE) ++r.links;
        if (const char* lit = cmark_node_get_literal(n)) r.shown += lit;
    }
    return r;
}

// Counts the characters of s that belong to the set chars, e.g. count_of("a<b>", "<>") is 2.
size_t count_of(const std::string& s, std::string_view chars) {
    size_t n = 0;
    for (char c : s) n += chars.find(c) != std::string_view::npos;
    return n;
}

// The rewrite's characters ("<", ">" and "\") never reach the page, and
// every link the parser read before is read after.
void expect_only_destinations_change(const std::string& md) {
    const std::optional<std::string> rewritten = pw::rewrite_markdown_source(md);
    // nullopt means the page needed no rewrite, so there is nothing to compare.
    if (!rewritten) return;
    const Reading before = read(md), after = read(*rewritten);
    for (char c : std::string_view("<>\\")) {
        EXPECT_LE(count_of(after.shown, std::string(1, c)), count_of(before.shown, std::string(1, c)))
            << "'" << c << "' shown in " << ::testing::PrintToString(md) << " rewritten as "
            << ::testing::PrintToString(*rewritten);
    }
    // Links may only grow. For example, "[a](b c)" reads as plain text before and, rewritten as
    // "[a](<b c>)", as one link with destination "b c" after, while "<" and ">" vanish from shown.
    EXPECT_GE(after.links, before.links) << ::testing::PrintToString(md) << " rewritten as "
                                         << ::testing::PrintToString(*rewritten);
}

TEST(LinkRewrite, AddsOnlyWhatALinkDestinationTakes) {
    // Each page puts a destination with a space where added brackets or backslashes could leak:
    // escaped brackets, raw HTML attributes, nested quotes in titles, code spans across lines,
    // reference labels, table cells, autolinks and images.
    const char* pages[] = {
        "\\[a](b c) first **bold** end\n",
        "Use \\[x](img src=x onerror=alert(1)) here\n",
        "See [x\\](y z)\n",
        "<span title=\"[a](b c)\">t</span> after\n",
        "[a](b \"c \"d\" e\")\n",
        "text `` a\n[a](b c) `` z\n",
        "[x [foo] y](d e)\n\n[foo]: /u\n",
        "| [a | b](c d) |\n|---|---|\n| x | y |\n",
        "<http://x.y/[a](b> c)\n",
        "[a](b c) [a](b) ![i](p q.png \"t\")\n",
    };
    for (const char* md : pages) expect_only_destinations_change(md);
}

// Random pages of the pieces links, code, raw HTML and escapes are made of.
TEST(LinkRewrite, AddsOnlyWhatALinkDestinationTakesOnRandomPages) {
    const char* pieces[] = {
        "[", "]", "](", "(", ")", "![", "\\", "`", "``", "<", ">", "<span title=\"", "\">", "</span>", "\"",
        "'", " ", "  ", "a", "b c", "\n", "\n", "\n\n", "|", "| x |\n|---|\n", "[foo]: /u\n", "[foo]", "[Foo]",
        "<http://x.y/", "*", "<!-- c -->", "&lt;", "    ", "> ", "- ", "\t", "```\n", "(b c)", "[a](b c)",
        "[a](b c \"t\")", "\"t\"", "<b c>", "<a href=\"", "# ", "\\[", "\\]", "(d (e) f)", "'t'", "\r\n", "1. ",
        "\n- ", "\n> ", "\n\t", "| [a](b c) | x |\n|--|--|\n", "===\n", "<div>\n", "[x]: <y z>\n", "[Foo]: /u \"t\"\n",
        "```js\n", "~~~\n", "[a](<b c>)", "![i](p q.png)",
    };
    // A fixed seed keeps all 3000 pages of 3 to 60 pieces the same on every run, so a failing page
    // can be reproduced.
    std::mt19937 rng(25);
    for (int i = 0; i < 3000; ++i) {
        std::string md;
        const int n = std::uniform_int_distribution<int>(3, 60)(rng);
        for (int k = 0; k < n; ++k) md += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
        expect_only_destinations_change(md);
        // Stops at the first failing page so one fault does not print thousands of messages.
        if (HasFailure()) return;
    }
}

}  // namespace
