// SproutlingApp in this process: its configuration, the name checks and the
// generation of a project tree from a real git clone of a small template.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "brantel/app_logging.hpp"
#include "brantel/yaml.hpp"
#include "tests/rigwork/scoped_env.hpp"
#include "tests/sproutling/template_repo.hpp"
#include "velkor/sproutling/sproutling.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using sproutling::SproutlingApp;
using ::testing::HasSubstr;

// Parses test text with brantel's loader and returns the node held in its result.
YAML::Node yaml(const std::string& text) { return *brantel::load_yaml_string(text); }

// The current folder and the download base of this process set to a sandbox.
class InSandbox : public ::testing::Test {
protected:
    // Members are built in declaration order, so the sandbox exists before cwd_ enters its project
    // folder and is destroyed only after cwd_ and env_.
    InSandbox() : cwd_(sb.project()) {
        env_.set("VELKOR_REPO_BASE", "file://" + sb.download_root());
        // HOME and GIT_CONFIG_NOSYSTEM keep git from reading the user's and the system's
        // configuration during clones.
        env_.set("HOME", sb.home());
        env_.set("GIT_CONFIG_NOSYSTEM", "1");
    }
    Sandbox sb;

private:
    ScopedEnv env_;
    ScopedCwd cwd_;
};

// ---- configuration ---------------------------------------------------------

using SproutlingConfig = InSandbox;

// From the built-in YAML the app takes the HTTPS template address and the default goal, skill and
// model values. Building it fetches the served goal and skill files into their paths.
TEST_F(SproutlingConfig, BuiltInTextAndAbsentKeysGiveTheDefaults) {
    sb.serve("_agy/goal/sproutling.yaml", "goal\n");
    sb.serve("_agy/skill/dezez-expert.yaml", "skill\n");

    const SproutlingApp built_in(yaml(std::string(sproutling::DEFAULT_YAML_CONTENT)));
    EXPECT_EQ(built_in.template_repo, sproutling::kTemplateRepoHttps);
    EXPECT_EQ(built_in.goal_path, "_agy/goal/sproutling.yaml");
    EXPECT_EQ(built_in.skill_path, "_agy/skill/dezez-expert.yaml");
    EXPECT_EQ(built_in.default_model, "Gemini 3.5 Flash (Medium)");
    ASSERT_TRUE(built_in.backup_model.IsSequence());
    EXPECT_EQ(built_in.backup_model[0].as<std::string>(), "Gemini 3.5 Flash (Low)");
    EXPECT_EQ(built_in.project_desc, "");
    EXPECT_EQ(sb.read("_agy/goal/sproutling.yaml"), "goal\n");
    EXPECT_EQ(sb.read("_agy/skill/dezez-expert.yaml"), "skill\n");

    // Without a `config` key the in-code address is the SSH one.
    const SproutlingApp bare(yaml("other: 1\n"));
    EXPECT_EQ(bare.template_repo, sproutling::kTemplateRepoSsh);
    EXPECT_EQ(bare.default_model, "Gemini 3.5 Flash (Medium)");

    // project_desc keeps its spaces. Model names are trimmed, matched without regard to case and
    // turned into their display names. A single backup model stays a scalar, and an unknown key is
    // accepted.
    const SproutlingApp some(yaml("config:\n  project_desc: '  a tool  '\n  default_model: ' GEMINI-3.1-PRO-H '\n"
                                  "  backup_model: claude-opus-4.6-t\n  project_desc_extra: x\n"));
    EXPECT_EQ(some.template_repo, sproutling::kTemplateRepoSsh);
    EXPECT_EQ(some.project_desc, "  a tool  ");
    EXPECT_EQ(some.default_model, "Gemini 3.1 Pro (High)");
    EXPECT_EQ(some.backup_model.as<std::string>(), "Claude Opus 4.6 (Thinking)");
}

TEST_F(SproutlingConfig, ConfiguredGoalElsewhereIsFilledWithTheDefaultGoal) {
    sb.serve("_agy/goal/sproutling.yaml", "default goal\n");
    sb.serve("_agy/skill/dezez-expert.yaml", "skill\n");
    sb.write("_agy/skill/dezez-expert.yaml", "local skill\n");

    // "./" is dropped from the goal path, its folders are created and the served default goal
    // fills the new file, while the skill file already there is left as it is.
    const SproutlingApp app(yaml("config:\n  goal_path: ./goals/mine/new.yaml\n"));

    EXPECT_EQ(app.goal_path, "goals/mine/new.yaml");
    EXPECT_EQ(sb.read("goals/mine/new.yaml"), "default goal\n");
    EXPECT_EQ(sb.read("_agy/skill/dezez-expert.yaml"), "local skill\n");
}

TEST_F(SproutlingConfig, NothingToFetchLeavesTheFoldersAndNoFiles) {
    // With nothing served, construction still succeeds and creates both folders without writing
    // either file.
    const SproutlingApp app(yaml("config: {}\n"));
    EXPECT_TRUE(fs::is_directory(sb.path("_agy/goal")));
    EXPECT_TRUE(fs::is_directory(sb.path("_agy/skill")));
    EXPECT_FALSE(sb.exists("_agy/goal/sproutling.yaml"));
    EXPECT_FALSE(sb.exists("_agy/skill/dezez-expert.yaml"));
}

TEST_F(SproutlingConfig, ValuesOfTheWrongKindAreRefused) {
    // A top-level sequence, a sequence for config or template_repo, or a null goal_path or
    // default_model each throw std::invalid_argument.
    for (const char* text : {"- a\n", "config: [1]\n", "config:\n  template_repo: [a]\n",
                             "config:\n  goal_path: ~\n", "config:\n  default_model: ~\n"}) {
        EXPECT_THROW(SproutlingApp{yaml(text)}, std::invalid_argument) << text;
    }
    // A null description is no description.
    EXPECT_EQ(SproutlingApp(yaml("config:\n  project_desc: ~\n")).project_desc, "");
}

// ---- names -----------------------------------------------------------------

TEST(SproutlingNames, OnlyOneFolderNameAndPlainCommandNamesPass) {
    // A project name must be a single folder name: empty, "." and "..", either slash and ".git" in
    // any case are refused, while other dotted names pass.
    for (const char* ok : {"MyProject", "my-project_2", "Ünïcode", ".hidden", "a.b"}) {
        EXPECT_FALSE(sproutling::check_project_name(ok)) << ok;
    }
    for (const char* bad : {"", ".", "..", "a/b", "../evil", "/abs", "a\\b", "dir/", ".git", ".GIT", ".Git"}) {
        EXPECT_TRUE(sproutling::check_project_name(bad)) << bad;
    }
    for (const char* ok : {".git2", "git", ".gitignore"}) {
        EXPECT_FALSE(sproutling::check_project_name(ok)) << ok;
    }
    // Command names may hold ASCII letters, digits, "-" and "_", even at the start. Spaces,
    // slashes, dots, shell characters and non-ASCII letters are refused.
    for (const char* ok : {"my-cli", "my_cli", "Cli2", "-x"}) {
        EXPECT_FALSE(sproutling::check_command_name("指令名稱", ok)) << ok;
    }
    for (const char* bad : {"", "my cli", "a/b", "a.b", "x$(id)", "é"}) {
        EXPECT_TRUE(sproutling::check_command_name("指令名稱", bad)) << bad;
    }
}

// ---- project generation ----------------------------------------------------

class SproutlingGenerate : public InSandbox {
protected:
    // An app whose only setting is the template address, double-quoted in the YAML.
    SproutlingApp app_for(const std::string& repo) {
        SproutlingApp app(yaml("config:\n  template_repo: \"" + repo + "\"\n"));
        return app;
    }
    // Collects the log output of each test.
    brantel::LogCapture logs;
};

// setup.py values are matched as whole quoted strings, in either quote style. Every match is
// replaced and written in fixed quotes: name and description in double quotes, script entries in
// single quotes. "AshGrove" alone and a value with an extra trailing character stay. The package
// is the lower-cased project name, so "P$0x" gives "p$0x".
TEST_F(SproutlingGenerate, SetupPyEntriesComeOutInFixedQuotesAndEveryMatchIsReplaced) {
    std::map<std::string, std::string> files = template_files();
    files["setup.py"] =
        "setup(name=\"ashgrove\", description='AshGrove CLI Application',\n"
        "      scripts=['ash-cli=ashgrove.cli:main', \"ash-cli=ashgrove.cli:main\"],\n"
        "      other='name=\"ashgrove\"', keep='AshGrove', keep2=\"ash-cli=ashgrove.cli:mainx\")\n";
    const SproutlingApp app = app_for(make_template_repo(sb, files));

    // A name that a regular-expression engine would read specially goes in as typed.
    const brantel::Result r = app.generate_project("P$0x", "run", "do_it.py");

    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(sb.read("P$0x/setup.py"),
              "setup(name=\"p$0x\", description=\"P$0x CLI Application\",\n"
              "      scripts=['run=p$0x.cli:main', 'run=p$0x.cli:main'],\n"
              "      other='name=\"p$0x\"', keep='AshGrove', keep2=\"ash-cli=ashgrove.cli:mainx\")\n");
}

TEST_F(SproutlingGenerate, SetupPyWithoutTheEntriesIsLeftAsItWas) {
    std::map<std::string, std::string> files = template_files();
    files["setup.py"] = "setup(name='other')\n";
    const SproutlingApp app = app_for(make_template_repo(sb, files));

    // A setup.py that holds none of the template's values comes through unchanged.
    ASSERT_TRUE(app.generate_project("P", "p", "m.py").ok);
    EXPECT_EQ(sb.read("P/setup.py"), "setup(name='other')\n");
}

// Missing template files are skipped without failing the run, and the success message gives the
// new project's path under the sandbox project folder.
TEST_F(SproutlingGenerate, MissingTemplatePartsAreSkipped) {
    std::map<std::string, std::string> files = template_files();
    files.erase("data_ashgrove/sample.json");
    files.erase("ashgrove/web_ui/ui_ashgrove.py");
    files.erase("setup.py");
    const SproutlingApp app = app_for(make_template_repo(sb, files));

    const brantel::Result r = app.generate_project("Demo", "demo", "run");

    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "專案「Demo」初始化已順利完成！路徑: " + sb.project() + "/Demo");
    // Without ".py" the file name is the whole stem.
    EXPECT_EQ(sb.read("Demo/demo/run.py"), kTemplateMain);
    EXPECT_TRUE(sb.exists("Demo/demo/web_ui/static/style.css"));
}

// The template already holds the rename target, so the main file is not renamed and nothing is
// overwritten. The run fails and the cloned folder is removed.
TEST_F(SproutlingGenerate, ARenameNeverReplacesAFileOfTheTemplate) {
    std::map<std::string, std::string> files = template_files();
    files["ashgrove/do_it.py"] = "kept\n";
    const SproutlingApp app = app_for(make_template_repo(sb, files));

    const brantel::Result r = app.generate_project("Demo", "demo", "do_it.py");

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
              "❌ 無法將 AshGrove/ashgrove/ash_grove.py 重新命名為 AshGrove/ashgrove/do_it.py：目標已存在，未做任何覆蓋。"
              "已移除本次下載的資料夾「AshGrove」。");
    // What this run cloned goes with the failure: the next run finds the names free.
    EXPECT_FALSE(sb.exists("AshGrove"));
    EXPECT_FALSE(sb.exists("Demo"));
}

// When the clone lands in a folder other than the template name, the run fails after cloning,
// keeps the clone and names its folder in the message.
TEST_F(SproutlingGenerate, ATemplateOfAnotherNameIsAFailureAfterTheClone) {
    const SproutlingApp app = app_for(make_template_repo(sb, template_files(), "Elsewhere"));

    const brantel::Result r = app.generate_project("Demo", "demo", "x.py");

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "❌ Git clone 完成後找不到範本資料夾「AshGrove」，請確認 template_repo 指向專案範本儲存庫。"
                         "下載的內容留在「Elsewhere」。");
    EXPECT_TRUE(sb.exists("Elsewhere/setup.py"));
    EXPECT_FALSE(sb.exists("Demo"));
}

// An existing empty folder with the clone's name is still named as the clone's place, with
// unrelated empty and non-empty folders beside it.
TEST_F(SproutlingGenerate, ACloneIntoAnEmptyFolderOfTheSameNameIsNamedToo) {
    fs::create_directories(sb.path("Elsewhere"));
    fs::create_directories(sb.path("empty"));
    sb.write("full/x", "");
    const SproutlingApp app = app_for(make_template_repo(sb, template_files(), "Elsewhere"));

    const brantel::Result r = app.generate_project("Demo", "demo", "x.py");

    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.ends_with("下載的內容留在「Elsewhere」。")) << r.message;
}

// Every name here is 255 bytes: the project, the package made of 255 lower-case letters, and the
// ui_ file. The data folder (data_ plus the stem) is 254.
TEST_F(SproutlingGenerate, NamesOfTheLongestLengthAreTaken) {
    const SproutlingApp app = app_for(make_template_repo(sb));
    const std::string project(255, 'P');
    const std::string stem(249, 'm');  // ui_<stem>.py is 255 bytes

    const brantel::Result r = app.generate_project(project, "demo", stem + ".py");

    ASSERT_TRUE(r.ok) << r.message;
    const std::string package = project + "/" + std::string(255, 'p');
    EXPECT_EQ(sb.read(package + "/" + stem + ".py"), kTemplateMain);
    EXPECT_TRUE(sb.exists(package + "/web_ui/ui_" + stem + ".py"));
    EXPECT_TRUE(sb.exists(project + "/data_" + stem + "/sample.json"));
}

TEST_F(SproutlingGenerate, AProjectNamedLikeTheTemplateKeepsItsName) {
    const SproutlingApp app = app_for(make_template_repo(sb));

    // A project named like the template folder is generated in place, and the clone's .git folder
    // is removed.
    const brantel::Result r = app.generate_project("AshGrove", "ash", "x.py");

    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(sb.exists("AshGrove/ashgrove/x.py"));
    EXPECT_FALSE(sb.exists("AshGrove/.git"));
}

}  // namespace
}  // namespace velkor::testing
