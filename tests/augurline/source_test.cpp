/*
 * Checks three source helpers from augurline. extract_function_name reads a Python file and gives
 * the first cmd_ function name it finds, or "" when there is none. check_subcommand_name gives
 * std::nullopt for a usable subcommand name, or else the refusal message. combine_files_content
 * joins a selection of files into fenced blocks headed by display names. Each SourceTest runs with
 * the sandbox project as its working directory, so relative paths such as mod.py are written and
 * read inside it.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/rigwork/scoped_env.hpp"
#include "tests/support/sandbox.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {
namespace {

using velkor::testing::Sandbox;
using velkor::testing::ScopedCwd;

class SourceTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so sb_ already exists when cwd_ reads sb_.project();
    // declaring cwd_ first would read a sandbox that is not built yet.
    SourceTest() : cwd_(sb_.project()) {}
    Sandbox sb_;
    ScopedCwd cwd_;
};

TEST_F(SourceTest, ExtractFunctionName) {
    // The expectations pin a plain text match, not Python parsing: "def", then any whitespace
    // (space, newline, U+3000), then cmd_ and at least one Unicode letter or digit. Matches inside
    // comments, docstrings and "undef" count and the first one wins. "define" and "Cmd_" miss, and
    // a hyphen ends the name, so "cmd_a-b" gives "cmd_a".
    const std::pair<std::string, std::string> cases[] = {
        {"def main():\n    pass\n\ndef cmd_build(config):\n    pass\n", "cmd_build"},
        {"def cmd_a():\n    pass\ndef cmd_b():\n", "cmd_a"},
        {"async def cmd_run():\n", "cmd_run"},
        {"def  cmd_x():\n", "cmd_x"},
        {"def\ncmd_x():\n", "cmd_x"},
        {"def\u3000cmd_x():\n", "cmd_x"},
        {"# def cmd_old():\ndef cmd_new():\n", "cmd_old"},
        {"undef cmd_x\n", "cmd_x"},
        {"define cmd_x\n", ""},
        {"def cmd_(x):\n", ""},
        {"def Cmd_x():\n", ""},
        {"def cmd_a-b():\n", "cmd_a"},
        {"def cmd_建立專案():\n", "cmd_建立專案"},
        {"def cmd_v٣x():\n", "cmd_v٣x"},
        {"\"\"\"def cmd_doc\"\"\"\n", "cmd_doc"},
        {"", ""},
        {"print('no command here')\n", ""},
    };
    for (const auto& [source, expected] : cases) {
        SCOPED_TRACE(source);
        // Every case rewrites the same mod.py, so each lookup sees only its own text.
        sb_.write("mod.py", source);
        EXPECT_EQ(extract_function_name("mod.py"), expected);
    }
}

TEST_F(SourceTest, ExtractFunctionNameMissingUnreadableOrInvalid) {
    // A missing file gives "" rather than an error, while a folder or a file holding a byte that
    // is not valid UTF-8 throws; the \xff comes after a valid cmd_ok, so the bad byte is rejected
    // before any match is returned.
    EXPECT_EQ(extract_function_name("missing.py"), "");
    sb_.write("pkg/x.py", "");
    EXPECT_THROW(extract_function_name("pkg"), std::exception);
    sb_.write("bad.py", "def cmd_ok():\n# \xff\n");
    EXPECT_THROW(extract_function_name("bad.py"), std::exception);
}

TEST(SubcommandName, NamesThatCannotNameANewModuleAreRefusedWithTheirReason) {
    // Every other character passes, as the naming forms give it.
    for (const char* fit : {"my-feature", "my feature", "ärger-ÉCOLE", ".hidden", "a.b", "---", "cli-tool",
                            "init", "_cli", "...", "2fa-login"}) {
        EXPECT_EQ(check_subcommand_name(fit), std::nullopt) << fit;
    }
    // Hyphens count as underscores when the module name is formed, so "--init--" collides just
    // like "__init__". A path separator is reported before a control character, and "a/\x1b" still
    // shows the control byte escaped.
    const std::pair<std::string, std::string> refused[] = {
        {"cli", "模組名稱 cli.py 與套件中既有的檔案相同，請換一個子指令名稱。"},
        {"--init--", "模組名稱 __init__.py 與套件中既有的檔案相同，請換一個子指令名稱。"},
        {"__init__", "模組名稱 __init__.py 與套件中既有的檔案相同，請換一個子指令名稱。"},
        {"", "子指令名稱「」無法作為模組名稱（模組檔名會是 .py），請換一個子指令名稱。"},
        {".", "子指令名稱「.」無法作為模組名稱（模組檔名會是 ..py），請換一個子指令名稱。"},
        {"..", "子指令名稱「..」無法作為模組名稱（模組檔名會是 ...py），請換一個子指令名稱。"},
        {"a/b", "子指令名稱不可包含路徑分隔符號：a/b"},
        {"..\\x", "子指令名稱不可包含路徑分隔符號：..\\x"},
        // Shown with the control characters spelled out, never sent to the terminal.
        {"a\tb", "子指令名稱不可包含控制字元：a\\x09b"},
        {"a\x1b[31mb", "子指令名稱不可包含控制字元：a\\x1b[31mb"},
        {std::string("a\0b", 3), "子指令名稱不可包含控制字元：a\\x00b"},
        {"x\x7f", "子指令名稱不可包含控制字元：x\\x7f"},
        {"x\u009b", "子指令名稱不可包含控制字元：x\\u009b"},
        {"a/\x1b", "子指令名稱不可包含路徑分隔符號：a/\\x1b"},
    };
    for (const auto& [name, message] : refused) {
        EXPECT_EQ(check_subcommand_name(name), message) << name;
    }
}

TEST_F(SourceTest, CombineFilesContent) {
    sb_.write("a.py", "print(1)\n");
    sb_.write("docs/README.MD", "# T");
    sb_.write("notes", "n");
    sb_.write(".env", "h");
    sb_.write("trail.", "t");
    sb_.write("empty.md", "");
    sb_.write("b.py", "x");
    sb_.write("fence.md", "```\ncode\n```");
    const brantel::Selection files{{"a.py", "a"},          {"docs/README.MD", "README"}, {"notes", "notes"},
                                   {".env", "dotfile"},    {"trail.", "trail"},          {"missing.py", "missing"},
                                   {"empty.md", "empty"},  {"b.py", "b.py"},             {"fence.md", "fence"}};
    // Headings add the source's lower-cased extension to the display name even when it already
    // ends with one ("b.py" gives "b.py.py"), while dotfiles and trailing dots add none. Only .py
    // and .md get a fence language, the missing and empty files get no block, and content is not
    // escaped, so fence.md's own fences sit inside the outer ones.
    EXPECT_EQ(combine_files_content(files),
              "--- 檔案名稱: a.py ---\n```python\nprint(1)\n\n```\n\n"
              "--- 檔案名稱: README.md ---\n```markdown\n# T\n```\n\n"
              "--- 檔案名稱: notes ---\n```\nn\n```\n\n"
              "--- 檔案名稱: dotfile ---\n```\nh\n```\n\n"
              "--- 檔案名稱: trail ---\n```\nt\n```\n\n"
              "--- 檔案名稱: b.py.py ---\n```python\nx\n```\n\n"
              "--- 檔案名稱: fence.md ---\n```markdown\n```\ncode\n```\n```\n\n");
}

TEST_F(SourceTest, CombineFilesContentWithNothingToShow) {
    sb_.write("empty.py", "");
    EXPECT_EQ(combine_files_content({}), "");
    brantel::Logger logger("SourceTest");
    brantel::LogCapture logs;
    EXPECT_EQ(combine_files_content({{"missing.PY", "m"}, {"empty.py", "e"}}, &logger), "");
    // The reader names the file by its display name and lower-cased extension.
    EXPECT_NE(logs.text().find("檔案 m.py"), std::string::npos) << logs.text();
}

}  // namespace
}  // namespace velkor::augurline
