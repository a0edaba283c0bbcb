// Cleaning of exported pages, the [TOC] marker, the version and the page name.
#include <gtest/gtest.h>

#include <string>

#include "velkor/pagewright/pagewright.hpp"

namespace pw = velkor::pagewright;

namespace {

// One row of a table: name labels the row in messages, in is the page given, and out is the page
// expected back.
struct Case {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The page as every step reads it: only a mark at the very start goes, as
// cmark-gfm drops only that one.
TEST(TakeInPage, DropsOneLeadingMarkAndReadsNulAsTheParserDoes) {
    using namespace std::string_literals;
    const std::string bom = "\xEF\xBB\xBF", fffd = "\xEF\xBF\xBD";
    // In the last row the leading mark is dropped, and the invalid byte and the NUL then become
    // one replacement sequence each, giving two.
    const Case cases[] = {
        {"a mark with CRLF line ends", bom + "# T\r\n\r\nx\r\n", "# T\r\n\r\nx\r\n"},
        {"a second mark is text", bom + bom + "a", bom + "a"},
        {"a mark inside the page is text", "a\n" + bom + "b", "a\n" + bom + "b"},
        {"a mark alone", bom, ""},
        {"NUL", "a\0b\0"s, "a" + fffd + "b" + fffd},
        {"invalid UTF-8 beside NUL", bom + "\xFF\0"s, fffd + fffd},
    };
    for (const auto& c : cases) {
        // take_in_page changes its argument in place, so each row's input is copied first.
        std::string md = c.in;
        pw::take_in_page(md);
        EXPECT_EQ(md, c.out) << c.name;
    }
}

class PropertyLines : public ::testing::TestWithParam<Case> {};

// The rows show what counts as a property line: it starts at column 0 and a word is followed by a
// colon. Its text is emptied but its LF is kept, so "a\nStatus: Done\nb" becomes "a\n\nb". A CR
// before the LF goes with the text. "Version" only counts with a dot after it, and lines inside
// backtick or tilde fences stay.
TEST_P(PropertyLines, AreEmptiedOutsideFencedCode) {
    EXPECT_EQ(pw::remove_property_lines(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyLines,
    ::testing::Values(Case{"status", "a\nStatus: Done\nb", "a\n\nb"},
                      Case{"any case", "tags: a, b\n", "\n"},
                      Case{"longer word", "Statusbar note: x\n", "\n"},
                      Case{"version with dot", "version.2: x\n", "\n"},
                      Case{"carriage return goes with the line", "Person: Ann\r\nnext", "\nnext"},
                      Case{"version without dot stays", "Version: 1.0\n", "Version: 1.0\n"},
                      Case{"not at column 0", "- Status: x\n", "- Status: x\n"},
                      Case{"no colon", "Tags\n", "Tags\n"},
                      Case{"inside a fence", "```python\nlanguage: python\n```\nlanguage: x\n",
                           "```python\nlanguage: python\n```\n\n"},
                      Case{"fence opened mid-line", "Status: ```js\nx\n```\n", "Status: ```js\nx\n```\n"},
                      // Every fence the parser reads is code, whatever its form.
                      Case{"inside a fence with a blank before its language", "``` yaml\nStatus: x\n```\n",
                           "``` yaml\nStatus: x\n```\n"},
                      Case{"inside a tilde fence", "~~~\nTags: a\n~~~\nTags: b\n", "~~~\nTags: a\n~~~\n\n"}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and '_', so every other byte becomes
        // '_' ("any case" gives "any_case"). The cast to unsigned char keeps isalnum defined for
        // bytes above 127.
        std::string n = info.param.name;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(BlankLines, RunsOfThreeOrMoreBecomeTwoOutsideFencedCode) {
    // Runs are counted in LFs: three or more in a row become two, so "a\n\n\n\n\nb" (four empty
    // lines) gives "a\n\nb", while "c\n\nd" stays.
    EXPECT_EQ(pw::collapse_blank_lines("a\n\n\n\n\nb\n\n\nc\n\nd"), "a\n\nb\n\nc\n\nd");
    // A line holding only "\r" is not empty here, so this run is left whole.
    EXPECT_EQ(pw::collapse_blank_lines("a\n\r\n\r\n\nb"), "a\n\r\n\r\n\nb");
    EXPECT_EQ(pw::collapse_blank_lines("```\nx\n\n\n\ny\n```\n\n\nz"), "```\nx\n\n\n\ny\n```\n\nz");
    // A fence indented inside a list item protects its run the same way. Only the run after the
    // closing fence shrinks.
    EXPECT_EQ(pw::collapse_blank_lines("- a\n\n  ~~~\n  x\n\n\n\n  y\n  ~~~\n\n\nz"),
              "- a\n\n  ~~~\n  x\n\n\n\n  y\n  ~~~\n\nz");
}

class TocMarker : public ::testing::TestWithParam<Case> {};

TEST_P(TocMarker, GoesToTheFirstPlaceThatApplies) {
    // The rows show the marker goes after the first "**Author:**" line, or else after the first
    // "#" heading. A bare "#" takes the next line with it. The marker goes in as "\n[TOC]\n\n\n"
    // after that line's LF. With only "##" headings, "[TOC]\n\n" is put at the very start. With no
    // "#" at all the page is unchanged, and an existing [TOC] does not stop a new one. Lines
    // inside fences are never used.
    EXPECT_EQ(pw::insert_toc_marker(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TocMarker,
    ::testing::Values(
        Case{"after the first author line", "# T\n**Author:** A\n**Author:** B\n",
             "# T\n**Author:** A\n\n[TOC]\n\n\n**Author:** B\n"},
        Case{"after the level 1 heading", "intro\n# Title\ntext", "intro\n# Title\n\n[TOC]\n\n\ntext"},
        Case{"bare hash takes the next line", "#\nnext\nrest", "#\nnext\n\n[TOC]\n\n\nrest"},
        Case{"only level 2 headings", "## A\ntext", "[TOC]\n\n## A\ntext"},
        Case{"no hash", "plain\n", "plain\n"},
        Case{"marker already present", "[TOC]\n# A\n", "[TOC]\n# A\n\n[TOC]\n\n\n"},
        Case{"comment in a fence is no heading", "```bash\n# setup\n```\n## Usage\n",
             "[TOC]\n\n```bash\n# setup\n```\n## Usage\n"},
        Case{"hash only in a fence", "```bash\n# setup\n```\n", "```bash\n# setup\n```\n"},
        Case{"author line in a fence", "```\n**Author:** x\n```\n# Real\n", "```\n**Author:** x\n```\n# Real\n\n[TOC]\n\n\n"},
        Case{"heading in a fence with braces", "```{r}\n# not\n```\n# Real\n", "```{r}\n# not\n```\n# Real\n\n[TOC]\n\n\n"}),
    [](const auto& info) {
        // Same name rule as for PropertyLines above.
        std::string n = info.param.name;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(Cleaning, AllStepsTogetherKeepFencesWhole) {
    // Removing the properties moves the fences; the later steps still skip them.
    std::string md = "Status: x\nTags: y\n```bash\n# a\n\n\n\nb\n```\n\n\n\nc\n```\nStatus: z\n```\n## H\n";
    pw::clean_markdown(md);
    // The expected text fits emptying the properties first, then collapsing, then the marker. The
    // two emptied lines leave "\n\n" at the start, a run too short to shrink. The marker is then
    // put before them as "[TOC]\n\n", as there is only a "##" heading. Inside the bash fence, "#
    // a" and its empty lines stay. After the fence, four LFs become two, and "Status: z" in the
    // second fence stays.
    EXPECT_EQ(md, "[TOC]\n\n\n\n```bash\n# a\n\n\n\nb\n```\n\nc\n```\nStatus: z\n```\n## H\n");
}

TEST(Version, IsTheFirstVersionLineValue) {
    // The value drops link brackets and backquotes and ends at a blank or a '|'. The label must be
    // written "Version" as shown. A label inside a fence still counts, so the first row to match,
    // "9", wins.
    const std::pair<std::string, std::string> cases[] = {
        {"**Version:** 1.4.0\n", "1.4.0"},
        {"**Version:** [2.0.1](link)", "2.0.1"},
        {"**Version:** `2.0.1`", "2.0.1"},
        {"**Version:**3.0-rc1 and more", "3.0-rc1"},
        {"**Version:** 1.0|2.0", "1.0"},
        {"**version:** 1", ""},
        {"no version here", ""},
        {"```\n**Version:** 9\n```\n**Version:** 1\n", "9"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(pw::find_version(in), want) << in;
}

TEST(OutputName, IsStemVersionAndWatermark) {
    struct NameCase {
        std::string md_name, version;
        bool wm_on;
        std::string wm_text;
        bool has_extension;
        std::string want;
    };
    // Each field follows output_file_name's arguments in order. The watermark is added only when
    // on and something is left after cleaning: "Internal use!" gives "Internal_use", "!!!" adds
    // nothing, and non-ASCII letters stay. Slashes in the version become '_'. A leading-dot name
    // such as ".md" keeps its text as the stem.
    const NameCase cases[] = {
        {"guide.md", "", false, "CONFIDENTIAL", true, "guide.html"},
        {"guide.md", "1.4.0", true, "Internal use!", true, "guide_1.4.0_Internal_use.html"},
        {"guide.md", "", true, "!!!", true, "guide.html"},
        {"guide.md", "", true, "", true, "guide.html"},
        {"guide.md", "", true, "機密 文件", true, "guide_機密_文件.html"},
        // A name given with -f loses its last extension, whatever it is.
        {"Guide.MD", "1.0", false, "", true, "Guide_1.0.html"},
        {"notes.markdown", "1.0", false, "", true, "notes_1.0.html"},
        {"notes.md.md", "", false, "", true, "notes.md.html"},
        {".md", "", false, "", true, ".md.html"},
        // Picker names carry no extension: a dotted version is kept whole.
        {"guide_v1.2", "", false, "", false, "guide_v1.2.html"},
        {"notes_v1.1", "", false, "", false, "notes_v1.1.html"},
        // The version comes from the text: it never leads out of the folder.
        {"guide.md", "../../x", false, "", true, "guide_.._.._x.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pw::output_file_name(c.md_name, c.version, c.wm_on, c.wm_text, c.has_extension), c.want)
            << c.md_name;
    }
}

}  // namespace
