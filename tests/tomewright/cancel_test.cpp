// Ctrl+C while the agent refactors a manual, under a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/pty.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

using ::testing::HasSubstr;

TEST(TomewrightCancel, CtrlCWhileTheAgentWorksKeepsTheManualAndRemovesTheHalfAnswer) {
    Sandbox sb;
    sb.serve("_agy/goal/pyapi-manual.yaml", "goal\n");
    sb.serve("_agy/skill/pyapi-manual-expert.yaml", "skill\n");
    sb.serve("template/python_api_manual_template.md", "# template\n");
    sb.write("setup.py", "from setuptools import setup\nsetup(name=\"mypkg\", version=\"0.3.0\", author=\"Ann\")\n");
    sb.write("app.py", "def main():\n    pass\n");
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

}  // namespace
}  // namespace velkor::testing
