// Code and math protection and restoration, through the real converter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "brantel/app_logging.hpp"
#include "velkor/pagewright/pagewright.hpp"

namespace pw = velkor::pagewright;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct Row {
    std::string markdown;
    std::string protected_text;
    std::string restored;  // a fragment of the converted body
};

void PrintTo(const Row& row, std::ostream* os) { *os << ::testing::PrintToString(row.markdown); }

// The worked examples of the protection rules. Math comes back HTML-escaped,
// so "<" and "&" inside a formula can never open markup.
const Row kWorkedExamples[] = {
    {"```mermaid\nA-->B\n```", "<!--CODE_PLACEHOLDER_0-->", R"(<pre><code class="language-mermaid">A--&gt;B</code></pre>)"},
    {"```\nif (a < b && c) {}\n```", "<!--CODE_PLACEHOLDER_0-->", "<pre><code>if (a &lt; b &amp;&amp; c) {}</code></pre>"},
    {"text ```js\nf()\n``` tail", "text <!--CODE_PLACEHOLDER_0--> tail",
     R"(text <pre><code class="language-js">f()</code></pre> tail)"},
    {"Use `a<b` here", "Use <!--CODE_PLACEHOLDER_0--> here", "Use <code>a&lt;b</code> here"},
    {"`$HOME` costs $5", "<!--CODE_PLACEHOLDER_0--> costs $5", "<code>$HOME</code> costs $5"},
    {"$$\n  E = mc^2\n$$", "<!--MATH_PLACEHOLDER_0-->", "$$E = mc^2$$"},
    {"$\n\\begin{aligned} a &= b \\end{aligned}\n$", "<!--MATH_PLACEHOLDER_0-->",
     "$$\\begin{aligned} a &amp;= b \\end{aligned}$$"},
    {"where $x_1 < y$ holds", "where <!--MATH_PLACEHOLDER_0--> holds", "where \\(x_1 &lt; y\\) holds"},
    {"costs $5 and $6", "costs $5 and $6", "costs $5 and $6"},
    {"$a$ then $$b$$", "<!--MATH_PLACEHOLDER_1--> then <!--MATH_PLACEHOLDER_0-->", "\\(a\\) then $$b$$"},
    {"$`x`$", "<!--MATH_PLACEHOLDER_0-->", "\\(<code>x</code>\\)"},
};

class WorkedExample : public ::testing::TestWithParam<Row> {};

TEST_P(WorkedExample, ProtectsAndComesBackThroughTheConverter) {
    const Row& row = GetParam();
    EXPECT_EQ(pw::protect_markdown_code_and_math(row.markdown).text, row.protected_text);
    const std::string body = pw::convert_markdown(row.markdown);
    EXPECT_THAT(body, HasSubstr(row.restored));
    EXPECT_THAT(body, Not(HasSubstr("PLACEHOLDER")));
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkedExample, ::testing::ValuesIn(kWorkedExamples),
                         [](const auto& info) { return "row" + std::to_string(info.index + 1); });

TEST(Protection, RecordsEntriesInPassOrder) {
    auto p = pw::protect_markdown_code_and_math("$a$ `c` $$\nd\n$$ ```py\nx\n```");
    ASSERT_EQ(p.code_placeholders.size(), 2u);
    EXPECT_EQ(p.code_placeholders[0].html_code, "<code>c</code>");
    EXPECT_EQ(p.code_placeholders[1].html_code, R"(<pre><code class="language-py">x</code></pre>)");
    ASSERT_EQ(p.math_placeholders.size(), 2u);
    EXPECT_EQ(p.math_placeholders[0].content(), "d");
    EXPECT_TRUE(p.math_placeholders[0].is_block);
    EXPECT_EQ(p.math_placeholders[1].content(), "a");
    EXPECT_FALSE(p.math_placeholders[1].is_block);
    EXPECT_EQ(p.text, "<!--MATH_PLACEHOLDER_1--> <!--CODE_PLACEHOLDER_0--> <!--MATH_PLACEHOLDER_0--> "
                      "<!--CODE_PLACEHOLDER_1-->");
}

// Code blocks as cmark-gfm reads them: every fence and indented block is one
// entry with exactly its code, whatever the info string or the containers
// around it, and nothing inside it is taken for inline code or math.
TEST(Protection, CodeBlocksAsTheParserReadsThem) {
    struct Case {
        std::string markdown;
        std::string protected_text;
        std::string html_code;  // of the first entry
    };
    const Case cases[] = {
        {"```\n```", "<!--CODE_PLACEHOLDER_0-->", "<pre><code></code></pre>"},
        {"```\n\n```", "<!--CODE_PLACEHOLDER_0-->", "<pre><code></code></pre>"},
        {"````js\n```\nx\n```\n````", "<!--CODE_PLACEHOLDER_0-->", "<pre><code class=\"language-js\">```\nx\n```</code></pre>"},
        {"```js title=\"a.js\"\nx\n```", "<!--CODE_PLACEHOLDER_0-->", "<pre><code class=\"language-js\">x</code></pre>"},
        {"``` bash\nx\n```", "<!--CODE_PLACEHOLDER_0-->", "<pre><code class=\"language-bash\">x</code></pre>"},
        {"```{r}\nx\n```", "<!--CODE_PLACEHOLDER_0-->", "<pre><code>x</code></pre>"},
        {"~~~c++ x\n<a> \"q\" `b` $c$\n~~~~", "<!--CODE_PLACEHOLDER_0-->",
         "<pre><code class=\"language-c++\">&lt;a&gt; \"q\" `b` $c$</code></pre>"},
        {"- a\n\n  ```sh\n  x\n   y\n  ```\n\n# H", "- a\n\n  <!--CODE_PLACEHOLDER_0-->\n\n# H",
         "<pre><code class=\"language-sh\">x\n y</code></pre>"},
        {"1. a\n    ```\n    x\n    ```\nb", "1. a\n   <!--CODE_PLACEHOLDER_0-->\nb", "<pre><code>x</code></pre>"},
        {"> ```\n> a\nb", "> <!--CODE_PLACEHOLDER_0-->\nb", "<pre><code>a</code></pre>"},
        // An unclosed fence runs to the end of its container.
        {"- ```\n  a\n\n  $b$\nc", "- <!--CODE_PLACEHOLDER_0-->\nc", "<pre><code>a\n\n$b$</code></pre>"},
        // Indented code comes back as cmark-gfm writes it.
        {"p\n\n    a \"b\" `c`\n\n    $d$\n\ne", "p\n\n<!--CODE_PLACEHOLDER_0-->\n\ne",
         "<pre><code>a &quot;b&quot; `c`\n\n$d$\n</code></pre>"},
        {"-\t\tx", "- <!--CODE_PLACEHOLDER_0-->", "<pre><code>  x\n</code></pre>"},
        // The protection's own form where the parser reads no code block.
        {"<div>\n```js\nx\n```\n</div>", "<div>\n<!--CODE_PLACEHOLDER_0-->\n</div>",
         "<pre><code class=\"language-js\">x</code></pre>"},
        // ... but never across a block that the parser reads.
        {"a ```\nb\n\n```js\n$c$\n```\n", "a ```\nb\n\n<!--CODE_PLACEHOLDER_0-->\n",
         "<pre><code class=\"language-js\">$c$</code></pre>"},
        // A fence the parser would run to the end of the page may close it.
        {"a ```\nb\n```js", "a <!--CODE_PLACEHOLDER_0-->js", "<pre><code>b</code></pre>"},
    };
    for (const auto& c : cases) {
        auto p = pw::protect_markdown_code_and_math(c.markdown);
        EXPECT_EQ(p.text, c.protected_text) << c.markdown;
        ASSERT_FALSE(p.code_placeholders.empty()) << c.markdown;
        EXPECT_EQ(p.code_placeholders[0].html_code, c.html_code) << c.markdown;
        EXPECT_TRUE(p.math_placeholders.empty()) << c.markdown;
    }

    auto crlf = pw::protect_markdown_code_and_math("```js\r\nx\r\ny\r\n```");
    ASSERT_EQ(crlf.code_placeholders.size(), 1u);
    EXPECT_EQ(crlf.code_placeholders[0].html_code, "<pre><code class=\"language-js\">x\r\ny</code></pre>");
}

TEST(Protection, MathEdges) {
    const std::pair<std::string, std::string> cases[] = {
        {"$ x$ and $x $", "$ x$ and $x $"},
        {"$a $b$", "$a <!--MATH_PLACEHOLDER_0-->"},
        {"$a\nb$", "$a\nb$"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(pw::protect_markdown_code_and_math(in).text, want) << in;
}

TEST(Protection, TextWithoutCodeOrMathIsUntouchedAndLogsNothing) {
    brantel::LogCapture logs;
    auto p = pw::protect_markdown_code_and_math("plain *text*\n");
    EXPECT_EQ(p.text, "plain *text*\n");
    EXPECT_TRUE(p.code_placeholders.empty());
    EXPECT_TRUE(p.math_placeholders.empty());
    EXPECT_EQ(pw::restore_markdown_code_and_math("<p>x</p>", {}, {}), "<p>x</p>");
    EXPECT_EQ(logs.text(), "");
}

TEST(Protection, LogsTheCountsOnBothSides) {
    brantel::LogCapture logs;
    std::string body = pw::convert_markdown("`a` $b$ $c$");
    EXPECT_THAT(logs.text(), HasSubstr("info|✅ 成功保護 1 個程式碼區塊與 2 個數學公式。\n"));
    EXPECT_THAT(logs.text(), HasSubstr("info|✅ 還原 1 個程式碼區塊與 2 個數學公式。\n"));
}

TEST(Restoration, MathInsideMathIsNeverLost) {
    EXPECT_THAT(pw::convert_markdown("$a $$b$$ c$"), HasSubstr("\\(a $$b$$ c\\)"));
}

TEST(Restoration, LeavesNoPlaceholderBehind) {
    // One without an entry, and one whose math holds itself.
    EXPECT_EQ(pw::restore_markdown_code_and_math("<p><!--CODE_PLACEHOLDER_7-->x</p>", {}, {}), "<p>x</p>");
    auto self = pw::protect_markdown_code_and_math("$<!--MATH_PLACEHOLDER_0-->$");
    EXPECT_EQ(pw::restore_markdown_code_and_math(self.text, self.code_placeholders, self.math_placeholders), "\\(\\)");
    // Every occurrence is replaced.
    auto twice = pw::protect_markdown_code_and_math("`x`");
    EXPECT_EQ(pw::restore_markdown_code_and_math("<!--CODE_PLACEHOLDER_0--><!--CODE_PLACEHOLDER_0-->",
                                                 twice.code_placeholders, twice.math_placeholders),
              "<code>x</code><code>x</code>");
}

TEST(Restoration, PlaceholdersKeepTheirParagraphs) {
    // A span at the start of a line stays inside its paragraph.
    EXPECT_THAT(pw::convert_markdown("first line\n`code` then **bold**\n$x$ and *y*"),
                HasSubstr("<p>first line<br />\n<code>code</code> then <strong>bold</strong><br />\n"
                          "\\(x\\) and <em>y</em></p>"));
    // A fenced block on its own line is a block of its own.
    EXPECT_THAT(pw::convert_markdown("Text:\n```js\nf()\n```\nmore"),
                HasSubstr("<p>Text:</p>\n<pre><code class=\"language-js\">f()</code></pre>\n<p>more</p>"));
}

TEST(Restoration, TildeAndIndentedCodeShowTheSource) {
    std::string tilde = pw::convert_markdown("~~~\nuse `x` and $y$\n~~~\n");
    EXPECT_THAT(tilde, HasSubstr("<pre><code>use `x` and $y$</code></pre>"));
    std::string indented = pw::convert_markdown("para\n\n    a `b` $c$\n");
    EXPECT_THAT(indented, HasSubstr("<pre><code>a `b` $c$\n</code></pre>"));
    EXPECT_THAT(tilde + indented, Not(HasSubstr("PLACEHOLDER")));
}

}  // namespace
