// The self-contained page around a converted document.
#include <string>

#include "brantel/text.hpp"
#include "velkor/pagewright/pagewright.hpp"

namespace velkor::pagewright {

namespace {

// The page opens here and the title element is left open: page_head appends the escaped file name
// right after this, and kBodyRule closes it.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="UTF-8">
<title>)";

// Closes the title and opens the style element with only the body rule; the style stays open so
// the watermark rule from watermark_css lands between the body rule and kStyleRest, which closes
// it.
constexpr std::string_view kBodyRule = R"(</title>
<style>
body {
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Helvetica, Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji";
  max-width: 950px;
  margin: 0 auto;
  padding: 50px 30px;
  line-height: 1.65;
  color: #37352f;
  background-color: #ffffff;
}
)";

// The rest of the stylesheet and the closing style tag; the pre > code child selector keeps code
// blocks from taking the inline code colour, padding and border.
constexpr std::string_view kStyleRest = R"(
code:not(pre > code) {
  font-family: SFMono-Regular, Menlo, Consolas, "PT Mono", "Liberation Mono", Courier, monospace;
  color: #eb5757;
  background-color: #f7f6f3;
  padding: 0.2em 0.4em;
  border-radius: 3px;
  font-size: 85%;
  border: 1px solid #edeef0;
}
pre {
  background: #f7f6f3;
  padding: 16px;
  border-radius: 8px;
  overflow-x: auto;
  border: 1px solid #edeef0;
  margin: 1.5em 0;
}
pre > code {
  font-family: SFMono-Regular, Menlo, Consolas, "PT Mono", "Liberation Mono", Courier, monospace;
  color: inherit;
  background-color: transparent;
  padding: 0;
  border-radius: 0;
  font-size: 90%;
  border: none;
}
h1, h2, h3, h4, h5, h6 { margin-top: 24px; margin-bottom: 16px; font-weight: 600; line-height: 1.25; color: #1F2328; }
h1 { font-size: 2em; padding-bottom: 0.3em; border-bottom: 1px solid #d0d7de; }
h2 { font-size: 1.5em; padding-bottom: 0.3em; border-bottom: 1px solid #d0d7de; }
h3 { font-size: 1.25em; }
ul, ol { padding-left: 40px; margin: 0.8em 0; }
li { margin: 0.3em 0; }
hr { border: 0; border-top: 1px solid #edeef0; margin: 2em 0; }
a { color: #2eaadc; text-decoration: none; }
a:hover { text-decoration: underline; }
table { border-collapse: collapse; width: 100%; margin: 1.5em 0; font-size: 0.95em; }
th, td { border: 1px solid #d0d7de; padding: 8px 13px; text-align: left; }
th { background-color: #f6f8fa; font-weight: 600; }
tr:nth-child(even) { background-color: #f6f8fa; }
blockquote { padding: 0 1em; color: #636c76; border-left: 0.25em solid #d0d7de; margin: 1.5em 0; }
li + li { margin-top: 0.25em; }
img { max-width: 100%; height: auto; margin: 10px 0; border-radius: 4px; }
mjx-container { display: inline-block; max-width: 100%; overflow-x: auto; overflow-y: hidden; vertical-align: middle; }
mjx-container[display="true"] { display: block; overflow-x: auto; overflow-y: hidden; max-width: 100%; padding: 0.5em 0; }
/* Display math in an indented block keeps the indentation. */
blockquote mjx-container[display="true"],
div[style*="margin"] mjx-container[display="true"],
div[style*="padding"] mjx-container[display="true"] {
  text-align: left !important;
}
blockquote mjx-container[display="true"] > mjx-math,
blockquote mjx-container[display="true"] svg,
div[style*="margin"] mjx-container[display="true"] > mjx-math,
div[style*="margin"] mjx-container[display="true"] svg,
div[style*="padding"] mjx-container[display="true"] > mjx-math,
div[style*="padding"] mjx-container[display="true"] svg {
  margin-left: 0 !important;
  margin-right: auto !important;
}
</style>
)";

// Builds the script tags from the header's CDN constants: Mermaid as a module that renders on
// load, the MathJax settings, MathJax itself, then both WaveDrom skins before WaveDrom. It ends by
// opening body and article, so the converted body follows directly.
std::string scripts() {
    std::string s;
    s += "<script type=\"module\">\nimport mermaid from '";
    s += MERMAID_URL;
    s += R"(';
mermaid.initialize({
  startOnLoad: true,
  theme: 'forest',
  securityLevel: 'loose',
  fontFamily: '-apple-system, BlinkMacSystemFont, "Segoe UI", Helvetica, Arial, sans-serif'
});
</script>
<script>
window.MathJax = {
  tex: {
    inlineMath: [['$', '$'], ['\\(', '\\)']],
    displayMath: [['$$', '$$'], ['\\[', '\\]']],
    processEscapes: true
  },
  options: {
    ignoreHtmlClass: 'tex2jax_ignore',
    processHtmlClass: 'tex2jax_process'
  }
};
</script>
<script id="MathJax-script" async src=")";
    // MathJax loads async and reads window.MathJax when it starts, which is why the settings
    // script comes before this tag.
    s += MATHJAX_URL;
    s += "\"></script>\n<script src=\"";
    s += WAVEDROM_SKIN_DEFAULT_URL;
    s += "\"></script>\n<script src=\"";
    s += WAVEDROM_SKIN_NARROW_URL;
    s += "\"></script>\n<script src=\"";
    s += WAVEDROM_URL;
    // WaveDrom runs once the document is parsed; the typeof test keeps the page working when the
    // script could not be fetched.
    s += R"("></script>
<script>
document.addEventListener('DOMContentLoaded', function () {
  if (typeof WaveDrom !== 'undefined') {
    WaveDrom.ProcessAll();
  }
});
</script>
</head>
<body>
<article>
)";
    return s;
}

// Closes the article, body and html elements opened by scripts() and kHead.
constexpr std::string_view kTail = R"(
</article>
</body>
</html>
)";

}  // namespace

// The SVG goes into a data URI: its own "%" are written "%25", so the URI is
// valid and decodes to x='50%'.
std::string watermark_css(std::string_view watermark_text) {
    // An empty text adds no rule at all, so the stylesheet is unchanged.
    if (watermark_text.empty()) return "";
    // A fixed overlay the size of the viewport, painted from a 250 by 150 SVG tile with the text
    // in faint grey; the encoded text goes between this half and the next.
    std::string css =
        "body::after {\n"
        "  content: \"\";\n"
        "  position: fixed;\n"
        "  top: 0;\n"
        "  left: 0;\n"
        "  width: 100%;\n"
        "  height: 100%;\n"
        "  background-image: url(\"data:image/svg+xml;utf8,"
        "<svg xmlns='http://www.w3.org/2000/svg' width='250' height='150' viewBox='0 0 250 150'>"
        "<text x='50%25' y='50%25' text-anchor='middle' fill='rgba(150, 150, 150, 0.1)' font-size='24' "
        "font-family='Arial' transform='rotate(-30, 150, 100)'>";
    // Everything but unreserved ASCII is escaped, so the text can neither end
    // the data URI ("#"), nor the CSS string, nor the style element.
    css += brantel::percent_encode(brantel::html_escape(watermark_text));
    // Closes the text, the SVG, the CSS string and url(); the tile repeats, lets clicks through
    // and sits above the content at z-index 1000.
    css +=
        "</text></svg>\");\n"
        "  background-repeat: repeat;\n"
        "  pointer-events: none;\n"
        "  z-index: 1000;\n"
        "}\n";
    return css;
}

namespace {

// Everything before the body.
std::string page_head(std::string_view md_name, std::string_view watermark_text) {
    // Built once per process on the first call: it depends only on compile-time constants, and a
    // function-local static is initialised once even with several threads.
    static const std::string script_part = scripts();
    std::string wm = watermark_css(watermark_text);
    std::string title = brantel::html_escape(md_name);
    std::string head;
    head.reserve(kHead.size() + title.size() + kBodyRule.size() + wm.size() + kStyleRest.size() + script_part.size());
    head.append(kHead).append(title).append(kBodyRule).append(wm).append(kStyleRest).append(script_part);
    return head;
}

}  // namespace

std::string generate_final_html(std::string_view md_name, std::string html_body, std::string_view watermark_text) {
    log().info("✅ 生成最終 HTML 頁面：" + std::string(md_name));
    const std::string head = page_head(md_name, watermark_text);
    // The page takes the body's buffer when it has room: a large page is
    // then never held twice.
    if (html_body.capacity() < html_body.size() + head.size() + kTail.size()) {
        std::string page;
        page.reserve(head.size() + html_body.size() + kTail.size());
        page.append(head).append(html_body).append(kTail);
        return page;
    }
    // Inserting at 0 moves the body's bytes up inside its own buffer; the capacity check above
    // means neither this nor the append reallocates.
    html_body.insert(0, head);
    html_body.append(kTail);
    return html_body;
}

}  // namespace velkor::pagewright
