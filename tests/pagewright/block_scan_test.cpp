// The code blocks and comment blocks the block scanner finds, against
// cmark-gfm's own reading of the same page.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "velkor/pagewright/block_scan.hpp"

namespace blocks = velkor::pagewright::blocks;

namespace {

struct Found {
    char kind;         // 'f'enced, 'i'ndented, 'c'omment
    std::string info;  // the first word
    std::string code;  // line breaks as "\n"; a fence's code without its last one;
                       // a comment up to its first "-->"
    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* os) {
    *os << f.kind << " " << ::testing::PrintToString(f.info) << " " << ::testing::PrintToString(f.code);
}

std::string first_word(std::string_view info) {
    const size_t a = info.find_first_not_of(" \t");
    if (a == std::string_view::npos) return "";
    return std::string(info.substr(a, info.find_first_of(" \t", a) - a));
}

std::string with_newlines(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<Found> parser_blocks(const std::string& md) {
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                       &cmark_parser_free);
    cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension("table"));
    cmark_parser_feed(parser.get(), md.data(), md.size());
    std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(cmark_parser_finish(parser.get()), &cmark_node_free);
    std::vector<Found> found;
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> it(cmark_iter_new(doc.get()), &cmark_iter_free);
    for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
        cmark_node* n = cmark_iter_get_node(it.get());
        if (ev != CMARK_EVENT_ENTER) continue;
        if (cmark_node_get_type(n) == CMARK_NODE_HTML_BLOCK) {
            std::string html = cmark_node_get_literal(n);
            html.erase(0, html.find_first_not_of(" \t"));
            if (!html.starts_with("<!--")) continue;
            const size_t close = html.find("-->", 2);
            if (close != std::string::npos) {
                html.resize(close + 3);
            } else if (html.ends_with("\n")) {
                html.pop_back();
            }
            found.push_back({'c', "", html});
            continue;
        }
        if (cmark_node_get_type(n) != CMARK_NODE_CODE_BLOCK) continue;
        int length = 0, offset = 0;
        char c = 0;
        const bool fenced = cmark_node_get_fenced(n, &length, &offset, &c) != 0;
        std::string code = cmark_node_get_literal(n);
        if (fenced && !code.empty()) code.pop_back();
        found.push_back({fenced ? 'f' : 'i', fenced ? first_word(cmark_node_get_fence_info(n)) : "", code});
    }
    return found;
}

std::vector<Found> scanned_blocks(const std::string& md) {
    std::vector<Found> found;
    blocks::CodeBlockFinder finder(md);
    while (finder.peek() != std::string_view::npos) {
        blocks::CodeBlock b = finder.take(true);
        found.push_back({b.comment ? 'c' : b.fenced ? 'f' : 'i', b.fenced ? first_word(b.info) : "",
                         with_newlines(b.code)});
    }
    return found;
}

// Info strings that cmark-gfm unescapes are compared by their first word
// only where that word has nothing to unescape.
void expect_same(const std::string& md) {
    std::vector<Found> want = parser_blocks(md), got = scanned_blocks(md);
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(md);
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i].info.find_first_of("\\&") != std::string::npos) got[i].info = want[i].info;
        EXPECT_EQ(got[i], want[i]) << ::testing::PrintToString(md);
    }
}

TEST(BlockScan, FindsTheParsersCodeBlocks) {
    const char* pages[] = {
        "- step\n  ```bash\n  npm i\n  ```\n## After\n```js\nx\n```\n",
        "1. step\n\n    ```js\n    a\n     b\n    ```\n\n# H\n",
        "``` bash\nx\n```\n```js title=\"a\"\ny\n```\n```{r}\nz\n```\n",
        "````md\n```js\nf()\n```\n````\n",
        "> ```py\n> a\n>\n> b\nc\n",
        "~~~~\n~~~\n`x` $y$\n~~~~~\n",
        "para\n    not code\n\n    code\n\n\n    more\n  \n",
        // Tabs taken in part by containers and indentation.
        "-\t\tx\n>\t\ty\n- a\n\n\t```\n\tz\n\t```\n",
        // An empty item ends at a blank line; a marker line opens items inside items.
        "- a\n-\n\n  ```\n  x\n  ```\n2) 2)  \n \n   \n     y\n",
        // Lists interrupting paragraphs, lazy lines, setext underlines, tables.
        "a\n2) x\n    b\n\n> q\n2) ```\ny\n",
        "a\n===\n    code\n\nb\n- \n    more\n\nc\n-\n    code\n",
        "| a | b |\n|---|---|\n| 1 | 2 |\n    code\n\nx|y\n-|\n    not code\n",
        // Reference definitions: an underline below them is text, and a list
        // item holding only them is empty.
        "[r]: /u\n---\n    text\n\n1. [r]: /u\n\n\n\tcode\n",
        // Fences in HTML blocks are not code; after the block they are.
        "<div>\n```\nx\n```\n</div>\n\n```\ny\n```\n",
        // Comment blocks, on one line and across several, in containers.
        "  <!-- a --> b\n<!-->\n> <!-- q\n>   `r`\n> s --> t\n\n-\t<!--\n\tz $x$\n  <!-- open\n- x\n",
        "```\na\rb\r\nc\n```\r\n    d\r\n",
    };
    for (const char* md : pages) expect_same(md);
}

// Random pages of the pieces block structure is made of.
TEST(BlockScan, AgreesWithTheParserOnRandomPages) {
    const char* pieces[] = {
        "```", "~~~", "````", "``` bash", "```js title=x", "```{r}", "~~~ x", "```js", " ", "  ", "   ",
        "    ", "\t", "> ", ">", "- ", "-", "1. ", "* ", "+ ", "2) ", "10. ", "\n", "\n", "\n", "\n\n",
        "\r\n", "a", "text", "`x`", "| a | b |", "|-|-|", "===", "---", "<div>", "</div>", "<!-- x -->",
        "<pre>", "</pre>", "<!--", "-->", "# h", "#", "\\", "&amp;", "[r]: /u", "    - ", "  > ", "   ```",
        "\t```", "-\t", ">\t", "\n  ", "\n    ", "\n\t", "\n> ", "\n- ", "\n```\n", "\n~~~\n",
    };
    std::mt19937 rng(22);
    for (int i = 0; i < 1500; ++i) {
        std::string md;
        const int n = std::uniform_int_distribution<int>(5, 120)(rng);
        for (int k = 0; k < n; ++k) md += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
        expect_same(md);
        if (HasFailure()) return;
    }
}

}  // namespace
