// Character references and the Mermaid and WaveDrom passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "brantel/app_logging.hpp"
#include "velkor/pagewright/pagewright.hpp"

namespace pw = velkor::pagewright;
using ::testing::HasSubstr;

namespace {

TEST(HtmlUnescape, FollowsTheHtml5Rules) {
    const std::pair<std::string, std::string> cases[] = {
        {"A--&gt;B &amp;&amp; c", "A-->B && c"},
        {"&amp;amp;", "&amp;"},                // one pass only
        {"&lt&gt", "<>"},                      // legacy names need no semicolon
        {"&notit; &notin;", "\u00ACit; \u2209"},  // longest name that matches
        {"&NotNestedGreaterGreater;", "\u2AA2\u0338"},
        {"&CounterClockwiseContourIntegral;", "\u2233"},
        {"&nosuch; & &;", "&nosuch; & &;"},
        {"&#65;&#x42;&#X43;&#100", "ABCd"},
        {"&#x1F600;", "\U0001F600"},
        {"&#0; &#xD800; &#x110000; &#99999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
        {"&#x80;&#150;&#x81;", "\u20AC\u2013\u0081"},  // C1 controls mean Windows-1252
        {"&#; &#x; &#xZ", "&#; &#x; &#xZ"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(pw::html_unescape(in), want) << in;
}

// The container holds the source as text: "&", "<" and ">" escaped, every
// other reference decoded, so that its text is the source as written.
TEST(Diagrams, MermaidBlocksBecomeDiagramContainers) {
    brantel::LogCapture logs;
    const std::string in =
        "<pre><code class=\"language-mermaid\">A--&gt;B &amp;amp; x\n&lt;&lt;I&gt;&gt; &quot;q&quot; &#60;b&#x3E;</code></pre>"
        "<p>between</p>"
        "<pre><code class=\"language-mermaid\"></code></pre>"
        "<pre><code class=\"language-Mermaid\">C</code></pre>"
        "<pre><code class=\"language-js\">D</code></pre>";
    EXPECT_EQ(pw::process_mermaid_charts(in),
              "<div class=\"mermaid\">A--&gt;B &amp;amp; x\n&lt;&lt;I&gt;&gt; \"q\" &lt;b&gt;</div>"
              "<p>between</p><div class=\"mermaid\"></div>"
              "<pre><code class=\"language-Mermaid\">C</code></pre><pre><code class=\"language-js\">D</code></pre>");
    EXPECT_EQ(logs.text(), "info|✅ 發現 2 個 Mermaid 區塊進行轉換。\n");

    logs.clear();
    EXPECT_EQ(pw::process_mermaid_charts("<p>none</p>"), "<p>none</p>");
    EXPECT_EQ(logs.text(), "");
}

TEST(Diagrams, WaveDromBlocksBecomeScriptsWithAPreview) {
    brantel::setup_logging("Velkor", true);
    brantel::LogCapture logs;
    const std::string long_source(250, 'w');
    const std::string in = "<pre><code class=\"language-wavedrom\">{ &quot;a&quot;: 1 }</code></pre>"
                           "<pre><code class=\"language-wavedrom\">" + long_source + "</code></pre>";
    EXPECT_EQ(pw::process_wavedrom_charts(in), "<script type=\"WaveDrom\">{ \"a\": 1 }</script>"
                                               "<script type=\"WaveDrom\">" + long_source + "</script>");
    EXPECT_EQ(logs.text(), "info|✅ 發現 2 個 WaveDrom 區塊進行轉換。\n"
                           "debug|🔍 正在處理 WaveDrom 內容 (前 100 字): { \"a\": 1 }...\n"
                           "debug|🔍 正在處理 WaveDrom 內容 (前 100 字): " + std::string(100, 'w') + "...\n");

    logs.clear();
    EXPECT_EQ(pw::process_wavedrom_charts("<p>none</p>"), "<p>none</p>");
    EXPECT_EQ(logs.text(), "debug|🔍 未在 HTML 中找到 WaveDrom 區塊\n");
}

TEST(Diagrams, PreviewCountsCharactersNotBytes) {
    brantel::setup_logging("Velkor", true);
    brantel::LogCapture logs;
    const std::string han = "時";
    std::string source;
    for (int i = 0; i < 120; ++i) source += han;
    pw::process_wavedrom_charts("<pre><code class=\"language-wavedrom\">" + source + "</code></pre>");
    std::string preview;
    for (int i = 0; i < 100; ++i) preview += han;
    EXPECT_THAT(logs.text(), HasSubstr("(前 100 字): " + preview + "...\n"));
}

}  // namespace

namespace {

// Both passes in one walk must give what the two passes give one after the
// other, also where blocks nest or a source decodes to tags.
TEST(Diagrams, OneWalkGivesWhatTheTwoPassesGive) {
    const std::string m = "<pre><code class=\"language-mermaid\">", w = "<pre><code class=\"language-wavedrom\">",
                      c = "</code></pre>";
    const std::string cases[] = {
        "<p>none</p>",
        m + "A--&gt;B" + c + "<p>x</p>" + w + "{ a: &quot;1&quot; }" + c + m + c,
        w + "1" + c + m + "2" + c + w + "3" + c,
        m + "unclosed " + w + "also",
        w + "x " + m + "inside" + c + " tail" + c,       // a Mermaid opener inside a WaveDrom block
        m + "y " + w + "inside" + c + " tail" + c,       // and the other way round
        m + "&lt;pre&gt;&lt;code class=&quot;language-wavedrom&quot;&gt;z&lt;/code&gt;&lt;/pre&gt;" + c + "q" + c,
        w + "a" + c + m + "b",
        // A source that decodes longer than it is written ("&nGt;" is six
        // bytes decoded): the page cannot be written over in place.
        "<p>a</p>" + m + [] { std::string s; for (int i = 0; i < 40; ++i) s += "&nGt;"; return s; }() + c + "<p>b</p>" + w +
            "x" + c,
        // Raw "<" and "&" in a block of the page's own HTML grow when escaped.
        "<p>a</p>" + m + std::string(40, '<') + " & " + c + "<p>b</p>" + w + "x" + c,
    };
    for (const auto& html : cases) {
        EXPECT_EQ(pw::process_diagrams(html), pw::process_wavedrom_charts(pw::process_mermaid_charts(html))) << html;
    }
}

}  // namespace
