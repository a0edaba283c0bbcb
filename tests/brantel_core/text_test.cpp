/*
 * Unit tests for the brantel text, regex and path helpers, each comparing exact outputs for fixed
 * inputs. Table-driven tests run several related functions on the same input, so these functions
 * must agree with each other: repair and validity, trim_right and trim_view, path text, parent and
 * name. The regex tests cover look-behind, literal replacement, empty matches, checked scans and
 * anchored matching. The path tests expect absolute_path to build on current_dir, so they depend
 * on the process's working directory.
 */
#include <gtest/gtest.h>

#include "brantel/paths.hpp"
#include "brantel/regex.hpp"
#include "brantel/text.hpp"

namespace {

TEST(Utf8, RepairReplacesOrDropsInvalidSequences) {
    struct Case {
        std::string in, replaced, dropped;
    };
    // In the replaced column, a cut multi-byte sequence becomes one replacement, while the
    // overlong form and the surrogate become one replacement for each byte.
    const std::vector<Case> cases = {
        {"plain", "plain", "plain"},
        {"中文", "中文", "中文"},
        {"a\xffz", "a\xEF\xBF\xBDz", "az"},
        {"a\xe4\xb8z", "a\xEF\xBF\xBDz", "az"},          // truncated sequence: one replacement
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},      // overlong form
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},  // surrogate
        {"end\xe4", "end\xEF\xBF\xBD", "end"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brantel::utf8_replace_invalid(c.in), c.replaced);
        EXPECT_EQ(brantel::utf8_drop_invalid(c.in), c.dropped);
        // Validity is expected to hold exactly when replacing leaves the input unchanged, which
        // ties utf8_valid to utf8_replace_invalid.
        EXPECT_EQ(brantel::utf8_valid(c.in), c.in == c.replaced);
    }
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
    EXPECT_EQ(brantel::trim("  \t x y \n"), "x y");
    EXPECT_EQ(brantel::trim("\u3000名前\u00a0"), "名前");
    // A zero-width space is not white space, so it stays at the front.
    EXPECT_EQ(brantel::trim("\u200bx"), "\u200bx");  // zero-width space is no white space
    EXPECT_EQ(brantel::trim("   "), "");
    EXPECT_EQ(brantel::trim_left(" a "), "a ");
    EXPECT_EQ(brantel::trim_right(" a "), " a");
    // Line and paragraph separators, NEL and no-break space all count as white space, so only x
    // survives.
    EXPECT_EQ(brantel::trim("\u2028x\u2029\u0085\u00a0"), "x");
}

// The end is read backwards; it must split the bytes into code points as
// reading from the front does, invalid bytes included.
TEST(Text, TrimFromTheEndReadsCodePointsAsFromTheFront) {
    struct Case {
        std::string in, trimmed;
    } cases[] = {
        {"x\x80\u3000", "x\x80"},          // a stray continuation byte, then a space
        {"x\xE2\u3000", "x\xE2"},          // a cut sequence, then a space
        {"x\xE3\x80", "x\xE3\x80"},       // a space cut short is no space
        {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},
        {"\xE3\x80\x80\xE3\x80\x80", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brantel::trim_right(c.in), c.trimmed);
        const std::string padded = " " + c.in;
        // trim_view strips the added leading space from the front, so its result must equal the
        // right-trim result, whichever direction the bytes were read in.
        EXPECT_EQ(brantel::trim_view(padded), c.trimmed);
    }
}

TEST(Text, LowerCaseIsUnicode) {
    EXPECT_EQ(brantel::to_lower("GEMINI-3.1-PRO-H"), "gemini-3.1-pro-h");
    EXPECT_EQ(brantel::to_lower("ÄÖÜ Ｖ"), "äöü ｖ");
}

TEST(Text, SplitLinesAtEveryLineBreak) {
    using V = std::vector<std::string>;
    // With true, each line keeps its terminator, and \r\n counts as one break.
    EXPECT_EQ(brantel::split_lines("a\nb\r\nc\rd", true), (V{"a\n", "b\r\n", "c\r", "d"}));
    EXPECT_EQ(brantel::split_lines("a\nb\r\nc\rd"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(brantel::split_lines("x\u2028y\x0cz\n", true), (V{"x\u2028", "y\x0c", "z\n"}));
    EXPECT_EQ(brantel::split_lines(""), V{});
    // A final break does not start an extra empty line, so "\n\n" gives two lines and "" gives
    // none.
    EXPECT_EQ(brantel::split_lines("\n\n"), (V{"", ""}));
    EXPECT_EQ(brantel::normalize_newlines("a\r\nb\rc\n"), "a\nb\nc\n");
}

TEST(Regex, UnicodeClassesLookBehindAndLiteralReplacement) {
    brantel::Regex word(R"re(def\s+(cmd_\w+))re");
    auto m = word.search("x = 1\nasync def cmd_組建1(a):");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "cmd_組建1");

    brantel::Regex behind(R"re((?<=\bversion=)"[^"]*")re", brantel::Regex::IgnoreCase);
    // The \b fails inside python_version because _ is a word character, so only the second value
    // is replaced; $1 and \1 are inserted as they stand, not as group references.
    EXPECT_EQ(behind.replace_literal(R"(python_version="3" version="1.0")", "\"$1\\1\""),
              R"(python_version="3" version="$1\1")");

    brantel::Regex lines("^#.*$", brantel::Regex::Multiline);
    // In Multiline mode ^ and $ match at each line, so both comment lines are emptied and their
    // newlines remain.
    EXPECT_EQ(lines.replace_literal("# a\nb\n# c", ""), "\nb\n");

    brantel::Regex empty("x*");
    // x* matches the empty string before each character and at the end, giving four insertions
    // into three characters.
    EXPECT_EQ(empty.replace_literal("abc", "-"), "-a-b-c-");
    // Group 1 did not take part in the match, so has(1) reports false.
    EXPECT_EQ(brantel::Regex("(a)|(b)").search("b")->has(1), false);
}

TEST(Paths, TextFormsAndAbsolutePaths) {
    struct Case {
        std::string in, text, parent, name;
    };
    const std::vector<Case> cases = {
        {"_agy/goal/x.yaml", "_agy/goal/x.yaml", "_agy/goal", "x.yaml"},
        {"./gen-docs", "gen-docs", ".", "gen-docs"},
        {"a//b/./c/", "a/b/c", "a/b", "c"},
        {"", ".", ".", ""},
        {"x.yaml", "x.yaml", ".", "x.yaml"},
        {"../up/f", "../up/f", "../up", "f"},
        {"/abs/f", "/abs/f", "/abs", "f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brantel::path_text(c.in), c.text) << c.in;
        EXPECT_EQ(brantel::path_parent(c.in), c.parent) << c.in;
        EXPECT_EQ(brantel::path_name(c.in), c.name) << c.in;
    }
    EXPECT_EQ(brantel::path_suffix("a/b.tar.gz"), ".gz");
    EXPECT_EQ(brantel::path_suffix(".bashrc"), "");
    EXPECT_EQ(brantel::path_suffix("name."), "");
    EXPECT_EQ(brantel::path_stem("dir/guide_v1.2.md"), "guide_v1.2");

    const std::string cwd = brantel::current_dir();
    // The leading ./ is dropped but .. is kept, not resolved.
    EXPECT_EQ(brantel::absolute_path("./_agy/../x.txt"), cwd + "/_agy/../x.txt");
    EXPECT_EQ(brantel::absolute_path("/tmp/./a"), "/tmp/a");
}

}  // namespace


namespace {

TEST(Percent, DecodeLeavesMalformedEscapesAndEncodeKeepsUnreserved) {
    EXPECT_EQ(brantel::percent_decode("my%20image%E5%9C%96.png"), "my image圖.png");
    EXPECT_EQ(brantel::percent_decode("100%"), "100%");
    // A malformed or cut escape passes through unchanged; the next check shows that hex digits may
    // be either case.
    EXPECT_EQ(brantel::percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(brantel::percent_decode("%2f%2F"), "//");
    EXPECT_EQ(brantel::percent_encode("Gemini 3.5 Flash (Low)"), "Gemini%203.5%20Flash%20%28Low%29");
    // The second argument names extra characters that are left unencoded.
    EXPECT_EQ(brantel::percent_encode("a-b_c.d~e/f", "/"), "a-b_c.d~e/f");
    EXPECT_EQ(brantel::percent_encode("a/b"), "a%2Fb");
    EXPECT_EQ(brantel::html_escape(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt;");
    // With false, quotes are left as they are.
    EXPECT_EQ(brantel::html_escape(R"(a<"b">)", false), R"(a&lt;"b"&gt;)");
    EXPECT_EQ(brantel::percent_encode("中"), "%E4%B8%AD");
}

TEST(Regex, ScansOfLargeSubjectsCheckTheTextOnce) {
    // Many matches over a large subject: every match must not re-walk it.
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "x$a$ ";
    brantel::Regex math(R"(\$([^$]+)\$)");
    // Each 5-byte unit holds one match, so there are 200000 matches.
    EXPECT_EQ(math.find_all(big).size(), 200000u);
    std::string copy = big;
    math.replace_in(copy, [](const brantel::Regex::Match& m) { return m.str(1); });
    // Each match keeps only its group, dropping two $ signs, so the result is 400000 bytes
    // shorter.
    EXPECT_EQ(copy.size(), big.size() - 400000);
    // A subject that is not valid UTF-8 makes search throw.
    EXPECT_THROW(math.search("\xff$a$"), std::runtime_error);
}

TEST(Regex, CheckedScansMatchLikeTheOthers) {
    brantel::Regex math(R"(\$([^$]*)\$)");
    const std::string text = "a $x$ b $$ c $y";
    std::vector<std::string> seen;
    math.for_each_checked(text, 0, [&](const brantel::Regex::MatchRef& m) {
        seen.push_back(std::string(m.view(1)) + "@" + std::to_string(m.start()));
        return true;
    });
    // $$ matches with an empty group at offset 8, and the unclosed $y does not match; both matches
    // are seen while the callback returns true.
    EXPECT_EQ(seen, (std::vector<std::string>{"x@2", "@8"}));

    std::string copy = text;
    math.replace_in_checked(copy, [](const brantel::Regex::MatchRef& m, std::string& out) { out.append(m.view(1)); });
    EXPECT_EQ(copy, "a x b  c $y");
    std::string empty_matches = "ab";
    brantel::Regex("x*").replace_in_checked(empty_matches, [](const auto&, std::string& out) { out += '-'; });
    // The checked replacement must place insertions at empty matches just as replace_literal does.
    EXPECT_EQ(empty_matches, brantel::Regex("x*").replace_literal("ab", "-"));

    // Anchored: a match that begins exactly there, or none.
    brantel::Regex word(R"(\w+)");
    EXPECT_EQ(word.match_at_checked("ab cd", 3)->str(), "cd");
    // Offset 2 is a space, so an anchored match fails there, while search_checked from the same
    // offset moves on and finds cd.
    EXPECT_FALSE(word.match_at_checked("ab cd", 2));
    EXPECT_EQ(word.search_checked("ab cd", 2)->str(), "cd");
}

}  // namespace
