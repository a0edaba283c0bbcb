// Ctrl+C while the agent works on a runecast job, under a pseudo-terminal;
// a signal the moment the script is saved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/live_run.hpp"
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

// A run cancelled the moment its script appears (SIGINT to the group as
// Ctrl+C, SIGTERM to velkor alone) leaves a script that is executable
// already: it never exists without its mode, however soon the run ends.
// Several rounds, since the signal may come a little later than the file.
TEST(RunecastCancel, TheScriptIsExecutableTheMomentItAppears) {
    const std::string script = "#!/bin/bash\n# Script Name: quick.sh\necho quick";
    std::vector<std::unique_ptr<Sandbox>> ended;
    for (int round = 0; round < 3; ++round) {
        for (const auto& [sig, whole_group] : {std::pair{SIGINT, true}, std::pair{SIGTERM, false}}) {
            SCOPED_TRACE(::testing::Message() << "round " << round << ", signal " << sig);
            auto sb = std::make_unique<Sandbox>();
            sb->serve("_agy/goal/runecast-automation.yaml", "goal\n");
            sb->serve("_agy/skill/runecast-expert.yaml", "skill\n");
            sb->serve("template/runecast_template.sh", "#!/bin/bash\n");
            sb->editor_text("a script\n");
            sb->agy_replies({{script + "\n", "", "", 0}});
            std::filesystem::create_directories(sb->path("gen-bash"));
            NewFileWatch watch(sb->path("gen-bash"));

            LiveRun run(*sb, {velkor_binary(), "runecast"});
            run.type("\n");  // Enter at the script picker (the fetched template is offered)
            ASSERT_TRUE(watch.wait_name("quick.sh")) << run.err();
            const unsigned at_once = sb->mode("gen-bash/quick.sh");
            run.end_with(sig, whole_group);

            EXPECT_EQ(at_once, 0755u);
            ended.push_back(std::move(sb));
        }
    }
    // Still so, a while after the runs have ended.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (const auto& sb : ended) {
        EXPECT_EQ(sb->mode("gen-bash/quick.sh"), 0755u);
        EXPECT_EQ(sb->read("gen-bash/quick.sh"), script);
        EXPECT_EQ(sb->listing("gen-bash"), std::vector<std::string>{"quick.sh"});
    }
}

}  // namespace
}  // namespace velkor::testing
