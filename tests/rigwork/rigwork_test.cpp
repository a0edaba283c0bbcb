/*
 * Tests the rigwork helpers against real bash and git inside a per-test sandbox. The helpers run a
 * bash alias through an interactive shell, read the newest git tag, format the commit log, and
 * pull author, project name and version out of a README. None of them take a folder or home path,
 * so the fixture moves this process's HOME, git settings and current folder into the sandbox. Log
 * output is checked through LogCapture, whose text shows each line as level, a bar and the
 * message. Calls made without a logger must leave that capture empty.
 */
#include "velkor/rigwork/rigwork.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "brantel/process.hpp"
#include "tests/rigwork/scoped_env.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::rigwork {
namespace {

namespace fs = std::filesystem;
using velkor::testing::Sandbox;
using velkor::testing::ScopedCwd;
using velkor::testing::ScopedEnv;

// The functions work in this process's current folder with its HOME.
class RigworkTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so sb_ exists before cwd_ moves into its project
    // folder. Destruction runs in reverse: the folder is restored before env_ restores the
    // variables and sb_ goes away. GIT_CONFIG_NOSYSTEM and GIT_CEILING_DIRECTORIES keep git from
    // reading system config or finding a repository above the sandbox root, which the
    // not-a-repository cases depend on.
    RigworkTest() : cwd_(sb_.project()) {
        env_.set("HOME", sb_.home());
        env_.set("GIT_CONFIG_NOSYSTEM", "1");
        env_.set("GIT_CEILING_DIRECTORIES", sb_.root());
        env_.set("LC_ALL", "C.UTF-8");
    }

    // Appends to the sandbox .bashrc, which an interactive bash reads at start. Functions defined
    // here are therefore visible to the alias being run.
    void append_bashrc(const std::string& text) {
        std::ofstream(sb_.home() + "/.bashrc", std::ios::app) << text;
    }

    Sandbox sb_;
    ScopedEnv env_;
    ScopedCwd cwd_;
    brantel::Logger logger_{"RigworkTest"};
};

// ---- bash alias runner ------------------------------------------------------

TEST_F(RigworkTest, AliasSucceedsAndLogsItsCommandLine) {
    sb_.add_bash_alias("git-log-status", "true");
    // find_executable gives the resolved path, and the info line must show that full path rather
    // than the bare word bash. The success message instead uses the display name passed as the
    // second argument.
    const std::string bash = brantel::find_executable("bash").value();

    brantel::LogCapture logs;
    auto r = run_alias_cmd_via_bash_interactive({"git-log-status"}, "git-log-status", &logger_);

    EXPECT_EQ(r, brantel::Result::success("成功執行 git-log-status"));
    EXPECT_EQ(logs.text(), "info|✅ 正在執行: " + bash + " -i -c git-log-status\n"
                           "info|🎉 成功執行 git-log-status！\n");
}

// Each element must reach the alias as one argument, unchanged, while plain
// words stay bare so bash still expands the alias name.
TEST_F(RigworkTest, ArgumentsReachTheAliasUnchanged) {
    // record_args first empties $HOME/args, then writes each argument on its own line inside angle
    // brackets. The file therefore shows argument boundaries exactly, and an empty argument
    // appears as <>.
    append_bashrc("record_args() { : > \"$HOME/args\"; for a in \"$@\"; do printf '<%s>\\n' \"$a\" >> \"$HOME/args\"; done; }\n");
    sb_.add_bash_alias("rec", "record_args");
    // The elements cover spaces, a single quote, an empty string, a variable, a glob, a double
    // quote, a backslash, and non-ASCII text with punctuation. The first element is the alias
    // itself and is not recorded.
    const std::vector<std::string> args{"rec",  "-v",  "1.2.3", "two words", "it's", "",
                                        "$HOME", "*",  "a\"b",  "back\\slash", "ü@%+=:,./-_"};
    const std::string bash = brantel::find_executable("bash").value();

    brantel::LogCapture logs;
    auto r = run_alias_cmd_via_bash_interactive(args, "rec", &logger_);

    ASSERT_TRUE(r.ok) << r.message;
    std::ifstream in(sb_.home() + "/args");
    std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(recorded, "<-v>\n<1.2.3>\n<two words>\n<it's>\n<>\n<$HOME>\n<*>\n<a\"b>\n<back\\slash>\n"
                        "<ü@%+=:,./-_>\n");
    // The logged command line shows the quoting. Plain words such as -v and 1.2.3 stay bare, every
    // other element goes inside single quotes, and an embedded single quote is closed,
    // double-quoted and reopened, so it's becomes 'it'"'"'s'.
    EXPECT_NE(logs.text().find("info|✅ 正在執行: " + bash +
                               " -i -c rec -v 1.2.3 'two words' 'it'\"'\"'s' '' '$HOME' '*' 'a\"b' "
                               "'back\\slash' 'ü@%+=:,./-_'\n"),
              std::string::npos)
        << logs.text();
}

TEST_F(RigworkTest, FailingOrUnknownAliasGivesTheFailurePair) {
    sb_.add_bash_alias("wheel-tool", "false");
    // A failing alias and an unknown command both exit non-zero. Each must give ok false and a
    // message that starts with the display name and mentions the exit status, and that same
    // message must be logged at error level.
    for (const std::string alias : {"wheel-tool", "no-such-alias"}) {
        SCOPED_TRACE(alias);
        brantel::LogCapture logs;
        auto r = run_alias_cmd_via_bash_interactive({alias}, "wheel-tool", &logger_);

        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message.rfind("執行 wheel-tool 失敗: ", 0), 0u) << r.message;
        EXPECT_NE(r.message.find("exit status"), std::string::npos) << r.message;
        EXPECT_NE(logs.text().find("error|❌ " + r.message + "\n"), std::string::npos) << logs.text();
    }
}

// PATH holds only an empty folder, so bash cannot be resolved. The logged command falls back to
// the bare word bash and the start itself fails, yet the info line is still written before the
// error.
TEST_F(RigworkTest, WithoutBashTheBareNameFailsToStart) {
    fs::create_directory(sb_.root() + "/empty-bin");
    env_.set("PATH", sb_.root() + "/empty-bin");

    brantel::LogCapture logs;
    auto r = run_alias_cmd_via_bash_interactive({"git-log-status"}, "指令", &logger_);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("執行 指令 失敗: ", 0), 0u) << r.message;
    EXPECT_EQ(logs.text().rfind("info|✅ 正在執行: bash -i -c git-log-status\nerror|❌ 執行 指令 失敗: ", 0), 0u)
        << logs.text();
}

// Calls without a logger must log nothing, whether they succeed, fail or query git. The second
// call also shows that the display name argument may be left out.
TEST_F(RigworkTest, WithoutLoggerNothingIsLogged) {
    sb_.add_bash_alias("ok-alias", "true");
    sb_.add_bash_alias("bad-alias", "false");
    brantel::LogCapture logs;
    EXPECT_EQ(run_alias_cmd_via_bash_interactive({"ok-alias"}, "ok-alias"),
              brantel::Result::success("成功執行 ok-alias"));
    EXPECT_FALSE(run_alias_cmd_via_bash_interactive({"bad-alias"}).ok);
    EXPECT_EQ(get_latest_git_tag(), std::nullopt);  // not a repository
    EXPECT_EQ(logs.text(), "");
}

// ---- git queries --------------------------------------------------------------

TEST_F(RigworkTest, LatestTagLosesOneLowerCaseV) {
    sb_.init_git({{"README.md", "# demo\n"}}, false);
    struct Case {
        std::string tag;
        bool annotated;
        std::string expected;
    };
    // Only one leading lower-case v is removed. vv1.0 keeps one v, an upper-case V or an inner v
    // stays, and a bare v gives an empty version rather than nullopt. Annotated and lightweight
    // tags give the same result.
    const Case cases[] = {
        {"v1.2.3", false, "1.2.3"},         {"v2.0.0", true, "2.0.0"},
        {"vv1.0", false, "v1.0"},           {"V1.0", false, "V1.0"},
        {"CICD-v1.2.3rc1", false, "CICD-v1.2.3rc1"}, {"v", false, ""},
    };
    // Each tag is made and then deleted, so each case sees only its own tag as the latest. With a
    // logger the version is logged at info level, and the call without a logger must return the
    // same value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        if (c.annotated) {
            sb_.git({"tag", "-a", "-m", "release", c.tag});
        } else {
            sb_.git({"tag", c.tag});
        }
        brantel::LogCapture logs;
        EXPECT_EQ(get_latest_git_tag(&logger_), std::optional<std::string>(c.expected));
        EXPECT_EQ(logs.text(), "info|✅ 從 git tag 偵測到目前最新版本號: " + c.expected + "\n");
        EXPECT_EQ(get_latest_git_tag(), std::optional<std::string>(c.expected));
        sb_.git({"tag", "-d", c.tag});
    }
}

// A folder that is not a repository and a repository with no tag both give nullopt plus a warning.
// Only the warning's prefix is compared.
TEST_F(RigworkTest, NoTagOrNoRepositoryGivesNothingAndAWarning) {
    {
        brantel::LogCapture logs;
        EXPECT_EQ(get_latest_git_tag(&logger_), std::nullopt);  // not a repository yet
        EXPECT_EQ(logs.text().rfind("warning|⚠️ 無法從 git tag 中偵測到版本資訊: ", 0), 0u) << logs.text();
    }
    sb_.init_git({{"README.md", "# demo\n"}}, false);
    brantel::LogCapture logs;
    EXPECT_EQ(get_latest_git_tag(&logger_), std::nullopt);
    EXPECT_EQ(logs.text().rfind("warning|⚠️ 無法從 git tag 中偵測到版本資訊: ", 0), 0u) << logs.text();
}

// Each entry is: ---, the short hash, two blanks, the decorations in parentheses, two blanks, the
// short date in parentheses followed by one blank, then Message: with the full message, a blank
// line and the name-status lines. Entries are newest first, joined by a blank line, and the log
// has no trailing newline.
TEST_F(RigworkTest, CommitLogHasTheFixedFormat) {
    sb_.init_git({{"README.md", "# demo\n"}}, false);
    sb_.git({"tag", "1.0.0"});
    sb_.write("f.txt", "x\n");
    sb_.git({"add", "f.txt"});
    sb_.git({"commit", "-q", "-m", "second\n\nbody"});
    const std::string hash = sb_.git_out({"log", "-1", "--format=%h"});
    const std::string date = sb_.git_out({"log", "-1", "--format=%ad", "--date=short"});

    const std::string first = sb_.git_out({"log", "-1", "--format=%h", "HEAD~1"});
    const std::string since_tag =
        "---\n" + hash + "  (HEAD -> main)  (" + date + ") \nMessage: second\n\nbody\n\nA\tf.txt";

    // A tag argument limits the log to commits after it, so the tagged first commit is left out.
    // No argument and an empty argument both give the whole history.
    EXPECT_EQ(get_git_commit_log("1.0.0"), since_tag);
    const std::string whole = since_tag + "\n\n---\n" + first + "  (tag: 1.0.0)  (" + date +
                              ") \nMessage: initial\n\nA\tREADME.md";
    EXPECT_EQ(get_git_commit_log(), whole);
    EXPECT_EQ(get_git_commit_log(""), whole);
}

// A tag is the repository's text, not ours: one named like an option stays a
// revision (git would otherwise write the log over that file).
TEST_F(RigworkTest, CommitLogSinceATagNamedLikeAnOption) {
    sb_.init_git({{"README.md", "# demo\n"}}, false);
    const std::string victim = sb_.root() + "/victim.txt";
    std::ofstream(victim) << "keep\n";
    // update-ref writes the ref directly, giving a tag whose name begins with --output= followed
    // by the path of the file that must stay untouched.
    sb_.git({"update-ref", "refs/tags/--output=" + victim, "HEAD"});
    sb_.write("f.txt", "x\n");
    sb_.git({"add", "f.txt"});
    sb_.git({"commit", "-q", "-m", "second"});

    const std::string log = get_git_commit_log("--output=" + victim);

    // The log must hold only the second commit, which shows the argument was taken as a revision.
    // The file's unchanged content shows it was not taken as an option.
    EXPECT_EQ(log.rfind("---\n", 0), 0u) << log;
    EXPECT_NE(log.find("Message: second\n\nA\tf.txt"), std::string::npos) << log;
    EXPECT_EQ(log.find("initial"), std::string::npos) << log;
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
}

TEST_F(RigworkTest, CommitLogIsEmptyWhenItCannotBeTaken) {
    // Every failure gives an empty string: no repository, an unknown revision, or a tag at HEAD,
    // which leaves an empty range.
    EXPECT_EQ(get_git_commit_log(), "");  // not a repository
    sb_.init_git({{"README.md", "# demo\n"}}, false);
    sb_.git({"tag", "1.0.0"});
    EXPECT_EQ(get_git_commit_log("no-such-rev"), "");
    EXPECT_EQ(get_git_commit_log("1.0.0"), "");  // nothing since the tag
}

// ---- README fields --------------------------------------------------------------

struct ReadmeCase {
    const char* name;
    std::string text;
    // Each field is nullopt when its label is not found, and an empty string when the label is
    // found with nothing usable after it.
    std::optional<std::string> author, project_name, version;
};

void PrintTo(const ReadmeCase& c, std::ostream* os) { *os << c.name; }

class ReadmeFieldsTest : public RigworkTest, public ::testing::WithParamInterface<ReadmeCase> {};

// The README is written into the project folder, which is the current folder, and read by relative
// path. A successful parse must log nothing.
TEST_P(ReadmeFieldsTest, Extracts) {
    const ReadmeCase& c = GetParam();
    sb_.write("README.md", c.text);
    brantel::LogCapture logs;
    ReadmeInfo info = parse_readme_info("README.md", &logger_);
    EXPECT_EQ(info.author, c.author);
    EXPECT_EQ(info.project_name, c.project_name);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(logs.text(), "");
}

const auto none = std::nullopt;
using S = std::string;

// The rows fix the parsing rules. A label is bold with the colon inside the bold, matched in any
// case, with any blanks or none between Project and Name. The value runs to the end of the line
// but stops at a closing backtick or at an ampersand entity. Only one leading v or V is stripped
// from a version. A label with nothing after it takes the whole next line. The first match wins,
// and invalid bytes are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadmeFieldsTest,
    ::testing::Values(
        ReadmeCase{"VersionInBackticks", "**Version:** `v1.2.3`\n", none, none, S("1.2.3")},
        ReadmeCase{"UpperV", "**Version:** V2.0\n", none, none, S("2.0")},
        ReadmeCase{"OnlyOneV", "**Version:** vv1\n", none, none, S("v1")},
        ReadmeCase{"EntityEndsValue", "**version:** 1.0rc2 &nbsp;\n", none, none, S("1.0rc2")},
        ReadmeCase{"LabelAnyCase", "**author:** x\n", S("x"), none, none},
        ReadmeCase{"ProjectNameJoined", "**ProjectName:** A\n", none, S("A"), none},
        ReadmeCase{"ProjectNameBlanks", "**Project   Name:** A\n", none, S("A"), none},
        ReadmeCase{"ProjectNameNoBlank", "**project name:**A\n", none, S("A"), none},
        ReadmeCase{"ColonOutsideBold", "**Author**: X\n", none, none, none},
        ReadmeCase{"AuthorBeforeEntity", "**Author:** Jane Doe &nbsp;\n", S("Jane Doe"), none, none},
        ReadmeCase{"ClosingBacktickEnds", "**Author:** `Jane` Doe\n", S("Jane"), none, none},
        ReadmeCase{"ValueOnNextLine", "**Author:**\nJane\n", S("Jane"), none, none},
        ReadmeCase{"EmptyLabelTakesNextLine", "**Author:**\n**Version:** 1.0\n", S("**Version:** 1.0"), none,
                   S("1.0")},
        ReadmeCase{"TwoBackticksGiveEmpty", "**Version:** ``\n", none, none, S("")},
        ReadmeCase{"AmpersandGivesEmpty", "**Author:** &amp;\n", S(""), none, none},
        ReadmeCase{"TableRow", "| **Author:** | Jane |\n", S("| Jane |"), none, none},
        ReadmeCase{"FirstMatchWins", "**Author:** A\ntext\n**Author:** B\n", S("A"), none, none},
        ReadmeCase{"LabelAtEndOfFile", "# x\n**Version:**", none, none, none},
        ReadmeCase{"AllThree", "**Author:** Jo\n**Project Name:** `demo`\n**Version:** `v0.1.0`\n", S("Jo"),
                   S("demo"), S("0.1.0")},
        ReadmeCase{"NoLabels", "# Title\n\nJust text.\n", none, none, none},
        ReadmeCase{"InvalidBytesDropped", "**Author:** Jo\xff\xfe" "e\n", S("Joe"), none, none}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing README gives all three fields empty and no warning. A path that exists but cannot be
// read as a file, here a folder, also gives empty fields but logs a warning.
TEST_F(RigworkTest, ReadmeMissingOrUnreadable) {
    brantel::LogCapture logs;
    ReadmeInfo missing = parse_readme_info("README.md", &logger_);
    EXPECT_FALSE(missing.author || missing.project_name || missing.version);
    EXPECT_EQ(logs.text(), "");

    fs::create_directory(sb_.path("docs"));
    ReadmeInfo folder = parse_readme_info("docs", &logger_);
    EXPECT_FALSE(folder.author || folder.project_name || folder.version);
    EXPECT_EQ(logs.text().rfind("warning|⚠️ 解析 README.md 失敗: ", 0), 0u) << logs.text();
}

}  // namespace
}  // namespace velkor::rigwork
