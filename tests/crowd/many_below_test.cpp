// Thousands of processes below velkor that are not its own: a cancel leaves
// every one of them alone, however many there are, and velkor spends no CPU
// on them while it waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/cancel/projects.hpp"
#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Lt;
using ::testing::SizeIs;

// A job of the shell starts 4,300 processes once the agent works and then
// ends: velkor adopts them all. An interrupt ends the run and none of them.
TEST(ManyBelowVelkor, ThousandsAJobStartedLaterAreLeftAlone) {
    constexpr int kCount = 4300;
    ChartProject sb;
    sb.agy_replies({{.answer = kDiagram, .sleep_seconds = 60}});
    const std::string folder = sb.root() + "/swarm";
    fs::create_directories(folder);
    KillListed cleanup(folder + "/swarm.pids");

    LiveRun run(sb, {"/bin/bash", "-c",
                     "( until [ -e \"$VELKOR_FAKE_AGY_DIR/pids/1\" ]; do sleep 0.05; done; exec \"$1\" \"$2\" " +
                         std::to_string(kCount) + " ) & exec \"$0\" chartsmith -s",
                     velkor_binary(), swarm(), folder});
    run.type(kPickEngine);
    ASSERT_TRUE(run.wait_until([&] { return fs::exists(folder + "/swarm.pids"); }, 120)) << run.err();
    const std::vector<int> swarmed = pids_in(folder + "/swarm.pids");
    ASSERT_THAT(swarmed, SizeIs(kCount));
    // The job has ended: they are velkor's to reap.
    ASSERT_TRUE(run.wait_until([&] {
        const auto st = proc_stat(swarmed.back());
        return st && st->ppid == run.pid();
    })) << "never adopted";

    const RunResult r = run.end_with(SIGINT, false, kGraceSeconds + 30);
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(process_alive(*sb.agy_pid()));
    std::this_thread::sleep_until(ended + std::chrono::duration<double>(kGraceSeconds + 1));
    size_t gone = 0;
    for (int pid : swarmed) gone += !process_alive(pid);
    EXPECT_EQ(gone, 0u) << "of " << kCount;
    const std::string signals = text_of(folder + "/signals");
    EXPECT_EQ(std::count(signals.begin(), signals.end(), '\n'), 0) << "signals recorded";
    EXPECT_FALSE(sb.exists(kChartOut));
}

// While the agent works, 4,000 processes of a job of the shell that became
// velkor run below it: its wait costs it next to no CPU.
TEST(ManyBelowVelkor, WaitingAmongThousandsCostsNoCpu) {
    constexpr double kSeconds = 4;
    ChartProject sb;
    sb.agy_replies({{.answer = kDiagram, .sleep_seconds = 60}});
    const std::string folder = sb.root() + "/swarm";
    fs::create_directories(folder);
    KillListed cleanup(folder + "/swarm.pids");

    LiveRun run(sb, {"/bin/bash", "-c",
                     "\"$1\" \"$2\" 4000 stay & until [ -e \"$2/swarm.pids\" ]; do sleep 0.05; done; "
                     "exec \"$0\" chartsmith -s",
                     velkor_binary(), swarm(), folder});
    ASSERT_TRUE(run.wait_for_output(kChartQuestion, 120)) << run.err();
    run.type(kPickEngine);
    ASSERT_TRUE(run.wait_until([&] { return sb.agy_pid().has_value(); })) << run.err();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = proc_stat(run.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const auto after = proc_stat(run.pid());
    ASSERT_TRUE(before && after);
    EXPECT_THAT((after->cpu_seconds - before->cpu_seconds) / kSeconds, Lt(0.05)) << "CPU seconds per second";

    const RunResult r = run.end_with(SIGINT, false);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
}

}  // namespace
}  // namespace velkor::testing
