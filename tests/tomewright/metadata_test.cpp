// Manual header values, the refactor requirement and the kind menu answer.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "velkor/tomewright/tomewright.hpp"

namespace velkor::tomewright {
namespace {

// One parameter row: the manual text to parse, plus the author and version it should yield, where
// nullopt means no usable value.
struct HeaderCase {
    const char* name;
    std::string content;
    std::optional<std::string> author;
    std::optional<std::string> version;
};
// Lets gtest print only the case name when a parameterised check fails, not the raw struct bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class Header : public ::testing::TestWithParam<HeaderCase> {};

// Each field of parse_manual_header's result is compared with the row on its own, so a wrong
// author and a wrong version show up as separate failures.
TEST_P(Header, TakesAuthorAndVersion) {
    const auto& c = GetParam();
    const ManualHeader h = parse_manual_header(c.content);
    EXPECT_EQ(h.author, c.author);
    EXPECT_EQ(h.version, c.version);
}

// Taken together the rows show the parser's rules. Backticks around a value are stripped. " & "
// ends the author. A tab may follow the label. The first label of each kind wins, and labels match
// only in exact case. The version keeps its leading letter ("V1.4.2"), so dropping it is left to
// drop_leading_v.
INSTANTIATE_TEST_SUITE_P(
    Tomewright, Header,
    ::testing::Values(
        HeaderCase{"backticks", "# M\n**Author:** `Ann Lee`\n**Version:** `V1.4.2`\n", "Ann Lee", "V1.4.2"},
        HeaderCase{"ampersand_ends_the_author", "**Author:** Team A & Team B\n", "Team A", std::nullopt},
        // An empty label line must not take the next line as its value.
        HeaderCase{"empty_author_line", "**Author:**\nSome paragraph\n**Version:**\n1.0\n", std::nullopt,
                   std::nullopt},
        HeaderCase{"tab_after_label", "**Author:**\tBo\n**Version:**\tv2.0.1\n", "Bo", "v2.0.1"},
        HeaderCase{"first_match_wins", "**Author:** One\n**Author:** Two\n**Version:** 1\n**Version:** 2\n", "One",
                   "1"},
        HeaderCase{"no_header", "# Just a manual\n", std::nullopt, std::nullopt},
        HeaderCase{"label_case_matters", "**author:** Ann\n**VERSION:** 1.0\n", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Content that is not valid UTF-8 throws instead of returning empty fields.
TEST(Header, TextThatIsNotUtf8Throws) {
    EXPECT_THROW(parse_manual_header("**Author:** \xff\xfe\n"), std::runtime_error);
}

// Exactly one leading v, of either case, is removed: "VV2" keeps its second V, a trailing v stays,
// and empty input stays empty.
TEST(Version, OneLeadingLetterIsDropped) {
    EXPECT_EQ(drop_leading_v("v1.2"), "1.2");
    EXPECT_EQ(drop_leading_v("V2.0"), "2.0");
    EXPECT_EQ(drop_leading_v("VV2"), "V2");
    EXPECT_EQ(drop_leading_v("1.0v"), "1.0v");
    EXPECT_EQ(drop_leading_v(""), "");
}

// One row: the diff reference text, the text the user typed, and the requirement expected when
// they are joined.
struct RequirementCase {
    const char* name;
    std::string diff_ref;
    std::string typed;
    std::string expected;
};
void PrintTo(const RequirementCase& c, std::ostream* os) { *os << c.name; }

class Requirement : public ::testing::TestWithParam<RequirementCase> {};

TEST_P(Requirement, Composes) {
    const auto& c = GetParam();
    EXPECT_EQ(refactor_requirement(c.diff_ref, c.typed), c.expected);
}

// Two diff-reference lines joined by a single newline, with no trailing newline; the composed
// results add their own separator.
const std::string kRefs = "請參考 @[/w/_ref/b.diff] 更新現有文件。\n請參考 @[/w/_ref/a.diff] 更新現有文件。";

// Traced: refs plus "加入範例\n" gives kRefs + "\n" + "加入範例", so the typed text is trimmed and joined
// with one newline. Whitespace-only text, including U+3000, adds nothing. Text with no refs is
// returned untouched, spaces and newline included.
INSTANTIATE_TEST_SUITE_P(
    Tomewright, Requirement,
    ::testing::Values(RequirementCase{"diffs_and_text", kRefs, "加入範例\n", kRefs + "\n加入範例"},
                      RequirementCase{"diffs_and_blank_text", kRefs, " \n\t\n", kRefs},
                      RequirementCase{"diffs_only", kRefs, "", kRefs},
                      RequirementCase{"text_only_kept_as_typed", "", "  keep spaces\n", "  keep spaces\n"},
                      // Blank text counts as nothing typed: the run takes the default.
                      RequirementCase{"blank_text_only", "", " \n\u3000\t", ""},
                      RequirementCase{"nothing", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each kind's own label maps back to its index. An empty answer or an unknown one such as "3"
// falls to kDefaultKindIndex. The last check pins that default to the Python API entry.
TEST(Kinds, MenuAnswerPicksTheKindAndAnythingElseTheApiKind) {
    const auto& kinds = manual_configs();
    ASSERT_EQ(kinds.size(), 5u);
    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(kind_index_for_choice(kinds[i].label), i);
    EXPECT_EQ(kind_index_for_choice(""), kDefaultKindIndex);
    EXPECT_EQ(kind_index_for_choice("3"), kDefaultKindIndex);
    EXPECT_EQ(std::string(kinds[kDefaultKindIndex].label), "Python API 手冊 (Python API)");
}

}  // namespace
}  // namespace velkor::tomewright
