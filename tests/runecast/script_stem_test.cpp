// The output name taken from the agent's "Script Name:" tag.
#include <gtest/gtest.h>

#include "velkor/runecast/runecast.hpp"

namespace velkor::runecast {
namespace {

// One row of the table: name labels the generated test, script is the text searched for the tag,
// and stem is the result expected from script_stem.
struct StemCase {
    const char* name;
    std::string script;
    std::string stem;
};
// Lets gtest name a failing row by its label instead of dumping the whole struct.
void PrintTo(const StemCase& c, std::ostream* os) { *os << c.name; }

class ScriptStem : public ::testing::TestWithParam<StemCase> {};

TEST_P(ScriptStem, FirstTagDecidesElseFallback) {
    // The second argument is always "fallback", so a row that expects "fallback" means that no tag
    // was accepted.
    EXPECT_EQ(script_stem(GetParam().script, "fallback"), GetParam().stem);
}

// The lambda turns each row's name into the test's name. Examples: "my.tool.sh" loses only ".sh"
// and gives "my.tool"; "../escape.sh" stops at the slash and gives ".."; "run." keeps its dot; a
// lower-case tag, backticks or quotes all give "fallback".
INSTANTIATE_TEST_SUITE_P(
    Runecast, ScriptStem,
    ::testing::Values(
        StemCase{"extension_dropped", "#!/bin/bash\n# Script Name: deploy_app.sh\n", "deploy_app"},
        StemCase{"only_the_last_extension", "# Script Name: my.tool.sh", "my.tool"},
        StemCase{"no_extension", "# Script Name: backup\necho", "backup"},
        StemCase{"leading_dot_is_no_extension", "# Script Name: .bashrc", ".bashrc"},
        StemCase{"trailing_dot_is_no_extension", "# Script Name: run.", "run."},
        StemCase{"tag_deep_in_the_text", "echo 1\necho 2\necho 3\n#  Script Name:\tlate-one.sh", "late-one"},
        StemCase{"name_on_the_next_line", "# Script Name:\nnext_line.sh\n", "next_line"},
        StemCase{"first_of_several", "# Script Name: first.sh\n# Script Name: second.sh", "first"},
        StemCase{"unicode_letters_are_word_characters", "# Script Name: 備份_工具.sh", "備份_工具"},
        StemCase{"stops_at_a_slash", "# Script Name: ../escape.sh", ".."},
        StemCase{"backticks_do_not_match", "# Script Name: `deploy.sh`", "fallback"},
        StemCase{"quotes_do_not_match", "# Script Name: \"deploy.sh\"", "fallback"},
        StemCase{"other_letter_case_does_not_match", "# script name: deploy.sh", "fallback"},
        StemCase{"no_tag", "#!/bin/bash\necho hi\n", "fallback"},
        StemCase{"bytes_that_are_not_utf8_around_the_tag", "echo '\xff\xfe'\n# Script Name: odd.sh\n", "odd"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::runecast
