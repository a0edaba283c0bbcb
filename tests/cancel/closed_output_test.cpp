// A run whose standard output is closed under it (its reader in a pipeline
// has gone) ends as a shell expects, by SIGPIPE, and ends what it started
// as any cancel does: a tool the agent left running writes nothing into the
// project afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/cancel/projects.hpp"
#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

using ::testing::IsEmpty;

TEST(ClosedOutput, ARunWhoseReaderHasGoneEndsBySigpipeAndLeavesNothingWriting) {
    constexpr int kToolDelay = 5;
    SendwellProject sb;
    sb.agy_replies({AgyReply{.answer = "fix: unread\n", .child_writes = "notes.txt", .child_delay_seconds = kToolDelay}});
    const std::string status_file = sb.root() + "/velkor.status";
    // The answer comes late; the reader of velkor's output is gone at once.
    const std::string script = "(sleep 5; echo n) | { \"$0\" sendwell 2>/dev/null; echo $? > \"$1\"; } | true\n";

    LiveRun run(sb, {"/bin/bash", "-c", script, velkor_binary(), status_file});
    ASSERT_TRUE(run.wait_until([&] { return sb.agy_child_pid().has_value(); })) << run.err();
    const auto tool_started = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.wait_until([&] { return std::filesystem::exists(status_file); }, 60));
    const auto velkor_ended = std::chrono::steady_clock::now();
    const auto at_end = snapshot_of(sb.project());

    // Six seconds after velkor's end, and past the moment the tool would have written.
    std::this_thread::sleep_until(
        std::max(velkor_ended + std::chrono::seconds(6), tool_started + std::chrono::seconds(kToolDelay + 2)));
    EXPECT_EQ(changes_between(at_end, snapshot_of(sb.project())), std::vector<std::string>{});
    EXPECT_FALSE(sb.exists("notes.txt"));
    run.finish(30);
    std::ifstream status_in(status_file);
    int status = -1;
    status_in >> status;
    EXPECT_EQ(status, 128 + SIGPIPE);
    EXPECT_TRUE(sb.exchange_files_gone());
    EXPECT_EQ(sb.head_message(), "initial");
    EXPECT_THAT(sb.running_processes(), IsEmpty());
}

}  // namespace
}  // namespace velkor::testing
