#include <gtest/gtest.h>

#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {
namespace {

using Lines = std::vector<std::string>;
using brantel::Color;

// Expected outputs are those of Python's difflib.unified_diff.
struct DiffCase {
    const char* name;
    std::string old_text, new_text;
    Lines expected;
};

std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += std::to_string(i) + "\n";
    return s;
}

// Five copies of one line are "popular" once the new side reaches 200 lines,
// so they no longer anchor a match and the alignment changes.
DiffCase popular_lines(const char* name, int filler) {
    std::string tail;
    for (int i = 0; i < filler; ++i) tail += "f" + std::to_string(i) + "\n";
    const std::string xs = "x\nx\nx\nx\nx\n";
    DiffCase c{name, xs + "A\n" + tail, "A\n" + xs + tail, {"--- Original\n", "+++ Refactored\n", "@@ -1,9 +1,9 @@\n"}};
    if (1 + 5 + filler >= 200) {
        c.expected.insert(c.expected.end(), {"-x\n", "-x\n", "-x\n", "-x\n", "-x\n", " A\n", "+x\n", "+x\n", "+x\n",
                                             "+x\n", "+x\n"});
    } else {
        c.expected.insert(c.expected.end(), {"+A\n", " x\n", " x\n", " x\n", " x\n", " x\n", "-A\n"});
    }
    c.expected.insert(c.expected.end(), {" f0\n", " f1\n", " f2\n"});
    return c;
}

// Popular lines still extend a match found through another line.
DiffCase popular_lines_before_anchor() {
    std::string tail;
    for (int i = 0; i < 193; ++i) tail += "f" + std::to_string(i) + "\n";
    const std::string xs = "x\nx\nx\nx\nx\n";
    return {"PopularLinesExtendAMatch",
            xs + "A\n" + tail,
            "y\n" + xs + "A\n" + tail,
            {"--- Original\n", "+++ Refactored\n", "@@ -1,3 +1,4 @@\n", "+y\n", " x\n", " x\n", " x\n"}};
}

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class UnifiedDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedDiffTest, MatchesDifflib) {
    const DiffCase& c = GetParam();
    EXPECT_EQ(unified_diff_lines(c.old_text, c.new_text, "Original", "Refactored"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnifiedDiffTest,
    ::testing::Values(
        DiffCase{"Identical", "a\nb\n", "a\nb\n", {}},
        DiffCase{"EmptyNewSide", "a\nb\n", "", {"--- Original\n", "+++ Refactored\n", "@@ -1,2 +0,0 @@\n", "-a\n", "-b\n"}},
        DiffCase{"EmptyOldSide", "", "a\n", {"--- Original\n", "+++ Refactored\n", "@@ -0,0 +1 @@\n", "+a\n"}},
        DiffCase{"OneLineRanges", "a\n", "b\n", {"--- Original\n", "+++ Refactored\n", "@@ -1 +1 @@\n", "-a\n", "+b\n"}},
        DiffCase{"InsertAtStart", "a\n", "z\na\n", {"--- Original\n", "+++ Refactored\n", "@@ -1 +1,2 @@\n", "+z\n", " a\n"}},
        DiffCase{"NoFinalNewline",
                 "a\nb",
                 "a\nc",
                 {"--- Original\n", "+++ Refactored\n", "@@ -1,2 +1,2 @@\n", " a\n", "-b", "+c"}},
        DiffCase{"CrLfAgainstLf",
                 "a\r\nb\r\n",
                 "a\nb\n",
                 {"--- Original\n", "+++ Refactored\n", "@@ -1,2 +1,2 @@\n", "-a\r\n", "-b\r\n", "+a\n", "+b\n"}},
        DiffCase{"UnicodeLineSeparator",
                 "a\u2028b\n",
                 "a\u2028c\n",
                 {"--- Original\n", "+++ Refactored\n", "@@ -1,2 +1,2 @@\n", " a\u2028", "-b\n", "+c\n"}},
        DiffCase{"TwoHunks",
                 numbered(1, 20),
                 "1\ntwo\n" + numbered(3, 17) + "eighteen\n19\n20\n",
                 {"--- Original\n", "+++ Refactored\n", "@@ -1,5 +1,5 @@\n", " 1\n", "-2\n", "+two\n", " 3\n", " 4\n",
                  " 5\n", "@@ -15,6 +15,6 @@\n", " 15\n", " 16\n", " 17\n", "-18\n", "+eighteen\n", " 19\n",
                  " 20\n"}},
        DiffCase{"NearChangesShareAHunk",
                 numbered(1, 12),
                 "1\n2\nthree\n" + numbered(4, 8) + "nine\n10\n11\n12\n",
                 {"--- Original\n", "+++ Refactored\n", "@@ -1,12 +1,12 @@\n", " 1\n", " 2\n", "-3\n", "+three\n",
                  " 4\n", " 5\n", " 6\n", " 7\n", " 8\n", "-9\n", "+nine\n", " 10\n", " 11\n", " 12\n"}},
        popular_lines("AutojunkFrom200Lines", 194),
        popular_lines("NoAutojunkBelow200Lines", 193), popular_lines_before_anchor()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnifiedDiffTest, LabelsAreInsertedUnchanged) {
    Lines d = unified_diff_lines("a\n", "b\n", "old dir/README.md", "new");
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[0], "--- old dir/README.md\n");
    EXPECT_EQ(d[1], "+++ new\n");
}

TEST(ContentDiffDisplayTest, EmptyOldSidePrintsNothing) {
    EXPECT_TRUE(content_diff_display("", "new text\n").empty());
    EXPECT_TRUE(content_diff_display("", "").empty());
}

TEST(ContentDiffDisplayTest, EqualTextsPrintTheNotice) {
    EXPECT_EQ(content_diff_display("same\n", "same\n"),
              (std::vector<DiffDisplayLine>{{"\n✅ 內容與原版本無異。", Color::None}}));
}

TEST(ContentDiffDisplayTest, ColoursByFirstCharacter) {
    EXPECT_EQ(content_diff_display("keep\n---\nold\n", "keep\n++x\nnew"),
              (std::vector<DiffDisplayLine>{
                  {"\n--- 🔍 變更差異比對 (Diff: Original -> Refactored) ---", Color::None},
                  {"--- Original", Color::None},
                  {"+++ Refactored", Color::None},
                  {"@@ -1,3 +1,3 @@", Color::None},
                  {" keep", Color::None},
                  {"----", Color::None},  // a removed Markdown rule
                  {"-old", Color::Red},
                  {"+++x", Color::None},  // an added line beginning with "++"
                  {"+new", Color::Green},
              }));
}

TEST(ContentDiffDisplayTest, RemovedEverythingAndEachLineShownByItself) {
    EXPECT_EQ(content_diff_display("a\r\nb", "", "README.md", "new README"),
              (std::vector<DiffDisplayLine>{
                  {"\n--- 🔍 變更差異比對 (Diff: README.md -> new README) ---", Color::None},
                  {"--- README.md", Color::None},
                  {"+++ new README", Color::None},
                  {"@@ -1,2 +0,0 @@", Color::None},
                  {"-a", Color::Red},
                  {"-b", Color::Red},
              }));
    // A last line without a break does not run on into the next diff line.
    EXPECT_EQ(content_diff_display("a\nb", "a\nc").back(), (DiffDisplayLine{"+c", Color::Green}));
    EXPECT_EQ(content_diff_display("a\nb", "a\nc").rbegin()[1], (DiffDisplayLine{"-b", Color::Red}));
}

TEST(ContentDiffDisplayTest, PrintsEachLineOnStandardOutput) {
    ::testing::internal::CaptureStdout();
    display_content_diff("a\n", "b\n");
    display_content_diff("same", "same");
    display_content_diff("", "ignored");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\n--- 🔍 變更差異比對 (Diff: Original -> Refactored) ---\n--- Original\n+++ Refactored\n@@ -1 +1 @@\n"
              "-a\n+b\n\n✅ 內容與原版本無異。\n");
}

}  // namespace
}  // namespace velkor::augurline
