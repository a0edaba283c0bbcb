#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "brantel/text.hpp"
#include "tests/support/cancelled.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {
namespace {

using Lines = std::vector<std::string>;
using brantel::Color;

// Where the texts allow one shortest diff only, that is the expected one.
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

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class UnifiedDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedDiffTest, ShowsTheChangesInTheUnifiedFormat) {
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
        // Every other line changed: each change is one removal next to one addition.
        DiffCase{"EveryOtherLineChanged",
                 "k1\nold2\nk3\nold4\nk5\n",
                 "k1\nnew2\nk3\nnew4\nk5\n",
                 {"--- Original\n", "+++ Refactored\n", "@@ -1,5 +1,5 @@\n", " k1\n", "-old2\n", "+new2\n", " k3\n",
                  "-old4\n", "+new4\n", " k5\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Applies a unified diff to `old_text`: the new text, after checking that
// every hunk header counts its lines and that context and removed lines are
// those of the old text. Also counts the lines the diff removes and adds.
std::string apply(const Lines& diff, const std::string& old_text, size_t& edits) {
    const Lines old_lines = brantel::split_lines(old_text, true);
    std::string out;
    size_t next = 0;  // the first old line not yet copied
    edits = 0;
    EXPECT_TRUE(diff.empty() || diff.size() > 3);
    for (size_t k = 2; k < diff.size();) {
        unsigned a_start = 0, a_len = 1, b_start = 0, b_len = 1;
        const std::string& h = diff[k];
        if (std::sscanf(h.c_str(), "@@ -%u,%u +%u,%u @@", &a_start, &a_len, &b_start, &b_len) != 4) {
            a_len = b_len = 1;
            if (std::sscanf(h.c_str(), "@@ -%u,%u +%u @@", &a_start, &a_len, &b_start) != 3 &&
                std::sscanf(h.c_str(), "@@ -%u +%u,%u @@", &a_start, &b_start, &b_len) != 3) {
                EXPECT_EQ(std::sscanf(h.c_str(), "@@ -%u +%u @@", &a_start, &b_start), 2) << h;
            }
        }
        const size_t first = a_len ? a_start - 1 : a_start;
        EXPECT_GE(first, next) << h;
        for (; next < first; ++next) out += old_lines.at(next);
        unsigned seen_a = 0, seen_b = 0;
        for (++k; k < diff.size() && diff[k].rfind("@@ ", 0) != 0; ++k) {
            const char op = diff[k][0];
            const std::string line = diff[k].substr(1);
            if (op != '+') {
                EXPECT_EQ(line, old_lines.at(next)) << h;
                ++next;
                ++seen_a;
            }
            if (op != '-') {
                out += line;
                ++seen_b;
            }
            if (op != ' ') ++edits;
        }
        EXPECT_EQ(seen_a, a_len) << h;
        EXPECT_EQ(seen_b, b_len) << h;
    }
    for (; next < old_lines.size(); ++next) out += old_lines[next];
    return out;
}

// The fewest lines any diff must remove and add (the longest common
// subsequence by dynamic programming; small texts only).
size_t fewest_edits(const Lines& a, const Lines& b) {
    std::vector<std::vector<size_t>> lcs(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    return a.size() + b.size() - 2 * lcs[0][0];
}

// Texts over a few distinct lines, so that lines repeat and match in many ways.
std::string random_text(std::mt19937& rng, size_t lines, int alphabet) {
    std::string s;
    for (size_t i = 0; i < lines; ++i) s += std::string(1, static_cast<char>('a' + rng() % alphabet)) + "\n";
    return s;
}

TEST(UnifiedDiffTest, SmallTextsGetAShortestValidDiff) {
    std::mt19937 rng(21);
    for (int round = 0; round < 300; ++round) {
        const int alphabet = 2 + round % 6;
        const std::string a = random_text(rng, rng() % 40, alphabet);
        const std::string b = random_text(rng, rng() % 40, alphabet);
        size_t edits = 0;
        ASSERT_EQ(apply(unified_diff_lines(a, b, "Original", "Refactored"), a, edits), b) << a << "--\n" << b;
        if (a.empty()) continue;
        EXPECT_EQ(edits, fewest_edits(brantel::split_lines(a, true), brantel::split_lines(b, true))) << a << "--\n"
                                                                                                    << b;
    }
}

// Long texts that differ almost everywhere make the search give up on the
// shortest diff; what it shows must still turn the old text into the new.
TEST(UnifiedDiffTest, CostlyTextsStillGetAValidDiff) {
    std::mt19937 rng(7);
    for (int alphabet : {2, 3, 8, 40}) {
        const std::string a = random_text(rng, 6000, alphabet);
        std::string b = random_text(rng, 5000, alphabet);
        size_t edits = 0;
        EXPECT_EQ(apply(unified_diff_lines(a, b, "Original", "Refactored"), a, edits), b) << alphabet;
        // Half of a kept, the rest rewritten: far more edits than the limit.
        b = a.substr(0, a.size() / 2) + b;
        EXPECT_EQ(apply(unified_diff_lines(a, b, "Original", "Refactored"), a, edits), b) << alphabet;
    }
}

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

// Ctrl+C while clean-up is pending: a long diff stops at its next check
// point instead of running to its end (in a child process, which stays
// cancelled).
TEST(UnifiedDiffDeathTest, StopsWhenTheRunIsCancelled) {
    std::string a, b;
    for (int i = 0; i < 200000; ++i) {
        a += std::to_string(i % 7) + "\n";
        b += std::to_string(i % 5) + "\n";
    }
    velkor::testing::expect_stops_when_cancelled([&] { unified_diff_lines(a, b, "Original", "Refactored"); });
}

}  // namespace
}  // namespace velkor::augurline
