// Ctrl+C while the agent refactors a manual, under a pseudo-terminal, and
// while the diff of a long manual is worked out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include "tests/support/live_run.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

using ::testing::HasSubstr;

// A Python project with one source, app.py, whose API manual is asked for.
void api_manual_project(Sandbox& sb) {
    sb.serve("_agy/goal/pyapi-manual.yaml", "goal\n");
    sb.serve("_agy/skill/pyapi-manual-expert.yaml", "skill\n");
    sb.serve("template/python_api_manual_template.md", "# template\n");
    sb.write("setup.py", "from setuptools import setup\nsetup(name=\"mypkg\", version=\"0.3.0\", author=\"Ann\")\n");
    sb.write("app.py", "def main():\n    pass\n");
}

TEST(TomewrightCancel, CtrlCWhileTheAgentWorksKeepsTheManualAndRemovesTheHalfAnswer) {
    Sandbox sb;
    api_manual_project(sb);
    sb.write("gen-docs/Python_API_Manual_app.md", "# old manual\n");
    sb.agy_replies({{"# half a manual\n", "", "", 0}});
    sb.agy_hold_until_interrupt(0, true);

    PtyProcess p({velkor_binary(), "tomewright"}, sb.environment(), sb.project());
    // The API kind, app.py, then the manual to refactor.
    p.send("\n1\n1\n");
    ASSERT_TRUE(p.wait_until([&] { return sb.agy_holding(); }));
    ASSERT_TRUE(sb.exists("_agy/generated-ruvadeve.md"));
    p.send("\x03");
    const PtyResult r = p.finish();

    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Aborted!\n"));
    EXPECT_FALSE(sb.exists("_agy/generated-ruvadeve.md"));
    EXPECT_EQ(sb.read("gen-docs/Python_API_Manual_app.md"), "# old manual\n");
    EXPECT_EQ(sb.listing("gen-docs"), std::vector<std::string>{"Python_API_Manual_app.md"});
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("Error: ")));
}

// A 100,000-line manual whose rewrite differs in every other line.
TEST(TomewrightCancel, CtrlCDuringTheDiffOfALongManualEndsTheRunAtOnce) {
    Sandbox sb;
    api_manual_project(sb);
    std::string old_manual = "# app API\n\n**Author:** Ann\n**Version:** `V0.3.0`\n\n";
    std::string new_manual = old_manual;
    for (int i = 0; i < 100000; ++i) {
        const std::string line = "Function " + std::to_string(i) + " returns the value of row " + std::to_string(i) + ".\n";
        old_manual += line;
        new_manual += i % 2 ? "Row " + std::to_string(i) + " is what function " + std::to_string(i) + " gives.\n" : line;
    }
    sb.write("gen-docs/Python_API_Manual_app.md", old_manual);
    sb.agy_replies({{new_manual, "", "", 0}});

    LiveRun run(sb, {velkor_binary(), "tomewright"});
    run.type("\n1\n1\n");  // the API kind, app.py, then the manual to refactor
    // The agent has answered: the run now reads the answer and compares.
    ASSERT_TRUE(run.wait_until([&] { return sb.agy_pid() && !process_alive(*sb.agy_pid()); })) << run.err();
    const RunResult r = run.end_with(SIGINT, true, 5);

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Aborted!\n"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Done:")));
    EXPECT_EQ(sb.read("gen-docs/Python_API_Manual_app.md"), old_manual);
    EXPECT_EQ(sb.listing("gen-docs"), std::vector<std::string>{"Python_API_Manual_app.md"});
    EXPECT_FALSE(sb.exists("_agy/generated-ruvadeve.md"));
}

}  // namespace
}  // namespace velkor::testing
