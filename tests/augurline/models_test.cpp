/*
 * Tests model-name resolution on text and on YAML values. Text is trimmed, including ideographic
 * and no-break spaces, and matched to the eight-row table by short id or display name regardless
 * of case. An unknown name falls back to the default and logs one warning that quotes the name as
 * given. For YAML values, a string resolves like text, a sequence resolves each string element,
 * and every other value comes back as it was. Each case captures the log, so both the result and
 * the number of warnings are checked.
 */
#include <gtest/gtest.h>

#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {
namespace {

// Values rendered in one style, whatever style they were read or built in.
std::string canon(const YAML::Node& n) {
    // Undefined and null nodes both print as ~, so a missing value and an explicit null compare
    // equal.
    if (!n.IsDefined() || n.IsNull()) return "~";
    // Scalars compare by their text alone, so quoting style does not matter: 5 and "5" render
    // alike, as do x and "x".
    if (n.IsScalar()) return n.Scalar();
    std::string out = n.IsSequence() ? "[" : "{";
    bool first = true;
    for (const auto& item : n) {
        if (!first) out += ", ";
        first = false;
        // Map pairs render as key: value in iteration order, and recursion renders a nested list
        // such as [a] inside a sequence as [a].
        out += n.IsSequence() ? canon(item) : canon(item.first) + ": " + canon(item.second);
    }
    return out + (n.IsSequence() ? "]" : "}");
}

// The expected fallback line quotes the name exactly as passed, so untrimmed input such as three
// spaces appears verbatim.
std::string warning_for(const std::string& name) {
    return "warning|⚠️ 無法識別的模型名稱：'" + name + "'，已自動變更為 'Gemini 3.5 Flash (Medium)'\n";
}

TEST(ResolveModelNameTest, Names) {
    struct Case {
        std::string input, expected;
        bool warns;
    };
    // Doubled inner spaces are not collapsed, so that row misses the table and warns. Blank-only
    // input warns as well, while the empty string comes back unchanged and logs nothing.
    const Case cases[] = {
        {"gemini-3.5-flash-l", "Gemini 3.5 Flash (Low)", false},
        {"GPT-OSS 120B (Medium)", "GPT-OSS 120B (Medium)", false},
        {"  GEMINI-3.1-PRO-H \t", "Gemini 3.1 Pro (High)", false},
        {"claude opus 4.6 (thinking)", "Claude Opus 4.6 (Thinking)", false},
        {"\u3000gemini-3.5-flash-h\u00a0", "Gemini 3.5 Flash (High)", false},
        {"Gemini 3.5  Flash (Medium)", "Gemini 3.5 Flash (Medium)", true},
        {"   ", "Gemini 3.5 Flash (Medium)", true},
        {"gemini-9", "Gemini 3.5 Flash (Medium)", true},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        brantel::LogCapture logs;
        EXPECT_EQ(resolve_model_name(c.input), c.expected);
        EXPECT_EQ(logs.text(), c.warns ? warning_for(c.input) : "");
    }
}

TEST(ResolveModelNameTest, EveryTableRowByEitherName) {
    brantel::LogCapture logs;
    // Pinning the size makes adding or removing a row fail here, so the loop below is known to
    // cover the whole table in both directions.
    ASSERT_EQ(model_map().size(), 8u);
    for (const auto& entry : model_map()) {
        EXPECT_EQ(resolve_model_name(entry.short_id), entry.display_name);
        EXPECT_EQ(resolve_model_name(entry.display_name), entry.display_name);
    }
    EXPECT_EQ(logs.text(), "");
}

TEST(ResolveModelNameTest, ConfigurationValues) {
    struct Case {
        std::string yaml, expected;
        int warnings;
    };
    const Case cases[] = {
        {"~", "~", 0},
        {"\"\"", "\"\"", 0},
        {"[]", "[]", 0},
        {"false", "false", 0},
        {"0", "0", 0},
        {"5", "5", 0},
        {"{a: b}", "{a: b}", 0},
        {"gemini-3.5-flash-l", "Gemini 3.5 Flash (Low)", 0},
        {"\"x\"", "Gemini 3.5 Flash (Medium)", 1},
        {"[gemini-3.5-flash-l, gemini-3.5-flash-m]", "[Gemini 3.5 Flash (Low), Gemini 3.5 Flash (Medium)]", 0},
        {"[\"\"]", "[Gemini 3.5 Flash (Medium)]", 1},
        {"[~, 5, true, [a], gemini-3.5-flash-h]", "[~, 5, true, [a], Gemini 3.5 Flash (High)]", 0},
        {"[nope, also-nope]", "[Gemini 3.5 Flash (Medium), Gemini 3.5 Flash (Medium)]", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        const YAML::Node input = YAML::Load(c.yaml);
        const std::string before = YAML::Dump(input);
        brantel::LogCapture logs;
        YAML::Node out = resolve_model_name(input);
        // Compared through canon so the result may be built in a different style from the parsed
        // expectation. Non-string scalars such as 5 or false, and nested lists like [a], come back
        // untouched.
        EXPECT_EQ(canon(out), canon(YAML::Load(c.expected)));
        EXPECT_EQ(YAML::Dump(input), before);  // the given value is not changed
        size_t count = 0;
        // Warnings are counted by their level prefix, so a list with two unknown names must log
        // exactly two.
        for (size_t at = logs.text().find("warning|"); at != std::string::npos; at = logs.text().find("warning|", at + 1))
            ++count;
        EXPECT_EQ(count, static_cast<size_t>(c.warnings)) << logs.text();
    }
}

}  // namespace
}  // namespace velkor::augurline
