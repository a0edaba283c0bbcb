// The configuration handling of both new-project commands, sproutling and
// graftling, through the built binary: one table, each case run for each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The exact text sproutling writes with --generate-config; the template case compares the written
// file with it byte for byte, so any change to the command's template has to be made here too.
const std::string kSproutlingYaml =
    "config:\n"
    "  template_repo: \"https://github.com/dezez-tools/AshGrove.git\"\n"
    "  goal_path: \"_agy/goal/sproutling.yaml\"\n"
    "  skill_path: \"_agy/skill/dezez-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n"
    "  project_desc: \"\"\n"
    "  debug: false\n";

// The exact template text for graftling, which has sub_cli_name and feature_desc where sproutling
// has template_repo and project_desc; the non-ASCII feature_desc value is compared as its UTF-8
// bytes.
const std::string kGraftlingYaml =
    "config:\n"
    "  sub_cli_name: \"\"\n"
    "  feature_desc: \"功能維持不變\"\n"
    "  goal_path: \"_agy/goal/dezez-feature.yaml\"\n"
    "  skill_path: \"_agy/skill/dezez-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n"
    "  debug: false\n";

// What both commands print on standard error when -c picks no file, newline included, since the
// cases compare whole streams with it.
const std::string kNoneChosen = "❌ Error: No configuration file selected or found.\n";
// Heading of the interactive list of candidate files; a case expects the numbered entries to
// follow it directly.
const std::string kPickerHeader = "\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---\n";

// What differs between the two commands for these cases: the subcommand word passed to the binary,
// its template text, the start of its success line (graftling's carries an extra mark), and the
// error that ends a run lacking goal files or answers.
struct Command {
    std::string name;
    std::string yaml;
    std::string template_prefix;
    std::string run_error;  // how a run that goes on without goal files or answers ends
};

// The two commands share every case; only these four strings set them apart.
const Command kSproutling{"sproutling", kSproutlingYaml, "Success! Template file created at: ",
                          "Error: ❌ 缺少必要的 Goal 或 Skill 設定檔\n"};
const Command kGraftling{"graftling", kGraftlingYaml, "✅ Success! Template file created at: ",
                         "❌ Error: 未輸入子指令名稱。\n"};

// One row of the table: args go after the command name, input is fed to standard input, setup
// (which may be null) prepares the sandbox, status is the expected exit code, and check inspects
// the output and files afterwards.
struct ConfigCase {
    std::string name;
    // Points at kSproutling or kGraftling, which live for the whole program, so a row stays valid
    // after cases_for has returned.
    const Command* command;
    std::vector<std::string> args;
    std::string input;
    std::function<void(Sandbox&)> setup;
    int status;
    std::function<void(const Sandbox&, const RunResult&)> check;
};
// Lets gtest show a failing parameter as command/case, e.g. "graftling/MissingPath", rather than
// as raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.command->name << "/" << c.name; }

class NewProjectCommandsConfig : public ::testing::TestWithParam<ConfigCase> {};

// Each row gets a fresh Sandbox, so files or variables set up by one row never reach another.
TEST_P(NewProjectCommandsConfig, HandlesItsConfiguration) {
    const ConfigCase& c = GetParam();
    Sandbox sb;
    // A null setup leaves the sandbox as Sandbox made it.
    if (c.setup) c.setup(sb);
    std::vector<std::string> args{c.command->name};
    // The command word comes first: sproutling with {"-c", "x.yaml"} runs as {"sproutling", "-c",
    // "x.yaml"}.
    args.insert(args.end(), c.args.begin(), c.args.end());

    const RunResult r = sb.run(args, c.input);

    // Both streams are shown on a wrong status; check still runs afterwards, so a wrong status and
    // a wrong output are both reported.
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    c.check(sb, r);
}

// Builds the same rows for one command; the [=] lambdas hold their own copies of cmd, tmpl and
// sprout, so they work after this function returns.
std::vector<ConfigCase> cases_for(const Command& cmd) {
    const Command* k = &cmd;
    const bool sprout = cmd.name == "sproutling";
    // Where the generated template is expected, relative to the sandbox, e.g.
    // "config_graftling_template.yaml".
    const std::string tmpl = "config_" + cmd.name + "_template.yaml";
    // Returns a setup that writes text to rel; both are captured by value so the setup can run
    // long after write returns.
    auto write = [](std::string rel, std::string text) { return [=](Sandbox& sb) { sb.write(rel, text); }; };
    return {
        {"TemplateOnlyWhateverElseIsGiven", k, {"--generate-config", "-c", "nope.yaml", "-m", "x"}, "", nullptr, 0,
         [=](const Sandbox& sb, const RunResult& r) {
             // The success line names the template by its full path from sb.path, and it is the
             // only line on standard output even though -c and -m were also given.
             EXPECT_EQ(r.out, cmd.template_prefix + sb.path(tmpl) + "\n");
             EXPECT_EQ(r.err, "");
             EXPECT_EQ(sb.read(tmpl), cmd.yaml);
         }},
        {"TemplateWithDebug", k, {"--generate-config", "--debug"}, "", nullptr, 0,
         [=](const Sandbox& sb, const RunResult& r) {
             // --debug changes nothing in the written template.
             EXPECT_EQ(sb.read(tmpl), cmd.yaml);
             // Only sproutling says so; graftling switches debug on silently.
             EXPECT_EQ(r.err, sprout ? "Debug mode is ON.\n" : "");
         }},
        {"BareConfigWithoutCandidates", k, {"-c"}, "",
         [](Sandbox& sb) {
             // None of these three are offered: one lies in a subfolder, one's name does not start
             // with config_, one is .json, so no list is shown and stdout stays empty.
             sb.write("sub/config_a.yaml", "config: {}\n");
             sb.write("my_config.yaml", "config: {}\n");
             sb.write("config_a.json", "{}\n");
         },
         1,
         [](const Sandbox&, const RunResult& r) {
             EXPECT_EQ(r.out, "");
             EXPECT_EQ(r.err, kNoneChosen);
         }},
        {"BareConfigAndEnter", k, {"-c"}, "\n", write("config_a.yaml", "config: {}\n"), 1,
         [](const Sandbox&, const RunResult& r) {
             // The single candidate is listed as entry 1 without its extension; a bare Enter then
             // chooses nothing.
             EXPECT_THAT(r.out, HasSubstr(kPickerHeader + "  1. config_a\n"));
             EXPECT_EQ(r.err, kNoneChosen);
         }},
        {"BareConfigTakesTheFirstNumberTyped", k, {"--config"}, "2 1\n",
         [](Sandbox& sb) {
             // "2 1" must choose the second entry, config_b.yml; had config_a.yaml been loaded,
             // its broken YAML would fail the run, so status 0 shows that only the first number
             // counted.
             sb.write("config_a.yaml", "config: [\n");  // would fail if loaded
             sb.write("config_b.yml", "");             // loads as nothing
         },
         0, [](const Sandbox&, const RunResult& r) { EXPECT_EQ(r.err, ""); }},
        {"MissingPath", k, {"-c", "./nope.yaml"}, "", nullptr, 1,
         [](const Sandbox&, const RunResult& r) {
             EXPECT_EQ(r.out, "");
             // The path is echoed as typed, "./" included.
             EXPECT_EQ(r.err, "❌ Error: Config file './nope.yaml' does not exist.\n");
         }},
        {"EmptyConfigurationEndsSilently", k, {"-c", "config.yaml"}, "", write("config.yaml", "# nothing\n"), 0,
         [](const Sandbox&, const RunResult& r) {
             // A file holding only a comment gives no configuration; both commands then stop with
             // status 0 and print nothing.
             EXPECT_EQ(r.out, "");
             EXPECT_EQ(r.err, "");
         }},
        {"UnreadableConfiguration", k, {"-c", "config.yaml"}, "", write("config.yaml", "config: [\n"), 1,
         [](const Sandbox&, const RunResult& r) {
             // Only the prefix is fixed, since the rest of the message comes from the YAML parser.
             EXPECT_THAT(r.err, ::testing::StartsWith("❌ Error: "));
             EXPECT_THAT(r.out, Not(HasSubstr("Done")));
         }},
        {"ModelGivenWithoutAConfigSection", k, {"-c", "config.yaml", "-m", " GEMINI-3.1-PRO-L "}, " \n",
         write("config.yaml", "other: 1\n"), 1,
         [=](const Sandbox&, const RunResult& r) {
             // The padded upper-case model name is trimmed and matched regardless of case before
             // its display name is confirmed; a file without a config section still takes -m, and
             // the blank answer then ends the run.
             EXPECT_THAT(r.err, HasSubstr("✅ 已手動指定 AI 模型：Gemini 3.1 Pro (Low)\n"));
             // run_error may come on either stream, so both are searched.
             EXPECT_THAT(r.err + r.out, HasSubstr(cmd.run_error));
         }},
        {"UnknownModelFallsBack", k, {"-m", "nope"}, " \n", nullptr, 1,
         [](const Sandbox&, const RunResult& r) {
             // An unknown name gives a warning, then the same confirmation as a known one, in that
             // order and on adjacent lines.
             EXPECT_THAT(r.err, HasSubstr("⚠️ 無法識別的模型名稱：'nope'，已自動變更為 'Gemini 3.5 Flash (Medium)'\n"
                                          "✅ 已手動指定 AI 模型：Gemini 3.5 Flash (Medium)\n"));
         }},
        {"EmptyModelOverridesNothing", k, {"-m", ""}, " \n", nullptr, 1,
         [=](const Sandbox&, const RunResult& r) {
             // An empty -m counts as no -m: no confirmation line, and the run goes on to its usual
             // error.
             EXPECT_THAT(r.err, Not(HasSubstr("已手動指定")));
             EXPECT_THAT(r.err + r.out, HasSubstr(cmd.run_error));
         }},
        {"ModelOnASectionThatIsNotAMapping", k, {"-c", "config.yaml", "-m", "gemini-3.5-flash-h"}, "",
         write("config.yaml", "config: 3\n"), 1,
         [](const Sandbox&, const RunResult& r) { EXPECT_THAT(r.err, HasSubstr("❌ Error: 設定檔的 config 必須是 mapping")); }},
        {"DebugOnlyWithExactlyOne", k, {}, " \n", [](Sandbox& sb) { sb.setenv("DEZEZ_DEBUG", "true"); }, 1,
         [](const Sandbox&, const RunResult& r) {
             // Per the case name, only the exact value 1 turns debug on; "true" does not.
             EXPECT_THAT(r.err, Not(HasSubstr("Debug mode is ON.")));
         }},
        {"DebugFromTheEnvironment", k, {}, " \n", [](Sandbox& sb) { sb.setenv("DEZEZ_DEBUG", "1"); }, 1,
         [=](const Sandbox&, const RunResult& r) {
             // Only sproutling says so (graftling's debug lines show in its road test).
             EXPECT_EQ(r.err.find("Debug mode is ON.\n") == 0, sprout) << r.err;
         }},
    };
}

// Sproutling's rows first, then graftling's, each moved in.
std::vector<ConfigCase> all_cases() {
    std::vector<ConfigCase> all = cases_for(kSproutling);
    for (auto& c : cases_for(kGraftling)) all.push_back(std::move(c));
    return all;
}

// Test names join command and case with "_", e.g. "sproutling_TemplateWithDebug", which keeps each
// name unique across the two commands.
INSTANTIATE_TEST_SUITE_P(Both, NewProjectCommandsConfig, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.command->name + "_" + info.param.name; });

}  // namespace
}  // namespace velkor::testing
