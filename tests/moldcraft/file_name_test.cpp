// The output name proposed on a "filename:" line.
#include <gtest/gtest.h>

#include "velkor/moldcraft/moldcraft.hpp"

namespace velkor::moldcraft {
namespace {

// One row of the table: name labels the instantiated test and its failure messages, text is the
// whole page, and proposed is the expected result, with std::nullopt where no name should be
// proposed.
struct NameCase {
    const char* name;
    std::string text;
    std::optional<std::string> proposed;
};
// gtest prints a failing parameter with this, so a failure shows the row's name rather than the
// whole page text.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ProposedFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProposedFileName, FirstMatchingLineAmongTheFirstTen) {
    EXPECT_EQ(proposed_file_name(GetParam().text), GetParam().proposed);
}

std::string lines(int blank_before, const std::string& last) {
    std::string s;
    for (int i = 0; i < blank_before; ++i) s += "body line\n";
    return s + last;
}

// As the rows show, the name runs only up to the first blank, so "a b.md" gives "a", and a CR
// before the LF is not part of it.
INSTANTIATE_TEST_SUITE_P(
    Moldcraft, ProposedFileName,
    ::testing::Values(NameCase{"first_line", "filename: unit_test_template.c\nint x;", "unit_test_template.c"},
                      NameCase{"any_letter_case_third_line", "# T\n\nFileName: api_doc\n", "api_doc"},
                      NameCase{"tenth_line_counts", lines(9, "filename: ten.md"), "ten.md"},
                      NameCase{"eleventh_line_ignored", lines(10, "filename: eleven.md"), std::nullopt},
                      NameCase{"no_blank_needed", "filename:x.md", "x.md"},
                      NameCase{"stops_at_a_blank", "filename: a b.md", "a"},
                      NameCase{"first_of_two", "filename: one.md\nfilename: two.md", "one.md"},
                      NameCase{"backquoted_name", "Filename: `x.md`", std::nullopt},
                      NameCase{"bold_label", "**filename:** x.md", std::nullopt},
                      NameCase{"a_path_gives_no_name", "filename: ../../etc/x", std::nullopt},
                      NameCase{"dot_is_no_name", "filename: .\n", std::nullopt},
                      NameCase{"dot_dot_is_no_name", "filename: ..", std::nullopt},
                      NameCase{"dots_and_letters_are_a_name", "filename: ..hidden", "..hidden"},
                      NameCase{"cr_lf_lines", "intro\r\nfilename: win.md\r\n", "win.md"},
                      NameCase{"none", "# Title\ntext\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::moldcraft
