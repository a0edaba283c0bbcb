// Version parsing and the proposed next versions.
#include <gtest/gtest.h>

#include "velkor/frontleaf/frontleaf.hpp"

namespace velkor::frontleaf {
namespace {

using Text = std::optional<std::string>;
using Number = std::optional<unsigned long long>;

// A nullopt input stands for no version at all; a nullopt base means the text was rejected, and rc
// is nullopt both then and when there is no rc suffix.
struct ParseCase {
    Text input;
    Text base;
    Number rc;
};
// The printed input names the row in failure messages.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class ParseVersion : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersion, Table) {
    const auto& c = GetParam();
    const ParsedVersion v = parse_version(c.input);
    EXPECT_EQ(v.base_version, c.base);
    EXPECT_EQ(v.rc_num, c.rc);
}

const Text kNone = std::nullopt;

// Leading zeros stay in the base text, as 01.2.3 does, while rc007 reads as 7; one trailing
// newline is accepted, but two are not.
INSTANTIATE_TEST_SUITE_P(
    Frontleaf, ParseVersion,
    ::testing::Values(ParseCase{"1.2.3", "1.2.3", std::nullopt}, ParseCase{"v1.2.3", "1.2.3", std::nullopt},
                      ParseCase{"CICD-v1.2.3rc2", "1.2.3", 2}, ParseCase{"1.2.3rc007", "1.2.3", 7},
                      ParseCase{"01.2.3", "01.2.3", std::nullopt}, ParseCase{"1.2.3\n", "1.2.3", std::nullopt},
                      ParseCase{"1.2.3rc4\n", "1.2.3", 4},
                      // Only one prefix is removed.
                      ParseCase{"vv1.2.3", kNone, std::nullopt}, ParseCase{"CICD-vv1.2.3", kNone, std::nullopt},
                      // Prefixes and the RC marker are case-sensitive.
                      ParseCase{"V1.2.3", kNone, std::nullopt}, ParseCase{"cicd-v1.2.3", kNone, std::nullopt},
                      ParseCase{"1.2.3RC1", kNone, std::nullopt},
                      ParseCase{"1.2", kNone, std::nullopt}, ParseCase{"1.2.3.4", kNone, std::nullopt},
                      ParseCase{"1.2.3rc", kNone, std::nullopt}, ParseCase{"1.2.3-rc1", kNone, std::nullopt},
                      ParseCase{" 1.2.3", kNone, std::nullopt}, ParseCase{"1.2.3 ", kNone, std::nullopt},
                      ParseCase{"1.2.3\n\n", kNone, std::nullopt}, ParseCase{"\n1.2.3", kNone, std::nullopt},
                      ParseCase{"", kNone, std::nullopt}, ParseCase{kNone, kNone, std::nullopt},
                      // An RC number beyond the integer type is not reported as a wrong number.
                      ParseCase{"1.2.3rc99999999999999999999", kNone, std::nullopt}));

// release and rc are the exact strings expected back for the next final version and the next
// release candidate.
struct NextCase {
    Text input;
    std::string release;
    std::string rc;
};
void PrintTo(const NextCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class NextVersionsTable : public ::testing::TestWithParam<NextCase> {};

TEST_P(NextVersionsTable, Table) {
    const auto& c = GetParam();
    const NextVersions next = get_next_versions(c.input);
    EXPECT_EQ(next.next_release, c.release);
    EXPECT_EQ(next.next_rc, c.rc);
}

INSTANTIATE_TEST_SUITE_P(
    Frontleaf, NextVersionsTable,
    ::testing::Values(NextCase{kNone, "0.0.1", "0.0.1rc0"}, NextCase{"", "0.0.1", "0.0.1rc0"},
                      NextCase{"abc", "0.0.1", "0.0.1rc0"}, NextCase{"1.2", "0.0.1", "0.0.1rc0"},
                      NextCase{"1.2.3", "1.2.4", "1.2.4rc0"}, NextCase{"v1.2.3", "1.2.4", "1.2.4rc0"},
                      NextCase{"1.2.9", "1.3.0", "1.3.0rc0"}, NextCase{"1.9.9", "2.0.0", "2.0.0rc0"},
                      NextCase{"0.0.9", "0.1.0", "0.1.0rc0"}, NextCase{"9.9.9", "10.0.0", "10.0.0rc0"},
                      NextCase{"1.2.10", "1.2.11", "1.2.11rc0"}, NextCase{"1.10.9", "1.11.0", "1.11.0rc0"},
                      NextCase{"1.2.09", "1.3.0", "1.3.0rc0"}, NextCase{"01.02.03", "1.2.4", "1.2.4rc0"},
                      NextCase{"1.2.3rc0", "1.2.3", "1.2.3rc1"}, NextCase{"1.2.3rc9", "1.2.3", "1.2.3rc10"},
                      NextCase{"CICD-v2.0.0rc1", "2.0.0", "2.0.0rc2"}, NextCase{"01.2.3rc1", "01.2.3", "01.2.3rc2"},
                      // Digit runs have no length limit.
                      NextCase{"1.2.99999999999999999999", "1.2.100000000000000000000",
                               "1.2.100000000000000000000rc0"},
                      NextCase{"1.2.3rc99999999999999999999", "1.2.3", "1.2.3rc100000000000000000000"},
                      // Decimal digits of other scripts count as digits, as in the tag pattern.
                      NextCase{"\xd9\xa1.\xd9\xa2.\xd9\xa9", "1.3.0", "1.3.0rc0"}));

}  // namespace
}  // namespace velkor::frontleaf
