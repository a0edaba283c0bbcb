/*
 * Checks rewrite_bare_options, which puts an empty string after a listed option that is last on
 * the line or is followed by a word starting with a dash, so the parser sees an explicit empty
 * value. Values joined to the option (--config=, -ca.yaml), an empty value already present, and
 * unlisted options (-C) pass through unchanged. A lone "-" counts as a following option here.
 */
#include <gtest/gtest.h>

#include "velkor/cli/command.hpp"

using velkor::cli::rewrite_bare_options;

namespace {

// Both short and long spellings of two options; only these words may gain an empty value.
const std::vector<std::string> kOpts{"-c", "--config", "-o", "--output-dir"};

struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
};

TEST(RewriteBareOptions, InsertsEmptyValueOnlyWhereNoValueFollows) {
    const std::vector<Case> cases = {
        {{"velkor", "pagewright", "-c"}, {"velkor", "pagewright", "-c", ""}},
        {{"velkor", "pagewright", "-c", "--debug"}, {"velkor", "pagewright", "-c", "", "--debug"}},
        {{"velkor", "x", "-c", ""}, {"velkor", "x", "-c", ""}},
        {{"velkor", "x", "-c", "-"}, {"velkor", "x", "-c", "", "-"}},
        {{"velkor", "x", "--config=a.yaml"}, {"velkor", "x", "--config=a.yaml"}},
        {{"velkor", "x", "-ca.yaml"}, {"velkor", "x", "-ca.yaml"}},
        {{"velkor", "x", "-o", "-c"}, {"velkor", "x", "-o", "", "-c", ""}},
        {{"velkor", "x", "-c", "cfg.yaml", "-o"}, {"velkor", "x", "-c", "cfg.yaml", "-o", ""}},
        {{"velkor", "x", "--output-dir", "out"}, {"velkor", "x", "--output-dir", "out"}},
        {{"velkor", "x", "-C"}, {"velkor", "x", "-C"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_bare_options(c.in, kOpts), c.out) << c.in.back();
}

// A second pass with the same list changes nothing, because each inserted "" is a value. A wider
// list then adds the empty value still missing after -o.
TEST(RewriteBareOptions, IsIdempotentAndComposes) {
    const std::vector<std::string> argv{"velkor", "x", "-c", "-o"};
    const auto once = rewrite_bare_options(argv, {"-c", "--config"});
    EXPECT_EQ(once, (std::vector<std::string>{"velkor", "x", "-c", "", "-o"}));
    EXPECT_EQ(rewrite_bare_options(once, {"-c", "--config"}), once);
    EXPECT_EQ(rewrite_bare_options(once, kOpts), (std::vector<std::string>{"velkor", "x", "-c", "", "-o", ""}));
}

}  // namespace
