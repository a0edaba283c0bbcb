// The diagram document's wrapper and ChartsmithApp set-up, without running anything.
#include <gtest/gtest.h>

#include <stdexcept>

#include "brantel/console.hpp"
#include "brantel/yaml.hpp"
#include "tests/support/cancelled.hpp"
#include "velkor/chartsmith/chartsmith.hpp"

namespace velkor::chartsmith {
namespace {

const std::string kOpen = R"(<div style="margin: 0px 60px; width: 40%;" markdown="1">)";

std::string wrapped(const std::string& inner) { return kOpen + "\n\n" + inner + "\n\n</div>"; }

struct WrapCase {
    const char* name;
    std::string answer;  // already stripped, as the run hands it over
    std::string document;
};
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class Wrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, ExactlyOneWrapperOfItsOwn) { EXPECT_EQ(wrap_document(GetParam().answer), GetParam().document); }

INSTANTIATE_TEST_SUITE_P(
    Chartsmith, Wrap,
    ::testing::Values(
        WrapCase{"plain_answer", "flowchart TD\n  A-->B", wrapped("flowchart TD\n  A-->B")},
        WrapCase{"wrapped_once", kOpen + "\nA-->B\n</div>", wrapped("A-->B")},
        WrapCase{"wrapped_twice_with_white_space", kOpen + " \n\t" + kOpen + "\n\nA-->B\n  </div>\n\n</div>",
                 wrapped("A-->B")},
        // Text after the closing tag: the ends are not both there, nothing is taken off.
        WrapCase{"text_after_the_close", kOpen + "\nA\n</div>\nnote", wrapped(kOpen + "\nA\n</div>\nnote")},
        WrapCase{"other_spacing_is_another_tag",
                 R"(<div style="margin: 0px 60px;width: 40%;" markdown="1">)" "\nA\n</div>",
                 wrapped(R"(<div style="margin: 0px 60px;width: 40%;" markdown="1">)" "\nA\n</div>")},
        WrapCase{"upper_case_is_another_tag",
                 R"(<DIV style="margin: 0px 60px; width: 40%;" markdown="1">)" "\nA\n</DIV>",
                 wrapped(R"(<DIV style="margin: 0px 60px; width: 40%;" markdown="1">)" "\nA\n</DIV>")},
        // Only the beginning and the end are looked at.
        WrapCase{"last_close_belongs_to_another_block", kOpen + "\nA\n</div>\n<div>\nB\n</div>",
                 wrapped("A\n</div>\n<div>\nB")},
        WrapCase{"only_the_wrapper", kOpen + "</div>", kOpen + "\n\n\n\n</div>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C while clean-up is pending stops the wrappers' removal at once (in a
// child process, which stays cancelled).
TEST(WrapDeathTest, StopsWhenTheRunIsCancelled) {
    std::string answer;
    for (int i = 0; i < 1000; ++i) answer = kOpen + "\n" + answer + "\n</div>";
    velkor::testing::expect_stops_when_cancelled([&] { wrap_document(answer); });
}

YAML::Node doc(const std::string& text) { return *brantel::load_yaml_string(text, "test"); }

TEST(ChartsmithConstructor, FallbacksAndTheSkipEditorFlag) {
    const ChartsmithApp built_in(doc(std::string(DEFAULT_YAML_CONTENT)));
    const ChartsmithApp bare(doc("other: 1\n"), true);
    for (const ChartsmithApp* app : {&built_in, &bare}) {
        EXPECT_EQ(app->output_dir, "./chartsmith");
        EXPECT_EQ(app->goal_path, "_agy/goal/mermaid-chart.yaml");
        EXPECT_EQ(app->skill_path, "_agy/skill/mermaid-chart-expert.yaml");
        EXPECT_EQ(app->default_model, "Gemini 3.5 Flash (Medium)");
    }
    EXPECT_FALSE(built_in.skip_editor);
    EXPECT_TRUE(bare.skip_editor);
    // The built-in text holds a list; the constructor's own fallback is one text.
    ASSERT_TRUE(built_in.backup_model.IsSequence());
    EXPECT_EQ(built_in.backup_model[0].Scalar(), "Gemini 3.5 Flash (Low)");
    ASSERT_TRUE(bare.backup_model.IsScalar());
    EXPECT_EQ(bare.backup_model.Scalar(), "Gemini 3.5 Flash (Low)");

    const ChartsmithApp written(doc("config:\n  output_dir: \"\"\n  template_path: x.md\n"));
    EXPECT_EQ(written.output_dir, "");
    const ChartsmithApp slash(doc("config:\n  output_dir: ./out/\n"));
    EXPECT_EQ(slash.output_dir, "./out/");
}

}  // namespace
}  // namespace velkor::chartsmith
