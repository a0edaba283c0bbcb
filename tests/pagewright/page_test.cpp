// The page around a converted document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "velkor/pagewright/pagewright.hpp"

namespace pw = velkor::pagewright;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// generate_final_html takes a title and an already converted body. The body here contains {title},
// {{x}} and {content}, and they must come back unchanged inside the article element, which shows
// the body is inserted verbatim rather than read as a template.
TEST(Page, WrapsTheBodyWithTheScriptsFromTheCdn) {
    std::string page = pw::generate_final_html("guide.md", "<p>{title} {{x}} {content}</p>");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<title>guide.md</title>"));
    EXPECT_THAT(page, HasSubstr("<article>\n<p>{title} {{x}} {content}</p>\n</article>"));
    EXPECT_THAT(page, HasSubstr(std::string("import mermaid from '") + pw::MERMAID_URL + "';"));
    EXPECT_THAT(page, HasSubstr("startOnLoad: true"));
    EXPECT_THAT(page, HasSubstr("inlineMath: [['$', '$'], ['\\\\(', '\\\\)']]"));
    EXPECT_THAT(page, HasSubstr(std::string("<script id=\"MathJax-script\" async src=\"") + pw::MATHJAX_URL + "\">"));
    // Each script URL is found by position, and the order must be default skin, then narrow skin,
    // then the main script. npos is the largest size_t, so d < n < w together with w != npos
    // proves that all three were found.
    size_t d = page.find(pw::WAVEDROM_SKIN_DEFAULT_URL), n = page.find(pw::WAVEDROM_SKIN_NARROW_URL),
           w = page.find(pw::WAVEDROM_URL);
    EXPECT_TRUE(d < n && n < w && w != std::string::npos);
    EXPECT_THAT(page, HasSubstr("WaveDrom.ProcessAll()"));
    // When no watermark text is passed, no body::after rule is written.
    EXPECT_THAT(page, Not(HasSubstr("body::after")));
}

// The title is HTML-escaped: "<", "&" and '"' become entities, so a file name cannot open markup
// in the head.
TEST(Page, TitleIsEscaped) {
    std::string page = pw::generate_final_html("a<b & \"c\".md", "");
    EXPECT_THAT(page, HasSubstr("<title>a&lt;b &amp; &quot;c&quot;.md</title>"));
}

// The watermark text ends up inside an SVG data URL within a CSS url("..."). It is HTML-escaped
// first and then percent-encoded, so "<" becomes "&lt;" and then "%26lt%3B". A space becomes
// "%20", "#" becomes "%23", and non-ASCII text becomes its percent-encoded UTF-8 bytes.
TEST(Page, WatermarkTextCannotBreakTheImage) {
    const std::pair<std::string, std::string> cases[] = {
        {"CONFIDENTIAL", ">CONFIDENTIAL</text>"},
        {"Draft #2", ">Draft%20%232</text>"},
        {"a<b>&\"'%", ">a%26lt%3Bb%26gt%3B%26amp%3B%26quot%3B%26%23x27%3B%25</text>"},
        {"機密", ">%E6%A9%9F%E5%AF%86</text>"},
    };
    // Each fragment carries the leading ">" and the closing "</text>", so a match proves the
    // encoded text sits whole inside the SVG text element.
    for (const auto& [text, fragment] : cases) {
        std::string page = pw::generate_final_html("t", "", text);
        EXPECT_THAT(page, HasSubstr("body::after {")) << text;
        EXPECT_THAT(page, HasSubstr("background-image: url(\"data:image/svg+xml;utf8,<svg "
                                    "xmlns='http://www.w3.org/2000/svg' width='250' height='150'"))
            << text;
        EXPECT_THAT(page, HasSubstr(fragment)) << text;
        EXPECT_THAT(page, HasSubstr("pointer-events: none;")) << text;
    }
}

}  // namespace
