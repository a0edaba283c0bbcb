// What is left of the editor's answer for the prompt.
#include <gtest/gtest.h>

#include "velkor/quillrun/quillrun.hpp"

namespace velkor::quillrun {
namespace {

// One table row: name labels the generated test and its failure output through PrintTo, text is
// the input to clean_custom_requirements, and cleaned is the exact string it must return.
struct CleanCase {
    const char* name;
    std::string text;
    std::string cleaned;
};
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class CleanRequirements : public ::testing::TestWithParam<CleanCase> {};

// The cases fix the rules. A line whose first non-blank character is # is dropped, while a # later
// in a line stays. CRLF counts as one break. Blank lines in the middle stay. The whole result
// loses leading and trailing whitespace, so the first kept line loses its indentation and later
// lines keep theirs.
TEST_P(CleanRequirements, CommentLinesGoTheRestStays) {
    EXPECT_EQ(clean_custom_requirements(GetParam().text), GetParam().cleaned);
}

INSTANTIATE_TEST_SUITE_P(
    Quillrun, CleanRequirements,
    ::testing::Values(
        CleanCase{"only_the_heading", "# ====\n# [翻譯自訂要求 (選填)]\n# 說明\n# ====\n", ""},
        CleanCase{"indented_comment_text_blank_indented_text", "   # note\nkeep this\n\n    indented  \n",
                  "keep this\n\n    indented"},
        CleanCase{"hash_further_on_stays", "use C# terms\n", "use C# terms"},
        CleanCase{"cr_lf_is_one_break", "a\r\n# c\r\nb\r\n", "a\nb"},
        CleanCase{"first_line_loses_its_indentation", "\n   first\n  second\n", "first\n  second"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::quillrun
