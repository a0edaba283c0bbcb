// Frontleaf set-up from a configuration, and the `frontleaf` command's own
// declaration and configuration handling through the built binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "brantel/yaml.hpp"
#include "tests/support/sandbox.hpp"
#include "velkor/frontleaf/frontleaf.hpp"

namespace velkor::frontleaf {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velkor::testing::RunResult;
using velkor::testing::Sandbox;

// Turns inline YAML text into the node that Frontleaf's constructor takes; the second argument to
// load_yaml_string is the source label.
YAML::Node doc(const std::string& text) { return *brantel::load_yaml_string(text, "test"); }

// These are the display names that the built-in default and backup models are expected to resolve
// to when the configuration names no model of its own.
const char* kMedium = "Gemini 3.5 Flash (Medium)";
const char* kLow = "Gemini 3.5 Flash (Low)";

// Each row gives one configuration shape and the values it should yield; backup_is_list says
// whether backup_model must come back as a sequence, and only the built-in YAML row expects one.
struct ConstructorCase {
    const char* name;
    const char* yaml;
    const char* output_dir;
    const char* default_model;
    const char* backup;  // the single name, or the list's only entry
    bool backup_is_list;
};
// Printing only the name keeps failure messages short and readable instead of dumping the struct's
// fields.
void PrintTo(const ConstructorCase& c, std::ostream* os) { *os << c.name; }

class Constructor : public ::testing::TestWithParam<ConstructorCase> {};

// The three paths are expected to be identical in every row, even where the YAML omits them, so
// they must come from fallbacks; for example, only_output_dir changes output_dir to ./docs and
// leaves the model and paths at their defaults.
TEST_P(Constructor, AttributesWithFallbacks) {
    const auto& c = GetParam();
    const Frontleaf app(doc(c.yaml));
    EXPECT_EQ(app.output_dir, c.output_dir);
    EXPECT_EQ(app.goal_path, "_agy/goal/dezez-readme-goal.yaml");
    EXPECT_EQ(app.skill_path, "_agy/skill/dezez-readme-expert.yaml");
    EXPECT_EQ(app.template_path, "template/dezez_readme_template.md");
    EXPECT_EQ(app.default_model, c.default_model);
    // This is an assertion rather than an expectation, so a shape mismatch stops the test before
    // the next line indexes a scalar as if it were a list.
    ASSERT_EQ(app.backup_model.IsSequence(), c.backup_is_list);
    EXPECT_EQ((c.backup_is_list ? app.backup_model[0] : app.backup_model).Scalar(), c.backup);
}

// A short id such as claude-opus-4.6-t must resolve to the same display name as the display_name
// row; a document without a config key falls back entirely, but keeps the backup as a scalar.
INSTANTIATE_TEST_SUITE_P(
    Frontleaf, Constructor,
    ::testing::Values(
        ConstructorCase{"built_in", DEFAULT_YAML_CONTENT.data(), "./", kMedium, kLow, true},
        ConstructorCase{"no_config_key", "other: 1\n", "./", kMedium, kLow, false},
        ConstructorCase{"display_name", "config:\n  default_model: Claude Opus 4.6 (Thinking)\n", "./",
                        "Claude Opus 4.6 (Thinking)", kLow, false},
        ConstructorCase{"short_id", "config:\n  default_model: claude-opus-4.6-t\n", "./",
                        "Claude Opus 4.6 (Thinking)", kLow, false},
        ConstructorCase{"only_output_dir", "config:\n  output_dir: ./docs\n", "./docs", kMedium, kLow, false}),
    [](const auto& info) { return std::string(info.param.name); });

// app.config shares the node with the loaded document, so a key added after construction is still
// seen through app.config; without a config section, the constructor supplies an empty map
// instead.
TEST(Constructor, ConfigIsTheLoadedSectionOrANewMapping) {
    YAML::Node loaded = doc("config:\n  goal_path: g.yaml\n");
    const Frontleaf app(loaded);
    loaded["config"]["template_path"] = "later.md";
    EXPECT_EQ(app.config["template_path"].Scalar(), "later.md");

    const Frontleaf bare(doc("other: 1\n"));
    EXPECT_TRUE(bare.config.IsMap());
    EXPECT_EQ(bare.config.size(), 0u);
}

// A config key with a null value is refused, even though an absent config key is accepted; the
// same goes for a sequence, a top-level list, and a null template_path or default_model.
TEST(Constructor, RefusesShapesItCannotUse) {
    for (const char* text : {"config:\n", "config: [a]\n", "- config\n", "config:\n  template_path:\n",
                             "config:\n  default_model:\n"}) {
        // The braces make this a temporary object rather than something the parser could read as a
        // declaration, and streaming text names the failing shape.
        EXPECT_THROW(Frontleaf{doc(text)}, std::invalid_argument) << text;
    }
}

// ---- the command ----------------------------------------------------------

const std::string kTemplate =
    "config:\n"
    "  output_dir: \"./\"\n"
    "  goal_path: \"_agy/goal/dezez-readme-goal.yaml\"\n"
    "  skill_path: \"_agy/skill/dezez-readme-expert.yaml\"\n"
    "  template_path: \"template/dezez_readme_template.md\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

// The help output must contain this whole block as one substring, so every line break and indent
// here has to match exactly.
const std::string kEpilog =
    "Examples:\n"
    "  1. Generate config template:\n"
    "     velkor frontleaf --generate-config\n"
    "\n"
    "  2. Run with configuration:\n"
    "     velkor frontleaf -c config.yaml\n"
    "\n"
    "  3. Run with default settings (Default mode):\n"
    "     velkor frontleaf\n"
    "\n"
    "  4. Run with default settings and specify a model:\n"
    "     velkor frontleaf --model \"Gemini 3.5 Flash (Medium)\"\n"
    "\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     velkor frontleaf -c\n"
    "\n"
    "Features: README generation and updating assistant.\n"
    "  - Automatically scans setup.py to determine current version and calculate next release/RC version.\n"
    "  - Supports interactive selection of the source code directory.\n"
    "  - Retrieves git diff since the last tag within the selected source directory.\n"
    "  - Generates and updates README.md using AI, and displays diff.\n";

TEST(FrontleafCommand, HelpShowsItsOptionsAndTheEpilogAsWritten) {
    Sandbox sb;
    const RunResult r = sb.run({"frontleaf", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The command's description is matched in its original wording.
    EXPECT_THAT(r.out, HasSubstr("自動偵測版號、讀取 Git Diff 並透過 AI 生成與更新 README.md。"));
    EXPECT_THAT(r.out, HasSubstr("Specify the YAML config file path"));
    // The -c option's own help stops at the path; the bare -c behaviour is described only in
    // example 5 of the epilog.
    EXPECT_THAT(r.out, Not(HasSubstr("If -c is provided without arguments")));
    EXPECT_THAT(r.out, HasSubstr("Generate config_frontleaf_template.yaml"));
    EXPECT_THAT(r.out, HasSubstr("Enable debug mode"));
    EXPECT_THAT(r.out, HasSubstr("Specify the Gemini model to use"));
    EXPECT_THAT(r.out, HasSubstr(kEpilog));
}

// --generate-config wins over -c and -m: the file is written byte for byte as kTemplate, and the
// run exits 0.
TEST(FrontleafCommand, GenerateConfigWritesTheTemplateAndIgnoresTheRest) {
    Sandbox sb;
    const RunResult r = sb.run({"frontleaf", "--generate-config", "-c", "other.yaml", "-m", "nope"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("config_frontleaf_template.yaml"), kTemplate);
    // Only the start and end of the message are checked, because the path printed between them
    // depends on the sandbox location.
    EXPECT_THAT(r.out, ::testing::StartsWith("✅ Success! Template file created at: "));
    EXPECT_THAT(r.out, ::testing::EndsWith("config_frontleaf_template.yaml\n"));
    // The extra options must not trigger this complaint on the error stream.
    EXPECT_THAT(r.err, Not(HasSubstr("無法識別")));
}

// files are written relative to the sandbox before the run, and input is fed to standard input; an
// empty err or not_err skips that check, while silent demands no output at all.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::string input;
    std::optional<int> status;  // nothing: whatever the README run reports
    std::string err;
    std::string not_err;
    bool silent = false;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class FrontleafConfig : public ::testing::TestWithParam<CommandCase> {};

TEST_P(FrontleafConfig, HandlerSteps) {
    const auto& c = GetParam();
    Sandbox sb;
    for (const auto& [rel, text] : c.files) sb.write(rel, text);
    const RunResult r = sb.run(c.args, c.input);
    // Rows without a status run on into the README step, whose exit code depends on the sandbox,
    // so it is left unchecked.
    if (c.status) { EXPECT_EQ(r.status, *c.status) << r.out << r.err; }
    if (!c.err.empty()) { EXPECT_THAT(r.err, HasSubstr(c.err)); }
    if (!c.not_err.empty()) { EXPECT_THAT(r.err, Not(HasSubstr(c.not_err))); }
    if (c.silent) { EXPECT_EQ(r.out + r.err, ""); }
    // No row may ever leave a recorded agy call, so each case has to end before that step.
    EXPECT_TRUE(sb.agy_calls().empty());
}

// This prefix is printed on the error stream once -m is accepted, followed by the resolved display
// name.
const std::string kOverride = "✅ 已手動指定 AI 模型：";

// An empty -m value prints no override message; an empty file exits 0 silently, before -m is even
// reported; a null config entry or a top-level list exits 1 without a checked message.
INSTANTIATE_TEST_SUITE_P(
    Frontleaf, FrontleafConfig,
    ::testing::Values(
        CommandCase{"model_option_resolved", {"frontleaf", "-m", "claude-opus-4.6-t"}, {}, "", std::nullopt,
                    kOverride + "Claude Opus 4.6 (Thinking)\n", ""},
        CommandCase{"empty_model_option", {"frontleaf", "-m", ""}, {}, "", std::nullopt, "", kOverride},
        CommandCase{"bare_c_without_candidates", {"frontleaf", "-c"}, {}, "", 1,
                    "❌ Error: No configuration file selected or found.\n", ""},
        CommandCase{"missing_file", {"frontleaf", "-c", "missing.yaml"}, {}, "", 1,
                    "❌ Error: Config file 'missing.yaml' does not exist.\n", ""},
        CommandCase{"empty_file_ends_silently", {"frontleaf", "-c", "empty.yaml", "-m", "claude-opus-4.6-t"},
                    {{"empty.yaml", ""}}, "", 0, "", "", true},
        CommandCase{"config_entry_null", {"frontleaf", "-c", "null.yaml"}, {{"null.yaml", "config:\n"}}, "", 1, "",
                    ""},
        CommandCase{"top_level_list", {"frontleaf", "-c", "list.yaml"}, {{"list.yaml", "- a\n"}}, "", 1, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::frontleaf
