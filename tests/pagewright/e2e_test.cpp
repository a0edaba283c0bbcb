// `velkor pagewright` run as a program in a temporary project.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brantel/regex.hpp"
#include "tests/pagewright/fixture.hpp"
#include "tests/support/sandbox.hpp"
#include "velkor/pagewright/pagewright.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using velkor::testing::Sandbox;

namespace {

using pagewright_test::fixture;

std::set<std::string> captures(const std::string& html, const char* pattern) {
    std::set<std::string> out;
    for (const auto& m : brantel::Regex(pattern).find_all(html)) out.insert(m.str(1));
    return out;
}

const char* kDone = "Done: pagewright 執行成功。\n";

class FixturePage : public ::testing::Test {
protected:
    void SetUp() override {
        sb.write("release-notes.md", fixture("page/release-notes.md"));
        sb.write("status chart.png", fixture("page/status chart.png"));
        sb.write("config.yaml",
                 "config:\n  input_path: \"./\"\n  output_path: \"site\"\n  embed_images: true\n"
                 "  watermark_enable: true\n  watermark_text: \"Draft #2\"\n");
    }
    Sandbox sb;
};

TEST_F(FixturePage, BecomesASelfContainedPage) {
    auto r = sb.run({"pagewright", "-c", "config.yaml", "-f", "release-notes.md"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_THAT(r.err, HasSubstr("✅ 成功找到版本號碼: 2.3.1"));
    ASSERT_TRUE(sb.exists("site/release-notes_2.3.1_Draft_2.html")) << r.err;
    const std::string page = sb.read("site/release-notes_2.3.1_Draft_2.html");

    const char* fragments[] = {
        "<title>release-notes.md</title>",
        // The marker after the author line.
        "<p><strong>Author:</strong> Mei Lin</p>\n<div class=\"toc\">\n<ul>\n<li><a href=\"#release-notes\">",
        "<h2 id=\"安裝步驟\">安裝步驟</h2>",
        "The parser checks <code>a &lt; b &amp;&amp; c</code> before it runs.<br />\n"
        "<code>velkor</code> starts the pipeline <strong>quickly</strong>.<br />\n"
        "Inline math \\(x_1 &lt; y\\) sits in the text.</p>",
        "$$E = mc^2$$",
        "$$\\begin{aligned}\na &amp;= b + c \\\\\nd &amp;= e\n\\end{aligned}$$",
        "<li>Install</li>\n</ol>\n<ul>\n<li>fast</li>",
        "<td>CPU</td>\n<td>$5</td>",
        "<div class=\"mermaid\">graph TD\nA--&gt;B\nB[\"&lt;b&gt;Render&lt;/b&gt;\"] -- \"x &lt; y &amp; z\" --&gt; C</div>",
        "<div class=\"mermaid\">classDiagram\nParser &lt;|-- MarkdownParser\n&lt;&lt;Interface&gt;&gt; Parser\n",
        "<script type=\"WaveDrom\">{ signal: [{ name: \"clk\", wave: \"p....\" }] }</script>",
        "<pre><code class=\"language-python\">language: python\n# a comment, not a heading\nprint(\"&lt;ok&gt;\")"
        "</code></pre>",
        "<div>\n<p><strong>Inside</strong> the <em>div</em>.</p>\n</div>",
        "<!-- reviewer note -->",
        "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAIAAAA7ljmRAAAAEElEQVR4nGM4oaEBRww4OQAHpg0h"
        "lLAT/AAAAABJRU5ErkJggg==\" alt=\"Status chart\" />",
        "<text x='50%25' y='50%25' text-anchor='middle' fill='rgba(150, 150, 150, 0.1)' font-size='24' font-family='Arial' transform='rotate(-30, 150, 100)'>Draft%20%232</text>",
    };
    for (const char* f : fragments) EXPECT_THAT(page, HasSubstr(f));
    for (const char* gone : {"Created:", "Tags: docs", "Status: Done", "PLACEHOLDER", "markdown=", "[TOC]"}) {
        EXPECT_THAT(page, Not(HasSubstr(gone)));
    }

    auto links = captures(page, R"re(<a href="#([^"]*)")re");
    auto ids = captures(page, R"re(<h[1-6] id="([^"]*)")re");
    EXPECT_EQ(links, (std::set<std::string>{"release-notes", "overview", "安裝步驟"}));
    EXPECT_EQ(links, ids);
}

TEST_F(FixturePage, DebugWritesTheCleanedMarkdownBeside) {
    sb.setenv("DEZEZ_DEBUG", "1");
    auto r = sb.run({"pagewright", "-c", "config.yaml", "-f", "release-notes.md"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string copy = sb.read("site/release-notes.md_debug.md");
    EXPECT_THAT(copy, HasSubstr("**Author:** Mei Lin\n\n[TOC]\n\n"));
    EXPECT_THAT(copy, Not(HasSubstr("Status: Done")));
    EXPECT_THAT(copy, HasSubstr("```python\nlanguage: python\n"));
    EXPECT_THAT(r.err, HasSubstr("] 已儲存預處理之 Markdown 至 "));
}

TEST_F(FixturePage, WithoutEmbeddingTheImageKeepsItsSource) {
    sb.write("config.yaml", "config:\n  output_path: out\n  embed_images: false\n");
    auto r = sb.run({"pagewright", "--config", "config.yaml", "--file", "release-notes.md"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = sb.read("out/release-notes_2.3.1.html");
    EXPECT_THAT(page, HasSubstr("<img src=\"status%20chart.png\" alt=\"Status chart\" />"));
    EXPECT_THAT(page, Not(HasSubstr("body::after")));
}

TEST(PagewrightConfig, TemplateIsTheBuiltInText) {
    Sandbox sb;
    auto r = sb.run({"pagewright", "--generate-config", "-c", "missing.yaml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("✅ Success! Template file created at: "));
    EXPECT_EQ(sb.read("config_pagewright_template.yaml"), velkor::pagewright::DEFAULT_YAML_CONTENT);
    EXPECT_EQ(velkor::pagewright::DEFAULT_YAML_CONTENT.size(), 127u);
}

TEST(PagewrightConfig, ErrorsOfTheConfigurationChoice) {
    Sandbox sb;
    sb.write("sub/config_x.yaml", "config: {}\n");
    auto bare = sb.run({"pagewright", "-c"});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.err, "❌ Error: No configuration file selected or found.\n");
    EXPECT_EQ(bare.out, "");

    auto missing = sb.run({"pagewright", "-c", "nope.yaml"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "❌ Error: Config file 'nope.yaml' does not exist.\n");

    sb.write("config_a.yaml", "config:\n  output_path: out\n");
    auto enter = sb.run({"pagewright", "-c", "--debug"}, "\n");
    EXPECT_EQ(enter.status, 1);
    EXPECT_THAT(enter.out, HasSubstr("\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---\n"));
    EXPECT_THAT(enter.err, HasSubstr("❌ Error: No configuration file selected or found.\n"));

    sb.write("empty.yaml", "");
    auto empty = sb.run({"pagewright", "-c", "empty.yaml"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");

    auto no_file = sb.run({"pagewright", "-f", "missing.md"});
    EXPECT_EQ(no_file.status, 2);
}

TEST(PagewrightConfig, ChosenConfigurationAndOutputFolderOverride) {
    Sandbox sb;
    sb.write("guide.md", "# Guide\ntext\n");
    sb.write("config_a.yaml", "config:\n  output_path: from_a\n");
    sb.write("config_b.yaml", "other: 1\n");  // no `config`: every setting takes its default

    auto picked = sb.run({"pagewright", "-c", "-f", "guide.md"}, "1\n");
    ASSERT_EQ(picked.status, 0) << picked.err;
    EXPECT_TRUE(sb.exists("from_a/guide.html"));

    auto bare_o = sb.run({"pagewright", "-f", "guide.md", "-o"});
    ASSERT_EQ(bare_o.status, 0) << bare_o.err;
    EXPECT_THAT(bare_o.err, HasSubstr("✅ 已手動指定輸出目錄：./\n"));
    EXPECT_TRUE(sb.exists("guide.html"));

    auto o_dir = sb.run({"pagewright", "-c", "config_b.yaml", "-o", "outdir", "-f", "guide.md"});
    ASSERT_EQ(o_dir.status, 0) << o_dir.err;
    EXPECT_TRUE(sb.exists("outdir/guide.html"));
}

TEST(PagewrightRun, PickerChoosesFilesInTheOrderTyped) {
    Sandbox sb;
    sb.write("config.yaml", "config:\n  input_path: docs\n  output_path: out\n");
    sb.write("docs/alpha.md", "# Alpha\n");
    sb.write("docs/beta_v1.2.md", "# Beta\n");
    sb.write("docs/build/skip.md", "# Skip\n");
    auto r = sb.run({"pagewright", "-c", "config.yaml"}, "2,1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(kDone).size()), kDone);
    EXPECT_THAT(r.out, Not(HasSubstr("skip")));
    // Picker names have no extension; the dotted version stays in the name.
    EXPECT_THAT(sb.read("out/beta_v1.2.html"), HasSubstr("<title>beta_v1.2</title>"));
    EXPECT_TRUE(sb.exists("out/alpha.html"));
    EXPECT_LT(r.err.find("beta_v1.2.md"), r.err.find("alpha.md"));
}

TEST(PagewrightRun, NothingChosenIsAnError) {
    Sandbox sb;
    sb.write("config.yaml", "config:\n  input_path: docs\n  output_path: out\n");
    sb.write("docs/a.md", "a");
    sb.write("docs/b.md", "b");
    auto r = sb.run({"pagewright", "-c", "config.yaml"}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("❌ 使用者未選擇任何 Markdown 檔案，或該路徑下無檔案。\n"));
    EXPECT_THAT(r.err, HasSubstr("Error: 使用者取消或未找到檔案\n"));
    EXPECT_TRUE(sb.exists("out"));
}

TEST(PagewrightRun, EmptyFileIsSkippedQuietly) {
    Sandbox sb;
    sb.write("empty.md", "");
    auto r = sb.run({"pagewright", "-f", "empty.md"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kDone);
    EXPECT_FALSE(sb.exists("empty.html"));
}

TEST(PagewrightRun, FailedPagesAreCountedAndTheOthersWritten) {
    Sandbox sb;
    sb.write("config.yaml", "config:\n  input_path: docs\n  output_path: out\n");
    sb.write("docs/good.md", "# Good\n");
    sb.write("docs/bad.md", "# Bad\n");
    fs::create_directories(sb.path("out/bad.html"));  // the page cannot take this place
    auto r = sb.run({"pagewright", "-c", "config.yaml"}, "1 2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: 1 個 Markdown 檔案轉換失敗（共 2 個），其餘頁面已寫入。\n"));
    EXPECT_TRUE(sb.exists("out/good.html"));
}

}  // namespace

namespace {

// The body of the page written for `md`, converted alone with -f.
std::string convert_alone(Sandbox& sb, const std::string& md, const std::string& name = "page.md") {
    sb.write(name, md);
    auto r = sb.run({"pagewright", "-f", name, "-o", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    std::string stem = name.substr(0, name.rfind('.'));
    std::string page = sb.read("out/" + stem + ".html");
    size_t a = page.find("<article>");
    size_t b = page.rfind("</article>");
    return a == std::string::npos || b == std::string::npos ? page : page.substr(a, b - a);
}

// The page's body, without the article tags.
std::string article_of(Sandbox& sb, const std::string& md) {
    std::string body = convert_alone(sb, md);
    if (body.starts_with("<article>")) body.erase(0, 9);
    body.erase(0, body.find_first_not_of('\n'));
    body.erase(body.find_last_not_of('\n') + 1);
    return body;
}

// What cmark-gfm itself writes for the text (--unsafe --hardbreaks -e table).
std::string cmark_page(const std::string& md) {
    cmark_gfm_core_extensions_ensure_registered();
    const int options = CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS;
    std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(options), &cmark_parser_free);
    cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension("table"));
    cmark_parser_feed(parser.get(), md.data(), md.size());
    std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(cmark_parser_finish(parser.get()), &cmark_node_free);
    std::unique_ptr<char, decltype(&std::free)> html(
        cmark_render_html(doc.get(), options, cmark_parser_get_syntax_extensions(parser.get())), &std::free);
    std::string out = html.get();
    out.erase(out.find_last_not_of('\n') + 1);
    return out;
}

// A fenced block's code ends without its last line break in pagewright's
// page (the form the diagram passes look for); cmark-gfm keeps it.
std::string without_code_ends(std::string html) {
    for (size_t at = html.find("\n</code></pre>"); at != std::string::npos; at = html.find("\n</code></pre>", at)) {
        html.erase(at, 1);
    }
    return html;
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(PagewrightHostile, DeepNestingConvertsAndTheBatchGoesOn) {
    Sandbox sb;
    sb.write("config.yaml", "config:\n  input_path: docs\n  output_path: out\n");
    // 30,000 levels of emphasis in one heading.
    std::string deep = "# ";
    for (int i = 0; i < 30000; ++i) deep += i % 2 ? "_a " : "*a ";
    for (int i = 30000; i-- > 0;) deep += i % 2 ? " a_" : " a*";
    sb.write("docs/a_deep.md", deep + "\n");
    sb.write("docs/b_next.md", "# Next\n");
    auto r = sb.run({"pagewright", "-c", "config.yaml"}, "1 2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(sb.read("out/a_deep.html"), HasSubstr("<h1 id=\"a-a-a-a"));
    EXPECT_TRUE(sb.exists("out/b_next.html"));
}

// Pages that sent the passes into searches to the end of the text for each
// opener: the same output, in time linear in the page (see the bench).
TEST(PagewrightHostile, UnclosedDelimitersLeaveTheRestConverted) {
    struct Case {
        const char* name;
        std::string md;
        std::vector<std::string> fragments;
    };
    const std::string filler = repeat("Filler text with `code` and words.\n\n", 80000);  // ~2.9 MB
    const Case cases[] = {
        {"mid-line backticks", repeat("ab ```\n\n", 20000) + "end `x`\n", {"<p>ab ```</p>", "end <code>x</code>"}},
        {"unclosed display math", "open $$ here\n\n" + filler + "inline $x_1$ math\n",
         {"open $$ here", "inline \\(x_1\\) math"}},
        // The fence runs to the end of the page, as cmark-gfm has it.
        {"unclosed fence", "```js\nnot closed\n" + filler + "`y`\n",
         {"<pre><code class=\"language-js\">not closed\nFiller", "`y`</code></pre>"}},
        {"unclosed markdown blocks", repeat("<div markdown=\"1\">\n\n", 40000) + "*e*\n", {"<p><em>e</em></p>"}},
        {"nested markdown blocks", repeat("<div markdown=\"1\">\n", 40000) + "*n*\n" + repeat("</div>\n", 40000),
         {"<div>\n<div>\n", "<p><em>n</em></p>\n</div>\n</div>"}},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        std::string body = convert_alone(sb, c.md);
        // The pages are large: report the fragment, not the page.
        for (const auto& f : c.fragments) EXPECT_NE(body.find(f), std::string::npos) << c.name << ": " << f;
        EXPECT_EQ(body.find("PLACEHOLDER"), std::string::npos) << c.name;
    }
}

TEST(PagewrightHostile, MarkdownBlocksNeverChangeCode) {
    Sandbox sb;
    std::string body = convert_alone(sb,
                                     "~~~html\n<div markdown=\"1\">\n*x*\n</div>\n~~~\n\n"
                                     "- item\n\n  ```html\n  <div markdown=\"1\">\n  *y*\n  </div>\n  ```\n\n"
                                     "<div markdown=\"1\">\n\n    </div>\n\n*z*\n</div>\n");
    EXPECT_THAT(body, HasSubstr("<pre><code class=\"language-html\">&lt;div markdown=\"1\"&gt;\n*x*\n"
                                "&lt;/div&gt;</code></pre>"));
    EXPECT_THAT(body, HasSubstr("<li>\n<p>item</p>\n<pre><code class=\"language-html\">&lt;div markdown=\"1\"&gt;\n"
                                "*y*\n&lt;/div&gt;</code></pre>\n</li>"));
    // The close tag in the indented code block is code, not the block's end.
    EXPECT_THAT(body, HasSubstr("<div>\n<pre><code>&lt;/div&gt;\n</code></pre>\n<p><em>z</em></p>\n</div>"));

    // A fence that opens after a rewritten tag on its line holds the rest.
    Sandbox sb2;
    EXPECT_THAT(convert_alone(sb2, "<div markdown=\"1\"></div>~~~\n<div markdown=\"1\">\n</div>\n"),
                HasSubstr("<div>\n</div>\n<pre><code>&lt;div markdown=&quot;1&quot;&gt;\n&lt;/div&gt;\n</code></pre>"));
}

TEST(PagewrightHostile, EveryFormOfTheMarkdownAttribute) {
    struct Case {
        const char* open;
        std::string want;
    };
    const Case cases[] = {
        {"<div markdown=\"1\">", "<div>\n<p><em>a</em> b</p>\n</div>"},
        {"<div markdown='block'>", "<div>\n<p><em>a</em> b</p>\n</div>"},
        {"<div MARKDOWN=\"block\" class=\"c\">", "<div class=\"c\">\n<p><em>a</em> b</p>\n</div>"},
        {"<div id=\"i\" Markdown=1>", "<div id=\"i\">\n<p><em>a</em> b</p>\n</div>"},
        {"<div markdown=\"span\">", "<div>\n<em>a</em> b\n</div>"},
        {"<section markdown=span>", "<section>\n<em>a</em> b\n</section>"},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        std::string tag = std::string(c.open).substr(1, std::string(c.open).find_first_of(" >") - 1);
        std::string body = convert_alone(sb, std::string(c.open) + "\n*a* b\n</" + tag + ">\n");
        EXPECT_THAT(body, HasSubstr(c.want)) << c.open;
        EXPECT_THAT(body, Not(HasSubstr("arkdown"))) << c.open;
    }
}

TEST(PagewrightHostile, AddressesHoldWhatTheUserWrote) {
    Sandbox sb;
    const std::string png = fixture("page/status chart.png");
    sb.write("pics/q'.png", png);
    sb.write("pics/image (1).png", png);
    std::string body = convert_alone(sb,
                                     "![q](pics/q'.png) ![a](pics/image (1).png)\n"
                                     "[f](my file.pdf) [t](a b \"T\") [u](é.html?a=1&b=2)\n");
    EXPECT_THAT(body, HasSubstr("<img src=\"data:image/png;base64,iVBORw0KGgo"));
    EXPECT_THAT(body, Not(HasSubstr("pics/")));
    EXPECT_THAT(body, HasSubstr("<a href=\"my file.pdf\">f</a>"));
    EXPECT_THAT(body, HasSubstr("<a href=\"a b\" title=\"T\">t</a>"));
    EXPECT_THAT(body, HasSubstr("<a href=\"é.html?a=1&amp;b=2\">u</a>"));
}

// Code blocks end where the parser ends them, in every form it reads: the
// heading after each stays a heading, and the fence further down stays a
// block of its own (the page lost both when a form was read otherwise).
TEST(PagewrightCode, EveryFenceFormEndsWhereTheParserEndsIt) {
    struct Case {
        const char* name;
        std::string block;
        std::string html;
    };
    const Case cases[] = {
        {"fence two spaces in, in a list item", "- step\n  ```bash\n  npm i `x` $y$\n  ```",
         "<li>step\n<pre><code class=\"language-bash\">npm i `x` $y$</code></pre>\n</li>"},
        {"fence four spaces in, in a list item", "1. step\n\n    ```js\n    let a = 1;\n    ```",
         "<li>\n<p>step</p>\n<pre><code class=\"language-js\">let a = 1;</code></pre>\n</li>"},
        {"blank before the language", "``` bash\necho $HOME\n```", "<pre><code class=\"language-bash\">echo $HOME</code></pre>"},
        {"attributes after the language", "```js title=\"app.js\"\nconst a = `b`;\n```",
         "<pre><code class=\"language-js\">const a = `b`;</code></pre>"},
        {"braces", "```{r}\nx <- c(1, 2)\n```", "<pre><code>x &lt;- c(1, 2)</code></pre>"},
        {"four backticks holding three", "````md\n```js\nf()\n```\n````",
         "<pre><code class=\"language-md\">```js\nf()\n```</code></pre>"},
        {"fence in a block quote", "> ```py\n> print(\"q\")\n> ```",
         "<blockquote>\n<pre><code class=\"language-py\">print(\"q\")</code></pre>\n</blockquote>"},
        {"tilde fence", "~~~\ncost $x$ and `y` ```\n~~~", "<pre><code>cost $x$ and `y` ```</code></pre>"},
        {"indented block", "text\n\n    cost $x$ and `y` ```", "<pre><code>cost $x$ and `y` ```\n</code></pre>"},
        {"mermaid fence in a list item", "- flow\n\n  ```mermaid\n  graph TD\n  A-->B\n  ```",
         "<li>\n<p>flow</p>\n<div class=\"mermaid\">graph TD\nA--&gt;B</div>\n</li>"},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        std::string body = convert_alone(sb, "# Page\n\n" + c.block + "\n\n## After\n\ntext\n\n```text\nend\n```\n");
        EXPECT_THAT(body, HasSubstr(c.html)) << c.name;
        EXPECT_THAT(body, HasSubstr("<h2 id=\"after\">After</h2>\n<p>text</p>\n"
                                    "<pre><code class=\"language-text\">end</code></pre>"))
            << c.name;
        EXPECT_THAT(body, Not(HasSubstr("PLACEHOLDER"))) << c.name;
        EXPECT_THAT(body, Not(HasSubstr("\xEE\x80"))) << c.name;  // no token of the pipeline's own
    }
}

// A comment block is raw HTML to the parser: code and math in it stay as
// written, and the comment still ends where its author ended it.
TEST(PagewrightCode, CommentBlocksComeOutAsWritten) {
    Sandbox sb;
    const std::string comment =
        "<!-- YAML\n"
        "changes:\n"
        "  - description: The `NaN` is now compared using\n"
        "              [SameValueZero](https://tc39.es/#sec) and $x$.\n"
        "-->";
    std::string quoted = "> " + comment + " `after`\n";
    for (size_t nl = quoted.find('\n'); nl + 1 < quoted.size(); nl = quoted.find('\n', nl + 1)) quoted.insert(nl + 1, "> ");
    std::string body = convert_alone(sb, "# API\n\n" + comment + "\n\nText with `code` and $y$.\n\n" + quoted);
    EXPECT_THAT(body, HasSubstr(comment + "\n<p>Text with <code>code</code> and \\(y\\).</p>"));
    // In a block quote, with the rest of the last line after it.
    EXPECT_THAT(body, HasSubstr("<blockquote>\n" + comment + " <code>after</code>\n</blockquote>"));
    EXPECT_THAT(body, Not(HasSubstr("<a href=\"https")));
}

// Labels match their definitions as the parser matches them: letter case
// and white space aside.
TEST(PagewrightCode, ReferenceLinksWithCodeInTheirLabelsFindTheirDefinitions) {
    Sandbox sb;
    std::string body = convert_alone(sb,
                                     "Run [`--test-only`][], [the flag][`--test`] or [`--test-only`].\n"
                                     "The [`repl.REPLServer`][] and [`Repl.replserver`][] class; "
                                     "[$x$][] and [`a  b`][]; `repl.REPLSERVER` is plain code.\n\n"
                                     "[`--test-only`]: cli.md#--test-only\n"
                                     "[`--test`]: cli.md#--test\n"
                                     "[`repl.ReplServer`]: #class-replserver\n"
                                     "[$X$]: m.md\n"
                                     "[`a b`]: ab.md\n");
    const char* links[] = {
        "Run <a href=\"cli.md#--test-only\"><code>--test-only</code></a>, <a href=\"cli.md#--test\">the flag</a> or "
        "<a href=\"cli.md#--test-only\"><code>--test-only</code></a>.",
        "The <a href=\"#class-replserver\"><code>repl.REPLServer</code></a> and "
        "<a href=\"#class-replserver\"><code>Repl.replserver</code></a> class;",
        "<a href=\"m.md\">\\(x\\)</a> and <a href=\"ab.md\"><code>a  b</code></a>; <code>repl.REPLSERVER</code> is plain code.",
    };
    for (const char* l : links) EXPECT_THAT(body, HasSubstr(l));
    EXPECT_THAT(body, Not(HasSubstr("][")));
}

// The text inside each element that starts with `open`, up to the first
// `close`, as the browser reads it: tags dropped, references decoded.
std::vector<std::string> element_texts(const std::string& html, std::string_view open, std::string_view close) {
    std::vector<std::string> texts;
    for (size_t a = html.find(open); a != std::string::npos; a = html.find(open, a)) {
        a += open.size();
        const size_t b = std::min(html.find(close, a), html.size());
        std::string text;
        for (size_t i = a; i < b; ++i) {
            const char next = i + 1 < b ? html[i + 1] : ' ';
            if (html[i] == '<' && (std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!')) {
                i = std::min(html.find('>', i), b);
                continue;
            }
            text += html[i];
        }
        texts.push_back(velkor::pagewright::html_unescape(text));
    }
    return texts;
}

// Mermaid reads the element's text: it must be the diagram's code exactly as
// the parser reads the fence (a browser took `<<Interface>>` for an element
// and Mermaid failed with a syntax error on a page reported as done).
TEST(PagewrightDiagrams, MermaidReadsTheSourceAsWritten) {
    const std::string sources[] = {
        "classDiagram\nClass01 <|-- AveryLongClass : Cool\n<<Interface>> Class01\nclass Shape{\n    <<interface>>\n"
        "    draw()\n}",
        "graph TD\nA-->B\nB -- x < y --> C\nC -->|a & b| D",
        "graph LR\nA[\"<b>bold</b>\"] --> B[\"line<br/>break\"]",
        "graph LR\nA[\"&amp; &lt;x&gt; &#35;\"] --> B",  // references as the author typed them
        "graph LR\nA[\"</div><script>alert(1)</script>\"] --> B",
    };
    std::string md = "# Diagrams\n\n";
    for (const auto& s : sources) md += "```mermaid\n" + s + "\n```\n\n";

    char* bare = cmark_markdown_to_html(md.data(), md.size(), CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS);
    std::vector<std::string> parsed = element_texts(bare, "<code class=\"language-mermaid\">", "</code>");
    std::free(bare);
    ASSERT_EQ(parsed.size(), std::size(sources));
    for (auto& code : parsed) code.pop_back();  // the page's blocks end without the parser's last line break
    EXPECT_THAT(parsed, ::testing::ElementsAreArray(sources));

    Sandbox sb;
    sb.write("page.md", md);
    auto r = sb.run({"pagewright", "-f", "page.md", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_THAT(r.err, HasSubstr("✅ 發現 5 個 Mermaid 區塊進行轉換。"));
    const std::string page = sb.read("out/page.html");
    EXPECT_EQ(element_texts(page, "<div class=\"mermaid\">", "</div>"), parsed);
}

TEST(PagewrightHostile, NamesGivenWithFileLoseTheirLastExtension) {
    Sandbox sb;
    sb.write("Guide.MD", "# G\n**Version:** 1.0\n");
    sb.write("notes.markdown", "# N\n**Version:** 1.0\n");
    for (const char* f : {"Guide.MD", "notes.markdown"}) {
        auto r = sb.run({"pagewright", "-f", f, "-o", "out"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(sb.exists("out/Guide_1.0.html"));
    EXPECT_TRUE(sb.exists("out/notes_1.0.html"));
    EXPECT_FALSE(sb.exists("out/Guide.MD_1.0.html"));
}

// Code that a tab indents inside a list item (or a quote) stays there, as
// cmark-gfm reads it: the list stays one list and a paragraph between two
// code blocks stays a paragraph.
TEST(PagewrightCode, TabIndentedCodeStaysInItsContainer) {
    struct Case {
        const char* name;
        std::string md;
    };
    const Case cases[] = {
        {"fence after a tab", "1. step\n\t```sh\n\tmake\n\t```\n2. next\n"},
        {"fence after a blank and a tab", "1. step\n \t```sh\n \tmake\n \t```\n2. next\n"},
        {"tilde fence", "1. step\n\t~~~\n\tmake $x$ `y`\n\t~~~\n2. next\n"},
        {"indented code after two tabs", "- foo\n\n\t\tbar\n- baz\n"},
        {"indented code with blank lines", "1. item\n\n\t    \n\t    foo\n\t    \n\n2. next\n"},
        {"fence indented four columns in", "1. item\n\n\t   ```\n\taaa\n\t  ```\n2. next\n"},
        {"code, paragraph, code", "1. item\n\n\t    indented code\n\n\tparagraph\n\n\t    more code\n2. next\n"},
        {"nested item", "- a\n\t- b\n\n\t\t```\n\t\tx\n\t\t```\n- c\n"},
        {"block quote", ">\t```\n>\tcode\n>\t```\nafter\n"},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        EXPECT_EQ(without_code_ends(article_of(sb, c.md)), without_code_ends(cmark_page(c.md))) << c.name;
    }
}

// A page of 256 KB or more is parsed in pieces on as many threads as the
// machine gives: the page written must be the one-thread page, byte for
// byte, whatever the thread count. Each page holds something that reaches
// from one stretch of it to a later one.
TEST(PagewrightThreads, EveryThreadCountWritesTheSamePage) {
    struct Case {
        const char* name;
        std::string md;
        std::vector<std::string> present, absent;  // in the one-thread page
    };
    const std::string sections = pagewright_test::handbook_sections(900);
    const Case cases[] = {
        {"a definition whose label goes over two lines, far below its use",
         "# Handbook\n\nSee [Foo bar][] first.\n\n" + sections + "[Foo\nbar]: http://example.com/ref\n",
         {"See <a href=\"http://example.com/ref\">Foo bar</a> first."},
         {"[Foo bar]"}},
        {"wrapped labels of definitions in a block quote",
         "# Guide\n\nRead [the release notes] and [the platform handbook][].\n\n" + sections +
             "> [the release\n> notes]: https://example.org/notes \"Notes\"\n"
             "> [the platform\nhandbook]: https://example.org/handbook\n",
         {"Read <a href=\"https://example.org/notes\" title=\"Notes\">the release notes</a> and "
          "<a href=\"https://example.org/handbook\">the platform handbook</a>."},
         {}},
        {"a label that opens on a line of its own", "Go to [the index][].\n\n" + sections + "[\nthe index\n]: /index.html\n",
         {"Go to <a href=\"/index.html\">the index</a>."},
         {}},
        {"a span block around headings", "# Handbook\n\n<div markdown=\"span\">\n\n" + sections + "</div>\n\nAfter.\n",
         {"<h3 id=\"01-detail\">0.1 Detail</h3>\nParser <strong>token</strong> uses <code>buffer_0()</code>",
          "<h2 id=\"897-section-setup\">897. Section Setup</h2>", "<p>After.</p>"},
         {"<p>Parser"}},
        {"a span section in a markdown block",
         "<div markdown=\"1\">\n<section markdown=\"span\">\n" + sections + "</section>\n\ntail *t*\n</div>\n",
         {"<h3 id=\"8991-detail\">899.1 Detail</h3>\nParser <strong>token</strong>",
          "</section>\n<p>tail <em>t</em></p>\n</div>"},
         {"<p>Parser"}},
        // cmark-gfm ends such a block only at </pre>, </script> or </style>.
        {"a <pre> block that runs to the end", "# Form\n\n<pre><textarea>x</textarea>\n\n" + sections,
         {"<pre><textarea>x</textarea>\n\n## 0. Section Setup\n\n### 0.1 Detail"},
         {"<h2"}},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        sb.write("page.md", c.md);
        std::string one;
        for (const char* threads : {"1", "2", "3", "8"}) {
            sb.setenv("VELKOR_PAGEWRIGHT_THREADS", threads);
            auto r = sb.run({"pagewright", "-f", "page.md", "-o", threads});
            ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
            const std::string page = sb.read(std::string(threads) + "/page.html");
            if (one.empty()) {
                one = page;
                continue;
            }
            // The pages are large: report where they part, not the pages.
            const auto [a, b] = std::mismatch(one.begin(), one.end(), page.begin(), page.end());
            EXPECT_TRUE(a == one.end() && b == page.end())
                << c.name << ", " << threads << " threads, first difference at byte " << (a - one.begin()) << ": "
                << one.substr(static_cast<size_t>(a - one.begin()), 80) << " / "
                << page.substr(static_cast<size_t>(b - page.begin()), 80);
        }
        for (const auto& f : c.present) EXPECT_NE(one.find(f), std::string::npos) << c.name << ": " << f;
        for (const auto& f : c.absent) EXPECT_EQ(one.find(f), std::string::npos) << c.name << ": " << f;
    }
}

// Angle brackets go around a destination with white space only where the
// parser reads a link: elsewhere the page is what cmark-gfm makes of the
// text, with no element, tag or character that the author did not write.
TEST(PagewrightHostile, NoLinkRewriteWhereTheParserReadsNoLink) {
    const char* pages[] = {
        "\\[a](b c) first **bold** end\n\nnext para\n",
        "Use \\[x](img src=x onerror=alert(1)) here\n",
        "See [x\\](y z)\n",
        "<span title=\"[a](b c)\">t</span> after\n",
        "[a](b \"c \"d\" e\")\n",
        "text `` a\n[a](b c) `` z\n",
        "[x [foo] y](d e)\n\n[foo]: /u\n",
        "| a | b |\n|---|---|\n| [x | y](c d) | z |\n",
    };
    for (const char* md : pages) {
        Sandbox sb;
        EXPECT_EQ(article_of(sb, md), cmark_page(md)) << md;
    }
}

// Where the parser does read a link once its destination is in angle
// brackets, the link keeps its address and its text, in a table cell too.
TEST(PagewrightHostile, LinksWithSpacesAreReadWhereTheParserReadsALink) {
    Sandbox sb;
    const std::string body = article_of(sb,
                                        "# See [the guide](user guide.md)\n\n"
                                        "Note [1 and [doc](my file.md \"T\") here.\n\n"
                                        "| page | link |\n|---|---|\n| a | [the notes](my notes.md) |\n");
    EXPECT_THAT(body, HasSubstr("<h1 id=\"see-the-guide\">See <a href=\"user guide.md\">the guide</a></h1>"));
    EXPECT_THAT(body, HasSubstr("<p>Note [1 and <a href=\"my file.md\" title=\"T\">doc</a> here.</p>"));
    EXPECT_THAT(body, HasSubstr("<td><a href=\"my notes.md\">the notes</a></td>"));
}

}  // namespace

namespace {

using namespace std::string_literals;

// What cmark-gfm makes of the text with each math span in place, read as
// the span it is: a code span of the same content to the parser, written
// back as the page writes math. A destination with white space goes to it
// in angle brackets, and its address comes back as the author wrote it.
std::string reference_page(std::string md) {
    struct Math {
        std::string content;
        bool display;
    };
    std::vector<Math> math;
    const brantel::Regex math_re(R"(\$\$([^$]+)\$\$|\$([^$\s](?:[^$]*[^$\s])?)\$)");
    std::string text;
    size_t copied = 0;
    for (const auto& m : math_re.find_all(md)) {
        const bool display = m.has(1);
        text += md.substr(copied, m.start() - copied);
        text += "`@" + std::to_string(math.size()) + "@`";
        math.push_back({display ? m.str(1) : m.str(2), display});
        copied = m.end();
    }
    text += md.substr(copied);
    for (size_t at = text.find("](Settings Page.md)"); at != std::string::npos;
         at = text.find("](Settings Page.md)", at + 1)) {
        text.replace(at, 19, "](<Settings Page.md>)");
    }
    std::string html = cmark_page(text);
    for (size_t at = html.find("%20"); at != std::string::npos; at = html.find("%20", at)) html.replace(at, 3, " ");
    for (size_t i = 0; i < math.size(); ++i) {
        std::string content;
        for (char c : math[i].content) {
            if (c == '\0') {
                content += "\xEF\xBF\xBD";
            } else if (c == '&' || c == '<' || c == '>') {
                content += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
            } else {
                content += c;
            }
        }
        const std::string code = "<code>@" + std::to_string(i) + "@</code>";
        const size_t at = html.find(code);
        if (at == std::string::npos) return html + "\n(math " + std::to_string(i) + " lost)";
        html.replace(at, code.size(), math[i].display ? "$$" + content + "$$" : "\\(" + content + "\\)");
    }
    return html;
}

// Emphasis beside code, math and comments is read as cmark-gfm reads the
// text with them in place: what stands for them while the page is parsed
// is punctuation at both ends, as their "`", "$", "<" and ">" are.
TEST(PagewrightSpans, EmphasisBesideASpanIsReadAsTheParserReadsTheSpan) {
    const struct {
        const char* name;
        std::string md;
    } cases[] = {
        {"strong closing after punctuation, code next", "**Note:**`code` follows\n"},
        {"emphasis closing before code", "_Op_`x` and __Op__`y`\n"},
        {"no emphasis between letters and code", "a*`b`*c and a_`b`_c\n"},
        {"no strong between letters and code", "a**`b`**c\n"},
        {"no strong between Chinese and code", "中文**`code`**中文\n"},
        {"strong opening after code, punctuation next", "`x`**(y)** and `x`_(y)_\n"},
        {"intraword underscore before code", "foo_bar_`x` and `x`_foo_bar\n"},
        {"code at the line's start and end", "`a`**:b:**`c`\n**`x`** and *`y`*\n"},
        {"beside punctuation", "(**`x`**) \"*`y`*\" **`z`**.\n"},
        {"Unicode letters and punctuation", "é**`x`**é and 「**`y`**」\n"},
        {"code of two backticks", "a**``c``**d\n\n**Note:**``x``\n"},
        {"inline math", "**Note:**$x$ follows and _Op_$y$\n"},
        {"no emphasis between letters and math", "a*$b$*c\n"},
        {"math then strong", "$x$**(y)**\n"},
        {"display math in a line", "**Note:**$$x^2$$ follows and a*$$y$$*c\n"},
        {"comment", "**Note:**<!-- c -->follows\n"},
        {"in a list item and a quote", "- **Note:**`x`\n\n> _Op_`y`\n"},
        {"in a heading", "## **Note:**`x`\n"},
        {"in a table cell", "| a | b |\n|---|---|\n| **Note:**`x` | _Op_$y$ |\n"},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        std::string page = article_of(sb, c.md);
        std::string want = reference_page(c.md);
        if (c.md.starts_with("## ")) {
            // The heading gets its id (and the page its contents); the rest
            // is cmark-gfm's.
            want.replace(0, 4, "<h2 id=\"notex\">");
            page.erase(0, page.find("<h2"));
        }
        if (c.md.find("``") != std::string::npos) {
            // The protection takes its own form out of the longer span,
            // whose code then keeps the inner backticks.
            for (size_t at = want.find("<code>"); at != std::string::npos; at = want.find("<code>", at + 1)) {
                want.insert(at + 6, "`");
                want.insert(want.find("</code>", at), "`");
            }
        }
        EXPECT_EQ(page, want) << c.name;
    }
}

// The pipeline marks its own tokens with private-use characters; the same
// characters typed by the author, or written as references, stay the
// author's text.
TEST(PagewrightSpans, TextThatLooksLikeAnInternalMarkStaysTheAuthors) {
    const struct {
        const char* name;
        std::string md;
    } cases[] = {
        {"contents marker", "\xEE\x80\x82TOC\xEE\x80\x83 typed\n"},
        {"token of the first comment", "a `x` b \xEE\x80\x80" "0\xEE\x80\x81 c\n"},
        {"token with its dots", "a `x` b \xC2\xB7\xEE\x80\x80" "0\xEE\x80\x81\xC2\xB7 c\n"},
        {"escape form", "\xEE\x80\x8F" "c and \xEE\x80\x8F\n"},
        {"span marks in a block", "<div>\xEE\x80\x84\n\n*a*\n\nb\xEE\x80\x85\n"},
        {"beside emphasis", "**:**\xEE\x80\x82 and \xEE\x80\x82**:**\n"},
        {"in a comment block", "<!-- \xEE\x80\x82TOC\xEE\x80\x83 -->\n\nafter `x`\n"},
        {"in code", "``\xEE\x80\x82TOC\xEE\x80\x83 `x` ``\n"},
        {"in a fence", "~~~\n\xEE\x80\x82TOC\xEE\x80\x83\n~~~\n"},
        {"in a link", "[\xEE\x80\x82TOC\xEE\x80\x83](u) `x`\n"},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        std::string want = without_code_ends(cmark_page(c.md));
        if (c.name == std::string("in code")) {
            // The protection's own form takes the inner spans; their source
            // goes back into the code.
            want = "<p><code>`\xEE\x80\x82TOC\xEE\x80\x83 `x` `</code></p>";
        }
        EXPECT_EQ(article_of(sb, c.md), want) << c.name;
    }

    // References to the same characters, where the parser reads them as
    // such: the browser shows the character, as in cmark-gfm's page.
    Sandbox refs;
    const std::string body = article_of(refs, "&#xE002;TOC&#57347; and &#xe000;0&#xE001; `x`\n\n[TOC]\n\n# A\n");
    EXPECT_THAT(body, HasSubstr("<p>&#xE002;TOC&#57347; and &#xe000;0&#xE001; <code>x</code></p>"));

    // With contents of its own, the page holds them once, after the heading.
    Sandbox toc;
    const std::string page = article_of(toc, "# A\n\n\xEE\x80\x82TOC\xEE\x80\x83 typed\n");
    EXPECT_EQ(page, "<h1 id=\"a\">A</h1>\n<div class=\"toc\">\n<ul>\n<li><a href=\"#a\">A</a></li>\n</ul>\n</div>\n"
                    "<p>\xEE\x80\x82TOC\xEE\x80\x83 typed</p>");
}

// A destination with white space gets its angle brackets wherever code or
// math stands on the line: the line is read by what the author wrote.
TEST(PagewrightSpans, LinksWithSpacesBesideCodeAndMathAreMade) {
    const struct {
        const char* name;
        std::string md;
    } cases[] = {
        {"line opening with code", "`cfg` see [Settings](Settings Page.md)\n"},
        {"code inside the line", "see `cfg` and [Settings](Settings Page.md)\n"},
        {"list item opening with code", "- `cfg` see [Settings](Settings Page.md)\n- next\n"},
        {"ordered item", "1. `cfg` [Settings](Settings Page.md)\n"},
        {"continuation line opening with code", "Intro line\n`cfg` see [Settings](Settings Page.md)\n"},
        {"continuation line in a list item", "- item\n  `cfg` see [Settings](Settings Page.md)\n"},
        {"quote", "> `cfg` see [Settings](Settings Page.md)\n"},
        {"line opening with math", "$x$ see [Settings](Settings Page.md)\n"},
        {"line opening with display math", "$$x$$ see [Settings](Settings Page.md)\n"},
        {"line opening with a comment", "<!-- c --> see [Settings](Settings Page.md)\n"},
        {"link text of code", "[`cfg`](Settings Page.md) and [$x$](Settings Page.md)\n"},
        {"code in the destination", "`a` [Settings](my `x` file.md)\n"},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        std::string want = reference_page(c.md);
        if (c.name == std::string("line opening with a comment")) {
            // The comment is inline to the page, as code and math are.
            want = "<p><!-- c --> see <a href=\"Settings Page.md\">Settings</a></p>";
        }
        EXPECT_EQ(article_of(sb, c.md), want) << c.name;
    }
}

// No NUL byte reaches a page: in code, math, comments and diagrams it
// becomes U+FFFD, as the parser makes it everywhere else.
TEST(PagewrightSpans, NulBytesBecomeTheReplacementCharacter) {
    const struct {
        const char* name;
        std::string md;
    } cases[] = {
        {"code span and math", "a `x\0y` b $m\0n$ c\0d\n"s},
        {"display math", "a $$x\0$$ b\n"s},
        {"fenced block", "```c\nchar z = '\0';\n```\n"s},
        {"tilde fence in a list item", "- a\n\n  ~~~\n  \0\n  ~~~\n"s},
        {"indented block", "text\n\n    x\0y\n"s},
        {"comment", "a <!-- x\0y --> b\n\n<!-- \0 -->\n"s},
        {"link text and emphasis", "[a\0](u) *\0*\n"s},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        const std::string body = convert_alone(sb, c.md);
        EXPECT_EQ(body.find('\0'), std::string::npos) << c.name;
        EXPECT_EQ(without_code_ends(article_of(sb, c.md)), without_code_ends(reference_page(c.md))) << c.name;
    }

    Sandbox sb;
    const std::string page = convert_alone(sb, "```mermaid\ngraph TD\nA[\"a\0b\"]-->B\n```\n\n"
                                               "```wavedrom\n{ signal: [{ name: \"c\0k\" }] }\n```\n"s);
    EXPECT_EQ(page.find('\0'), std::string::npos);
    EXPECT_THAT(page, HasSubstr("<div class=\"mermaid\">graph TD\nA[\"a\xEF\xBF\xBD" "b\"]--&gt;B</div>"));
    EXPECT_THAT(page, HasSubstr("<script type=\"WaveDrom\">{ signal: [{ name: \"c\xEF\xBF\xBDk\" }] }</script>"));
}

}  // namespace

namespace {

using namespace std::string_literals;
using velkor::testing::snapshot_of;

const std::string kBom = "\xEF\xBB\xBF";

std::string with_crlf(const std::string& md) {
    std::string out;
    for (char c : md) out += c == '\n' ? "\r\n"s : std::string(1, c);
    return out;
}

// Writes `md` as <dir>/page.md and converts it on `threads` threads into
// <dir>/out: what the run left there, by name.
std::map<std::string, std::string> pages_of(Sandbox& sb, const std::string& dir, const std::string& md,
                                            size_t threads) {
    sb.write(dir + "/page.md", md);
    sb.setenv("VELKOR_PAGEWRIGHT_THREADS", std::to_string(threads));
    auto r = sb.run({"pagewright", "-f", dir + "/page.md", "-o", dir + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    return snapshot_of(sb.path(dir + "/out"));
}

// Windows editors begin a page with a byte-order mark: the page is the same
// page without it, on one thread and on several (the larger pages are cut
// into pieces).
TEST(PagewrightByteOrderMark, APageReadsAsTheSamePageWithoutIt) {
    const std::string tail = "\n" + pagewright_test::handbook_sections(1200);
    std::string see_foo;
    for (int i = 0; i < 300; ++i) {
        see_foo += "## Section " + std::to_string(i) + "\n\nSee [foo]. " + repeat("Some words of text. ", 45) + "\n\n";
    }
    const struct {
        const char* name;
        std::string md;
    } cases[] = {
        {"a title first", "# Title\n\ntext\n\n## Sub\n"},
        {"a definition, then the title", "[foo]: /url\n# Title\n\n" + see_foo},
        {"a definition and no title", "[foo]: /url\n\n" + see_foo},
        {"line ends CRLF", with_crlf("# Title\n\ntext\n" + tail)},
        {"a fence first", "```python\n# not a heading\n```\n\n# Title\n" + tail},
        {"display math first", "$$\na < b\n$$\ntext *after*\n\n# Title\n" + tail},
        {"a property line first", "Status: Draft\n# Title\n\n**Version:** 2.0\n" + tail},
        {"the mark alone", ""},
    };
    for (const auto& c : cases) {
        for (size_t threads : {1, 2, 8}) {
            Sandbox sb;
            const auto plain = pages_of(sb, "plain", c.md, threads);
            const auto marked = pages_of(sb, "marked", kBom + c.md, threads);
            EXPECT_TRUE(marked == plain) << c.name << ", " << threads << " threads";  // large pages: no dump
            if (c.name == "a title first"s && threads == 1) {
                ASSERT_EQ(marked.count("page.html"), 1u);
                EXPECT_NE(marked.at("page.html").find("<article>\n<h1 id=\"title\">Title</h1>\n<div class=\"toc\">"),
                          std::string::npos);
            }
        }
    }
}

// A NUL byte in the version line is read as U+FFFD there too, as everywhere
// else in the page: the version and the page's name carry it.
TEST(PagewrightSpans, ANulInTheVersionLineIsTheReplacementCharacter) {
    Sandbox sb;
    sb.write("page.md", "**Version:** 1.2\0\n\ntext\n"s);
    auto r = sb.run({"pagewright", "-f", "page.md", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_THAT(r.err, HasSubstr("✅ 成功找到版本號碼: 1.2\xEF\xBF\xBD\n"));
    EXPECT_EQ(sb.listing("out"), std::vector<std::string>{"page_1.2\xEF\xBF\xBD.html"});
    EXPECT_THAT(sb.read("out/page_1.2\xEF\xBF\xBD.html"), HasSubstr("<p><strong>Version:</strong> 1.2\xEF\xBF\xBD</p>"));
}

}  // namespace
