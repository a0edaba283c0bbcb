// The setup.py version bump of the publishing menu, run in a real git
// repository (the current folder is switched to it for each case).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "brantel/app_logging.hpp"
#include "tests/support/sandbox.hpp"
#include "velkor/frontleaf/pipeline_parts.hpp"

namespace fs = std::filesystem;
namespace pl = velkor::frontleaf::pipeline;
using velkor::testing::Sandbox;

namespace {

// Runs in-process git in the sandbox project with the sandbox's identity.
class InProject {
public:
    // Points HOME at the sandbox home so git takes its identity from the sandbox's own global
    // config, and sets GIT_CONFIG_NOSYSTEM so the machine-wide config is not read; the working
    // folder is switched only after the environment is set.
    explicit InProject(const Sandbox& sb) : old_cwd_(fs::current_path()) {
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        ::setenv("HOME", sb.home().c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        fs::current_path(sb.project());
    }
    // Restores the saved working folder, then HOME; a HOME that was unset before construction is
    // unset again rather than left pointing at the sandbox.
    ~InProject() {
        fs::current_path(old_cwd_);
        if (old_home_)
            ::setenv("HOME", old_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    fs::path old_cwd_;
    // Empty when HOME was not set at construction.
    std::optional<std::string> old_home_;
};

// Only the version argument is a replacement target; the quoted python_version and target_version
// values around it must come through unchanged. In the bumped case, version = '1.0.3' becomes
// version="1.0.4", with its spacing and quotes rewritten.
const char* kSetup =
    "python_version = \"3.8\"\n"
    "setup(name='x', version = '1.0.3', target_version=\"3.9\")\n";

}  // namespace

TEST(VersionBump, WritesAndCommitsOnlyWhenThereIsAVersionToReplace) {
    // The second case shows that only the first version= match counts: it already reads 1.0.4, so
    // the later version='0.1' is left alone and nothing is committed, yet the result is ok.
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;  // committed before the bump
        // Installs a failing pre-commit hook, so setup.py is still rewritten but its commit is
        // refused and the result is not ok.
        bool reject_commits;
        bool ok;
        std::string message;
        std::optional<std::string> setup_after;  // none: setup.py is not a file
        int new_commits;
    } cases[] = {
        {"bumped", {{"setup.py", kSetup}}, false, true, "成功更新 README.md",
         "python_version = \"3.8\"\nsetup(name='x', version=\"1.0.4\", target_version=\"3.9\")\n", 1},
        {"already current, later match ignored", {{"setup.py", "version='1.0.4'\nsetup(version='0.1')\n"}}, false, true,
         "成功更新 README.md", "version='1.0.4'\nsetup(version='0.1')\n", 0},
        {"no setup.py", {{"other.txt", "x\n"}}, false, false, "找不到 setup.py 檔案", std::nullopt, 0},
        {"setup.py is a folder", {{"setup.py/x", "x\n"}}, false, false, "無法讀取 setup.py 檔案", std::nullopt, 0},
        {"empty setup.py", {{"setup.py", ""}}, false, false, "setup.py 中找不到版本資訊", "", 0},
        {"computed version", {{"setup.py", "setup(version=read_version())\n"}}, false, false,
         "setup.py 中找不到版本資訊", "setup(version=read_version())\n", 0},
        {"commit rejected", {{"setup.py", kSetup}}, true, false, "",
         "python_version = \"3.8\"\nsetup(name='x', version=\"1.0.4\", target_version=\"3.9\")\n", 0},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        sb.init_git(c.files, false);
        if (c.reject_commits) {
            // The hook must be executable, hence the chmod below, or git skips it.
            const std::string hook = sb.path(".git/hooks/pre-commit");
            fs::create_directories(fs::path(hook).parent_path());
            std::ofstream(hook) << "#!/bin/sh\necho rejected >&2\nexit 1\n";
            ::chmod(hook.c_str(), 0755);
        }
        // Counted before the bump so that the number of commits it adds can be derived below.
        const std::string commits_before = sb.git_out({"rev-list", "--count", "HEAD"});

        brantel::LogCapture logs;
        brantel::Result r;
        {
            // The scope ends before the checks, so the sandbox reads and git_out calls run from
            // the original folder and HOME.
            InProject in(sb);
            r = pl::bump_setup_py_version("1.0.4");
        }

        EXPECT_EQ(r.ok, c.ok) << c.name;
        if (c.reject_commits) {
            // Only the prefix is fixed, since the rest carries git's own error text; rfind at
            // position 0 tests for a prefix.
            EXPECT_EQ(r.message.rfind("setup.py 版本提交失敗: Command 'git commit -m ", 0), 0u) << r.message;
            EXPECT_TRUE(logs.text().find("warning|⚠️ git commit 失敗或沒有需要提交的變更: Command 'git commit") !=
                        std::string::npos)
                << logs.text();
        } else {
            EXPECT_EQ(r.message, c.message) << c.name;
        }
        if (c.setup_after) {
            EXPECT_EQ(sb.read("setup.py"), *c.setup_after) << c.name;
        }
        // Difference in HEAD's commit count: for example, 3 after and 2 before give 1 added.
        const int added = std::stoi(sb.git_out({"rev-list", "--count", "HEAD"})) - std::stoi(commits_before);
        EXPECT_EQ(added, c.new_commits) << c.name;
        if (c.new_commits == 1) {
            EXPECT_EQ(sb.git_out({"log", "-1", "--format=%B"}), "chore: bump version to 1.0.4");
            // The bump commit holds setup.py and no other file.
            EXPECT_EQ(sb.git_out({"show", "--format=", "--name-only", "HEAD"}), "setup.py");
            // The log names the old version read from the file, which is 1.0.3 in kSetup.
            EXPECT_TRUE(logs.text().find("info|✅ 正在將 setup.py 中的版本從 1.0.3 修改為 1.0.4...") != std::string::npos);
        }
    }
}
