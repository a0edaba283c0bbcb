// What the agent's tools leave behind in the background is adopted by
// velkor (the keeper it started the agent with) once their own parent ends,
// and reaped as it ends, as a good init does: while the agent runs and while
// a question waits for the user. A zombie left below velkor would still
// count against the user's process limit and still answer `kill -0`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/cancel/projects.hpp"
#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Le;
using ::testing::Not;

// The orphans below end about a hundred a second at most (each loop turn
// waits 10 ms besides its forks). A parent that reaps each as it ends has
// none or one at a time; this leaves room for velkor being kept off the CPU
// for up to a tenth of a second on a loaded machine. Without reaping, every
// orphan stays: hundreds.
constexpr int kHandful = 10;

// Once the agent has ended and left something running, its keeper goes on as
// a fresh image of velkor, which takes a moment to load (far longer in a
// sanitized build) and reaps nothing meanwhile. Whether it is back at work,
// under its own name again.
bool keeper_settled(pid_t velkor) {
    const std::string base = "/proc/" + std::to_string(velkor) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(base, ec)) {
        std::ifstream children(task.path() / "children");
        int child = 0;
        while (children >> child) {
            const std::string proc = "/proc/" + std::to_string(child);
            std::string comm, cmdline;
            std::getline(std::ifstream(proc + "/comm"), comm);
            std::getline(std::ifstream(proc + "/cmdline"), cmdline);
            if (comm == "velkor-keeper" && cmdline.find(std::string("\0--keep\0", 8)) != std::string::npos &&
                process_alive(child))
                return true;
        }
    }
    return false;
}

// Waits without starting a process: a read that times out on a FIFO held
// open at both ends, which nobody writes to.
const std::string kPace =
    "pace=\"$VELKOR_FAKE_AGY_DIR/pace\"; mkfifo \"$pace\"; exec 9<>\"$pace\"; rm \"$pace\"\n"
    "nap() { read -r -t \"$1\" -u 9 _; true; }\n";

// 300 background commands of 50 ms each, whose starting subshell ends at
// once: each is adopted by velkor and ends while the job still runs.
const std::string kShortOrphans = kPace + "for i in $(seq 300); do (sleep 0.05 &); nap 0.01; done\n";

TEST(OrphanReaping, OrphansThatEndWhileTheAgentRunsAreReaped) {
    ChartProject sb;
    sb.agy_replies({AgyReply{.answer = kDiagram, .script = kShortOrphans}});

    LiveRun run(sb, {velkor_binary(), "chartsmith", "-s"});
    run.type(kPickEngine);
    const int most = most_zombies_below(run.pid(), [&] { return sb.agy_script_status().has_value(); }, 120);
    const RunResult r = run.finish(60);

    EXPECT_THAT(most, Le(kHandful));
    EXPECT_EQ(sb.agy_script_status(), 0) << sb.agy_script_log();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sb.exists(kChartOut));
}

// The agent leaves 90 tools behind and answers. At the question, the test
// lets them go: they end over the next second while velkor waits for the
// user, and it reaps them there too.
TEST(OrphanReaping, OrphansThatEndAtAQuestionAreReaped) {
    SendwellProject sb;
    const std::string go = sb.root() + "/go";
    sb.agy_replies({AgyReply{
        .answer = "fix: from the agent\n",
        .script = kPace + "for i in $(seq 10 99); do\n"
                          "  ( (until [ -e '" + go + "' ]; do nap 0.05; done; exec sleep 0.$i) & )\n"
                          "done\n"}});

    LiveRun run(sb, {velkor_binary(), "sendwell"});
    ASSERT_TRUE(run.wait_for_output(kSendwellQuestion, 120)) << run.err();
    ASSERT_TRUE(run.wait_until([&] { return keeper_settled(run.pid()); })) << "no keeper of the agent's tools";
    ASSERT_EQ(sb.running_processes().size(), 92u) << "velkor, the agent's keeper and the tools it adopted";
    std::ofstream(go).flush();
    // Until only velkor itself is left running. The last to end (the keeper)
    // may still be a zombie at that moment; half a second on, none is.
    const int most = most_zombies_below(run.pid(), [&] { return sb.running_processes().size() == 1; }, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int after = zombies_below(run.pid());
    run.close_input();
    const RunResult r = run.finish(30);

    EXPECT_THAT(most, Le(kHandful));
    EXPECT_EQ(after, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(sb.head_message(), "initial");
}

// A tool stops a server it started and waits until it is gone, as test
// runners do. Its shell ended long ago, so the server is velkor's (its
// keeper's) to reap: `kill -0` must stop finding it. The wait gives up after
// about ten seconds and says so.
TEST(OrphanReaping, AToolWaitingForAServerItStoppedSeesItGo) {
    ChartProject sb;
    const std::string script =
        "bash -c 'sleep 60 >/dev/null 2>&1 & echo $! > \"$VELKOR_FAKE_AGY_DIR/server.pid\"'\n"
        "pid=$(cat \"$VELKOR_FAKE_AGY_DIR/server.pid\")\n"
        "kill \"$pid\"\n"
        "for i in $(seq 50); do\n"
        "  kill -0 \"$pid\" 2>/dev/null || { echo gone; exit 0; }\n"
        "  sleep 0.2\n"
        "done\n"
        "echo 'still there'\n";
    sb.agy_replies({AgyReply{.answer = kDiagram, .script = script}});

    LiveRun run(sb, {velkor_binary(), "chartsmith", "-s"});
    run.type(kPickEngine);
    const RunResult r = run.finish(120);

    EXPECT_EQ(sb.agy_script_log(), "gone\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sb.exists(kChartOut));
}

// Zombies count against the user's process limit (`ulimit -u`, a
// container's pids.max): unreaped, the job's forks fail and bash retries
// them for ever. The limit binds only a user without privileges, so the run
// is made as nobody.
TEST(OrphanReaping, ManyShortBackgroundCommandsFinishUnderAProcessLimit) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run velkor as nobody, whom the process limit binds";
    ChartProject sb;
    sb.agy_replies({AgyReply{.answer = kDiagram, .script = kShortOrphans}});
    sb.exec({"chown", "-R", std::to_string(kNobody) + ":" + std::to_string(kNobody), sb.root()});
    // The limit counts every process of the user: room for 200 beyond those
    // that nobody already runs.
    int already = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        struct stat st {};
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos && ::stat(e.path().c_str(), &st) == 0 &&
            st.st_uid == kNobody)
            ++already;
    }
    const std::string limit = std::to_string(200 + already);

    LiveRun run(sb, {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                     "--clear-groups", "--", "/bin/bash", "-c", "ulimit -u " + limit + " && exec \"$0\" chartsmith -s",
                     velkor_binary()});
    run.type(kPickEngine);
    // Until the job ends, or stalls on its forks.
    const int most = most_zombies_below(
        run.pid(),
        [&] { return sb.agy_script_status() || sb.agy_script_log().find("fork: retry") != std::string::npos; }, 90);
    const RunResult r = run.finish(sb.agy_script_status() ? 30 : 1);

    EXPECT_EQ(sb.agy_script_status(), 0) << sb.agy_script_log();
    EXPECT_THAT(sb.agy_script_log(), Not(HasSubstr("fork")));
    EXPECT_THAT(most, Le(kHandful));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sb.exists(kChartOut));
}

}  // namespace
}  // namespace velkor::testing
