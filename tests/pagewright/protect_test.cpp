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
    EXPECT_EQ(p.math_placeholders[0].content, "d");
    EXPECT_TRUE(p.math_placeholders[0].is_block);
    EXPECT_EQ(p.math_placeholders[1].content, "a");
    EXPECT_FALSE(p.math_placeholders[1].is_block);
    EXPECT_EQ(p.text, "<!--MATH_PLACEHOLDER_1--> <!--CODE_PLACEHOLDER_0--> <!--MATH_PLACEHOLDER_0--> "
                      "<!--CODE_PLACEHOLDER_1-->");
}

TEST(Protection, FenceAndMathEdges) {
    const std::pair<std::string, std::string> cases[] = {
        {"```\n```", "```\n```"},  // no line between the fences
        {"```\n\n```", "<!--CODE_PLACEHOLDER_0-->"},
        {"````js\nx\n````", "`<!--CODE_PLACEHOLDER_0-->`"},
        {"```js title\nx\n```", "```js title\nx\n```"},
        {"$ x$ and $x $", "$ x$ and $x $"},
        {"$a $b$", "$a <!--MATH_PLACEHOLDER_0-->"},
        {"$a\nb$", "$a\nb$"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(pw::protect_markdown_code_and_math(in).text, want) << in;

    auto crlf = pw::protect_markdown_code_and_math("```js\r\nx\r\ny\r\n```");
    ASSERT_EQ(crlf.code_placeholders.size(), 1u);
    EXPECT_EQ(crlf.code_placeholders[0].html_code, "<pre><code class=\"language-js\">x\r\ny</code></pre>");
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

TEST(Restoration, CodeTheProtectionDoesNotKnowShowsTheSource) {
    // Tilde fences and indented code are the converter's: what protection cut
    // out of them goes back as written.
    std::string tilde = pw::convert_markdown("~~~\nuse `x` and $y$\n~~~\n");
    EXPECT_THAT(tilde, HasSubstr("<pre><code>use `x` and $y$\n</code></pre>"));
    std::string indented = pw::convert_markdown("para\n\n    a `b` $c$\n");
    EXPECT_THAT(indented, HasSubstr("<pre><code>a `b` $c$\n</code></pre>"));
    EXPECT_THAT(tilde + indented, Not(HasSubstr("PLACEHOLDER")));
}

}  // namespace
