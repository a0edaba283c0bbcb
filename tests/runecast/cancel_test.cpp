// Ctrl+C while the agent works on a runecast job, under a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/pty.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

using ::testing::HasSubstr;

TEST(RunecastCancel, CtrlCWhileTheAgentWorksEndsTheRunAndRemovesItsHalfAnswer) {
    Sandbox sb;
    sb.serve("_agy/goal/runecast-automation.yaml", "goal\n");
    sb.serve("_agy/skill/runecast-expert.yaml", "skill\n");
    sb.serve("template/runecast_template.sh", "#!/bin/bash\n");
    sb.editor_text("a script\n");
    sb.agy_replies({{"# Script Name: half.sh\necho half\n", "", "", 0}});
    sb.agy_hold_until_interrupt(0, true);

    PtyProcess p({velkor_binary(), "runecast"}, sb.environment(), sb.project());
    // Enter at the script picker (the fetched template is offered).
    ASSERT_TRUE(p.wait_until([&] { return sb.exists("template/runecast_template.sh"); }));
    p.send("\n");
    ASSERT_TRUE(p.wait_until([&] { return sb.agy_holding(); }));
    ASSERT_TRUE(sb.exists("_agy/generated-bash.sh"));
    p.send("\x03");
    const PtyResult r = p.finish();

    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Aborted!\n"));
    EXPECT_FALSE(sb.exists("_agy/generated-bash.sh"));
    EXPECT_EQ(sb.listing("gen-bash"), std::vector<std::string>{});
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("AI 執行失敗")));
}

}  // namespace
}  // namespace velkor::testing
