// Pickers read one line per question from standard input.
#include <gtest/gtest.h>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "helpers.hpp"

namespace {

using brantel::Selection;
using brantel_test::StdinFeed;
using brantel_test::StdoutCapture;

// Candidate paths and their display names are matched by index. Expected Selections pair kPaths[i]
// with kNames[i], and the menu shows each name with the extension argument appended.
const std::vector<std::string> kPaths = {"config-dev.yml", "config.yaml", "sub/x.yaml"};
const std::vector<std::string> kNames = {"config-dev", "config", "x"};
// The prompt is printed before each read, so the captured output holds one copy per question
// asked, including re-asks after a rejected answer.
constexpr const char* kQuestion = "💬 請輸入編號 (可用逗號或空白分隔多個，直接按 Enter 取消): ";

TEST(InteractiveSelectFiles, AnswersInTheOrderTyped) {
    struct Case {
        const char* input;
        std::vector<size_t> picked;  // indices into kPaths
    };
    // Each row is one session. With "0\n4\n1\n", 0 and 4 fall outside 1 to 3, so the picker asks
    // twice more and the third line picks index 0. With "1,9\n\n", one bad number rejects the
    // whole line, keeping nothing from 1, and the following empty line cancels. Repeats collapse
    // to their first place ("1,1,2" gives 0,1), a full-width comma separates like an ASCII one,
    // and a trailing carriage return is ignored.
    const Case cases[] = {
        {"2,1\n", {1, 0}},       {"3 1\n", {2, 0}},  {" 1 , 3 ,\n", {0, 2}}, {"2，3\n", {1, 2}},
        {"1,1,2\n", {0, 1}},     {"\n", {}},         {"   \n", {}},          {"3\r\n", {2}},
        {"x\n2\n", {1}},         {"0\n4\n1\n", {0}}, {"1,9\n\n", {}},       {"-1\n2.0\n3\n", {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        StdoutCapture out;
        StdinFeed in(c.input);
        const Selection got = brantel::interactive_select_files(kPaths, kNames, ".yaml");
        Selection want;
        for (size_t i : c.picked) want.emplace_back(kPaths[i], kNames[i]);
        EXPECT_EQ(got, want);
        // An empty remainder shows that the picker stops reading as soon as it has an answer,
        // taking one line per question.
        EXPECT_EQ(in.rest(), "");  // exactly one line per question asked
    }
}

TEST(InteractiveSelectFiles, MenuAndInvalidAnswerMessage) {
    StdoutCapture out;
    StdinFeed in("abc\n2\n");
    brantel::interactive_select_files(kPaths, kNames, ".yaml");
    EXPECT_EQ(out.text(), std::string("  1. config-dev.yaml\n  2. config.yaml\n  3. x.yaml\n") + kQuestion +
                              "❌ 無效的編號: abc，請輸入 1 到 3 之間的編號。\n" + kQuestion);
}

TEST(InteractiveSelectFiles, LookAlikeEntriesShowTheirPath) {
    StdoutCapture out;
    StdinFeed in("\n");
    brantel::interactive_select_files({"a/run.sh", "b/run.sh"}, {"run", "run"}, ".sh");
    // rfind with position 0 is a prefix check. When display names repeat, each menu line adds the
    // full path in parentheses.
    EXPECT_EQ(out.text().rfind("  1. run.sh  (a/run.sh)\n  2. run.sh  (b/run.sh)\n", 0), 0u) << out.text();
}

TEST(InteractiveSelectFiles, EndOfInputAborts) {
    // Each input runs out before a valid answer: nothing at all, a rejected line followed by the
    // end, and an out-of-range number with no line break.
    for (const char* input : {"", "x\n", "7"}) {
        SCOPED_TRACE(input);
        StdoutCapture out;
        StdinFeed in(input);
        EXPECT_THROW(brantel::interactive_select_files(kPaths, kNames, ""), brantel::Aborted);
    }
}

TEST(InteractiveSelectFiles, NoCandidatesAsksNothing) {
    StdoutCapture out;
    StdinFeed in("");
    EXPECT_TRUE(brantel::interactive_select_files({}, {}, "").empty());
    EXPECT_EQ(out.text(), "");
}

TEST(SelectOption, EnterTakesTheDefaultNumber) {
    const std::vector<std::string> options = {"Python Wheel Project", "C MCU Project", "略過"};
    struct Case {
        const char* input;
        const char* default_number;
        const char* chosen;
    };
    // Enter takes the default only when the default is a valid number. With "9" (beyond three
    // options) or "", the empty line is rejected like any invalid answer and the next line
    // decides.
    const Case cases[] = {
        {"\n", "1", "Python Wheel Project"}, {"\n", "3", "略過"},      {" 2 \n", "1", "C MCU Project"},
        {"4\nx\n3\n", "1", "略過"},          {"\n2\n", "9", "C MCU Project"}, {"\n1\n", "", "Python Wheel Project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        StdoutCapture out;
        StdinFeed in(c.input);
        EXPECT_EQ(brantel::select_option("💬 請輸入編號", options, c.default_number, "README 類型"), c.chosen);
        EXPECT_EQ(in.rest(), "");
    }
}

TEST(SelectOption, MenuLayout) {
    StdoutCapture out;
    StdinFeed in("x\n\n");
    brantel::select_option("💬 請輸入編號", {"a", "b"}, "2", "💬 請選擇");
    EXPECT_EQ(out.text(),
              "💬 請選擇\n  1. a\n  2. b\n💬 請輸入編號 [2]: "
              "❌ 無效的選項: x，請輸入 1 到 2 之間的編號。\n💬 請輸入編號 [2]: ");
}

// With options present, end of input throws Aborted; with no options, an empty string comes back
// without any read.
TEST(SelectOption, EndOfInputAbortsAndNoOptionsGiveNothing) {
    StdoutCapture out;
    {
        StdinFeed in("");
        EXPECT_THROW(brantel::select_option("💬 請輸入編號", {"a"}, "1"), brantel::Aborted);
    }
    {
        StdinFeed in("");
        EXPECT_EQ(brantel::select_option("💬 請輸入編號", {}, "1"), "");
    }
}

}  // namespace
