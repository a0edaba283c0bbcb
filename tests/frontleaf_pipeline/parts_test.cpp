// The pure pieces of the README run: folder matching, prompts, publishing
// command lines and the setup.py version rewrite.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brantel/text.hpp"
#include "velkor/frontleaf/pipeline_parts.hpp"

namespace pl = velkor::frontleaf::pipeline;

namespace {

using brantel::utf8_code_points;

// Splits on '\n' and keeps the empty pieces between two newlines, so "a\n\nb" gives {"a", "",
// "b"}. A final newline adds no empty last piece, so "a\nb\n" gives {"a", "b"}. For text that ends
// in a newline, the line count therefore equals the newline count.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // Only a non-empty remainder is kept. Text without a final newline still gets its last line,
    // and text ending in '\n' gets no trailing "".
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// Fills the fields the prompt tests read and leaves user_req and template_ref at their defaults,
// so each test sets those two itself to see what they change.
pl::PromptValues sample_values() {
    pl::PromptValues v;
    v.goal_path = "/p/_agy/goal/g.yaml";
    v.skill_path = "/p/_agy/skill/s.yaml";
    // The source folder holds a space, so the refactor test can show the path goes into the prompt
    // unquoted inside @[...].
    v.source_dir = "/p/src dir";
    v.readme_tmp_path = "/p/_agy/current-readme.md";
    v.diff_tmp_path = "/p/_agy/current-diff.txt";
    v.log_tmp_path = "/p/_agy/current-log.txt";
    v.hand_back_path = "/p/_agy/generated-readme.md";
    v.project_name = "demo";
    v.next_version = "1.4.2rc0";
    v.current_date = "2025-03-07";
    v.author = "Ann";
    return v;
}

}  // namespace

// ---- normal form and folder matching --------------------------------------

TEST(NormalForm, KeepsUnicodeLettersAndNumbersLowerCased) {
    // Each name should map to only its letter and number code points, lower-cased. For example,
    // "My_Project-2" loses '_' and '-' and becomes "myproject2". A name with none of them, such as
    // "---", gives the empty string.
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"My_Project-2", "myproject2"},
        {"README 產生器", "readme產生器"},
        {"---", ""},
        {"ΟΔΟΣ", "οδος"},           // final sigma by the full mapping
        {"İx", "i\u0307x"},         // full mapping: two code points
        {"Ⅻ-v²", "ⅻv²"},            // Nl and No count as numbers
        {"ｶﾀｶﾅ_ﾃｽﾄ", "ｶﾀｶﾅﾃｽﾄ"},     // Lo
        {"a\u0301b", "ab"},         // a combining mark (Mn) is dropped
    };
    // The input name is streamed after the check so a failing case can be told apart from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(pl::normal_form(c.name), c.expected) << c.name;
}

// Each project name is matched against folder names whose paths are "./" plus the name, and the
// expected value is the matching path. With "My_Project", both "my-project" and "myproject_v2"
// contain "myproject", and the earlier one in the list is expected. "io" lies inside "iodriver"
// but is refused, which shows the two-character limit applies to the folder side. The project "ab"
// still finds "abc".
TEST(MatchSourceFolder, FollowsTheMatchRules) {
    struct Case {
        std::string project;
        std::vector<std::string> names;
        std::optional<std::string> expected;
    } cases[] = {
        {"My_Project", {"docs", "my-project", "myproject_v2"}, "./my-project"},
        {"io-driver", {"io"}, std::nullopt},            // two characters never match
        {"ab", {"abc"}, "./abc"},                       // short project name is fine
        {"my-super-tool", {"tool"}, "./tool"},          // folder inside the name
        {"SRC tool", {"Src"}, "./Src"},
        {"韌體庫", {"韌體庫_fw"}, "./韌體庫_fw"},
        {"韌體庫", {"韌體庫"}, "./韌體庫"},
        {"", {"abc"}, std::nullopt},
        {"---", {"abc", "defg"}, std::nullopt},         // empty normal form matches nothing
        {"zzz", {"abc"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        // Paths are built from the names in the same order, so index i of one list pairs with
        // index i of the other.
        for (const auto& n : c.names) paths.push_back("./" + n);
        EXPECT_EQ(pl::match_source_folder(c.project, paths, c.names), c.expected) << c.project;
    }
}

// Only one path is given for two names, so "abc" at index 1 has no path to pair with. The expected
// result is no match rather than a read past the path list.
TEST(MatchSourceFolder, PairsOnlyUpToTheShorterList) {
    EXPECT_EQ(pl::match_source_folder("abc", {"./x"}, {"xyz", "abc"}), std::nullopt);
}

// ---- prompts --------------------------------------------------------------

TEST(Prompts, FixedTextsHaveTheirLengthsAndLineCounts) {
    // With every value empty, a prompt's code-point count measures only its fixed text. The
    // exception is the refactor prompt, which inserts the fallback request when user_req is empty.
    pl::PromptValues empty;
    // The fallback request text stands in the refactor prompt when none is given.
    const size_t fallback = utf8_code_points("無特別指定");
    // The counts are Unicode code points, not bytes. For example, the refactor prompt is 473 with
    // the MCU wording and 433 without it, a 40 code-point difference. The new README prompt is 370
    // against 315, a 55 code-point difference. The line count depends only on the prompt kind: 23
    // or 18.
    struct Case {
        bool refactor, mcu;
        size_t fixed, lines;
    } cases[] = {
        {true, true, 473, 23},
        {true, false, 433, 23},
        {false, true, 370, 18},   // no template line
        {false, false, 315, 18},
    };
    for (const auto& c : cases) {
        const std::string p = c.refactor ? pl::build_refactor_prompt(empty, c.mcu) : pl::build_new_readme_prompt(empty, c.mcu);
        // Only the refactor prompt carries the fallback, so its fixed count is the total minus the
        // fallback's length. For the first case, that is the total minus the fallback's length,
        // which must equal 473.
        const size_t extra = c.refactor ? fallback : 0;
        EXPECT_EQ(utf8_code_points(p) - extra, c.fixed) << c.refactor << c.mcu;
        EXPECT_EQ(lines_of(p).size(), c.lines) << c.refactor << c.mcu;
        // Every prompt must end in '\n' and hold no carriage return. lines_of then counts exactly
        // the lines the prompt has.
        EXPECT_EQ(p.back(), '\n');
        EXPECT_EQ(p.find('\r'), std::string::npos);
    }
}

TEST(Prompts, TypesDifferOnlyInTheirOwnLines) {
    pl::PromptValues v = sample_values();
    v.template_ref = pl::template_ref_line("/p/template/t.md");
    struct Case {
        bool refactor;
        std::vector<size_t> differing;  // 1-based
    } cases[] = {{true, {2, 9}}, {false, {2, 4}}};
    for (const auto& c : cases) {
        auto mcu = lines_of(c.refactor ? pl::build_refactor_prompt(v, true) : pl::build_new_readme_prompt(v, true));
        auto py = lines_of(c.refactor ? pl::build_refactor_prompt(v, false) : pl::build_new_readme_prompt(v, false));
        // Asserted rather than expected, so the per-line loop never indexes past the shorter
        // vector.
        ASSERT_EQ(mcu.size(), py.size());
        std::vector<size_t> differing;
        for (size_t i = 0; i < mcu.size(); ++i)
            if (mcu[i] != py[i]) differing.push_back(i + 1);
        // The collected numbers are 1-based, matching the table, so {2, 9} means lines[1] and
        // lines[8].
        EXPECT_EQ(differing, c.differing) << c.refactor;
    }
}

TEST(Prompts, RefactorPromptCarriesTheRequestOrItsFallback) {
    pl::PromptValues v = sample_values();
    auto lines = lines_of(pl::build_refactor_prompt(v, false));
    EXPECT_EQ(lines[14], "- 使用者修改需求：無特別指定");
    // The version gets a "v" put in front: "1.4.2rc0" shows as "v1.4.2rc0".
    EXPECT_EQ(lines[5], "- 專案版本：v1.4.2rc0");
    EXPECT_EQ(lines[22], "直接寫入到絕對路徑：`/p/_agy/generated-readme.md` 檔案中。");
    EXPECT_EQ(lines[8], "- 原始碼目錄：有需要的時候可以參考原 @[/p/src dir] 目錄下的原始檔案以獲取完整上下文。");

    v.user_req = "  first\nsecond  ";
    lines = lines_of(pl::build_refactor_prompt(v, false));
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[14], "- 使用者修改需求：  first");
    EXPECT_EQ(lines[15], "second  ");
    // No template reference in a refactor prompt, even with one in use.
    v.template_ref = pl::template_ref_line("/p/template/t.md");
    // The refactor prompt never carries the template line, even with template_ref set.
    EXPECT_EQ(pl::build_refactor_prompt(v, false).find("參考輸出範本"), std::string::npos);
}

TEST(Prompts, NewReadmePromptTemplateLineAndRequest) {
    pl::PromptValues v = sample_values();
    // Without a template or request, the author line is followed by two blank lines before the log
    // heading. The new README prompt names neither the old README file nor the diff file.
    const std::string without = pl::build_new_readme_prompt(v, false);
    EXPECT_NE(without.find("- 作者：Ann\n\n\n【Git Commit 歷史紀錄 (Git Commit Log)】:\n"), std::string::npos);
    EXPECT_EQ(without.find("使用者修改需求"), std::string::npos);
    EXPECT_EQ(without.find("current-readme"), std::string::npos);
    EXPECT_EQ(without.find("current-diff"), std::string::npos);

    v.template_ref = pl::template_ref_line("/p/template/t.md");
    // With a template reference, the template line sits between two blank lines after the author
    // line.
    const std::string with = pl::build_new_readme_prompt(v, false);
    EXPECT_NE(with.find("- 作者：Ann\n\n- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[/p/template/t.md]\n\n【Git"),
              std::string::npos);

    // A typed request is kept, in the refactor prompt's words, in the settings.
    v.user_req = "加上安裝說明";
    // The request line goes directly under the author line. It adds exactly one line, checked
    // against the template-only prompt.
    const std::string req = pl::build_new_readme_prompt(v, false);
    EXPECT_NE(req.find("- 作者：Ann\n- 使用者修改需求：加上安裝說明\n\n- 參考輸出範本"), std::string::npos);
    EXPECT_EQ(lines_of(req).size(), lines_of(with).size() + 1);
}

// Every occurrence of the diff text is masked, then every occurrence of the README text. The "x
// demo demo" case shows that both occurrences go. An empty diff or README text masks nothing. The
// "AB" case shows the order: the README mask works on the text the diff mask has already produced.
TEST(Prompts, LoggedCopyMasksDiffThenReadme) {
    struct Case {
        std::string prompt, diff, readme, expected;
    } cases[] = {
        {"a DIFF b README c", "DIFF", "README", "a <diff_content_hidden> b <current_content_hidden> c"},
        {"x demo demo", "", "demo", "x <current_content_hidden> <current_content_hidden>"},
        {"unchanged", "", "", "unchanged"},
        // The diff mask runs first; the README mask then sees its result.
        {"AB", "A", "B", "<diff_content_hidden><current_content_hidden>"},
    };
    for (const auto& c : cases) EXPECT_EQ(pl::mask_prompt_for_log(c.prompt, c.diff, c.readme), c.expected) << c.prompt;
}

// ---- publishing command ---------------------------------------------------

TEST(PublishCommand, FlagsFollowTheOption) {
    // The table checks the first five of the seven options. Each command is "wheel-tool -v
    // <version>" plus that option's flags: none, "-e", "-cicd", "-lb", then "-cicd -lb". The
    // version is passed through unchanged, an rc suffix included.
    const auto& options = pl::publish_options();
    ASSERT_EQ(options.size(), 7u);
    struct Case {
        size_t option;  // 1-based
        std::string version;
        std::vector<std::string> expected;
    } cases[] = {
        {1, "1.2.3", {"wheel-tool", "-v", "1.2.3"}},
        {2, "1.2.3", {"wheel-tool", "-v", "1.2.3", "-e"}},
        {3, "1.4.2rc0", {"wheel-tool", "-v", "1.4.2rc0", "-cicd"}},
        {4, "1.2.3", {"wheel-tool", "-v", "1.2.3", "-lb"}},
        {5, "1.4.2", {"wheel-tool", "-v", "1.4.2", "-cicd", "-lb"}},
    };
    // The table's 1-based option number is turned into an index into the options list.
    for (const auto& c : cases) EXPECT_EQ(pl::publish_command(options[c.option - 1], c.version), c.expected) << c.option;
}

// ---- setup.py version rewrite -----------------------------------------------

TEST(SetupVersionRewrite, RewritesWholeWordVersionsOnly) {
    // "found" is the first version literal met in the text, and "replaced" counts the rewritten
    // version assignments. In every case here, the rewritten assignment has double quotes and no
    // blanks around '='. For example, "version = '1.0.3'" becomes version="1.0.4". Names that only
    // end in "version", such as python_version, are left as they were. A call such as
    // get_version() gives no found value and no rewrite. Empty quotes give no found value but are
    // still rewritten. The new version is copied literally, so "$1\0&" is not read as a pattern
    // reference. The quoted value ends at the next quote of either kind, so "1.0' rest\"" yields
    // "1.0" and keeps ' rest"'.
    struct Case {
        std::string name, content, next;
        std::optional<std::string> found;
        size_t replaced;
        std::string expected;
    } cases[] = {
        {"single quotes and blanks", "setup(version = '1.0.3')\n", "1.0.4", "1.0.3", 1, "setup(version=\"1.0.4\")\n"},
        {"two places, first one named", "__v = 1\nversion='0.9'\nsetup(version=\"1.0\")\n", "2.0", "0.9", 2,
         "__v = 1\nversion=\"2.0\"\nsetup(version=\"2.0\")\n"},
        {"longer names untouched", "setup(python_version='3.8', target_version=\"3.9\", version='1.0')\n", "1.1", "1.0", 1,
         "setup(python_version='3.8', target_version=\"3.9\", version=\"1.1\")\n"},
        {"computed version", "setup(version=get_version())\n", "1.1", std::nullopt, 0,
         "setup(version=get_version())\n"},
        {"empty quotes", "setup(version='')\n", "1.1", std::nullopt, 1, "setup(version=\"1.1\")\n"},
        {"replacement is literal", "version='1'\n", "$1\\0&", "1", 1, "version=\"$1\\0&\"\n"},
        {"quote runs to the next quote on the line", "version=\"1.0' rest\"\n", "2", "1.0", 1, "version=\"2\" rest\"\n"},
    };
    // Each case checks the found version, the rewrite count and the new text, so a rewrite that
    // counts correctly but writes the wrong text still fails.
    for (const auto& c : cases) {
        pl::VersionRewrite rw = pl::rewrite_setup_version(c.content, c.next);
        EXPECT_EQ(rw.current_version, c.found) << c.name;
        EXPECT_EQ(rw.replaced, c.replaced) << c.name;
        EXPECT_EQ(rw.new_content, c.expected) << c.name;
    }
}
