/*
 * Checks sync_agy_commands_to_agents, which reads a YAML command set and writes one SKILL.md per
 * command under .agents/skills, then the agy-commands index skill, then .agents/AGENTS.md unless
 * that output is switched off. The failure cases show that order: whatever was written before a
 * bad value stays, nothing after it is written, and an error with a fixed prefix is logged. The
 * set name defaults to agy-commands, and missing and null values are rendered differently.
 * format_command_prompt, which shapes prompts in the index, is checked on its own at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/rigwork/scoped_env.hpp"
#include "tests/support/sandbox.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {
namespace {

namespace fs = std::filesystem;
using velkor::testing::Sandbox;
using velkor::testing::ScopedCwd;

// The fixed opening of the index skill; with no commands the index is exactly this text, and each
// command section is appended after it.
const std::string kHeader =
    "---\n"
    "name: agy-commands\n"
    "description: 處理程式碼審查、刪除、重構命名、API 抽離、API 替換、加上註解、新增功能與選項提示的自訂指令集。\n"
    "---\n"
    "\n"
    "# agy-commands 自訂指令集\n"
    "\n"
    "> 來源設定檔：`_agy/skill/agy-commands.yaml`  \n"
    "> 回覆語言：**繁體中文**（無特別指示時）\n"
    "\n"
    "## 指令語法與範圍指定規範（極重要）\n"
    "\n"
    "- **指令輸入格式**：`@檔案名稱 [行數範圍] /斜線指令 [需求描述]`\n"
    "  - 例：`@cli.py 117-140 /review 檢查可讀性`\n"
    "- **範圍限制原則**：指定行數範圍時，**僅限操作該範圍**，不隨意修改範圍外的程式碼。\n"
    "- **預設行為**：未指定行數或檔案時，對整個片段或當前開啟檔案執行。\n"
    "\n"
    "---\n"
    "\n"
    "## 指令定義\n"
    "\n";

const std::string kSetFile = "_agy/skill/agy-commands.yaml";

class SyncTest : public ::testing::Test {
protected:
    // The same order rule as in SourceTest applies: sb_ is declared before cwd_, which reads its
    // project path.
    SyncTest() : cwd_(sb_.project()) {}

    // Every file below the project, relative, sorted.
    std::set<std::string> files() const {
        // Lists regular files only, so folders such as a blocked skills/b do not show up;
        // generic_string gives "/" separators to match the expected sets.
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(sb_.project())) {
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), sb_.project()).generic_string());
        }
        return out;
    }

    // Always writes the YAML to kSetFile first, so the set file is part of every files() result.
    void sync(const std::string& yaml, bool agents_md = true) {
        sb_.write(kSetFile, yaml);
        sync_agy_commands_to_agents(kSetFile, &logger_, agents_md);
    }

    std::string error_line(const std::string& logs) const {
        const std::string prefix = "error|❌ 轉換 agy-commands.yaml 為 agy 格式時出錯: ";
        size_t at = logs.find(prefix);
        // Returns the prefix itself, not the message after it, so callers use it only as a yes/no
        // test for the conversion error; the prefix names the set file by its last path component.
        return at == std::string::npos ? "" : logs.substr(at, prefix.size());
    }

    Sandbox sb_;
    ScopedCwd cwd_;
    brantel::Logger logger_{"SyncTest"};
};

TEST_F(SyncTest, WritesSkillsIndexAndRulesByteForByte) {
    brantel::LogCapture logs;
    sync(R"(name: demo-set
global_rules: |
  Rule one.
  Rule two.
commands:
  - cmd: /review
    name: code-review
    description: Review code
    prompt: |
      Read the file
      1. Check names
        - sub item
      * star
  - cmd: /nameless
  - name: only-name
    prompt: "12. Twelve\n7\n\n3) three"
)");

    // Trace of a skill file: front matter with name and description, a blank line, the global
    // rules verbatim, two newlines, the heading with the cmd, then the raw prompt. A missing name
    // becomes "unnamed-skill" here but "None" in the tables, a missing description is empty, and a
    // missing cmd gives "()".
    const std::string rules = "Rule one.\nRule two.\n";
    EXPECT_EQ(sb_.read(".agents/skills/code-review/SKILL.md"),
              "---\nname: code-review\ndescription: Review code\n---\n\n" + rules +
                  "\n\n### 指令執行規範 (/review)\nRead the file\n1. Check names\n  - sub item\n* star\n");
    EXPECT_EQ(sb_.read(".agents/skills/unnamed-skill/SKILL.md"),
              "---\nname: unnamed-skill\ndescription: \n---\n\n" + rules + "\n\n### 指令執行規範 (/nameless)\n");
    EXPECT_EQ(sb_.read(".agents/skills/only-name/SKILL.md"),
              "---\nname: only-name\ndescription: \n---\n\n" + rules +
                  "\n\n### 指令執行規範 ()\n12. Twelve\n7\n\n3) three");
    // In the index, sections are numbered from 1 and each prompt goes through
    // format_command_prompt, so "Read the file" gains "- " and "7" becomes "- 7"; AGENTS.md below
    // keeps the raw prompt instead.
    EXPECT_EQ(sb_.read(".agents/skills/agy-commands/SKILL.md"),
              kHeader +
                  "### 1. `/review` — Review code\n- Read the file\n1. Check names\n  - sub item\n* star\n\n"
                  "### 2. `/nameless` — None\n\n\n"
                  "### 3. `None` — None\n12. Twelve\n- 7\n\n- 3) three\n");
    EXPECT_EQ(sb_.read(".agents/AGENTS.md"),
              "# Workspace Rules: demo-set\n\n" + rules +
                  "\n---\n## 指令集總覽\n\n| 指令 | 名稱 | 描述 |\n| :--- | :--- | :--- |\n"
                  "| **/review** | code-review | Review code |\n"
                  "| **/nameless** | None | None |\n"
                  "| **None** | only-name | None |\n"
                  "\n## 詳細指令定義\n"
                  "### /review (code-review)\nRead the file\n1. Check names\n  - sub item\n* star\n\n"
                  "### /nameless (None)\n\n"
                  "### None (only-name)\n12. Twelve\n7\n\n3) three");
    EXPECT_EQ(error_line(logs.text()), "");
}

TEST_F(SyncTest, NoCommandsGivesTheBareHeaderAndTable) {
    // A missing and an empty commands list both give only the index and AGENTS.md, and the heading
    // falls back to the default set name because the YAML has no name.
    for (const std::string yaml : {"global_rules: R\n", "global_rules: R\ncommands: []\n"}) {
        SCOPED_TRACE(yaml);
        sync(yaml);
        EXPECT_EQ(sb_.read(".agents/skills/agy-commands/SKILL.md"), kHeader);
        EXPECT_EQ(sb_.read(".agents/AGENTS.md"),
                  "# Workspace Rules: agy-commands\n\nR\n---\n## 指令集總覽\n\n| 指令 | 名稱 | 描述 |\n"
                  "| :--- | :--- | :--- |\n\n## 詳細指令定義");
        EXPECT_EQ(files(), (std::set<std::string>{kSetFile, ".agents/skills/agy-commands/SKILL.md",
                                                  ".agents/AGENTS.md"}));
    }
}

TEST_F(SyncTest, SameNameSharesOneFileAndTheIndexWinsItsOwnName) {
    sync("commands:\n"
         "  - {name: twin, prompt: first}\n"
         "  - {name: twin, prompt: second}\n"
         "  - {name: agy-commands, prompt: mine}\n");
    // Skills are written in list order, so the second "twin" overwrites the first; the index is
    // written after all skills, so a skill named agy-commands is replaced by a file starting with
    // kHeader.
    EXPECT_NE(sb_.read(".agents/skills/twin/SKILL.md").find("second"), std::string::npos);
    EXPECT_EQ(sb_.read(".agents/skills/agy-commands/SKILL.md").rfind(kHeader, 0), 0u);
}

// What was written before a failure stays; nothing after it is written.
TEST_F(SyncTest, FailuresStopWhereTheyHappen) {
    struct Case {
        const char* name;
        std::string yaml;
        std::set<std::string> written;
    };
    const std::string index = ".agents/skills/agy-commands/SKILL.md";
    // Read together these cases give the write order. A null or numeric name, or an entry that is
    // not a mapping, stops the skills loop at that entry. A null prompt passes the skill step but
    // stops the index. Null global rules pass skills and index but stop AGENTS.md. A commands
    // mapping, a list as document, and unparseable YAML stop everything before any file is
    // written.
    const Case cases[] = {
        {"NullNameInSkills", "commands:\n  - {name: a}\n  - {name: ~}\n  - {name: c}\n", {".agents/skills/a/SKILL.md"}},
        {"NumberNameInSkills", "commands:\n  - {name: 12}\n", {}},
        {"EntryNotAMapping", "commands:\n  - {name: a}\n  - just text\n", {".agents/skills/a/SKILL.md"}},
        {"CommandsNotAList", "commands: {a: b}\n", {}},
        {"DocumentNotAMapping", "- a\n- b\n", {}},
        {"NullPromptInIndex", "commands:\n  - {name: a, prompt: ~}\n", {".agents/skills/a/SKILL.md"}},
        {"NullRulesInAgentsMd", "global_rules: ~\ncommands:\n  - {name: a}\n", {".agents/skills/a/SKILL.md", index}},
        {"NotYaml", "commands: [unclosed\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's output so files() sees only what this case wrote.
        fs::remove_all(sb_.path(".agents"));
        brantel::LogCapture logs;
        sync(c.yaml);
        std::set<std::string> expected = c.written;
        expected.insert(kSetFile);
        EXPECT_EQ(files(), expected);
        EXPECT_NE(error_line(logs.text()), "") << logs.text();
    }
}

TEST_F(SyncTest, NullValuesInsertedAsNone) {
    // Explicit nulls are written as "None", unlike missing keys, which give an empty description
    // and "()"; missing global rules leave nothing between the front-matter blank line and the
    // newlines before the heading.
    sync("commands:\n  - {name: a, prompt: ~, description: ~, cmd: ~}\n");
    EXPECT_EQ(sb_.read(".agents/skills/a/SKILL.md"),
              "---\nname: a\ndescription: None\n---\n\n\n\n### 指令執行規範 (None)\nNone");
}

TEST_F(SyncTest, FolderInTheWayEndsTheConversion) {
    // A regular file where folder b must go makes creating skill b fail; a stays, while c and the
    // index are never reached.
    sb_.write(".agents/skills/b", "a file, not a folder");
    brantel::LogCapture logs;
    sync("commands:\n  - {name: a}\n  - {name: b}\n  - {name: c}\n");
    EXPECT_TRUE(sb_.exists(".agents/skills/a/SKILL.md"));
    EXPECT_FALSE(sb_.exists(".agents/skills/c"));
    EXPECT_FALSE(sb_.exists(".agents/skills/agy-commands"));
    EXPECT_NE(error_line(logs.text()), "");
}

// A name is a path below the skills folder, folded; one that would put the
// skill elsewhere is skipped with a warning, and the entries after it go on.
TEST_F(SyncTest, NamesAreFoldersInsideTheSkillsFolder) {
    brantel::LogCapture logs;
    sync("commands:\n"
         "  - {name: ''}\n"
         "  - {name: .}\n"
         "  - {name: ..}\n"
         "  - {name: a/..}\n"
         "  - {name: ../../escape}\n"
         "  - {name: x/../../y}\n"
         "  - {name: /tmp/abs}\n"
         "  - {name: group/review, cmd: /review}\n"
         "  - {name: a/../b}\n"
         "  - {name: ./c//d/}\n"
         "  - {name: 'a\\b'}\n"
         "  - {name: good}\n");
    // Accepted names fold as paths: "a/../b" becomes b, "./c//d/" becomes c/d, "group/review"
    // nests two folders, and 'a\b' keeps the backslash inside one folder name. No folder a
    // appears, so the folding is done on the text before any folder is made.
    EXPECT_EQ(files(), (std::set<std::string>{kSetFile, ".agents/skills/group/review/SKILL.md",
                                              ".agents/skills/b/SKILL.md", ".agents/skills/c/d/SKILL.md",
                                              ".agents/skills/a\\b/SKILL.md", ".agents/skills/good/SKILL.md",
                                              ".agents/skills/agy-commands/SKILL.md", ".agents/AGENTS.md"}));
    EXPECT_FALSE(sb_.exists(".agents/skills/a"));
    // The front matter keeps the name as written in the YAML, not the folded path.
    EXPECT_EQ(sb_.read(".agents/skills/group/review/SKILL.md").rfind("---\nname: group/review\n", 0), 0u);
    EXPECT_NE(sb_.read(".agents/AGENTS.md").find("| **/review** | group/review | None |"), std::string::npos);
    const std::string text = logs.text();
    for (const char* name : {"", ".", "..", "a/..", "../../escape", "x/../../y", "/tmp/abs"}) {
        EXPECT_NE(text.find(std::string("warning|⚠️ 略過名稱不合法的指令 '") + name +
                            "'：資料夾須位於 .agents/skills 之內\n"),
                  std::string::npos)
            << name << "\n" << text;
    }
    size_t warnings = 0;
    // Counts every warning line; only the seven refused names warn, so accepted and folded names
    // log nothing.
    for (size_t at = text.find("warning|"); at != std::string::npos; at = text.find("warning|", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 7u) << text;
    EXPECT_EQ(error_line(text), "");
}

TEST_F(SyncTest, FolderGivenAsTheFileIsAnErrorNamedByItsLastComponent) {
    sb_.write("_agy/skill/keep", "");
    brantel::LogCapture logs;
    // A folder passed instead of the YAML file gives an error prefix naming "skill", its last
    // component, and .agents is never created.
    sync_agy_commands_to_agents("_agy/skill", &logger_);
    EXPECT_EQ(logs.text().rfind("error|❌ 轉換 skill 為 agy 格式時出錯: ", 0), 0u) << logs.text();
    EXPECT_FALSE(sb_.exists(".agents"));
}

TEST_F(SyncTest, AgentsMdLeftAloneWhenSwitchedOff) {
    sb_.write(".agents/AGENTS.md", "old rules");
    // false turns off AGENTS.md only; the skills and the index are still written.
    sync("commands:\n  - {name: a, prompt: p}\n", false);
    EXPECT_EQ(sb_.read(".agents/AGENTS.md"), "old rules");
    EXPECT_TRUE(sb_.exists(".agents/skills/agy-commands/SKILL.md"));
}

TEST_F(SyncTest, NothingToReadMeansNothingWritten) {
    brantel::LogCapture logs;
    // A missing file, an empty file and an empty mapping all count as nothing to convert: no file
    // is written and nothing is logged, unlike "global_rules: R", which writes the bare index.
    sync_agy_commands_to_agents("missing.yaml", &logger_);
    sync("");
    sync("{}\n");
    EXPECT_EQ(files(), std::set<std::string>{kSetFile});
    EXPECT_EQ(logs.text(), "");
}

TEST_F(SyncTest, WithoutLoggerFailuresAreSilent) {
    sb_.write(kSetFile, "commands: 5\n");
    brantel::LogCapture logs;
    // Without a logger, a failure such as commands: 5 reaches nothing the capture can see.
    sync_agy_commands_to_agents(kSetFile);
    EXPECT_EQ(logs.text(), "");
}

TEST(FormatCommandPromptTest, LinesAfterTheFirst) {
    // Lines kept as written: a digit start such as "12. Check", "1a. x" or "1.5 seconds",
    // full-width, superscript and Arabic-Indic digits, and "-" or "*" starts even after leading
    // spaces, U+3000 included. Plain text, "12", "7", "3)", "123. three digits", "½." and "1。" get
    // "- ", and plain lines lose their surrounding spaces.
    const std::pair<std::string, std::string> cases[] = {
        {"1. Read the file", "1. Read the file"},
        {"12. Check", "12. Check"},
        {"1a. x", "1a. x"},
        {"1.5 seconds", "1.5 seconds"},
        {"  - sub item", "  - sub item"},
        {"  3. indented", "  3. indented"},
        {"* star", "* star"},
        {"-5 degrees", "-5 degrees"},
        {"Read the file", "- Read the file"},
        {"  padded  ", "- padded"},
        {"12", "- 12"},
        {"3)", "- 3)"},
        {"7", "- 7"},
        {"123. three digits", "- 123. three digits"},
        {"a. letter", "- a. letter"},
        {"１. full-width", "１. full-width"},
        {"². superscript", "². superscript"},
        {"٣. arabic-indic", "٣. arabic-indic"},
        {"½. fraction", "- ½. fraction"},
        {"1。 ideographic stop", "- 1。 ideographic stop"},
        {"\u3000* ideographic space", "\u3000* ideographic space"},
        {"", ""},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        // Every case sits between "first" and "last", so it is always a middle line, and both ends
        // always come out as "- first" and "- last".
        EXPECT_EQ(format_command_prompt("first\n" + line + "\nlast"), "- first\n" + expected + "\n- last");
    }
}

TEST(FormatCommandPromptTest, WholePrompt) {
    // Leading and trailing blank lines are dropped while inner blank lines stay; a kept line keeps
    // its indentation but loses trailing spaces, and "\r\n" splits lines just as "\n" does.
    EXPECT_EQ(format_command_prompt(""), "");
    EXPECT_EQ(format_command_prompt("\n\n  Step one\n\n\n  2. two  \n\n"), "- Step one\n\n\n  2. two");
    EXPECT_EQ(format_command_prompt("a\r\nb"), "- a\n- b");
}

}  // namespace
}  // namespace velkor::augurline
