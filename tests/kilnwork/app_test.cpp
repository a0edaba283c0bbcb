// KilnworkApp set-up from a configuration, without running anything.
#include <gtest/gtest.h>

#include <stdexcept>

#include "brantel/yaml.hpp"
#include "velkor/kilnwork/kilnwork.hpp"

namespace velkor::kilnwork {
namespace {

// Builds a node from inline YAML with the project's loader under the source name "test"; the
// result is dereferenced without a check, so each case's text must load.
YAML::Node doc(const std::string& text) { return *brantel::load_yaml_string(text, "test"); }

// Expected values shared by the cases: the default goal and skill paths, and the display names the
// default and backup model ids resolve to.
const char* kGoal = "_agy/goal/kilnwork.yaml";
const char* kSkill = "_agy/skill/dezez-expert.yaml";
const char* kMedium = "Gemini 3.5 Flash (Medium)";
const char* kLow = "Gemini 3.5 Flash (Low)";

// One row of the table: the YAML given to the constructor and the fields it must produce; backup
// holds the expected backup names and backup_is_list whether backup_model stays a sequence.
struct ConstructorCase {
    const char* name;
    const char* yaml;
    const char* output_dir;
    const char* goal;
    const char* default_model;
    std::vector<std::string> backup;
    bool backup_is_list;
};
// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const ConstructorCase& c, std::ostream* os) { *os << c.name; }

class KilnworkConstructor : public ::testing::TestWithParam<ConstructorCase> {};

TEST_P(KilnworkConstructor, ReadsKeysWithFallbacks) {
    const auto& c = GetParam();
    const KilnworkApp app(doc(c.yaml));
    EXPECT_EQ(app.output_dir, c.output_dir);
    EXPECT_EQ(app.goal_path, c.goal);
    EXPECT_EQ(app.skill_path, kSkill);
    EXPECT_EQ(app.default_model, c.default_model);
    // ASSERT rather than EXPECT: the read below depends on the node's kind, so a mismatch stops
    // before a sequence is read as a scalar or the reverse.
    ASSERT_EQ(app.backup_model.IsSequence(), c.backup_is_list);
    std::vector<std::string> backup;
    if (c.backup_is_list) {
        for (const auto& item : app.backup_model) backup.push_back(item.Scalar());
    } else {
        backup.push_back(app.backup_model.Scalar());
    }
    EXPECT_EQ(backup, c.backup);
}

// Test names come from each case's name; apart from built_in, each case sets one key or none, and
// the unset ones must fall back to the built-in values.
INSTANTIATE_TEST_SUITE_P(
    Kilnwork, KilnworkConstructor,
    ::testing::Values(
        ConstructorCase{"built_in", DEFAULT_YAML_CONTENT.data(), "./_ref", kGoal, kMedium, {kLow}, true},
        // The constructor's own fallbacks give what the built-in text gives.
        ConstructorCase{"no_config_key", "other: 1\n", "./_ref", kGoal, kMedium, {kLow}, true},
        ConstructorCase{"older_goal_key", "config:\n  system_prompt_path: legacy/goal.yaml\n", "./_ref",
                        "legacy/goal.yaml", kMedium, {kLow}, true},
        ConstructorCase{"goal_key_wins_over_older_key",
                        "config:\n  goal_path: new/goal.yaml\n  system_prompt_path: legacy/goal.yaml\n", "./_ref",
                        "new/goal.yaml", kMedium, {kLow}, true},
        ConstructorCase{"output_dir_as_written", "config:\n  output_dir: ./refs/\n", "./refs/", kGoal, kMedium,
                        {kLow}, true},
        ConstructorCase{"backup_single_text_stays_single", "config:\n  backup_model: gemini-3.1-pro-h\n", "./_ref",
                        kGoal, kMedium, {"Gemini 3.1 Pro (High)"}, false},
        ConstructorCase{"backup_empty_list", "config:\n  backup_model: []\n", "./_ref", kGoal, kMedium, {}, true},
        ConstructorCase{"default_model_short_id_in_capitals", "config:\n  default_model: CLAUDE-OPUS-4.6-T\n",
                        "./_ref", kGoal, "Claude Opus 4.6 (Thinking)", {kLow}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each must throw invalid_argument: a config key without value, an empty goal_path, a list where
// output_dir or default_model needs text, and a root that is a list.
TEST(KilnworkConstructor, ValuesThatCannotBeUsedAreErrors) {
    for (const char* yaml : {"config:\n", "config:\n  goal_path:\n", "config:\n  output_dir: [a]\n",
                             "config:\n  default_model: [a]\n", "- a\n"}) {
        EXPECT_THROW(KilnworkApp{doc(yaml)}, std::invalid_argument) << yaml;
    }
}

}  // namespace
}  // namespace velkor::kilnwork
