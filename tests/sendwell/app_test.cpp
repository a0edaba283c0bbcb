// SendwellApp set-up and the choice of the two models, without running git or agy.
#include <gtest/gtest.h>

#include <stdexcept>

#include "brantel/app_logging.hpp"
#include "brantel/yaml.hpp"
#include "velkor/sendwell/sendwell.hpp"

namespace velkor::sendwell {
namespace {

// Parses the text with brantel::load_yaml_string and dereferences what it returns, so every YAML
// text given here must load; the tests then check how SendwellApp treats the parsed shape.
YAML::Node doc(const std::string& text) { return *brantel::load_yaml_string(text, "test"); }

// Turns a model node into a list of its texts so that a single text and a list compare alike. A
// scalar becomes one entry, a sequence keeps its order, and an empty sequence gives an empty
// vector.
std::vector<std::string> texts(const YAML::Node& node) {
    std::vector<std::string> out;
    if (node.IsSequence()) {
        for (const auto& item : node) out.push_back(item.Scalar());
    } else {
        out.push_back(node.Scalar());
    }
    return out;
}

struct ConstructorCase {
    const char* name;
    const char* yaml;
    const char* goal;
    const char* skill;
    const char* default_model;
    // Backup model names expected after resolving, in the order they were given.
    std::vector<std::string> backup;
    // Whether the app keeps the backup as a YAML sequence; a single text given in the config stays
    // a scalar.
    bool backup_is_list;
};
void PrintTo(const ConstructorCase& c, std::ostream* os) { *os << c.name; }

class Constructor : public ::testing::TestWithParam<ConstructorCase> {};

// Builds the app from each row's YAML, then checks both paths, the resolved default model and the
// backup, by shape and by text.
TEST_P(Constructor, ReadsKeysWithFallbacksAndResolvesModels) {
    const auto& c = GetParam();
    const SendwellApp app(doc(c.yaml));
    EXPECT_EQ(app.goal_path, c.goal);
    EXPECT_EQ(app.skill_path, c.skill);
    EXPECT_EQ(app.default_model.Scalar(), c.default_model);
    EXPECT_EQ(app.backup_model.IsSequence(), c.backup_is_list);
    EXPECT_EQ(texts(app.backup_model), c.backup);
}

// Values each row expects for any key its YAML leaves out: these two paths, kMedium as the default
// model and a one-entry list holding kLow as the backup.
const char* kGoal = "_agy/goal/sendwell-goal.yaml";
const char* kSkill = "_agy/skill/sendwell-expert.yaml";
const char* kMedium = "Gemini 3.5 Flash (Medium)";
const char* kLow = "Gemini 3.5 Flash (Low)";

// With no config key or an empty mapping, every value keeps its default. Short ids resolve to
// display names, for example gemini-3.1-pro-h to "Gemini 3.1 Pro (High)". "GEMINI-3.1-PRO-L "
// resolves despite its capitals and trailing blank. A relative goal_path is kept as written.
INSTANTIATE_TEST_SUITE_P(
    Sendwell, Constructor,
    ::testing::Values(
        ConstructorCase{"built_in", DEFAULT_YAML_CONTENT.data(), kGoal, kSkill, kMedium, {kLow}, true},
        ConstructorCase{"no_config_key", "other: 1\n", kGoal, kSkill, kMedium, {kLow}, true},
        ConstructorCase{"empty_config", "config: {}\n", kGoal, kSkill, kMedium, {kLow}, true},
        ConstructorCase{"backup_single_text", "config:\n  backup_model: gemini-3.1-pro-h\n", kGoal, kSkill, kMedium,
                        {"Gemini 3.1 Pro (High)"}, false},
        ConstructorCase{"backup_list_in_order", "config:\n  backup_model: [claude-opus-4.6-t, gpt-oss-120b-m]\n",
                        kGoal, kSkill, kMedium, {"Claude Opus 4.6 (Thinking)", "GPT-OSS 120B (Medium)"}, true},
        ConstructorCase{"backup_empty_list", "config:\n  backup_model: []\n", kGoal, kSkill, kMedium, {}, true},
        ConstructorCase{"default_any_case_blank", "config:\n  default_model: \"GEMINI-3.1-PRO-L \"\n", kGoal, kSkill,
                        "Gemini 3.1 Pro (Low)", {kLow}, true},
        ConstructorCase{"custom_goal_kept_relative", "config:\n  goal_path: custom/goal.yaml\n", "custom/goal.yaml",
                        kSkill, kMedium, {kLow}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown default model is replaced by kMedium. Searching again from at + 1 must find nothing,
// so the warning is logged exactly once.
TEST(Constructor, UnknownModelFallsBackWithOneWarning) {
    brantel::LogCapture capture;
    const SendwellApp app(doc("config:\n  default_model: nope-9\n"));
    EXPECT_EQ(app.default_model.Scalar(), kMedium);
    const std::string log = capture.text();
    const std::string warning = "⚠️ 無法識別的模型名稱：'nope-9'，已自動變更為 'Gemini 3.5 Flash (Medium)'";
    const size_t at = log.find(warning);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos);
}

TEST(Constructor, ConfigSectionIsTheLoadedMapping) {
    YAML::Node loaded = doc("config:\n  extra: 1\n");
    const SendwellApp app(loaded);
    // A key added to the loaded document after construction shows up through app.config, so the
    // app holds the same mapping node as the loaded document.
    loaded["config"]["later"] = "seen";
    EXPECT_EQ(app.config["later"].Scalar(), "seen");
}

TEST(Constructor, RefusesShapesItCannotUse) {
    // Each text must make the constructor throw std::invalid_argument. The texts cover a null, a
    // number or a list under config, a whole document that is a list, a goal_path left empty, and
    // a skill_path that is a number.
    for (const char* text : {"config:\n", "config: 5\n", "config: [a]\n", "- config\n",
                             "config:\n  goal_path:\n", "config:\n  skill_path: 5\n"}) {
        EXPECT_THROW(SendwellApp{doc(text)}, std::invalid_argument) << text;
    }
}

// ---- the two models -------------------------------------------------------

struct ModelsCase {
    const char* name;
    const char* default_model;
    const char* backup_yaml;  // as a configuration holds it, already resolved
    // Expected text of the second model that models_to_try returns.
    const char* second;
};
void PrintTo(const ModelsCase& c, std::ostream* os) { *os << c.name; }

class Models : public ::testing::TestWithParam<ModelsCase> {};

// models_to_try must return exactly two entries: the default unchanged, then a text for the second
// attempt. The backup is parsed under the key v so that any YAML value, including null, can be
// given.
TEST_P(Models, SecondAttemptModel) {
    const auto& c = GetParam();
    const YAML::Node backup = doc(std::string("v: ") + c.backup_yaml + "\n")["v"];
    const auto models = models_to_try(YAML::Node(c.default_model), backup);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].Scalar(), c.default_model);
    ASSERT_TRUE(is_text(models[1]));
    EXPECT_EQ(models[1].Scalar(), c.second);
}

// When the default and the first backup are the same model at Low or Medium, the second attempt
// swaps Low to Medium and Medium to kLow; at High the same model runs twice. A list gives its
// first entry, an empty text is kept, and an empty list, null, false, a number or a mapping fall
// back to kLow.
INSTANTIATE_TEST_SUITE_P(
    Sendwell, Models,
    ::testing::Values(
        ModelsCase{"built_in", kMedium, "[\"Gemini 3.5 Flash (Low)\"]", kLow},
        ModelsCase{"both_low_swaps_to_medium", kLow, "[\"Gemini 3.5 Flash (Low)\"]", kMedium},
        ModelsCase{"both_medium_swaps_to_low", "GPT-OSS 120B (Medium)", "[\"GPT-OSS 120B (Medium)\"]", kLow},
        ModelsCase{"both_high_runs_twice", "Gemini 3.5 Flash (High)", "\"Gemini 3.5 Flash (High)\"",
                   "Gemini 3.5 Flash (High)"},
        ModelsCase{"only_first_of_list", kMedium, "[\"Claude Opus 4.6 (Thinking)\", \"Gemini 3.1 Pro (High)\"]",
                   "Claude Opus 4.6 (Thinking)"},
        ModelsCase{"single_text", kMedium, "\"Gemini 3.1 Pro (Low)\"", "Gemini 3.1 Pro (Low)"},
        ModelsCase{"empty_text_kept", kMedium, "\"\"", ""},
        ModelsCase{"empty_list", kMedium, "[]", kLow},
        ModelsCase{"null", kMedium, "~", kLow},
        ModelsCase{"false", kMedium, "false", kLow},
        ModelsCase{"number", kMedium, "5", kLow},
        ModelsCase{"mapping", kMedium, "{a: b}", kLow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Models, NonTextFirstEntryIsPassedOnForTheRunnerToRefuse) {
    // A list whose first entry is a number still fills the second slot, with a node that is not
    // text.
    const auto models = models_to_try(YAML::Node(kMedium), doc("[5]\n"));
    EXPECT_FALSE(is_text(models[1]));
}

}  // namespace
}  // namespace velkor::sendwell
