// `velkor sendwell` through the built binary: real git with a bare origin,
// real bash with the user's alias from a temporary HOME, a fake agy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Contents the sandbox serves for the goal and skill files; after a run the fetched copies are
// compared with these.
const std::string kGoalText = "goal: sendwell\n";
const std::string kSkillText = "skill: sendwell\n";
// Last line of standard output after a successful commit and push.
const std::string kDone = "Done: Commit & Push 成功完成\n";
// The yes/no question printed before committing. Tests look for it to know that a run has reached
// that point, or count how often it appears.
const std::string kQuestion = "💬 請輸入是否要進行 commit & push (y/n)";
const std::string kLow = "Gemini 3.5 Flash (Low)";

// A project whose goal and skill files can be fetched and whose user has the
// log alias; `_agy/` is ignored, as a project that uses the agent keeps it.
class SendwellSandbox : public Sandbox {
public:
    // Serves both files sendwell fetches, and defines git-log-status in the temporary HOME, so
    // that a run that succeeds prints a line starting with LOGSTATUS: followed by the head
    // commit's subject.
    SendwellSandbox() {
        serve("_agy/goal/sendwell-goal.yaml", kGoalText);
        serve("_agy/skill/sendwell-expert.yaml", kSkillText);
        add_bash_alias("git-log-status", "git log -1 --format=LOGSTATUS:%s");
    }

    // A repository with one commit on origin and one changed tracked file.
    std::string repo_with_change() {
        // Origin gets app.txt and a .gitignore that excludes _agy/, so neither the fetched files
        // nor the exchange files count as changes. Then app.txt is changed so that it differs from
        // HEAD. Returns the path of the bare repository.
        const std::string bare = init_git({{"app.txt", "one\n"}, {".gitignore", "_agy/\n"}});
        write("app.txt", "two\n");
        return bare;
    }

    // %B gives the whole commit message, so messages of several lines are compared in full.
    std::string head_message() const { return git_out({"log", "-1", "--format=%B"}); }
    std::string head() const { return git_out({"rev-parse", "HEAD"}); }
    // Reads a ref straight from the bare repository with --git-dir, so the result shows what
    // actually reached origin rather than the local tracking ref.
    std::string origin_ref(const std::string& bare, const std::string& ref) const {
        return git_out({"--git-dir", bare, "rev-parse", ref});
    }
    // These are the diff handed to the agent and the message file it writes back. Finished runs,
    // whether they succeed or fail, are expected to leave neither of them.
    bool exchange_files_gone() const {
        return !exists("_agy/current-diff.txt") && !exists("_agy/generated-commit.txt");
    }
};

void write_hook(const std::string& path, const std::string& body) {
    // Truncates any earlier hook. Mode 0755 is needed because git skips hooks that are not
    // executable.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
}

// Rebuilds the exact prompt sendwell gives the agent: absolute paths under cwd for the goal, the
// skill, the diff and the output file, in that order.
std::string expected_prompt(const std::string& cwd) {
    return "根據 @[" + cwd + "/_agy/goal/sendwell-goal.yaml] 與 @[" + cwd + "/_agy/skill/sendwell-expert.yaml]：\n" +
           "分析 @[" + cwd + "/_agy/current-diff.txt] 並生成 5 行內 commit 訊息。\n" +
           "使用 `write_to_file` 寫入：`" + cwd + "/_agy/generated-commit.txt`。\n" +
           "禁止解釋或 markdown，僅執行工具。";
}

TEST(SendwellRoad, CommitsAndPushesTheAgentsMessage) {
    SendwellSandbox sb;
    const std::string bare = sb.repo_with_change();
    const std::string message = "feat: update app\n\nsecond line";
    // The reply is the file contents the agent writes, some extra text, empty error text and exit
    // status 0.
    sb.agy_replies({{message + "\n", "agent chatter", "", 0}});

    // The "y\n" on standard input answers the commit question.
    const RunResult r = sb.run({"sendwell"}, "y\n");

    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), kDone.size());
    // kDone must end the output, so nothing may be printed after the done line.
    EXPECT_EQ(r.out.substr(r.out.size() - kDone.size()), kDone) << r.out;

    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cwd, sb.project());
    // The agent runs in the project with _agy/goal, _agy/skill and . as its folders and kMedium as
    // its model. With debugging off, DEZEZ_DEBUG is absent from its environment.
    EXPECT_EQ(calls[0].argv, agy_argv({"_agy/goal", "_agy/skill", "."}, kMedium, expected_prompt(sb.project())));
    EXPECT_FALSE(calls[0].dezez_debug.has_value());

    // The commit keeps the two-paragraph message byte for byte, and origin's main equals the new
    // HEAD, so the push happened.
    EXPECT_EQ(sb.head_message(), message);
    EXPECT_EQ(sb.origin_ref(bare, "main"), sb.head());
    EXPECT_TRUE(sb.exchange_files_gone());
    // The fetched goal and skill files stay in place even though the exchange files are removed.
    EXPECT_EQ(sb.read("_agy/goal/sendwell-goal.yaml"), kGoalText);
    EXPECT_EQ(sb.read("_agy/skill/sendwell-expert.yaml"), kSkillText);

    // The message is framed by a header and a rule of 32 dashes, then comes a blank line, then the
    // question.
    EXPECT_THAT(r.out, HasSubstr("\n--- 📝 AI 生成的 Commit 訊息 ---\n" + message + "\n" + std::string(32, '-') +
                                 "\n\n" + kQuestion));
    EXPECT_THAT(r.out, HasSubstr("LOGSTATUS:feat: update app"));
    // With only a tracked change, the question about untracked files is never asked.
    EXPECT_THAT(r.out, Not(HasSubstr("untracked")));
    EXPECT_THAT(r.err, HasSubstr("✅ 成功從 _agy/generated-commit.txt 讀取 Commit 訊息！(使用 Model: " + kMedium + ")"));
    // A first answer that works means the backup model is never tried.
    EXPECT_THAT(r.err, Not(HasSubstr("Retry")));
}

TEST(SendwellRoad, CommitAndPushJudgedByExitStatusWhenGitEchoesBytesThatAreNotUtf8) {
    SendwellSandbox sb;
    const std::string bare = sb.repo_with_change();
    // Hooks whose output (captured with the commit's and the push's) is not UTF-8.
    write_hook(sb.path(".git/hooks/post-commit"), "printf 'commit \\377\\n' >&2");
    // The post-receive hook goes in the bare repository's hooks folder, because git runs it on the
    // receiving side of a push.
    write_hook(bare + "/hooks/post-receive", "printf 'remote \\376\\n' >&2");
    sb.agy_replies({{"fix: menu\n", "", "", 0}});

    const RunResult r = sb.run({"sendwell"}, "y\n");

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(kDone));
    EXPECT_EQ(sb.head_message(), "fix: menu");
    EXPECT_EQ(sb.origin_ref(bare, "main"), sb.head());
    EXPECT_THAT(r.err, Not(HasSubstr("⚠️ git push 失敗")));
}

// ---- the second attempt ---------------------------------------------------

struct RetryCase {
    const char* name;
    // The first model's reply, chosen to fail in the way the row's name says.
    AgyReply first;
    // Warning expected before the retry; its text names the first model and, when the agent fails,
    // the agent's error text.
    std::string first_warning;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class SendwellRetry : public ::testing::TestWithParam<RetryCase> {};

// A stale message file is in place before the run. However the first model fails, the commit must
// hold the backup's message. That proves the old file was removed before the agent ran and was
// never taken as an answer.
TEST_P(SendwellRetry, BackupModelWritesTheMessageAndAStaleFileIsNeverRead) {
    const auto& c = GetParam();
    SendwellSandbox sb;
    sb.repo_with_change();
    sb.write("_agy/generated-commit.txt", "stale: from an earlier run\n");
    sb.agy_replies({c.first, {"fix: from the backup\n", "", "", 0}});

    const RunResult r = sb.run({"sendwell"}, "y\n");

    EXPECT_EQ(r.status, 0) << r.err;
    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].model(), kMedium);
    EXPECT_EQ(calls[1].model(), kLow);
    // The retry reuses the very same prompt; only the model changes.
    EXPECT_EQ(calls[1].prompt(), calls[0].prompt());
    EXPECT_EQ(sb.head_message(), "fix: from the backup");
    EXPECT_TRUE(sb.exchange_files_gone());

    const size_t warning = r.err.find(c.first_warning);
    const size_t retry = r.err.find("🔄 進行第 1 次 Retry，切換 Model 為: " + kLow + "...");
    const size_t success = r.err.find("✅ 成功從 _agy/generated-commit.txt 讀取 Commit 訊息！(使用 Model: " + kLow + ")");
    ASSERT_NE(warning, std::string::npos) << r.err;
    ASSERT_NE(retry, std::string::npos) << r.err;
    ASSERT_NE(success, std::string::npos) << r.err;
    // Order on standard error: the warning, then the retry notice naming kLow, then the success
    // line naming kLow.
    EXPECT_LT(warning, retry);
    EXPECT_LT(retry, success);
}

// Three ways the first model can fail: a nonzero exit whose error text appears in the warning, an
// exit 0 that writes no file, and a file holding only blanks, tabs and newlines, which counts as
// no message.
INSTANTIATE_TEST_SUITE_P(
    Sendwell, SendwellRetry,
    ::testing::Values(RetryCase{"first_run_fails", {std::nullopt, "", "quota exceeded\n", 1},
                                "⚠️ AI 執行失敗 (Gemini 3.5 Flash (Medium)): quota exceeded"},
                      RetryCase{"first_run_writes_nothing", {std::nullopt, "", "", 0},
                                "⚠️ 無法取得 commit 訊息 (Gemini 3.5 Flash (Medium))，準備 Retry..."},
                      RetryCase{"first_run_writes_blanks", {" \n\n\t\n", "", "", 0},
                                "⚠️ 無法取得 commit 訊息 (Gemini 3.5 Flash (Medium))，準備 Retry..."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- push fallback --------------------------------------------------------

TEST(SendwellPush, NewBranchWithoutUpstreamGetsSetUpstreamOrigin) {
    SendwellSandbox sb;
    const std::string bare = sb.repo_with_change();
    // feature/x has no upstream. The first push is expected to fail and a second push from the
    // current branch to succeed; the capital "Y\n" shows that the upper-case answer is accepted
    // too.
    sb.git({"checkout", "-q", "-b", "feature/x"});
    sb.agy_replies({{"feat: on a branch\n", "", "", 0}});

    const RunResult r = sb.run({"sendwell"}, "Y\n");

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(kDone));
    EXPECT_THAT(r.err, HasSubstr("⚠️ git push 失敗，嘗試使用當前分支推送..."));
    EXPECT_THAT(r.err, HasSubstr("🎉 git push 成功！"));
    EXPECT_EQ(sb.origin_ref(bare, "feature/x"), sb.head());
    // @{u} resolves to origin/feature/x only if the second push set the upstream.
    EXPECT_EQ(sb.git_out({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}), "origin/feature/x");
    EXPECT_THAT(r.out, HasSubstr("LOGSTATUS:feat: on a branch"));
}

// ---- the table of ends ----------------------------------------------------

struct EndCase {
    const char* name;
    // Prepares the sandbox before the run; the replies below are queued for the agent in call
    // order.
    std::function<void(SendwellSandbox&)> setup;
    std::vector<AgyReply> replies;
    std::string input;
    // Expected exit status of the binary.
    int status;
    std::string out;  // expected in standard output ("" for nothing to check)
    std::string err;  // expected in standard error
    // Extra assertions after the run; a null value skips them.
    std::function<void(const SendwellSandbox&, const RunResult&)> check;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SendwellEnds : public ::testing::TestWithParam<EndCase> {};

// Every row is checked for its status; an empty out or err skips that substring check, and a null
// check is skipped.
TEST_P(SendwellEnds, EndsWithItsPairAndStatus) {
    const auto& c = GetParam();
    SendwellSandbox sb;
    c.setup(sb);
    sb.agy_replies(c.replies);

    const RunResult r = sb.run({"sendwell"}, c.input);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.out.empty()) { EXPECT_THAT(r.out, HasSubstr(c.out)); }
    if (!c.err.empty()) { EXPECT_THAT(r.err, HasSubstr(c.err)); }
    if (c.check) c.check(sb, r);
}

// Shared setup: a repository with one tracked change.
void changed(SendwellSandbox& sb) { sb.repo_with_change(); }
// A good agent reply: a one-line message written and exit status 0.
const AgyReply kMessage{"fix: something\n", "", "", 0};

// HEAD is still the initial commit and nothing was pushed.
void nothing_committed(const SendwellSandbox& sb, const RunResult&) {
    EXPECT_EQ(sb.head_message(), "initial");
    // origin/main is the local tracking ref, so its equality with HEAD shows that no commit was
    // made past what was already pushed.
    EXPECT_EQ(sb.git_out({"rev-parse", "origin/main"}), sb.head());
}

INSTANTIATE_TEST_SUITE_P(
    Sendwell, SendwellEnds,
    ::testing::Values(
        EndCase{"clean_tree",
                [](SendwellSandbox& sb) { sb.init_git({{"app.txt", "one\n"}, {".gitignore", "_agy/\n"}}); },
                {}, "", 0, "Done: 沒有偵測到任何 git 變更\n", "⚠️ 偵測到目前沒有任何 git 變更 (git diff HEAD 為空)。",
                [](const SendwellSandbox& sb, const RunResult&) {
                    // A clean tree ends with status 0 before the agent is run or a diff file is
                    // written.
                    EXPECT_TRUE(sb.agy_calls().empty());
                    EXPECT_FALSE(sb.exists("_agy/current-diff.txt"));
                }},
        EndCase{"not_a_repository", [](SendwellSandbox& sb) { sb.write("app.txt", "one\n"); }, {}, "", 1, "",
                "❌ 錯誤：當前目錄不是有效的 Git 工作區。",
                [](const SendwellSandbox&, const RunResult& r) {
                    // Outside a repository the error appears twice: in its decorated form and in
                    // the plain "Error:" line, with exit status 1.
                    EXPECT_THAT(r.err, HasSubstr("Error: 當前目錄不是有效的 Git 工作區\n"));
                }},
        EndCase{"goal_not_fetchable",
                [](SendwellSandbox& sb) {
                    sb.repo_with_change();
                    // With the goal file no longer served, the run stops before the agent and
                    // leaves no partial copy of it.
                    sb.unserve("_agy/goal/sendwell-goal.yaml");
                },
                {}, "", 1, "", "Error: ❌ 缺少必要的 Goal 或 Skill 設定檔\n",
                [](const SendwellSandbox& sb, const RunResult& r) {
                    EXPECT_THAT(r.err, HasSubstr("❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。"));
                    EXPECT_FALSE(sb.exists("_agy/goal/sendwell-goal.yaml"));
                    EXPECT_TRUE(sb.agy_calls().empty());
                }},
        EndCase{"no_message_from_either_model", changed,
                {{std::nullopt, "", "boom\n", 1}, {std::nullopt, "", "", 0}}, "", 1, "",
                "Error: 無法取得 commit 訊息，已取消操作\n",
                [](const SendwellSandbox& sb, const RunResult& r) {
                    // The first model exits 1 and the second writes nothing. That gives two calls
                    // and a warning naming kLow as well, then the run gives up with status 1 and
                    // commits nothing.
                    EXPECT_EQ(sb.agy_calls().size(), 2u);
                    EXPECT_TRUE(sb.exchange_files_gone());
                    EXPECT_THAT(r.err, HasSubstr("❌ 所有嘗試皆無法取得 commit 訊息，取消操作。"));
                    EXPECT_THAT(r.err, HasSubstr("⚠️ 無法取得 commit 訊息 (Gemini 3.5 Flash (Low))，準備 Retry..."));
                    nothing_committed(sb, r);
                }},
        // What the hand-back leads to outside the project is never shown, let
        // alone committed.
        EndCase{"answer_linking_out_of_the_project",
                [](SendwellSandbox& sb) {
                    sb.repo_with_change();
                    // Writes a file outside the project. The first reply hands back a symbolic
                    // link leading to it and the second a FIFO in place of the message file.
                    // Neither may be accepted as a message, the file's text must never be printed,
                    // and nothing is committed.
                    std::ofstream(sb.root() + "/victim.txt") << "secret: victim bytes\n";
                },
                {{.hand_back_link = "../../victim.txt"}, {.hand_back_fifo = true}}, "y\n", 1, "",
                "Error: 無法取得 commit 訊息，已取消操作\n",
                [](const SendwellSandbox& sb, const RunResult& r) {
                    EXPECT_THAT(r.out + r.err, Not(HasSubstr("victim bytes")));
                    EXPECT_EQ(sb.agy_calls().size(), 2u);
                    EXPECT_TRUE(sb.exchange_files_gone());
                    nothing_committed(sb, r);
                }},
        // A leftover that cannot be removed: the agent never runs, no model is tried.
        EndCase{"hand_back_that_cannot_be_removed",
                [](SendwellSandbox& sb) {
                    sb.repo_with_change();
                    // Creates a folder where the message file belongs, which cannot be removed as
                    // a file. The run must stop before calling the agent, keep the folder and its
                    // contents, and write no diff.
                    sb.write("_agy/generated-commit.txt/old", "fix: stale\n");
                },
                {kMessage}, "y\n", 1, "",
                "Error: 無法移除先前留下的 AI 產出檔案 '_agy/generated-commit.txt' (是資料夾)，為免誤用舊的內容，未執行 AI\n",
                [](const SendwellSandbox& sb, const RunResult& r) {
                    EXPECT_TRUE(sb.agy_calls().empty());
                    EXPECT_EQ(sb.read("_agy/generated-commit.txt/old"), "fix: stale\n");
                    EXPECT_FALSE(sb.exists("_agy/current-diff.txt"));
                    nothing_committed(sb, r);
                }},
        EndCase{"answer_n_after_an_unknown_answer", changed, {kMessage}, "maybe\nn\n", 0,
                "Done: 使用者已取消操作\n", "Error: 'maybe' is not one of 'y', 'n'.",
                [](const SendwellSandbox& sb, const RunResult& r) {
                    // The question must appear twice: once before "maybe", which is rejected with
                    // a line naming y and n, and again before the "n" that cancels.
                    const size_t first = r.out.find(kQuestion);
                    ASSERT_NE(first, std::string::npos);
                    EXPECT_NE(r.out.find(kQuestion, first + 1), std::string::npos);
                    EXPECT_THAT(r.err, HasSubstr("⚠️ 已取消 commit & push 操作。"));
                    nothing_committed(sb, r);
                    // Nothing is staged after a cancel, so staging comes only after a yes.
                    EXPECT_EQ(sb.git_out({"diff", "--cached", "--name-only"}), "");
                }},
        EndCase{"empty_answer_means_n", changed, {kMessage}, "\n", 0, "Done: 使用者已取消操作\n", "",
                nothing_committed},
        EndCase{"end_of_input_at_the_question", changed, {kMessage}, "", 1, "", "Aborted!\n", nothing_committed},
        // Inside the guarded git block: still the one way every question ends.
        EndCase{"end_of_input_at_the_untracked_files_question",
                [](SendwellSandbox& sb) {
                    sb.repo_with_change();
                    // new.txt is untracked, so the untracked-files question comes first. Input
                    // ends there, and that must end the run with "Aborted!" like any other
                    // question, not with a git diff error, and before the agent runs.
                    sb.write("new.txt", "n\n");
                },
                {kMessage}, "", 1, "", "Aborted!\n",
                [](const SendwellSandbox& sb, const RunResult& r) {
                    EXPECT_THAT(r.err, Not(HasSubstr("執行 git diff 失敗")));
                    EXPECT_TRUE(sb.agy_calls().empty());
                    nothing_committed(sb, r);
                }},
        EndCase{"pre_commit_hook_refuses",
                [](SendwellSandbox& sb) {
                    sb.repo_with_change();
                    // The hook writes a reason to standard error and exits 1. The expected error
                    // carries git's own reason and the command line, which passes the message on
                    // standard input with -F - and --cleanup=verbatim.
                    write_hook(sb.path(".git/hooks/pre-commit"), "echo hook says no >&2\nexit 1");
                },
                {kMessage}, "y\n", 1, "",
                // git's reason, not the message.
                "Error: Git 指令執行失敗: git commit --cleanup=verbatim -F - (exit status 1): hook says no\n",
                [](const SendwellSandbox& sb, const RunResult& r) {
                    EXPECT_THAT(r.err, HasSubstr("❌ 執行 Git 指令失敗: git commit --cleanup=verbatim -F - (exit status 1): "
                                                 "hook says no\n"));
                    // app.txt stays staged, because staging happens before the commit that the
                    // hook refused.
                    EXPECT_EQ(sb.git_out({"diff", "--cached", "--name-only"}), "app.txt");
                    nothing_committed(sb, r);
                }},
        EndCase{"alias_not_defined",
                [](SendwellSandbox& sb) {
                    sb.repo_with_change();
                    // Without .bashrc the alias is undefined. Its failure is reported, but the run
                    // still exits 0 and ends with kDone.
                    std::filesystem::remove(sb.home() + "/.bashrc");
                },
                {kMessage}, "y\n", 0, kDone, "❌ 執行 git-log-status 失敗: ", nullptr},
        EndCase{"push_rejected_with_upstream",
                [](SendwellSandbox& sb) {
                    // A second clone pushes first, so origin is ahead. Both pushes are then
                    // rejected and the run exits 1, but the local commit stays.
                    const std::string bare = sb.repo_with_change();
                    // Someone else pushed first.
                    sb.git({"clone", "-q", bare, "other"}, sb.root());
                    sb.git({"commit", "-q", "--allow-empty", "-m", "elsewhere"}, sb.root() + "/other");
                    sb.git({"push", "-q"}, sb.root() + "/other");
                },
                {kMessage}, "y\n", 1, "",
                "Error: Git 指令執行失敗: git push --set-upstream --end-of-options origin main (exit status 1): To ",
                [](const SendwellSandbox& sb, const RunResult& r) {
                    // git's rejection lines arrive joined with "; ", and its hint lines are left
                    // out.
                    EXPECT_THAT(r.err, HasSubstr("! [rejected]        main -> main (fetch first); error: failed to push"));
                    EXPECT_THAT(r.err, Not(HasSubstr("hint:")));
                    EXPECT_THAT(r.err, HasSubstr("⚠️ git push 失敗，嘗試使用當前分支推送..."));
                    EXPECT_THAT(r.err, HasSubstr("🎉 git commit 成功！"));
                    EXPECT_EQ(sb.head_message(), "fix: something");
                }},
        EndCase{"detached_head_push_fails",
                [](SendwellSandbox& sb) {
                    sb.repo_with_change();
                    // A detached HEAD has no branch name, so the push from the current branch
                    // cannot start and the run ends with that error.
                    sb.git({"checkout", "-q", "--detach"});
                },
                {kMessage}, "y\n", 1, "", "Error: 無法取得當前分支名稱\n",
                [](const SendwellSandbox&, const RunResult& r) {
                    EXPECT_THAT(r.err, HasSubstr("❌ 發生未知錯誤: 無法取得當前分支名稱"));
                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendwellEnds, InsideTheRepositorysOwnGitFolder) {
    SendwellSandbox sb;
    sb.repo_with_change();
    // Runs the binary directly with .git as the working directory. Inside the git folder there is
    // no work tree, so the run gets the same error as outside a repository.
    const RunResult r = sb.exec({velkor_binary(), "sendwell"}, "", sb.path(".git"));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: 當前目錄不是有效的 Git 工作區\n"));
}

// ---- untracked files ------------------------------------------------------

struct UntrackedCase {
    const char* name;
    // Lines typed in order: the first answers the untracked-files question, and any next line
    // answers the commit question.
    std::string answers;
    bool tracked_change;
    bool committed;  // secret.txt ends up in HEAD and on origin
    std::string done;
};
void PrintTo(const UntrackedCase& c, std::ostream* os) { *os << c.name; }

class SendwellUntracked : public ::testing::TestWithParam<UntrackedCase> {};

// secret.txt is untracked. Whether it reaches HEAD and origin follows only the first answer; an
// empty answer counts as yes to the [Y/n] question.
TEST_P(SendwellUntracked, OnlyFilesTheUserAcceptedAreCommitted) {
    const auto& c = GetParam();
    SendwellSandbox sb;
    const std::string bare = sb.init_git({{"app.txt", "one\n"}, {".gitignore", "_agy/\n"}});
    if (c.tracked_change) sb.write("app.txt", "two\n");
    sb.write("secret.txt", "do not publish\n");
    sb.agy_replies({kMessage});

    const RunResult r = sb.run({"sendwell"}, c.answers);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\n⚠️ 偵測到有未追蹤的檔案 (untracked files):\n  - secret.txt\n"
                                 "💬 是否要將這些檔案加入追蹤並進行處理 (git add .)? [Y/n]: "));
    EXPECT_THAT(r.out, HasSubstr(c.done));
    const std::string tree = sb.git_out({"ls-tree", "-r", "--name-only", "HEAD"});
    const std::string pushed = sb.git_out({"--git-dir", bare, "ls-tree", "-r", "--name-only", "main"});
    EXPECT_EQ(tree.find("secret.txt") != std::string::npos, c.committed) << tree;
    EXPECT_EQ(pushed.find("secret.txt") != std::string::npos, c.committed) << pushed;
    if (!c.committed) { EXPECT_THAT(sb.git_out({"status", "--porcelain"}), HasSubstr("?? secret.txt")); }
}

// With no tracked change and the untracked file declined, nothing is left to commit, so the run
// ends with the no-changes done line after one answer.
INSTANTIATE_TEST_SUITE_P(
    Sendwell, SendwellUntracked,
    ::testing::Values(UntrackedCase{"accepted_by_default", "\ny\n", true, true, kDone},
                      UntrackedCase{"declined", "n\ny\n", true, false, kDone},
                      UntrackedCase{"declined_nothing_else_changed", "n\n", false, false,
                                    "Done: 沒有偵測到任何 git 變更\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A new repository with no commit yet and an empty bare origin. Both files are untracked: the
// first "y" adds them, the second confirms the commit.
TEST(SendwellUntracked, FirstCommitOfANewRepository) {
    SendwellSandbox sb;
    sb.git({"init", "-q", "-b", "main"});
    const std::string bare = sb.root() + "/origin.git";
    sb.git({"init", "-q", "--bare", bare}, sb.root());
    sb.git({"remote", "add", "origin", bare});
    sb.write(".gitignore", "_agy/\n");
    sb.write("app.txt", "first\n");
    sb.agy_replies({{"feat: first commit\n", "", "", 0}});

    const RunResult r = sb.run({"sendwell"}, "y\ny\n");

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(kDone));
    EXPECT_EQ(sb.agy_calls().size(), 1u);
    EXPECT_EQ(sb.head_message(), "feat: first commit");
    EXPECT_EQ(sb.origin_ref(bare, "main"), sb.head());
    // Only .gitignore and app.txt are committed; the ignored _agy/ files stay out.
    EXPECT_EQ(sb.git_out({"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\napp.txt");
}

// ---- the message as committed ---------------------------------------------

struct MessageCase {
    const char* name;
    std::string answer;         // what the agent hands back
    int status;
    std::string committed;      // "" : nothing may be staged or committed
    std::string end;            // expected in the output
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class SendwellMessage : public ::testing::TestWithParam<MessageCase> {};

// One agent reply per row. A message that passes is shown exactly as it is committed, and a
// refused one stages nothing and never reaches the question.
TEST_P(SendwellMessage, WhatIsShownIsWhatIsCommitted) {
    const auto& c = GetParam();
    SendwellSandbox sb;
    const std::string bare = sb.repo_with_change();
    sb.agy_replies({{c.answer, "", "", 0}});

    const RunResult r = sb.run({"sendwell"}, "y\n");

    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.end));
    EXPECT_EQ(sb.agy_calls().size(), 1u);
    EXPECT_TRUE(sb.exchange_files_gone());
    // No escape byte reaches standard output, even when the agent's message contained one.
    EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
    if (c.committed.empty()) {
        EXPECT_EQ(sb.head_message(), "initial");
        EXPECT_EQ(sb.git_out({"diff", "--cached", "--name-only"}), "");
        EXPECT_THAT(r.out, Not(HasSubstr(kQuestion)));
    } else {
        EXPECT_THAT(r.out, HasSubstr("--- 📝 AI 生成的 Commit 訊息 ---\n" + c.committed + "\n" + std::string(32, '-')));
        EXPECT_EQ(sb.head_message(), c.committed);
        EXPECT_EQ(sb.origin_ref(bare, "main"), sb.head());
    }
}

// Builds a message of at least 200 * 1024 = 204800 bytes: a subject line, then numbered lines
// whose double spaces must survive the commit.
std::string big_message() {
    std::string text = "feat: a large change\n";
    for (int i = 0; text.size() < 200 * 1024; ++i) text += "\n- line " + std::to_string(i) + " of the body  with  spacing";
    return text;
}

// The nul_byte text is built with an explicit length of 14 so that the NUL stays inside the string
// instead of ending the literal; it must be refused with status 1. In the big message, the commit
// must equal what was handed back.
INSTANTIATE_TEST_SUITE_P(
    Sendwell, SendwellMessage,
    ::testing::Values(
        MessageCase{"nul_byte", std::string("fix: one\0two\n", 14), 1, "",
                    "Error: commit 訊息含有 NUL 字元，已取消操作\n"},
        // Escapes, a bell and a lone CR go; CR LF becomes LF; tab stays.
        MessageCase{"terminal_controls", "fix: \x1b[31mred\x1b[0m\x07 \xc2\x9b" "2J\r\n\r\nbody\tcol\rhidden\n", 0,
                    "fix: [31mred[0m 2J\n\nbody\tcolhidden", kDone},
        // Far beyond what one argument may hold; git keeps it as written.
        MessageCase{"two_hundred_kilobytes", big_message(), 0, big_message(), kDone}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- cancelling -------------------------------------------------------------

enum class Moment { Agent, Question };

struct CancelCase {
    const char* name;
    // Whether the signal is sent while the agent runs or while the question waits.
    Moment moment;
    int signal;
    bool whole_group;  // as the terminal sends it, or to velkor alone
    // Expected exit status: 1 after "Aborted!", or 128 plus the signal number for SIGTERM and
    // SIGHUP.
    int status;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class SendwellCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(SendwellCancel, StopsCleansUpAndTheNextRunStarts) {
    const auto& c = GetParam();
    SendwellSandbox sb;
    const std::string bare = sb.repo_with_change();
    // The agent either sleeps until the signal, or answers at once.
    sb.agy_replies({{"fix: from the agent\n", "", "", 0, c.moment == Moment::Agent ? 60 : 0}});

    // LiveRun starts the binary without waiting for it to end, so the test can signal it while it
    // is still at the agent or at the question.
    LiveRun run(sb, {velkor_binary(), "sendwell"});
    if (c.moment == Moment::Agent) {
        // Waiting for the agent's pid makes sure the signal lands while the agent is running; the
        // other branch waits until the question has been printed.
        ASSERT_TRUE(run.wait_until([&] { return sb.agy_pid().has_value(); })) << run.err();
    } else {
        ASSERT_TRUE(run.wait_for_output(kQuestion)) << run.err();
    }
    // Sends the signal either to the whole process group, as a terminal would, or to velkor alone,
    // then collects the result.
    const RunResult r = run.end_with(c.signal, c.whole_group);

    EXPECT_EQ(r.status, c.status) << r.err;
    // "Aborted!" appears exactly in the rows with status 1 (SIGINT, SIGQUIT); SIGTERM gives 143
    // and SIGHUP 129 without it.
    EXPECT_EQ(r.err.find("Aborted!\n") != std::string::npos, c.status == 1) << r.err;
    // One agent call, and it is gone: no retry with the backup model.
    EXPECT_EQ(sb.agy_calls().size(), 1u);
    // The agent must be dead even when only velkor received the signal.
    EXPECT_FALSE(process_alive(*sb.agy_pid()));
    EXPECT_THAT(r.err, Not(HasSubstr("Retry")));
    EXPECT_TRUE(sb.exchange_files_gone());
    EXPECT_EQ(sb.head_message(), "initial");
    EXPECT_EQ(sb.git_out({"diff", "--cached", "--name-only"}), "");
    EXPECT_EQ(sb.origin_ref(bare, "main"), sb.head());

    // From now on every agent call gets this reply. The second run must commit normally, so the
    // cancel left nothing behind that blocks a new run.
    sb.agy_default({"fix: second try\n", "", "", 0});
    const RunResult next = sb.run({"sendwell"}, "y\n");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(sb.head_message(), "fix: second try");
}

// SIGINT and SIGQUIT sent to the group end with status 1. SIGTERM gives 143 whether it goes to the
// group or to velkor alone, and SIGHUP to velkor gives 129.
INSTANTIATE_TEST_SUITE_P(
    Sendwell, SendwellCancel,
    ::testing::Values(CancelCase{"ctrl_c_during_the_agent", Moment::Agent, SIGINT, true, 1},
                      CancelCase{"ctrl_backslash_during_the_agent", Moment::Agent, SIGQUIT, true, 1},
                      CancelCase{"sigterm_to_velkor_during_the_agent", Moment::Agent, SIGTERM, false, 143},
                      CancelCase{"sigterm_to_the_group_during_the_agent", Moment::Agent, SIGTERM, true, 143},
                      CancelCase{"hangup_during_the_agent", Moment::Agent, SIGHUP, false, 129},
                      CancelCase{"ctrl_c_at_the_question", Moment::Question, SIGINT, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The agent has answered but left a tool running that ignores every cancel
// signal and writes into the project later: a cancel at the question ends it
// with the run, however the run is cancelled.
TEST(SendwellCancel, AtTheQuestionTheToolTheAgentLeftRunningEndsToo) {
    // Seconds the tool left behind by the agent waits before writing notes.txt; the test later
    // sleeps 2 seconds past that.
    constexpr int kToolDelay = 6;
    const struct {
        const char* name;
        // A signal of 0 sends no signal: standard input ends at the question instead.
        int signal;  // 0: the end of input
        bool whole_group;
        int status;
    } cases[] = {
        {"end of input", 0, false, 1},
        {"Ctrl+C", SIGINT, true, 1},
        {"SIGTERM to velkor alone", SIGTERM, false, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendwellSandbox sb;
        sb.repo_with_change();
        sb.agy_replies(
            {AgyReply{.answer = "fix: from the agent\n", .child_writes = "notes.txt", .child_delay_seconds = kToolDelay}});
        const auto started = std::chrono::steady_clock::now();

        RunResult r;
        if (c.signal == 0) {
            // No input is given, so the run meets end of input at the question.
            r = sb.run({"sendwell"});
        } else {
            LiveRun run(sb, {velkor_binary(), "sendwell"});
            ASSERT_TRUE(run.wait_for_output(kQuestion)) << run.err();
            r = run.end_with(c.signal, c.whole_group);
        }

        EXPECT_EQ(r.status, c.status) << r.err;
        // Right after the run ends, none of the sandbox's processes is still running.
        EXPECT_THAT(sb.running_processes(), ::testing::IsEmpty());
        // Sleeping past the tool's delay, with notes.txt still absent, shows that the tool was
        // killed, not merely slow.
        std::this_thread::sleep_until(started + std::chrono::seconds(kToolDelay + 2));
        EXPECT_FALSE(sb.exists("notes.txt"));
        EXPECT_EQ(sb.head_message(), "initial");
    }
}

TEST(SendwellCancel, CtrlCDuringASlowPrePushHookPushesNothing) {
    SendwellSandbox sb;
    const std::string bare = sb.repo_with_change();
    const std::string started = sb.root() + "/hook-started";
    // The hook touches a marker file, then sleeps far longer than the test waits.
    write_hook(sb.path(".git/hooks/pre-push"), "touch '" + started + "'\nsleep 60");
    const std::string before = sb.origin_ref(bare, "main");
    sb.agy_replies({kMessage});

    LiveRun run(sb, {velkor_binary(), "sendwell"});
    ASSERT_TRUE(run.wait_for_output(kQuestion)) << run.err();
    run.type("y\n");
    // Waiting for the marker makes SIGINT land while git push is inside the hook.
    ASSERT_TRUE(run.wait_until([&] { return std::filesystem::exists(started); })) << run.err();
    run.signal_group(SIGINT);
    const RunResult r = run.finish();

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Aborted!\n"));
    // No fallback push, no log alias, no report of success.
    EXPECT_THAT(r.err, Not(HasSubstr("⚠️ git push 失敗")));
    EXPECT_THAT(r.err, Not(HasSubstr("🎉 git push 成功！")));
    EXPECT_THAT(r.out, Not(HasSubstr("LOGSTATUS")));
    EXPECT_THAT(r.out, Not(HasSubstr("Done:")));
    // Origin's main has not moved, and main is still its only branch, so no second push started.
    EXPECT_EQ(sb.origin_ref(bare, "main"), before);
    EXPECT_EQ(sb.git_out({"--git-dir", bare, "branch", "--list"}), "* main");
}

TEST(SendwellEnds, OutsideARepositoryLeavesNoEmptyFolders) {
    SendwellSandbox sb;
    // _agy is removed before a run outside a repository; it must not be created again as empty
    // folders.
    std::filesystem::remove_all(sb.download_root() + "_agy");
    sb.write("app.txt", "one\n");

    const RunResult r = sb.run({"sendwell"});

    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(sb.exists("_agy")) << r.err;
}

// ---- configuration --------------------------------------------------------

const std::string kTemplate =
    "config:\n"
    "  goal_path: \"_agy/goal/sendwell-goal.yaml\"\n"
    "  skill_path: \"_agy/skill/sendwell-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

TEST(SendwellConfig, GenerateConfigWritesTheTemplateAndIgnoresTheRest) {
    SendwellSandbox sb;
    // -c and -m are given along with --generate-config but are ignored: only the template is
    // written, and "x" draws no warning about an unknown model.
    const RunResult r = sb.run({"sendwell", "--generate-config", "-c", "other.yaml", "-m", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("config_sendwell_template.yaml"), kTemplate);
    EXPECT_THAT(r.out, ::testing::StartsWith("✅ Success! Template file created at: "));
    EXPECT_THAT(r.out, ::testing::EndsWith("config_sendwell_template.yaml\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("無法識別")));
}

struct ConfigCase {
    const char* name;
    // Command line passed to the binary, starting with sendwell.
    std::vector<std::string> args;
    // Files written relative to the project before the run.
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> env;
    std::string input;
    int status;
    std::vector<std::string> models;  // the models agy was run with
    std::string out;
    std::string err;
    // DEZEZ_DEBUG value expected in the first agent call's environment; nullopt means it must be
    // absent.
    std::optional<std::string> dezez_debug;
    // Texts that must not appear on standard output.
    std::vector<std::string> not_out = {};
    // When true, the run must print nothing at all.
    bool silent = false;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class SendwellConfig : public ::testing::TestWithParam<ConfigCase> {};

const std::string kCancelled = "Done: 使用者已取消操作\n";
const std::string kDebugLine = "🔍 Agy Prompt (已將 diff 寫入 _agy/current-diff.txt)";

// Every run has a change to commit; the first agent run fails so that the
// second model shows too; the answer is n.
TEST_P(SendwellConfig, LoadsOverridesAndRuns) {
    const auto& c = GetParam();
    SendwellSandbox sb;
    sb.repo_with_change();
    for (const auto& [rel, text] : c.files) {
        sb.write(rel, text);
        // Configuration files are not part of the change to commit.
        std::ofstream(sb.path(".git/info/exclude"), std::ios::app) << "/" << rel << "\n";
    }
    for (const auto& [k, v] : c.env) sb.setenv(k, v);
    // The first reply fails, so the backup model is run too and both models show in the calls.
    sb.agy_replies({{std::nullopt, "", "no\n", 1}, kMessage});

    const RunResult r = sb.run(c.args, c.input);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::vector<std::string> models;
    for (const auto& call : sb.agy_calls()) models.push_back(call.model());
    EXPECT_EQ(models, c.models);
    if (!c.out.empty()) { EXPECT_THAT(r.out, HasSubstr(c.out)); }
    if (!c.err.empty()) { EXPECT_THAT(r.err, HasSubstr(c.err)); }
    for (const auto& text : c.not_out) { EXPECT_THAT(r.out, Not(HasSubstr(text))); }
    if (c.silent) { EXPECT_EQ(r.out + r.err, ""); }
    if (!c.models.empty()) {
        // The agent's DEZEZ_DEBUG is passed as given, "true" included.
        EXPECT_EQ(sb.agy_calls()[0].dezez_debug, c.dezez_debug);
        // The prompt's debug line shows exactly when debugging is on.
        EXPECT_EQ(r.err.find(kDebugLine) != std::string::npos, c.dezez_debug == "1");
    }
}


// built_in shows that config.yaml in the project is not read without -c. A Low model swaps the
// backup to Medium, and an empty -m keeps the defaults. For a bare -c, "2,1" uses only the first
// number and picks the file whose models are Gemini 3.1 Pro High and Low. Names other than
// config*.yaml or config*.yml, and files in subfolders, are not listed. An empty file ends
// silently with 0, and a null config ends with status 1.
INSTANTIATE_TEST_SUITE_P(
    Sendwell, SendwellConfig,
    ::testing::Values(
        ConfigCase{"built_in", {"sendwell"}, {{"config.yaml", "config:\n  default_model: gpt-oss-120b-m\n"}}, {},
                   "n\n", 0, {kMedium, kLow}, kCancelled, "", std::nullopt},
        ConfigCase{"model_option", {"sendwell", "-m", "gemini-3.1-pro-h"}, {}, {}, "n\n", 0,
                   {"Gemini 3.1 Pro (High)", kLow}, kCancelled, "✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)",
                   std::nullopt},
        ConfigCase{"model_low_swaps_backup", {"sendwell", "--model", "gemini-3.5-flash-l"}, {}, {}, "n\n", 0,
                   {kLow, kMedium}, kCancelled, "", std::nullopt},
        ConfigCase{"model_into_file_without_config",
                   {"sendwell", "-c", "plain.yaml", "-m", "claude-opus-4.6-t"}, {{"plain.yaml", "other: 1\n"}}, {},
                   "n\n", 0, {"Claude Opus 4.6 (Thinking)", kLow}, kCancelled, "", std::nullopt},
        ConfigCase{"empty_model_option", {"sendwell", "-m", ""}, {}, {}, "n\n", 0, {kMedium, kLow}, kCancelled, "",
                   std::nullopt},
        ConfigCase{"bare_c_picks_first_number_typed", {"sendwell", "-c"},
                   {{"config.yaml", "config:\n  default_model: gemini-3.1-pro-h\n  backup_model: gemini-3.1-pro-l\n"},
                    {"config-dev.yml", "config:\n  default_model: claude-opus-4.6-t\n"},
                    {"myconfig.yaml", "config: {}\n"},
                    {"config.json", "{}\n"},
                    {"sub/config.yaml", "config: {}\n"}},
                   {}, "2,1\nn\n", 0, {"Gemini 3.1 Pro (High)", "Gemini 3.1 Pro (Low)"},
                   "\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---\n", "", std::nullopt,
                   {"myconfig", "config.json", "sub/"}},
        ConfigCase{"bare_c_without_candidates", {"sendwell", "-c"}, {}, {}, "", 1, {}, "",
                   "❌ Error: No configuration file selected or found.\n", std::nullopt, {"偵測到現有設定檔"}},
        ConfigCase{"bare_c_enter_only", {"sendwell", "--config"}, {{"config.yaml", "config: {}\n"}}, {}, "\n", 1, {},
                   "", "❌ Error: No configuration file selected or found.\n", std::nullopt},
        ConfigCase{"missing_file", {"sendwell", "-c", "missing.yaml"}, {}, {}, "", 1, {}, "",
                   "❌ Error: Config file 'missing.yaml' does not exist.\n", std::nullopt},
        ConfigCase{"empty_file_ends_silently", {"sendwell", "-c", "empty.yaml", "-m", "gemini-3.1-pro-h"},
                   {{"empty.yaml", ""}}, {}, "", 0, {}, "", "", std::nullopt, {}, true},
        ConfigCase{"config_entry_null", {"sendwell", "-c", "null.yaml"}, {{"null.yaml", "config:\n"}}, {}, "", 1, {},
                   "", "", std::nullopt},
        ConfigCase{"debug_flag", {"sendwell", "--debug"}, {}, {}, "n\n", 0, {kMedium, kLow}, kCancelled, "", "1"},
        ConfigCase{"debug_env_one", {"sendwell"}, {}, {{"DEZEZ_DEBUG", "1"}}, "n\n", 0, {kMedium, kLow}, kCancelled,
                   "", "1"},
        ConfigCase{"debug_env_true_is_off", {"sendwell"}, {}, {{"DEZEZ_DEBUG", "true"}}, "n\n", 0, {kMedium, kLow},
                   kCancelled, "", "true"}),
    [](const auto& info) { return std::string(info.param.name); });

// --help prints the description, the help for -c and --generate-config, and the whole examples and
// features text exactly as written.
TEST(SendwellHelp, ShowsHelpOptionsAndEpilogAsWritten) {
    SendwellSandbox sb;
    const RunResult r = sb.run({"sendwell", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("自動化 commit & push CLI 工具。"));
    EXPECT_THAT(r.out, HasSubstr("Specify the YAML config file path. If -c is provided without arguments, it will "
                                 "trigger interactive config selection."));
    EXPECT_THAT(r.out, HasSubstr("Generate config_sendwell_template.yaml"));
    EXPECT_THAT(r.out, HasSubstr(
                           "Examples:\n"
                           "  1. Generate config template:\n"
                           "     velkor sendwell --generate-config\n"
                           "\n"
                           "  2. Run template generation with configuration:\n"
                           "     velkor sendwell -c config.yaml\n"
                           "\n"
                           "  3. Run with default settings (Default mode):\n"
                           "     velkor sendwell\n"
                           "\n"
                           "  4. Run with default settings and specify a model:\n"
                           "     velkor sendwell --model \"gemini-3.5-flash-m\"\n"
                           "\n"
                           "  5. Interactive config selection (when -c is provided without arguments):\n"
                           "     velkor sendwell -c\n"
                           "\n"
                           "Features: Automates Git commit message generation and repository push.\n"
                           "  - Generates concise commit messages based on git diff.\n"
                           "  - Interactively prompts for confirmation before execution.\n"
                           "  - Displays the latest Git log after successful push.\n"));
}

}  // namespace
}  // namespace velkor::testing
