// `velkor graftling` through the built binary, in the root of a generated
// project: fake agy and editor, goal, skill and feature template served from
// a file:// download base.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "brantel/text.hpp"
#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The template copy placed at the module path before the agent runs is compared against this text
// in the failure cases.
const std::string kTemplate = "class {{app_class_name}}:\n    name = '{{sub_cli_name}}'\n";
const std::string kCli = "import click\n\n@click.group()\ndef main():\n    pass\n";
// No trailing newline: the agent's hand-back is saved with its surrounding blank lines removed, as
// the first road test shows.
const std::string kFeature = "import click\n\n\ndef cmd_my_feature():\n    pass";
const std::string kNewCli = "import click\nfrom .my_feature import cmd_my_feature\n\nmain.add_command(cmd_my_feature)";
const std::string kNamePrompt = "💬 請輸入新的子指令名稱 (kebab-case, 例如: my-feature): ";
// Only the two package folders are offered; none of the other folders written in GraftSandbox's
// constructor appear.
const std::string kMenu = "  1. mypkg (資料夾)\n  2. zeta (資料夾)\n";
// The error text for a hand-back that is missing or holds only whitespace.
const std::string kEmptyAnswer = "沒有取得 AI 產出的內容，檔案維持不變";

// A generated project: setup.py beside two packages and the folders that are
// never packages.
class GraftSandbox : public Sandbox {
public:
    GraftSandbox() {
        serve("_agy/goal/dezez-feature.yaml", "goal: feature\n");
        serve("_agy/skill/dezez-expert.yaml", "skill: expert\n");
        serve("template/python_agy_cli_template.py", kTemplate);
        // The console script name here, ash-tool, is what the feature prompt gets as cli_name;
        // without setup.py, the configured-name test expects velkor instead.
        write("setup.py", "setup(\n    name='mypkg',\n    entry_points={'console_scripts': ['ash-tool = mypkg.cli:main']},\n)\n");
        write("mypkg/__init__.py", "");
        write("mypkg/cli.py", kCli);
        write("zeta/cli.py", kCli);
        // Each folder is created through one file inside it, and none of them may show up in the
        // package menu.
        for (const char* d : {".git/x", "_agy/x", "build/x", "dist/x", "docs-gen/x", "mypkg.egg-info/x"}) write(d, "");
    }
    // Prepends the subcommand and runs the binary with stdin_text as its whole input.
    RunResult graft(const std::string& stdin_text, std::vector<std::string> args = {}) const {
        args.insert(args.begin(), "graftling");
        return run(args, stdin_text);
    }
};

// The prompts as the agent must get them; every path absolute.
struct PromptPaths {
    std::string goal, skill, handback;
    // Paths are built on the project folder that the run starts in; the hand-back file sits
    // directly under _agy.
    static PromptPaths in(const std::string& cwd, const std::string& handback_name) {
        return {cwd + "/_agy/goal/dezez-feature.yaml", cwd + "/_agy/skill/dezez-expert.yaml",
                cwd + "/_agy/" + handback_name};
    }
};

// Rebuilds the exact feature prompt. cls serves as the app name and logger name and, with an App
// suffix, as the class name. cmd serves as the function name and config prefix. sub gives the
// output folder and the per-subcommand goal and skill paths.
std::string feature_prompt(const PromptPaths& p, const std::string& target, const std::string& cls,
                           const std::string& cli, const std::string& sub, const std::string& cmd,
                           const std::string& desc) {
    return "根據 @[" + p.goal + "] 裡的 `dezez-feature` 指示與 @[" + p.skill + "] 技能，\n"
           "利用以下參數將包含花括號佔位符的範本檔案 @[" + target + "] 重構為新的功能模組。\n"
           "請依據功能描述將代碼重構，並嚴格將範本中的所有佔位符變數替換為以下新參數值：\n"
           "【重構參數與佔位符對應關係】:\n"
           "- app_name (替換 {{app_name}}): " + cls + "\n"
           "- app_class_name (替換 {{app_class_name}}): " + cls + "App\n"
           "- app_logger_name (替換 {{app_logger_name}}): " + cls + "\n"
           "- cli_name (替換 {{cli_name}}): " + cli + "\n"
           "- sub_cli_name (替換 {{sub_cli_name}}): " + sub + "\n"
           "- cli_func_name (替換 {{cli_func_name}}): " + cmd + "\n"
           "- config_filename_prefix (替換 {{config_filename_prefix}}): " + cmd + "\n"
           "- default_output_dir (替換 {{default_output_dir}}): ./" + sub + "-gen\n"
           "- default_goal_path (替換 {{default_goal_path}}): _agy/goal/" + sub + "-goal.yaml\n"
           "- default_skill_path (替換 {{default_skill_path}}): _agy/skill/" + sub + "-expert.yaml\n"
           "\n"
           "【其他變數與需求描述】:\n"
           "- feature_desc: " + desc + "\n"
           "- template_code: @[" + target + "]\n"
           "\n"
           "請注意：\n"
           "1. 請根據 `feature_desc` 功能描述，推導決定該功能合適的目標副檔名 {{target_file_extension}}（如 Python "
           "檔使用 .py，Markdown 使用 .md）與對應名稱 {{file_label}}（如 Python 檔案 或 Markdown 檔案）並進行替換。\n"
           "【輸出要求】：\n"
           "請務必使用 `write_to_file` 工具，將生成的程式碼\n"
           "直接寫入到絕對路徑：`" + p.handback + "` 檔案中。\n";
}

// Rebuilds the registration prompt, which names cli.py twice: as the file to change and as
// cli_code.
std::string register_prompt(const PromptPaths& p, const std::string& cli_file, const std::string& sub,
                            const std::string& file, const std::string& func) {
    return "根據 @[" + p.goal + "] 裡的 `dezez-register` 指示與 @[" + p.skill + "] 技能，\n"
           "在主進入點檔案 @[" + cli_file + "] 中註冊新子指令，變數如下：\n"
           "- sub_cli_name: " + sub + "\n"
           "- file_name: " + file + "\n"
           "- func_name: " + func + "\n"
           "- cli_code: @[" + cli_file + "]\n"
           "\n"
           "【輸出要求】：\n"
           "請務必使用 `write_to_file` 工具，將生成的程式碼\n"
           "直接寫入到絕對路徑：`" + p.handback + "` 檔案中。\n";
}

using brantel::utf8_code_points;

// Counts code points, not bytes, of each prompt with every value empty, so any change to the fixed
// wording shows up as a new count here.
TEST(GraftlingPrompts, FixedTextsHaveTheirKnownLengths) {
    // With every value empty only the fixed text is left.
    EXPECT_EQ(utf8_code_points(feature_prompt({}, "", "", "", "", "", "")), 894u);
    EXPECT_EQ(utf8_code_points(register_prompt({}, "", "", "", "")), 186u);
}

// The folders the agent gets for a feature of `package`.
std::vector<std::string> dirs_for(const std::string& package) { return {"_agy/goal", "_agy/skill", package, "."}; }

TEST(GraftlingRoad, AskedNameAndDescriptionBecomeAModuleRegisteredInCliPy) {
    GraftSandbox sb;
    // Lines starting with # are dropped and the rest is trimmed at both ends, which gives the
    // description "Export tasks to CSV.\nWith headers." seen in the prompt below.
    sb.editor_text("# a comment line\n  Export tasks to CSV.\nWith headers.  \n\n");
    // The first reply is the feature and the second the new cli.py; both come back wrapped in
    // blank lines that the saved files must not keep.
    sb.agy_replies({{"\n\n" + kFeature + "\n\n", "", "", 0}, {"\n" + kNewCli + "\n", "", "", 0}});

    // The typed name is trimmed to my-feature, and 1 picks mypkg, the first menu entry.
    const RunResult r = sb.graft("  my-feature \n1\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(kNamePrompt));
    EXPECT_THAT(r.out, HasSubstr(kMenu));
    EXPECT_TRUE(r.out.ends_with("✅ Done: 🎉 Graftling 功能開發完成！路徑: mypkg/my_feature.py\n")) << r.out;

    const auto editor = sb.editor_inputs();
    ASSERT_EQ(editor.size(), 1u);
    // The editor opens on two comment lines, the second stating the current description, which is
    // the default here.
    EXPECT_EQ(editor[0], "# 請在此輸入功能描述，未輸入就使用目前設定。存檔並關閉編輯器以繼續。\n# 目前設定: 功能維持不變\n");

    EXPECT_EQ(sb.read("mypkg/my_feature.py"), kFeature);
    EXPECT_EQ(sb.read("mypkg/cli.py"), kNewCli);
    EXPECT_EQ(sb.read("zeta/cli.py"), kCli);
    EXPECT_EQ(sb.read("template/python_agy_cli_template.py"), kTemplate);
    // Both hand-back files are removed once their content has been saved.
    EXPECT_FALSE(sb.exists("_agy/generated-dezez-feature.txt"));
    EXPECT_FALSE(sb.exists("_agy/generated-dezez-reg.txt"));

    const std::string cwd = sb.project();
    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 2u);
    // With no -m, the default model kMedium is used, and every path in the prompt is absolute.
    EXPECT_EQ(calls[0].argv,
              agy_argv(dirs_for("mypkg"), kMedium,
                       feature_prompt(PromptPaths::in(cwd, "generated-dezez-feature.txt"), cwd + "/mypkg/my_feature.py",
                                      "MyFeature", "ash-tool", "my-feature", "my_feature",
                                      "Export tasks to CSV.\nWith headers.")));
    EXPECT_EQ(calls[1].argv,
              agy_argv(dirs_for("mypkg"), kMedium,
                       register_prompt(PromptPaths::in(cwd, "generated-dezez-reg.txt"), cwd + "/mypkg/cli.py",
                                       "my-feature", "my_feature.py", "cmd_my_feature")));

    const std::string logs =
        "✅ 🔍 正在掃描目前目錄以選取專案...\n"
        "✅ 💡 提示：請選取一個專案資料夾作為目標\n"
        "✅ 已選取目標專案：mypkg\n"
        "✅ 🚀 開始 Graftling 開發程序。子指令：my-feature\n";
    // Progress logs go to stderr, while the Done line goes to stdout.
    EXPECT_THAT(r.err, HasSubstr(logs));
    EXPECT_THAT(r.err, HasSubstr("✅ agy 程式碼重構完成！\n✅ ⏳ 正在透過 agy 向 cli.py 註冊新子指令...\n"));
    EXPECT_THAT(r.err, HasSubstr("🎉 已成功將功能註冊到 cli.py\n"));
    // The prompt goes to the debug log only.
    EXPECT_THAT(r.err, Not(HasSubstr("🔍 Agy Prompt")));
}

TEST(GraftlingRoad, ConfiguredNameSkipsTheQuestionAndTheEditor) {
    GraftSandbox sb;
    // Without setup.py, the cli_name in the prompt falls back to velkor.
    sb.remove("setup.py");
    // The configured name is trimmed, but the description reaches the prompt with its blanks.
    sb.write("config.yaml", "config:\n  sub_cli_name: ' csv-report '\n  feature_desc: '  Makes reports. '\n");
    sb.agy_replies({{"def cmd_csv_report():\n    pass\n", "", "", 0}, {"registered\n", "", "", 0}});

    // Two numbers, the second listed folder first: that one is taken.
    const RunResult r = sb.graft("2 1\n", {"-c", "config.yaml", "-m", "claude-sonnet-4.6-t", "--debug"});

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr(kNamePrompt)));
    EXPECT_TRUE(sb.editor_inputs().empty());
    // The second listed folder, zeta, is the target, and mypkg is left untouched.
    EXPECT_TRUE(r.out.ends_with("✅ Done: 🎉 Graftling 功能開發完成！路徑: zeta/csv_report.py\n")) << r.out;
    EXPECT_EQ(sb.read("zeta/cli.py"), "registered");
    EXPECT_EQ(sb.read("mypkg/cli.py"), kCli);

    const std::string cwd = sb.project();
    const std::string prompt = feature_prompt(PromptPaths::in(cwd, "generated-dezez-feature.txt"),
                                              cwd + "/zeta/csv_report.py", "CsvReport", "velkor", "csv-report",
                                              "csv_report", "  Makes reports. ");
    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 2u);
    // -m takes the short name, and the agent gets the matching display name.
    EXPECT_EQ(calls[0].argv, agy_argv(dirs_for("zeta"), "Claude Sonnet 4.6 (Thinking)", prompt));
    // --debug reaches the agent process as dezez_debug set to 1, and it also puts the full prompt
    // into the log.
    EXPECT_EQ(calls[0].dezez_debug, "1");
    EXPECT_THAT(r.err, HasSubstr("✅ 已手動指定 AI 模型：Claude Sonnet 4.6 (Thinking)\n"));
    EXPECT_THAT(r.err, HasSubstr("🔍 Agy Prompt: " + prompt));
    // The first log line of the run.
    EXPECT_THAT(r.err, HasSubstr("(Thinking)\n✅ 🔍 正在掃描目前目錄以選取專案...\n"));
}

TEST(GraftlingRoad, ExistingModuleIsReplacedOnlyAfterAYes) {
    GraftSandbox sb;
    sb.write("config.yaml", "config:\n  sub_cli_name: my-feature\n");
    sb.write("mypkg/my_feature.py", "mine\n");
    sb.agy_replies({{kFeature, "", "", 0}, {kNewCli, "", "", 0}});

    // 1 picks mypkg, and y answers the overwrite question.
    const RunResult r = sb.graft("1\ny\n", {"-c", "config.yaml"});

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("💬 mypkg/my_feature.py 已存在，是否以範本覆寫？ [y/N]: "));
    EXPECT_EQ(sb.read("mypkg/my_feature.py"), kFeature);
}

TEST(GraftlingRoad, UnregisteredSubcommandIsReportedAfterTheSuccessLine) {
    {
        GraftSandbox sb;
        sb.write("config.yaml", "config:\n  sub_cli_name: my-feature\n");
        // With no cli.py, the run still succeeds, warns after the Done line and never starts the
        // registration job.
        sb.remove("mypkg/cli.py");
        sb.agy_replies({{kFeature, "", "", 0}});
        const RunResult r = sb.graft("1\n", {"-c", "config.yaml"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.ends_with("✅ Done: 🎉 Graftling 功能開發完成！路徑: mypkg/my_feature.py\n"
                                     "⚠️ 找不到 mypkg/cli.py，子指令「my-feature」尚未註冊，請手動註冊。\n"))
            << r.out;
        EXPECT_EQ(sb.agy_calls().size(), 1u);
    }
    {
        GraftSandbox sb;
        sb.write("config.yaml", "config:\n  sub_cli_name: my-feature\n");
        // The feature has no cmd_ function, so there is nothing to register; cli.py is left alone
        // and the agent runs once.
        sb.agy_replies({{"def main():\n    pass\n", "", "", 0}});
        const RunResult r = sb.graft("1\n", {"-c", "config.yaml"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.ends_with("路徑: mypkg/my_feature.py\n⚠️ mypkg/my_feature.py 中找不到 cmd_ 開頭的函式，"
                                     "子指令「my-feature」尚未註冊到 mypkg/cli.py。\n"))
            << r.out;
        EXPECT_EQ(sb.read("mypkg/cli.py"), kCli);
        EXPECT_EQ(sb.agy_calls().size(), 1u);
    }
}

TEST(GraftlingRoad, EndOfInputAtAQuestionCancelsAndLeavesTheModuleAlone) {
    // At the name, at the package and at the question about an existing module.
    for (const std::string input : {"", "my-feature\n", "my-feature\n1\n"}) {
        GraftSandbox sb;
        sb.write("mypkg/my_feature.py", "mine\n");
        const RunResult r = sb.graft(input);
        // End of input aborts the run with status 1.
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_TRUE(r.err.ends_with("Aborted!\n")) << r.err;
        EXPECT_EQ(sb.read("mypkg/my_feature.py"), "mine\n");
        EXPECT_TRUE(sb.agy_calls().empty());
    }
}

TEST(GraftlingRoad, CtrlCWhileTheAgentRegistersLeavesCliPyAsItWas) {
    GraftSandbox sb;
    sb.write("config.yaml", "config:\n  sub_cli_name: my-feature\n");
    // The fifth field keeps the second agent run going long enough for the interrupt to arrive
    // during registration.
    sb.agy_replies({{kFeature, "", "", 0}, {kNewCli, "", "", 0, 60}});

    // LiveRun keeps the process running, so input can be typed and a signal sent while it works.
    LiveRun run(sb, {velkor_binary(), "graftling", "-c", "config.yaml"});
    run.type("1\n");
    // Waits until the second agent process has started before interrupting.
    ASSERT_TRUE(run.wait_until([&] { return sb.agy_pid(2).has_value(); })) << run.err();
    const RunResult r = run.end_with(SIGINT, true);

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("Aborted!\n")) << r.err;
    // The interrupt must also end the agent child, not just the tool itself.
    EXPECT_FALSE(process_alive(*sb.agy_pid(2)));
    EXPECT_EQ(sb.read("mypkg/cli.py"), kCli);
    EXPECT_EQ(sb.read("mypkg/my_feature.py"), kFeature);
    // Neither the interrupted answer nor its hand-back file reaches the project.
    EXPECT_FALSE(sb.exists("_agy/generated-dezez-reg.txt"));
}

// ---- failures --------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::string config;  // config.yaml's `config` body; empty: the built-in configuration
    std::string input;
    // Runs on the sandbox before the replies and config.yaml are written.
    std::function<void(GraftSandbox&)> setup;
    // One reply per expected agent run. A nullopt first field means the agent writes no hand-back,
    // and the third and fourth fields are its stderr and exit status, as the AgentFails case
    // shows.
    std::vector<AgyReply> replies;
    // The expected last line of stderr.
    std::string error;
    // The number of agent runs the case must reach before it fails.
    size_t agent_calls;
    std::function<void(const GraftSandbox&, const RunResult&)> check;
};
// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class GraftlingFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GraftlingFailure, EndsWithItsErrorAndLeavesTheFilesAsTheyWere) {
    const FailureCase& c = GetParam();
    GraftSandbox sb;
    if (c.setup) c.setup(sb);
    sb.agy_replies(c.replies);
    std::vector<std::string> args;
    // An empty config keeps the built-in configuration, so the name is asked for on stdin.
    if (!c.config.empty()) {
        sb.write("config.yaml", "config:\n" + c.config);
        args = {"-c", "config.yaml"};
    }

    const RunResult r = sb.graft(c.input, args);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The error must be the whole last line of stderr.
    EXPECT_TRUE(r.err.ends_with("\n" + c.error + "\n")) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Done:")));
    EXPECT_EQ(sb.agy_calls().size(), c.agent_calls);
    // NoPackageFolder removes mypkg, so the cli.py check applies only while that package exists.
    if (sb.exists("mypkg")) {
        EXPECT_EQ(sb.read("mypkg/cli.py"), kCli);
    }
    if (c.check) c.check(sb, r);
}

const std::string kNamed = "  sub_cli_name: my-feature\n";

void no_module(const GraftSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists("mypkg/my_feature.py")); }
// The template copy is written to the module path before the agent runs, and it stays there when
// the agent's answer is refused.
void template_copy_kept(const GraftSandbox& sb, const RunResult&) {
    EXPECT_EQ(sb.read("mypkg/my_feature.py"), kTemplate);
}
void feature_kept(const GraftSandbox& sb, const RunResult&) { EXPECT_EQ(sb.read("mypkg/my_feature.py"), kFeature); }
// Checks that a refused name stopped the run before the editor, the folder scan, any write in the
// package and the template download.
void refused_early(const GraftSandbox& sb, const RunResult& r) {
    EXPECT_TRUE(sb.editor_inputs().empty());
    EXPECT_THAT(r.err, Not(HasSubstr("正在掃描")));
    EXPECT_EQ(sb.listing("mypkg"), (std::vector<std::string>{"__init__.py", "cli.py"}));
    EXPECT_EQ(sb.read("mypkg/__init__.py"), "");
    EXPECT_FALSE(sb.exists("template"));
}

// Each case stops at a later step than the ones before it: name checks, then the package menu, the
// downloads, the existing module, the agent's answers and finally the saves. agent_calls grows to
// match.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraftlingFailure,
    ::testing::Values(
        FailureCase{"BlankName", "", " \n", nullptr, {}, "❌ Error: 未輸入子指令名稱。", 0,
                    [](const GraftSandbox& sb, const RunResult& r) {
                        // A name of only blanks counts as no name and is caught before the editor
                        // opens.
                        EXPECT_TRUE(sb.editor_inputs().empty());
                        EXPECT_THAT(r.err, HasSubstr("⚠️ 未輸入子指令名稱，程序結束。\n"));
                        EXPECT_THAT(r.err, Not(HasSubstr("正在掃描")));
                    }},
        FailureCase{"TypedNameWithASeparator", "", "../../evil\n", nullptr, {},
                    "❌ Error: 子指令名稱不可包含路徑分隔符號：../../evil", 0,
                    [](const GraftSandbox& sb, const RunResult&) { EXPECT_TRUE(sb.editor_inputs().empty()); }},
        FailureCase{"ConfiguredNameWithASeparator", "  sub_cli_name: a/b\n", "1\n", nullptr, {},
                    "❌ Error: 子指令名稱不可包含路徑分隔符號：a/b", 0,
                    [](const GraftSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists("mypkg/a")); }},
        // Names whose module would not be a new module of the package: refused
        // before the editor, the picker or any file.
        FailureCase{"TypedNameCli", "", "cli\n1\ny\n", nullptr, {},
                    "❌ Error: 模組名稱 cli.py 與套件中既有的檔案相同，請換一個子指令名稱。", 0, refused_early},
        FailureCase{"ConfiguredNameInit", "  sub_cli_name: __init__\n", "1\ny\n", nullptr, {},
                    "❌ Error: 模組名稱 __init__.py 與套件中既有的檔案相同，請換一個子指令名稱。", 0, refused_early},
        FailureCase{"TypedNameDot", "", ".\n1\n", nullptr, {},
                    "❌ Error: 子指令名稱「.」無法作為模組名稱（模組檔名會是 ..py），請換一個子指令名稱。", 0,
                    refused_early},
        FailureCase{"ConfiguredNameDotDot", "  sub_cli_name: '..'\n", "1\n", nullptr, {},
                    "❌ Error: 子指令名稱「..」無法作為模組名稱（模組檔名會是 ...py），請換一個子指令名稱。", 0,
                    refused_early},
        FailureCase{"TypedNameWithAnEscape", "", "my\x1b[2Jfeature\n1\n", nullptr, {},
                    "❌ Error: 子指令名稱不可包含控制字元：my\\x1b[2Jfeature", 0, refused_early},
        FailureCase{"ConfiguredNameWithATab", "  sub_cli_name: \"my\\tfeature\"\n", "1\n", nullptr, {},
                    "❌ Error: 子指令名稱不可包含控制字元：my\\x09feature", 0, refused_early},
        FailureCase{"NoPackageFolder", kNamed, "",
                    [](GraftSandbox& sb) {
                        // With both packages gone, only template is left, and it is never offered
                        // whatever it holds.
                        sb.remove("zeta");
                        sb.remove("mypkg");
                        // Never a package, whatever it holds.
                        sb.write("template/python_agy_cli_template.py", kTemplate);
                        sb.write("template/cli.py", kCli);
                    },
                    {}, "❌ Error: 找不到符合條件的專案資料夾。", 0, nullptr},
        FailureCase{"NoFolderChosen", kNamed, "\n", nullptr, {}, "❌ Error: 未選取目標資料夾。", 0,
                    [](const GraftSandbox&, const RunResult& r) {
                        // An empty line at the package menu counts as no choice.
                        EXPECT_THAT(r.err, HasSubstr("⚠️ 未選取目標資料夾，程序中斷。\n"));
                    }},
        FailureCase{"GoalMissing", kNamed, "1\n",
                    [](GraftSandbox& sb) { sb.unserve("_agy/goal/dezez-feature.yaml"); }, {},
                    "❌ Error: ❌ 缺少必要的 Goal 或 Skill 設定檔", 0,
                    [](const GraftSandbox& sb, const RunResult& r) {
                        no_module(sb, r);
                        // The failed goal download still leaves the goal folder and the downloaded
                        // skill file in place.
                        EXPECT_TRUE(fs::is_directory(sb.path("_agy/goal")));
                        EXPECT_TRUE(sb.exists("_agy/skill/dezez-expert.yaml"));
                    }},
        FailureCase{"TemplateMissing", kNamed, "1\n",
                    [](GraftSandbox& sb) { sb.unserve("template/python_agy_cli_template.py"); },
                    {}, "❌ Error: 範本載入失敗。", 0,
                    [](const GraftSandbox& sb, const RunResult& r) {
                        // An unserved template fails the load before any module is written.
                        no_module(sb, r);
                        EXPECT_THAT(r.err, HasSubstr("❌ 無法獲取範本程式碼。\n"));
                    }},
        FailureCase{"LocalTemplateEmpty", kNamed, "1\n",
                    [](GraftSandbox& sb) { sb.write("template/python_agy_cli_template.py", ""); }, {},
                    "❌ Error: 範本載入失敗。", 0, no_module},
        FailureCase{"ExistingModuleKept", kNamed, "1\n\n", [](GraftSandbox& sb) { sb.write("mypkg/my_feature.py", "mine\n"); },
                    {}, "❌ Error: mypkg/my_feature.py 已存在，未覆寫。", 0,
                    [](const GraftSandbox& sb, const RunResult&) { EXPECT_EQ(sb.read("mypkg/my_feature.py"), "mine\n"); }},
        FailureCase{"TemplateWriteFails", kNamed, "1\ny\n",
                    [](GraftSandbox& sb) { fs::create_directories(sb.path("mypkg/my_feature.py")); }, {},
                    "❌ Error: ❌ 儲存 範本檔案 失敗: 'mypkg/my_feature.py' 是資料夾", 0, nullptr},
        FailureCase{"AgentFails", kNamed, "1\n", nullptr, {{std::nullopt, "", "quota exceeded\n", 2}},
                    "❌ Error: AI 重構 my_feature.py 失敗: quota exceeded", 1, template_copy_kept},
        FailureCase{"StaleHandBackIsNeverRead", kNamed, "1\n",
                    [](GraftSandbox& sb) { sb.write("_agy/generated-dezez-feature.txt", "def cmd_stale(): pass\n"); },
                    {{std::nullopt, "", "", 0}}, "❌ Error: AI 重構 my_feature.py 失敗: " + kEmptyAnswer, 1,
                    [](const GraftSandbox& sb, const RunResult& r) {
                        // A hand-back left from an earlier run is deleted before the agent runs,
                        // so an agent that writes nothing gives the empty-answer error instead of
                        // reading the old file.
                        template_copy_kept(sb, r);
                        EXPECT_FALSE(sb.exists("_agy/generated-dezez-feature.txt"));
                    }},
        FailureCase{"EmptyHandBack", kNamed, "1\n", nullptr, {{"\n \n", "", "", 0}},
                    "❌ Error: AI 重構 my_feature.py 失敗: " + kEmptyAnswer, 1, template_copy_kept},
        FailureCase{"RegistrationAgentFails", kNamed, "1\n", nullptr,
                    {{kFeature, "", "", 0}, {std::nullopt, "", "denied\n", 1}}, "❌ Error: agy 註冊至 cli.py 失敗", 2,
                    [](const GraftSandbox& sb, const RunResult& r) {
                        // The feature stays saved when registration fails; only cli.py is left as
                        // it was.
                        feature_kept(sb, r);
                        EXPECT_THAT(r.err, HasSubstr("❌ agy 註冊失敗: denied\n"));
                    }},
        FailureCase{"RegistrationHandBackEmpty", kNamed, "1\n", nullptr, {{kFeature, "", "", 0}, {"", "", "", 0}},
                    "❌ Error: agy 註冊至 cli.py 失敗: " + kEmptyAnswer, 2, feature_kept},
        // A failed save names the file that still holds the agent's answer.
        FailureCase{"ModuleCannotBeSaved", kNamed, "1\n",
                    [](GraftSandbox& sb) { sb.break_after_agent_run("mypkg/my_feature.py"); }, {{kFeature, "", "", 0}},
                    "❌ Error: ❌ 儲存 my_feature.py 失敗: 'mypkg/my_feature.py' 是資料夾"
                    "（AI 產出的內容保留於 _agy/generated-dezez-feature.txt）",
                    1,
                    [](const GraftSandbox& sb, const RunResult&) {
                        // The agent's answer survives in the hand-back file when the module path
                        // has become a folder after the agent run.
                        EXPECT_EQ(sb.read("_agy/generated-dezez-feature.txt"), kFeature);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// cli.py a link out of the project: never written through, and refused before
// the registration job spends the agent's work on it.
TEST(GraftlingRoad, CliPyLinkedOutOfTheProjectIsRefusedBeforeItsJob) {
    // The write is refused after the feature job, so the agent runs once and the file that cli.py
    // links to outside the project keeps its text.
    GraftSandbox sb;
    const std::string outside = sb.root() + "/outside-cli.py";
    std::ofstream(outside) << kCli;
    sb.remove("mypkg/cli.py");
    fs::create_symlink(outside, sb.path("mypkg/cli.py"));
    sb.write("config.yaml", "config:\n  sub_cli_name: my-feature\n");
    sb.agy_replies({{kFeature, "", "", 0}, {kNewCli, "", "", 0}});

    const RunResult r = sb.graft("1\n", {"-c", "config.yaml"});

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.err.ends_with("\n❌ Error: ❌ 儲存 cli.py 失敗: 'mypkg/cli.py' 是符號連結，指向專案資料夾之外的 '" +
                                outside + "'，拒絕寫入\n"))
        << r.err;
    // The registration agent never runs, and no hand-back file is left behind.
    EXPECT_EQ(sb.agy_calls().size(), 1u);
    EXPECT_FALSE(sb.exists("_agy/generated-dezez-reg.txt"));
    EXPECT_FALSE(sb.exists("_agy/generated-dezez-feature.txt"));
    // The feature saved before the refusal stays in place.
    EXPECT_EQ(sb.read("mypkg/my_feature.py"), kFeature);
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kCli);
}

}  // namespace
}  // namespace velkor::testing
