/*
 * Checks the parts that build the index page: the icon chosen for a card, the site address of a
 * local file, HTML and link escaping, the card markup and the full page. build_cards and
 * build_page read the site base from VELKOR_DOCS_SITE and the footer from VELKOR_PAGE_FOOTER, so
 * those tests set them first. doc builds entries the way the YAML loader does, with scalar nodes
 * for given fields and nullopt for absent ones.
 */
#include <gtest/gtest.h>

#include "brantel/text.hpp"

#include "velkor/shelfmark/shelfmark.hpp"

namespace velkor::shelfmark {
namespace {

// Title, description and file name are searched for keywords in a fixed order. "log" anywhere
// (Catalog, blog, dialog, login) is checked first, so a README described as "login steps" gets the
// log icon and not the readme one. The readme icon has a trailing space, which shows as a double
// space in the card heading. An HTML file named flowchart or flow_chart in any case gets the
// flowchart icon, while "flow-chart" or "flow chart" in a PDF's title gets the default.
TEST(IndexPage, IconByKeyword) {
    struct Case {
        const char* title;
        const char* description;
        const char* file;
        const char* icon;
    };
    const std::vector<Case> cases = {
        {"Catalog", "", "#", "📟"},
        {"Notes", "see the blog", "a.pdf", "📟"},
        {"x", "", "dialog.html", "📟"},
        {"README", "login steps", "README.md", "📟"},  // "log" comes before every other test
        {"Package", "", "package.zip", "📦"},
        {"Read me", "", "README.md", "📜 "},
        {"x", "", "Flowchart.HTML", "🔀"},
        {"x", "", "template_FLOW_CHART.html", "🔀"},
        {"flow-chart", "", "a.pdf", "📄"},
        {"flow chart", "", "a.pdf", "📄"},
        {"Guide", "", "guide.pdf", "📄"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " | " + c.description + " | " + c.file);
        EXPECT_EQ(choose_icon(c.title, c.description, c.file), c.icon);
    }
}

// card_address joins the file to the working folder, resolves "." and ".." and finds the last path
// part named lumeret in any case. The parts after it are appended to the site base in their own
// case. Example: /home/u/lumeret/p with ../other/x.pdf resolves to /home/u/lumeret/other/x.pdf,
// giving base + "/other/x.pdf". The folder itself, as with "..", gives the bare base. The folder
// may come from the file alone, and an absolute file ignores the working folder.
TEST(IndexPage, DocumentationFolderAddress) {
    const std::string base = "https://site.example";
    struct Case {
        const char* cwd;
        const char* file;
        std::string address;
    };
    // A path part must equal the folder name apart from case, so lumeret2 and lumeret-old leave
    // the file unchanged. Only lower-case http and https count as addresses, so "HTTP:" is treated
    // as a path and its colon becomes %3A.
    const std::vector<Case> cases = {
        {"/home/u/lumeret/team", "guide_v2.pdf", base + "/team/guide_v2.pdf"},
        {"/home/u/LUMERET/team", "guide_v2.pdf", base + "/team/guide_v2.pdf"},
        {"/home/u/Lumeret/Team", "Guide_V2.pdf", base + "/Team/Guide_V2.pdf"},
        {"/home/u/lumeret/a/lumeret/b", "x.html", base + "/b/x.html"},
        {"/home/u/lumeret/p", "../other/x.pdf", base + "/other/x.pdf"},
        {"/home/u/lumeret/p", "./sub//x.pdf", base + "/p/sub/x.pdf"},
        {"/home/u/lumeret/p", "..", base},
        {"/home/u/lumeret", "x.pdf", base + "/x.pdf"},
        {"/home/u", "lumeret/x.pdf", base + "/x.pdf"},
        {"/srv", "/home/u/lumeret/docs/x.pdf", base + "/docs/x.pdf"},
        // Names that only resemble the folder, and addresses, stay as written.
        {"/home/u/lumeret2/p", "x.pdf", "x.pdf"},
        {"/home/u/lumeret-old", "x.pdf", "x.pdf"},
        {"/home/u/p", "lumeret.html", "lumeret.html"},
        {"/home/u/lumeret/p", "#", "#"},
        {"/home/u/lumeret/p", "https://a.example/x.pdf", "https://a.example/x.pdf"},
        {"/home/u/lumeret/p", "http://a.example/x.pdf", "http://a.example/x.pdf"},
        {"/home/u/lumeret/p", "HTTP://a.example/x.pdf", base + "/p/HTTP%3A/a.example/x.pdf"},
        // Path parts go into the address percent-encoded.
        {"/home/u/lumeret/p", "a b#1.pdf", base + "/p/a%20b%231.pdf"},
        {"/home/u/lumeret/p", "手冊.pdf", base + "/p/%E6%89%8B%E5%86%8A.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cwd) + " + " + c.file);
        EXPECT_EQ(card_address(c.file, c.cwd, base), c.address);
    }
}

// html_escape replaces all five special characters and writes the single quote as &#x27;.
TEST(IndexPage, EscapingAndHrefs) {
    EXPECT_EQ(brantel::html_escape(R"(<b>A & "B" 'c'</b>)"), "&lt;b&gt;A &amp; &quot;B&quot; &#x27;c&#x27;&lt;/b&gt;");
    struct Case {
        const char* value;
        const char* href;
    };
    // href_for leaves "#" and plain relative paths, slashes included, as written and
    // percent-encodes the rest as UTF-8 bytes: quotes, spaces, "=", "#", "?", "%", parentheses and
    // ":". With its colon encoded, "javascript:alert(1)" has no scheme. An http or https address
    // keeps its own syntax, including an existing %20, and only spaces, quotes and angle brackets
    // are encoded.
    const std::vector<Case> cases = {
        {"#", "#"},
        {"guide.pdf", "guide.pdf"},
        {"dist/package.zip", "dist/package.zip"},
        {R"(a" onmouseover="x.pdf)", "a%22%20onmouseover%3D%22x.pdf"},
        {"a#b?.pdf", "a%23b%3F.pdf"},
        {"50%.pdf", "50%25.pdf"},
        {"手冊.pdf", "%E6%89%8B%E5%86%8A.pdf"},
        {"javascript:alert(1)", "javascript%3Aalert%281%29"},
        {"https://a.example/x y.pdf?q=1&r=2#top", "https://a.example/x%20y.pdf?q=1&r=2#top"},
        {"https://a.example/a%20b\"<x>", "https://a.example/a%20b%22%3Cx%3E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(href_for(c.value), c.href);
    }
}

// Builds entry n with a YAML scalar node for each given field and nullopt for each missing one.
DocEntry doc(unsigned n, std::optional<std::string> title, std::optional<std::string> file,
             std::optional<std::string> description) {
    auto node = [](const std::optional<std::string>& s) -> std::optional<Value> {
        if (!s) return std::nullopt;
        return YAML::Node(*s);
    };
    return DocEntry{EntryKey{false, BigNumber::from_u64(n)}, node(title), node(file), node(description)};
}

// Cards come out in number order (2, 4, 10) whatever the input order. A missing title becomes
// "Document N", a missing file "#" and a missing description an empty paragraph. Title,
// description and file tag are HTML-escaped, while the href goes through href_for, so one file
// value shows both encodings.
TEST(IndexPage, CardsInNumberOrderWithDefaultsAndEscapedValues) {
    ::setenv("VELKOR_DOCS_SITE", "https://site.example", 1);
    const Entries docs = {
        doc(10, R"(<b>Bold</b>)", R"(a" onmouseover="x.pdf)", "R&D < 1"),
        doc(4, std::nullopt, std::nullopt, std::nullopt),
        doc(2, "Read me", "README.md", "Start here"),
    };
    const std::string expected =
        "            <!-- Document Card -->\n"
        "            <a href=\"README.md\" class=\"card\">\n"
        "                <span class=\"file-tag\">@README.md</span>\n"
        "                <div class=\"card-content\">\n"
        "                    <h2>📜  Read me</h2>\n"
        "                    <p>Start here</p>\n"
        "                </div>\n"
        "            </a>\n"
        "            <!-- Document Card -->\n"
        "            <a href=\"#\" class=\"card\">\n"
        "                <span class=\"file-tag\">@#</span>\n"
        "                <div class=\"card-content\">\n"
        "                    <h2>📄 Document 4</h2>\n"
        "                    <p></p>\n"
        "                </div>\n"
        "            </a>\n"
        "            <!-- Document Card -->\n"
        "            <a href=\"a%22%20onmouseover%3D%22x.pdf\" class=\"card\">\n"
        "                <span class=\"file-tag\">@a&quot; onmouseover=&quot;x.pdf</span>\n"
        "                <div class=\"card-content\">\n"
        "                    <h2>📄 &lt;b&gt;Bold&lt;/b&gt;</h2>\n"
        "                    <p>R&amp;D &lt; 1</p>\n"
        "                </div>\n"
        "            </a>\n";
    EXPECT_EQ(build_cards(docs), expected);
}

// The site base is used as given, trailing slash included, for the home button, and the footer
// text is HTML-escaped.
TEST(IndexPage, PageValuesAndDownloadSection) {
    ::setenv("VELKOR_DOCS_SITE", "https://site.example/", 1);
    ::setenv("VELKOR_PAGE_FOOTER", "© Team & friends", 1);
    // The card container as it appears with no entries.
    const std::string container_empty = "        <div class=\"card-container\">\n        </div>\n";

    // No title key: the default; no link: an empty line where the section goes.
    std::string page = build_page({}, YAML::Load("document_description: '{cards_html}'"));
    EXPECT_NE(page.find("    <title>Documentation</title>\n"), std::string::npos);
    EXPECT_NE(page.find("                <h1>Documentation</h1>\n"), std::string::npos);
    // The description "{cards_html}" appears unchanged in the page and is not replaced by card
    // markup.
    EXPECT_NE(page.find("                <p>{cards_html}</p>\n"), std::string::npos);
    // Without a download link, the two indented lines that frame the section have only an empty
    // line between them.
    EXPECT_NE(page.find(container_empty + "        \n\n        \n        <footer>\n"), std::string::npos);
    EXPECT_NE(page.find("            <a href=\"https://site.example/\" class=\"home-btn\">🏠 Home</a>\n"),
              std::string::npos);
    EXPECT_NE(page.find("            © Team &amp; friends\n"), std::string::npos);
    // No link means no download button anywhere in the page.
    EXPECT_EQ(page.find("download-btn\" download"), std::string::npos);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"));
    EXPECT_TRUE(page.ends_with("    </div>\n</body>\n</html>\n"));

    // An empty title stays empty; a link gets the section, "#" included.
    for (const char* link : {"#", "dist/package v2.zip"}) {
        // Any link, even "#", gets the download section, and its href goes through href_for, so
        // the space in "package v2.zip" is encoded.
        SCOPED_TRACE(link);
        YAML::Node cfg;
        // An empty document_title stays empty and does not fall back to "Documentation".
        cfg["document_title"] = "";
        cfg["download_link"] = link;
        page = build_page({}, cfg);
        EXPECT_NE(page.find("    <title></title>\n"), std::string::npos);
        EXPECT_NE(page.find(container_empty + "        \n"
                                "        <div class=\"download-section\">\n"
                                "            <a href=\"" +
                            href_for(link) +
                            "\" class=\"download-btn\" download>📥 Download Offline Package (.zip)</a>\n"
                            "        </div>\n        \n        <footer>\n"),
                  std::string::npos);
    }
    ::unsetenv("VELKOR_PAGE_FOOTER");
}

}  // namespace
}  // namespace velkor::shelfmark
