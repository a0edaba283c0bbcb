// What velkor started is its own, whatever its environment, name or rights,
// and so is all that it starts: a cancel ends it within the grace time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Le;

// After this long a tool the agent left writes into the project, unless ended.
constexpr int kToolDelay = 6;

struct CancelCase {
    const char* name;
    int signal;
    bool whole_group;  // Ctrl+C as the terminal sends it, or to velkor alone
    int status;        // velkor's, as a shell reports it
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

const CancelCase kCancels[] = {
    {"terminate", SIGTERM, false, 128 + SIGTERM},
    {"hangup", SIGHUP, false, 128 + SIGHUP},
    {"ctrl_c", SIGINT, true, 1},
};

// `agy` is a launcher that gives the agent an environment of its own: the
// agent keeps nothing of velkor's.
void put_launcher_first(Sandbox& sb) {
    const std::string bin = sb.root() + "/launcher";
    fs::create_directories(bin);
    std::ofstream(bin + "/agy") << "#!/bin/sh\n"
                                   "exec env -i PATH=\"$PATH\" HOME=\"$HOME\" "
                                   "VELKOR_FAKE_AGY_DIR=\"$VELKOR_FAKE_AGY_DIR\" '"
                                << fake_agy_dir() << "/agy' \"$@\"\n";
    fs::permissions(bin + "/agy", fs::perms::owner_all);
    sb.prepend_path(bin);
}

class AgentBehindALauncher : public ::testing::TestWithParam<std::tuple<CancelCase, Look>> {};

// The agent, behind the launcher, starts a tool with `tool &` that ignores
// every cancel signal and writes later. A cancel during the agent ends it
// within the grace time, also when Ctrl+C has ended the agent at once.
TEST_P(AgentBehindALauncher, ItsToolIsEndedWithinTheGrace) {
    const auto& [c, look] = GetParam();
    ChartProject sb;
    put_launcher_first(sb);
    set_look(sb, look);
    sb.agy_replies({{.answer = kDiagram,
                     .sleep_seconds = 30,
                     .child_writes = "notes.txt",
                     .child_delay_seconds = kToolDelay}});

    LiveRun run(sb, {velkor_binary(), "chartsmith", "-s"});
    run.type(kPickEngine);
    ASSERT_TRUE(run.wait_until([&] { return sb.agy_child_pid().has_value(); })) << run.err();
    const int tool = *sb.agy_child_pid();
    const auto tool_started = std::chrono::steady_clock::now();
    KillOnExit cleanup;
    cleanup.add(tool);

    const auto signalled = std::chrono::steady_clock::now();
    if (c.whole_group)
        run.signal_group(c.signal);
    else
        run.signal_program(c.signal);
    const bool tool_gone = run.wait_until([&] { return !process_alive(tool); }, kGraceSeconds + 10);
    const double tool_took = seconds_since(signalled);
    const RunResult r = run.finish();

    EXPECT_TRUE(tool_gone) << "the agent's tool outlived the cancel";
    EXPECT_THAT(tool_took, Le(kGraceSeconds + 1));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err.find("Aborted!\n") != std::string::npos, c.status == 1) << r.err;
    EXPECT_THAT(sb.running_processes(), IsEmpty());
    std::this_thread::sleep_until(tool_started + std::chrono::seconds(kToolDelay + 1));
    EXPECT_FALSE(sb.exists("notes.txt"));
    EXPECT_FALSE(sb.exists(kChartOut));
}

INSTANTIATE_TEST_SUITE_P(Chartsmith, AgentBehindALauncher,
                         ::testing::Combine(::testing::ValuesIn(kCancels), ::testing::Values(Look::Walk, Look::Scan)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + name_of(std::get<1>(info.param));
                         });

struct HiddenToolCase {
    const char* name;
    // Its command: it ignores every cancel signal, hides what it inherited
    // and writes to notes.txt after kToolDelay seconds.
    std::string command;
    bool as_nobody;  // velkor runs without privileges
};
void PrintTo(const HiddenToolCase& c, std::ostream* os) { *os << c.name; }

const HiddenToolCase kHiddenTools[] = {
    // Perl's $0 writes the new title over the environment that /proc shows.
    {"sets_its_process_title",
     "perl -e '$SIG{$_} = \"IGNORE\" for qw(INT QUIT TERM HUP); $0 = \"renamed server \" . (\"x\" x 8192); "
     "sleep " + std::to_string(kToolDelay) + "; open(my $f, \">>\", \"notes.txt\"); print $f \"late\\n\";'",
     false},
    // What ssh-agent does: its environment is no one else's to read.
    {"made_itself_non_dumpable",
     "python3 -c 'import ctypes, signal, time\n"
     "for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP): signal.signal(s, signal.SIG_IGN)\n"
     "ctypes.CDLL(None).prctl(4, 0, 0, 0, 0)\n"
     "time.sleep(" + std::to_string(kToolDelay) + ")\n"
     "open(\"notes.txt\", \"a\").write(\"late\\n\")'",
     true},
};

class HiddenTool : public ::testing::TestWithParam<HiddenToolCase> {};

// The agent leaves such a tool through a subshell that ends at once, so its
// starter has gone; Ctrl+C ends the run and the tool with it.
TEST_P(HiddenTool, IsEndedWithTheRunOnceItsStarterHasGone) {
    const auto& c = GetParam();
    constexpr uid_t kNobody = 65534;
    if (c.as_nobody && (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")))
        GTEST_SKIP() << "needs root and setpriv to run velkor as nobody";
    ChartProject sb;
    const std::string leave = "( " + c.command + " </dev/null >/dev/null 2>&1 & echo $! > \"$VELKOR_FAKE_AGY_DIR/tool.pid\" )\n";
    sb.agy_replies({{.answer = kDiagram, .sleep_seconds = 30, .script = leave}});
    std::vector<std::string> argv = {velkor_binary(), "chartsmith", "-s"};
    if (c.as_nobody) {
        sb.exec({"chown", "-R", std::to_string(kNobody) + ":" + std::to_string(kNobody), sb.root()});
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                   "--regid=" + std::to_string(kNobody), "--clear-groups", "--"});
    }
    const std::string tool_pid = sb.root() + "/agy/tool.pid";

    LiveRun run(sb, argv);
    run.type(kPickEngine);
    ASSERT_TRUE(run.wait_until([&] { return pid_in(tool_pid).has_value() && sb.agy_script_status(); }, 60))
        << run.err();
    const int tool = *pid_in(tool_pid);
    const auto tool_started = std::chrono::steady_clock::now();
    KillOnExit cleanup;
    cleanup.add(tool);
    // Settled: its title set, its rights dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const RunResult r = run.end_with(SIGINT, true, kGraceSeconds + 10);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("Aborted!\n"));
    EXPECT_FALSE(process_alive(tool)) << "the tool outlived velkor";
    std::this_thread::sleep_until(tool_started + std::chrono::seconds(kToolDelay + 1));
    EXPECT_FALSE(sb.exists("notes.txt"));
}

INSTANTIATE_TEST_SUITE_P(Chartsmith, HiddenTool, ::testing::ValuesIn(kHiddenTools),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::testing
