/*
 * Tests the agy launcher in three layers: building the argument vector from an AgyRequest, quoting
 * it into a Windows command line, and running it. The running tests use a Sandbox whose project
 * folder becomes the current directory. The agy found through fake_agy_dir replays queued AgyReply
 * values and records each call's arguments and working folder. The last group drives HandBackFile.
 * It clears a leftover hand-back file before the job, runs the agent, and reads the file only when
 * this job wrote it. Then settle keeps the file or deletes it, depending on whether the caller's
 * save succeeded.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/rigwork/scoped_env.hpp"
#include "tests/support/sandbox.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {
namespace {

namespace fs = std::filesystem;
using velkor::testing::AgyReply;
using velkor::testing::Sandbox;
using velkor::testing::ScopedCwd;
using velkor::testing::ScopedEnv;
using Argv = std::vector<std::string>;

// ---- command line (pure) ------------------------------------------------------

struct ArgvCase {
    // Used as the parameterised test's name and printed by PrintTo.
    const char* name;
    AgyRequest request;
    // Selects Windows behaviour: backslash separators in derived folders and a single-line prompt.
    bool windows;
    Argv expected;
};

// Prints only the case name, so failure output names the row instead of dumping the whole request.
void PrintTo(const ArgvCase& c, std::ostream* os) { *os << c.name; }

// Baseline request whose goal and skill files sit in separate folders, with the current folder
// requested too. Its expected folders are therefore _agy/goal, _agy/skill, then dot.
AgyRequest sendwell_request() {
    AgyRequest r;
    r.prompt = "p";
    r.default_model = "M";
    r.goal_path = "_agy/goal/sendwell-goal.yaml";
    r.skill_path = "_agy/skill/sendwell-expert.yaml";
    r.add_dot_dir = true;
    return r;
}

// Applies one change to the baseline, so each table row shows only its difference.
template <typename F>
AgyRequest with(F change) {
    AgyRequest r = sendwell_request();
    change(r);
    return r;
}

// Every expected argv ends with model, permission flag and prompt, in this order, after all
// --add-dir pairs.
const Argv kTail{"--model", "M", "--dangerously-skip-permissions", "--print", "p"};

// For example, dirs({"out", "src"}) gives agy --add-dir out --add-dir src followed by kTail.
Argv dirs(std::initializer_list<const char*> folders) {
    Argv argv{"agy"};
    for (const char* f : folders) {
        argv.push_back("--add-dir");
        argv.push_back(f);
    }
    argv.insert(argv.end(), kTail.begin(), kTail.end());
    return argv;
}

class BuildArgvTest : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(BuildArgvTest, Builds) { EXPECT_EQ(build_agy_argv(GetParam().request, GetParam().windows), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, BuildArgvTest,
    ::testing::Values(
        ArgvCase{"GoalSkillDot", sendwell_request(), false, dirs({"_agy/goal", "_agy/skill", "."})},
        ArgvCase{"GoalSkillDotWindows", sendwell_request(), true, dirs({"_agy\\goal", "_agy\\skill", "."})},
        ArgvCase{"FileBesideGoalAddsNothing",
                 with([](AgyRequest& r) { r.file_path = "_agy/goal/sendwell-goal.yaml"; }), false,
                 dirs({"_agy/goal", "_agy/skill", "."})},
        ArgvCase{"GoalInCurrentFolderTakesDotFirst", with([](AgyRequest& r) { r.goal_path = "goal.yaml"; }), false,
                 dirs({".", "_agy/skill"})},
        ArgvCase{"PathsNormalised", with([](AgyRequest& r) { r.goal_path = "./_agy//goal/./x.yaml"; }), false,
                 dirs({"_agy/goal", "_agy/skill", "."})},
        ArgvCase{"OrderOutputProjectFile",
                 with([](AgyRequest& r) {
                     // With goal and skill removed, the order is output folder, project folder,
                     // the file's folder, then dot: out, pkg, src, dot.
                     r.goal_path.reset();
                     r.skill_path.reset();
                     r.output_dir = "out";
                     r.prj_folder = "pkg";
                     r.file_path = "src/app.py";
                 }),
                 false, dirs({"out", "pkg", "src", "."})},
        ArgvCase{"SameOutputAndProjectOnce",
                 with([](AgyRequest& r) {
                     // Output and project naming the same folder yield one --add-dir, placed after
                     // skill and before dot.
                     r.output_dir = "gen-docs";
                     r.prj_folder = "gen-docs";
                 }),
                 false, dirs({"_agy/goal", "_agy/skill", "gen-docs", "."})},
        ArgvCase{"TextFoldersUsedAsGivenAndEmptyIgnored",
                 with([](AgyRequest& r) {
                     // Text folders are passed as written, neither normalised nor given
                     // backslashes even on Windows, while an empty project folder adds nothing.
                     r.output_dir = "./gen-docs/";
                     r.prj_folder = "";
                 }),
                 true, dirs({"_agy\\goal", "_agy\\skill", "./gen-docs/", "."})},
        ArgvCase{"TwoSpellingsOfOneFolderStay", with([](AgyRequest& r) { r.output_dir = "/abs/project"; }), false,
                 dirs({"_agy/goal", "_agy/skill", "/abs/project", "."})},
        ArgvCase{"WindowsBackslashInput", with([](AgyRequest& r) { r.goal_path = "_agy\\goal\\g.yaml"; }), true,
                 dirs({"_agy\\goal", "_agy\\skill", "."})},
        ArgvCase{"PromptOnly",
                 [] {
                     // A request with only prompt and model gets no --add-dir pairs at all.
                     AgyRequest r;
                     r.prompt = "p";
                     r.default_model = "M";
                     return r;
                 }(),
                 false, Argv{"agy", "--model", "M", "--dangerously-skip-permissions", "--print", "p"}},
        ArgvCase{"EmptyModelStaysAnArgument",
                 [] {
                     AgyRequest r;
                     // An empty model and an empty prompt still take their argument slots, so
                     // positions after agy never shift.
                     r.default_model = "";
                     return r;
                 }(),
                 false, Argv{"agy", "--model", "", "--dangerously-skip-permissions", "--print", ""}},
        ArgvCase{"PromptKeptWithBreaks",
                 [] {
                     AgyRequest r;
                     // Off Windows, the prompt's CRLF, LF and lone CR are kept byte for byte.
                     r.prompt = "one\r\ntwo\nthree\rfour";
                     r.default_model = "M";
                     return r;
                 }(),
                 false,
                 Argv{"agy", "--model", "M", "--dangerously-skip-permissions", "--print", "one\r\ntwo\nthree\rfour"}},
        ArgvCase{"WindowsPromptOnOneLine",
                 [] {
                     AgyRequest r;
                     // On Windows, CRLF and LF each become one space and a lone CR is dropped, so
                     // one, two, three and four joined by CRLF, LF and CR come out as "one two
                     // threefour".
                     r.prompt = "one\r\ntwo\nthree\rfour";
                     r.default_model = "M";
                     return r;
                 }(),
                 true, Argv{"agy", "--model", "M", "--dangerously-skip-permissions", "--print", "one two threefour"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Microsoft C runtime's reading of a command line (arguments after the
// program name), written from its documented rules as an independent check.
Argv crt_parse(const std::string& line) {
    // Splits the way Windows argument parsing does: blanks separate arguments outside quotes, and
    // backslashes are literal unless a quote follows them.
    Argv args;
    size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Trailing blanks end the loop without adding an empty argument; an empty argument comes
        // only from a quoted pair.
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // The backslash run is counted first, because its meaning depends on whether a quote
            // follows.
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Before a quote, each pair of backslashes gives one backslash. With an odd count,
                // the last one escapes the quote: three backslashes and a quote give one backslash
                // and a literal quote.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    // An unescaped quote only toggles quoting and adds no character.
                    quoted = !quoted;
                }
                ++i;
            } else {
                // Backslashes not followed by a quote are kept as they are, so C:\dir stays
                // unchanged.
                arg.append(backslashes, '\\');
                // The check stops an unquoted blank after backslashes from being taken into the
                // argument, so that blank ends it.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        // Pushed even when empty, which is how a quoted empty argument survives.
        args.push_back(arg);
    }
    return args;
}

// Arguments with no blank, tab, quote or emptiness pass bare. A quote inside gets a backslash, and
// so does each backslash before it. A trailing backslash inside quotes is doubled so it cannot
// escape the closing quote.
TEST(WindowsCommandLineTest, QuotesOnlyWhatNeedsIt) {
    const std::pair<Argv, std::string> cases[] = {
        {{"agy", "--model", "M"}, "agy --model M"},
        {{"agy", "a b"}, "agy \"a b\""},
        {{"agy", ""}, "agy \"\""},
        {{"agy", "tab\there"}, "agy \"tab\there\""},
        {{"agy", "a\"b"}, "agy \"a\\\"b\""},
        {{"agy", "C:\\dir\\file"}, "agy C:\\dir\\file"},
        {{"agy", "a\\\"b"}, "agy \"a\\\\\\\"b\""},
        {{"agy", "C:\\my dir\\"}, "agy \"C:\\my dir\\\\\""},
    };
    for (const auto& [argv, line] : cases) EXPECT_EQ(windows_command_line(argv), line);
}

TEST(WindowsCommandLineTest, EveryElementReachesTheProgramUnchanged) {
    const Argv argv{"agy",  "",         " ",       "a b",        "\"",        "\\",         "\\\\",  "a\\",
                    "a\\ ", "a\\\\\"b", "\"q q\"", "x\\\"\\\"y", "trail\\\\", "new\nline", "中文 提示", "&|<>^%"};
    // The line is cut at the first space, so only the arguments go through crt_parse; the program
    // name agy contains no space.
    const std::string line = windows_command_line(argv);
    const Argv parsed = crt_parse(line.substr(line.find(' ')));
    // A round trip through the Windows rules must give back every argument, including empty,
    // blank-only, quoted, multi-line, non-ASCII and shell-symbol ones.
    EXPECT_EQ(parsed, Argv(argv.begin() + 1, argv.end())) << line;
}

// ---- running the fake agy --------------------------------------------------------

class RunAgyTest : public ::testing::Test {
protected:
    // Each test runs in the sandbox's project folder with PATH limited to the fake_agy_dir folder
    // and the system folders. VELKOR_FAKE_AGY_DIR points that agy at a folder inside the sandbox.
    RunAgyTest() : cwd_(sb_.project()) {
        env_.set("PATH", velkor::testing::fake_agy_dir() + ":/usr/bin:/bin");
        env_.set("VELKOR_FAKE_AGY_DIR", sb_.root() + "/agy");
    }

    // A PATH folder holding our own `agy` with the given content.
    void own_agy(const std::string& content) {
        // PATH is replaced rather than extended, so this script is the only agy that can be found.
        const std::string dir = sb_.root() + "/own-bin";
        fs::create_directories(dir);
        std::ofstream(dir + "/agy", std::ios::binary) << content;
        ::chmod((dir + "/agy").c_str(), 0755);
        env_.set("PATH", dir + ":/usr/bin:/bin");
    }

    // Declared before cwd_, so the sandbox exists when the constructor enters its project folder.
    // It is also destroyed only after the old working folder is restored.
    Sandbox sb_;
    ScopedEnv env_;
    ScopedCwd cwd_;
};

TEST_F(RunAgyTest, SuccessRunsAgyHereAndCombinesBothStreams) {
    sb_.write("src/app.py", "print()\n");
    // Stdout's CRLF and lone CR both become LF, and stderr follows after one more line feed: done,
    // ok, an empty line, then warn.
    sb_.agy_replies({AgyReply{std::nullopt, "done\r\nok\r", "warn\n", 0}});
    AgyRequest req = sendwell_request();
    req.prompt = "line1\nline2";
    req.default_model = "Gemini 3.5 Flash (Medium)";
    req.file_path = "src/app.py";

    brantel::LogCapture logs;
    auto r = run_agy(req);

    EXPECT_EQ(r, brantel::Result::success("done\nok\n\nwarn\n"));
    auto calls = sb_.agy_calls();
    ASSERT_EQ(calls.size(), 1u);
    // The recorded argv leaves out the program name. The file's folder src is added after goal and
    // skill and before dot.
    EXPECT_EQ(calls[0].argv, (Argv{"--add-dir", "_agy/goal", "--add-dir", "_agy/skill", "--add-dir", "src", "--add-dir",
                                   ".", "--model", "Gemini 3.5 Flash (Medium)", "--dangerously-skip-permissions",
                                   "--print", "line1\nline2"}));
    EXPECT_EQ(calls[0].cwd, sb_.project());
    // The log names the target by its base name.
    EXPECT_EQ(logs.text(), "info|✅ ⏳ 正在透過 agy 使用 Gemini 3.5 Flash (Medium) 處理 app.py...\n");
}

TEST_F(RunAgyTest, SilentSuccessIsOneLineFeed) {
    brantel::LogCapture logs;
    AgyRequest req;
    req.default_model = "M";
    // With both streams empty, the result is still the one line feed that joins them, and the log
    // names the project because there is no file.
    EXPECT_EQ(run_agy(req), brantel::Result::success("\n"));
    EXPECT_EQ(logs.text(), "info|✅ ⏳ 正在透過 agy 使用 M 處理 專案 (Project)...\n");
}

TEST_F(RunAgyTest, NonZeroStatusGivesTheTrimmedReason) {
    struct Case {
        std::string out, err;
        int status;
        std::string reason;
    };
    // The reason is trimmed stderr when that has text, else trimmed stdout, else a fixed no-output
    // message. Invalid bytes become U+FFFD.
    const Case cases[] = {
        {" word ", " \n \n", 1, "word"},
        {"", "", 1, "agy 執行期間發生錯誤 (無輸出)"},
        {"out", "  boom\r\n", 3, "boom"},
        {"bad \xff byte", "", 2, "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        sb_.agy_default(AgyReply{std::nullopt, c.out, c.err, c.status});
        brantel::LogCapture logs;
        EXPECT_EQ(run_agy(AgyRequest{}), brantel::Result::failure(c.reason));
        EXPECT_NE(logs.text().find("error|❌ agy 執行失敗 (Exit Code: " + std::to_string(c.status) +
                                   ")\nerror|⚠️ 錯誤訊息:\n" + c.reason + "\n"),
                  std::string::npos)
            << logs.text();
    }
}

TEST_F(RunAgyTest, OutputIsRepairedUtf8WithLfBreaks) {
    // Each invalid byte becomes one U+FFFD, including the truncated sequence ending stderr. Line
    // breaks become LF, and the streams are joined with a line feed.
    sb_.agy_default(AgyReply{std::nullopt, "a\xff\xfe" "b\r\nc\rd", "e\xc3", 0});
    EXPECT_EQ(run_agy(AgyRequest{}), brantel::Result::success("a\xEF\xBF\xBD\xEF\xBF\xBD" "b\nc\nd\ne\xEF\xBF\xBD"));
}

TEST_F(RunAgyTest, MissingAgy) {
    // No agy can be found once the sandbox's copy is hidden and PATH narrowed. The empty call
    // record shows nothing was started.
    sb_.hide_agy();
    env_.set("PATH", "/usr/bin:/bin");
    brantel::LogCapture logs;
    EXPECT_EQ(run_agy(sendwell_request()), brantel::Result::failure("系統中找不到 `agy` 指令"));
    EXPECT_EQ(logs.text(), "error|❌ 系統中找不到 `agy` 指令，請確認 agy CLI 是否已正確安裝並加入 PATH。\n");
    EXPECT_TRUE(sb_.agy_calls().empty());
}

TEST_F(RunAgyTest, MissingTargetIsReportedBeforeMissingAgy) {
    // PATH holds no agy here either, yet the missing file is what gets reported, so the target is
    // checked first. Its path is shown normalised: missing/x.py.
    env_.set("PATH", "/usr/bin:/bin");
    AgyRequest req = sendwell_request();
    req.file_path = "./missing//x.py";
    brantel::LogCapture logs;
    EXPECT_EQ(run_agy(req), brantel::Result::failure("找不到目標檔案: missing/x.py"));
    EXPECT_EQ(logs.text(), "error|❌ 找不到目標檔案: missing/x.py\n");
}

TEST_F(RunAgyTest, SignalCountsAsFailureWithNegativeStatus) {
    // The script kills itself with SIGTERM, which is reported as status -15 with the no-output
    // reason.
    own_agy("#!/bin/sh\nkill -TERM $$\n");
    brantel::LogCapture logs;
    EXPECT_EQ(run_agy(AgyRequest{}), brantel::Result::failure("agy 執行期間發生錯誤 (無輸出)"));
    EXPECT_NE(logs.text().find("error|❌ agy 執行失敗 (Exit Code: -15)\n"), std::string::npos) << logs.text();
}

TEST_F(RunAgyTest, UnstartableAgyIsASystemError) {
    // The content is no runnable program, so starting it fails. The reason text comes from the
    // system, so the test checks only its prefix, that it is not empty, and that the log repeats
    // it.
    own_agy("this is no program\n\x01\x02");
    const std::string prefix = "系統級異常: ";
    brantel::LogCapture logs;
    auto r = run_agy(AgyRequest{});
    ASSERT_FALSE(r.ok);
    ASSERT_EQ(r.message.rfind(prefix, 0), 0u) << r.message;
    const std::string reason = r.message.substr(prefix.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(logs.text().find("error|❌ 呼叫 agy 指令時發生系統級異常: " + reason + "\n"), std::string::npos)
        << logs.text();
}

// ---- the hand-back file ------------------------------------------------------

// One job through HandBackFile: what is at the hand-back path before the job,
// what the agent does, and what the command gets.
struct HandBackCase {
    const char* name;
    // Runs before the job, and may put files beside the project: a shared folder that _agy links
    // to, and victim.txt.
    std::function<void(const Sandbox&)> before;  // beside the project: root()/shared, root()/victim.txt
    AgyReply reply;
    brantel::Result answer;
    // False when the job was stopped before agy started; the call record is then empty.
    bool job_ran;
    // Checks that run after the HandBackFile is gone, such as whether a leftover file was kept.
    std::function<void(const Sandbox&)> after;
};

// Relative to the project folder; the prompt gives the agent the absolute form.
const char* kHandBackRel = "_agy/generated-x.md";

// _agy a link, made on purpose, to a folder shared with another project.
void shared_agy(const Sandbox& sb) {
    fs::create_directories(sb.root() + "/shared");
    fs::create_symlink(sb.root() + "/shared", sb.path("_agy"));
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a path that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An answer project A's run left in the shared folder.
void project_a_left(const Sandbox& sb) {
    shared_agy(sb);
    std::ofstream(sb.root() + "/shared/generated-x.md") << "project A's answer\n";
}
void project_a_kept(const Sandbox& sb) {
    // Project A's text is still there, so the job neither deleted nor rewrote the shared file.
    EXPECT_EQ(slurp(sb.root() + "/shared/generated-x.md"), "project A's answer\n");
}

TEST_F(RunAgyTest, HandBackIsReadOnlyWhenThisJobWroteIt) {
    const std::string victim = "victim bytes\n";
    // The answer comes back trimmed. A leftover in the project's own _agy is deleted before the
    // agent runs. A leftover that cannot be deleted, here a folder, stops the job without calling
    // agy. Two things the job leaves are read as empty: a link leading out of the project and a
    // FIFO. A link to a file inside the project is read through. When the agent fails, its failure
    // is returned and the partial file stays.
    const HandBackCase cases[] = {
        {"answer", nullptr, AgyReply{.answer = "\n new answer \n"}, brantel::Result::success("new answer"), true, nullptr},
        {"leftover removed first, never read",
         [](const Sandbox& sb) { sb.write(kHandBackRel, "old answer\n"); }, AgyReply{}, brantel::Result::success(""),
         true, [](const Sandbox& sb) { EXPECT_FALSE(sb.exists(kHandBackRel)); }},
        {"leftover that cannot be removed stops the job",
         [](const Sandbox& sb) { sb.write(std::string(kHandBackRel) + "/inner", "x"); }, AgyReply{.answer = "never"},
         brantel::Result::failure("無法移除先前留下的 AI 產出檔案 '_agy/generated-x.md' (是資料夾)，為免誤用舊的內容，未執行 AI"),
         false,
         [](const Sandbox& sb) {
             // The blocking folder and its content are left as they were found.
             EXPECT_TRUE(sb.agy_calls().empty());
             EXPECT_EQ(sb.read(std::string(kHandBackRel) + "/inner"), "x");
         }},
        {"shared _agy: an earlier answer there is not this job's",
         [](const Sandbox& sb) {
             // In a shared _agy, an earlier file is left in place and not read, so a job that
             // writes nothing answers empty.
             shared_agy(sb);
             std::ofstream(sb.root() + "/shared/generated-x.md") << "project A's answer\n";
         },
         AgyReply{}, brantel::Result::success(""), true,
         [](const Sandbox& sb) { EXPECT_EQ(slurp(sb.root() + "/shared/generated-x.md"), "project A's answer\n"); }},
        {"shared _agy: this job's answer is read, run after run",
         [](const Sandbox& sb) {
             // A fresh write by this job to the shared path is read, even though a file was there
             // before.
             shared_agy(sb);
             std::ofstream(sb.root() + "/shared/generated-x.md") << "project A's answer\n";
         },
         AgyReply{.answer = "project B's answer\n"}, brantel::Result::success("project B's answer"), true, nullptr},
        {"shared _agy: the same answer written again is this job's",
         [](const Sandbox& sb) {
             // Writing identical content again still counts as this job's answer.
             shared_agy(sb);
             std::ofstream(sb.root() + "/shared/generated-x.md") << "same answer\n";
         },
         AgyReply{.answer = "same answer\n"}, brantel::Result::success("same answer"), true, nullptr},
        {"shared _agy: the earlier answer's times touched is no answer", project_a_left,
         AgyReply{.hand_back_touch = AgyReply::Touch::Times}, brantel::Result::success(""), true, project_a_kept},
        {"shared _agy: the earlier answer's mode changed is no answer", project_a_left,
         AgyReply{.hand_back_touch = AgyReply::Touch::Mode}, brantel::Result::success(""), true, project_a_kept},
        {"shared _agy: a hard link added to the earlier answer is no answer", project_a_left,
         AgyReply{.hand_back_touch = AgyReply::Touch::HardLink}, brantel::Result::success(""), true, project_a_kept},
        {"shared _agy: a link there to a file outside is never read",
         [](const Sandbox& sb) {
             // A link at the hand-back path leading outside is neither read nor removed; the check
             // below confirms it is still a link.
             shared_agy(sb);
             fs::create_symlink(sb.root() + "/victim.txt", sb.root() + "/shared/generated-x.md");
         },
         AgyReply{}, brantel::Result::success(""), true,
         [](const Sandbox& sb) { EXPECT_TRUE(fs::is_symlink(sb.root() + "/shared/generated-x.md")); }},
        {"the job leaves a link out of the project", nullptr, AgyReply{.hand_back_link = "../../victim.txt"},
         brantel::Result::success(""), true, nullptr},
        {"the job leaves a link inside the project",
         [](const Sandbox& sb) { sb.write("docs/answer.md", "linked answer\n"); },
         AgyReply{.hand_back_link = "../docs/answer.md"}, brantel::Result::success("linked answer"), true, nullptr},
        {"the job leaves a FIFO", nullptr, AgyReply{.hand_back_fifo = true}, brantel::Result::success(""), true,
         nullptr},
        {"the agent fails: what it left stays", nullptr, AgyReply{.answer = "half", .stderr_text = "quota\n", .status = 1},
         brantel::Result::failure("quota"), true,
         [](const Sandbox& sb) { EXPECT_EQ(sb.read(kHandBackRel), "half"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own sandbox, working folder and environment, so one case's files
        // cannot reach the next.
        Sandbox sb;
        ScopedCwd cwd(sb.project());
        ScopedEnv env;
        env.set("VELKOR_FAKE_AGY_DIR", sb.root() + "/agy");
        // victim.txt sits outside the project, and every case checks afterwards that its bytes are
        // unchanged.
        std::ofstream(sb.root() + "/victim.txt") << victim;
        if (c.before) c.before(sb);
        sb.agy_replies({c.reply});
        AgyRequest request = sendwell_request();
        // The prompt names the absolute hand-back path for the agent.
        request.prompt = "write_to_file `" + sb.project() + "/" + kHandBackRel + "`";

        brantel::Result answer;
        bool job_ran = false;
        {
            brantel::LogCapture logs;
            HandBackFile hand_back(kHandBackRel);
            answer = hand_back.run_agent(request, "AI 產出的內容", nullptr);
            job_ran = hand_back.job_ran();
        }

        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(job_ran, c.job_ran);
        // A job that ran made exactly one agy call; a stopped job made none.
        EXPECT_EQ(sb.agy_calls().size(), c.job_ran ? 1u : 0u);
        EXPECT_EQ(slurp(sb.root() + "/victim.txt"), victim);
        if (c.after) c.after(sb);
    }
}

// An agent that writes the very bytes of the earlier answer into the file
// itself, as a file-writing tool does: a write of this job, so it is read.
TEST_F(RunAgyTest, HandBackRewrittenInPlaceWithTheSameBytesIsRead) {
    shared_agy(sb_);
    const std::string path = sb_.root() + "/shared/generated-x.md";
    std::ofstream(path) << "same answer\n";
    // The script truly rewrites the file with the bytes it already held, which counts as this
    // job's answer. The touch cases above only change times, mode or links, and those give no
    // answer.
    own_agy("#!/bin/sh\nprintf 'same answer\\n' > '" + path + "'\n");
    brantel::LogCapture logs;
    HandBackFile hand_back(kHandBackRel);
    EXPECT_EQ(hand_back.run_agent(AgyRequest{}, "x", nullptr), brantel::Result::success("same answer"));
}

TEST_F(RunAgyTest, HandBackIsKeptAndNamedUntilItsSaveSucceeds) {
    sb_.agy_default(AgyReply{.answer = "answer"});
    AgyRequest request = sendwell_request();
    request.prompt = "write_to_file `" + sb_.project() + "/" + kHandBackRel + "`";
    brantel::LogCapture logs;
    {
        HandBackFile hand_back(kHandBackRel);
        ASSERT_EQ(hand_back.run_agent(request, "x", nullptr), brantel::Result::success("answer"));
        // A failed save keeps the file and adds its relative path to the failure message.
        EXPECT_EQ(hand_back.settle(brantel::Result::failure("❌ 儲存 x 失敗: full")),
                  brantel::Result::failure("❌ 儲存 x 失敗: full（AI 產出的內容保留於 _agy/generated-x.md）"));
    }
    // The file outlives the HandBackFile after a failed settle.
    EXPECT_EQ(sb_.read(kHandBackRel), "answer");
    {
        HandBackFile hand_back(kHandBackRel);
        ASSERT_EQ(hand_back.run_agent(request, "x", nullptr), brantel::Result::success("answer"));
        // A successful save gives nullopt and deletes the file at once.
        EXPECT_EQ(hand_back.settle(brantel::Result::success("saved")), std::nullopt);
        EXPECT_FALSE(sb_.exists(kHandBackRel));
    }
}

// Debugging cannot be switched off again, so this runs in a child process.
TEST_F(RunAgyTest, DebugLineShowsTheCommand) {
    // EXPECT_EXIT runs the block in a child process, so turning on debug logging there leaves this
    // process unchanged. The child exits 0 only if agy ran and the debug line showed the command
    // joined with plain spaces.
    EXPECT_EXIT(
        {
            brantel::setup_logging("Velkor", true);
            AgyRequest req;
            req.prompt = "hi there";
            req.default_model = "M";
            brantel::LogCapture logs;
            bool ok = run_agy(req).ok;
            bool logged = logs.text().find("debug|🔍 [run_agy] 使用 shell 執行: False, agy_cmd: agy --model M "
                                           "--dangerously-skip-permissions --print hi there\n") != std::string::npos;
            std::fprintf(stderr, "%s", logs.text().c_str());
            std::exit(ok && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velkor::augurline
