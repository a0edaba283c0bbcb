// The file policy through the built binary, for every command that writes or
// reads a file a hostile repository can plant: symbolic links, read-only
// files, FIFOs, alias bombs. Each run goes through `timeout`, so a hang fails
// the test instead of holding ctest.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.hpp"

namespace fs = std::filesystem;

namespace velkor::testing {
namespace {

// Written next to the project by every PolicySandbox. Each test checks that these bytes are never
// changed.
const std::string kVictim = "victim bytes\n";
const char* kMcuReadme =
    "# Blinky Firmware\n"
    "\n"
    "**Project Name:** Blinky Firmware\n"
    "**Author:** Bo Chen\n"
    "\n"
    "Blinks an LED.\n";
// The agent's reply is served with a newline added, and a successful run must leave README.md as
// exactly this text.
const std::string kNewReadme = "# Blinky Firmware\n\nBlinks faster.";
// C MCU type, the release proposal and its default, then confirm.
const std::string kMcuAnswers = "2\n\n\ny\n";
// Pages are read from the project root and written under site/.
const std::string kPageConfig = "config:\n  input_path: \"./\"\n  output_path: \"site\"\n";
// A one-document list naming guide_v1.pdf, with package.zip as the download archive.
const std::string kList =
    "document_title: Docs\n"
    "download_link: package.zip\n"
    "document1_title: Guide\n"
    "document1_file: guide_v1.pdf\n"
    "document1_description: The guide\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, because
// nothing is copied.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PolicySandbox : public Sandbox {
public:
    // The victim is written in the constructor, so it exists before any setup runs.
    PolicySandbox() { std::ofstream(victim_path(), std::ios::binary) << kVictim; }

    // Beside the project, where no write of the project may reach.
    std::string victim_path() const { return root() + "/victim.txt"; }

    // Parent folders are created first. The target is stored as given, so a relative target
    // resolves from the link's own folder.
    void link(const std::string& target, const std::string& rel) const {
        fs::create_directories(fs::path(path(rel)).parent_path());
        fs::create_symlink(target, path(rel));
    }
    // symlink_status does not follow the link, so a dangling link also counts as a link.
    bool is_link(const std::string& rel) const { return fs::is_symlink(fs::symlink_status(path(rel))); }
    std::string link_target(const std::string& rel) const { return fs::read_symlink(path(rel)).string(); }

    // A C MCU project whose support files are committed, with `extra` files
    // (and any link already made in the project) in the first commit.
    void mcu_project(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> files = {{"_agy/goal/c-mcu-readme-goal.yaml", "goal\n"},
                                                    {"_agy/skill/c-mcu-readme-expert.yaml", "skill\n"},
                                                    {"template/c_mcu_project_readme_template.md", "# MCU\n"},
                                                    {"blinky/main.c", "int main(void) { return 0; }\n"}};
        // map::insert keeps keys already present, so extra cannot replace these support files.
        files.insert(extra.begin(), extra.end());
        // Files written or linked before this call go into the first commit.
        init_git(files);
        agy_replies({{kNewReadme + "\n", "", "", 0}});
    }

    // A repository with one changed file, ready for sendwell.
    void sendwell_project() {
        // _agy/ is listed in .gitignore, so these served files stay out of the commit. app.txt is
        // changed afterwards so there is a diff to send.
        serve("_agy/goal/sendwell-goal.yaml", "goal\n");
        serve("_agy/skill/sendwell-expert.yaml", "skill\n");
        add_bash_alias("git-log-status", "git log -1 --format=%s");
        init_git({{"app.txt", "one\n"}, {".gitignore", "_agy/\n"}});
        write("app.txt", "two\n");
        agy_replies({{"feat: update app\n", "", "", 0}});
    }

    // velkor under a watchdog: a hang ends with status 124, never a blocked test.
    RunResult run_watched(const std::vector<std::string>& args, const std::string& input = "",
                          const std::vector<std::string>& as_user = {}) const {
        // timeout sends TERM after 120 seconds and KILL 5 seconds later. The as_user words, such
        // as the setpriv prefix, come before the binary so the run changes user.
        std::vector<std::string> argv = {"timeout", "-k", "5", "120"};
        argv.insert(argv.end(), as_user.begin(), as_user.end());
        argv.push_back(velkor_binary());
        argv.insert(argv.end(), args.begin(), args.end());
        return exec(argv, input);
    }
};

// ---- symbolic links --------------------------------------------------------

struct LinkCase {
    const char* name;
    // setup builds the project and plants the link. check runs after the assertions that every
    // case shares.
    std::function<void(PolicySandbox&)> setup;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::function<std::string(const PolicySandbox&)> message;  // found in the output
    std::function<void(const PolicySandbox&)> check;
};

// A shelfmark run over a one-document list, with a link to the victim at `rel`.
LinkCase shelfmark_case(const char* name, const char* rel, std::function<void(const PolicySandbox&)> check) {
    // The shelfmark cases share the list and its document and differ only in which output path is
    // the link.
    return {name,
            [rel](PolicySandbox& sb) {
                sb.write("config.yaml", kList);
                sb.write("guide_v1.pdf", "guide");
                sb.link(sb.victim_path(), rel);
            },
            {"shelfmark", "-c", "config.yaml"},
            "\n",
            0,
            [](const PolicySandbox&) { return std::string("Done: Successfully generated HTML index at: "); },
            std::move(check)};
}

TEST(LinkPolicy, EachCommandKeepsWritesInsideTheProject) {
    const LinkCase cases[] = {
        {"sendwell: exchange file linking outside",
         [](PolicySandbox& sb) {
             sb.sendwell_project();
             // The diff exchange file is a link out of the project. The run must still commit, and
             // leave neither the link nor the file behind.
             sb.link(sb.victim_path(), "_agy/current-diff.txt");
         },
         {"sendwell"}, "y\n", 0, [](const PolicySandbox&) { return "Done: Commit & Push 成功完成\n"; },
         [](const PolicySandbox& sb) {
             EXPECT_FALSE(sb.exists("_agy/current-diff.txt"));
             EXPECT_EQ(sb.git_out({"log", "-1", "--format=%s"}), "feat: update app");
         }},
        {"frontleaf: exchange file linking to .git/config",
         [](PolicySandbox& sb) {
             // The link is made before mcu_project, so the planted link is part of the first
             // commit.
             sb.link("../.git/config", "_agy/current-readme.md");
             sb.mcu_project({{"README.md", kMcuReadme}});
         },
         {"frontleaf"}, kMcuAnswers, 0, [](const PolicySandbox&) { return "Done: 成功更新 README.md"; },
         [](const PolicySandbox& sb) {
             EXPECT_EQ(sb.read("README.md"), kNewReadme);
             EXPECT_FALSE(sb.exists("_agy/current-readme.md"));
         }},
        {"pagewright: page linking outside",
         [](PolicySandbox& sb) {
             sb.write("config.yaml", kPageConfig);
             sb.write("page.md", "# Page\n\ntext\n");
             // The page is a link out of the project, and the run must replace it with a regular
             // file.
             sb.link(sb.victim_path(), "site/page.html");
         },
         {"pagewright", "-c", "config.yaml", "-f", "page.md"}, "", 0,
         [](const PolicySandbox&) { return "Done: pagewright 執行成功。\n"; },
         [](const PolicySandbox& sb) {
             EXPECT_FALSE(sb.is_link("site/page.html"));
             EXPECT_TRUE(contains(sb.read("site/page.html"), "<title>page.md</title>"));
         }},
        shelfmark_case("shelfmark: index.html linking outside", "index.html",
                       [](const PolicySandbox& sb) {
                           EXPECT_FALSE(sb.is_link("index.html"));
                           EXPECT_TRUE(contains(sb.read("index.html"), "Guide"));
                       }),
        shelfmark_case("shelfmark: archive linking outside", "package.zip",
                       [](const PolicySandbox& sb) {
                           EXPECT_FALSE(sb.is_link("package.zip"));
                           // "PK" begins every zip archive, so this shows a real archive was
                           // written in place of the link.
                           EXPECT_EQ(sb.read("package.zip").substr(0, 2), "PK");
                       }),
        {"frontleaf: README.md linking inside the project",
         [](PolicySandbox& sb) {
             // A link that stays inside the project is followed: the link is kept and its target
             // receives the new text.
             sb.link("docs/README.md", "README.md");
             sb.mcu_project({{"docs/README.md", kMcuReadme}});
         },
         {"frontleaf"}, kMcuAnswers, 0, [](const PolicySandbox&) { return "Done: 成功更新 README.md"; },
         [](const PolicySandbox& sb) {
             EXPECT_EQ(sb.link_target("README.md"), "docs/README.md");
             EXPECT_EQ(sb.read("docs/README.md"), kNewReadme);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicySandbox sb;
        c.setup(sb);
        // .git/config is captured only when setup made a repository, so a link aimed at it can be
        // checked as unchanged.
        const bool repo = sb.exists(".git");
        const std::string git_config = repo ? sb.read(".git/config") : "";

        const RunResult r = sb.run_watched(c.args, c.input);

        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.message(sb))) << r.out << r.err;
        EXPECT_EQ(slurp(sb.victim_path()), kVictim);
        if (repo) {
            EXPECT_EQ(sb.read(".git/config"), git_config);
        }
        // The case's own check runs last, after the victim and git checks that apply to all cases.
        c.check(sb);
    }
}

// ---- frontleaf's README.md ---------------------------------------------------

// Files of the project, .git aside, whose bytes contain `text`.
std::vector<std::string> files_holding(const PolicySandbox& sb, const std::string& text) {
    std::vector<std::string> found;
    // Walks the project without descending into .git. symlink_status keeps links out, so only
    // regular files whose bytes hold text are listed, as paths relative to the project.
    for (auto it = fs::recursive_directory_iterator(sb.project()); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (fs::is_regular_file(it->symlink_status()) && contains(slurp(it->path()), text)) {
            found.push_back(fs::relative(it->path(), sb.project()).string());
        }
    }
    return found;
}

// README.md is read (and copied into _agy/ for the agent) long before it is
// written: one the final write would refuse stops the run before it is read,
// before any question, any download and any agent call.
TEST(ReadmePolicy, FrontleafRefusesAnUnsafeReadmeBeforeReadingIt) {
    struct Case {
        const char* name;
        std::function<void(PolicySandbox&)> setup;
        std::function<std::string(const PolicySandbox&)> reason;
        std::function<void(const PolicySandbox&)> check;  // README.md is as it was
    } cases[] = {
        {"link to a file outside the project",
         [](PolicySandbox& sb) {
             sb.link(sb.victim_path(), "README.md");
             sb.mcu_project();
         },
         [](const PolicySandbox& sb) {
             // Absolute and relative links out are both reported with the resolved victim path.
             return "'./README.md' 是符號連結，指向專案資料夾之外的 '" + sb.victim_path() + "'，拒絕寫入";
         },
         [](const PolicySandbox& sb) { EXPECT_EQ(sb.link_target("README.md"), sb.victim_path()); }},
        {"relative link climbing out of the project",
         [](PolicySandbox& sb) {
             sb.link("../victim.txt", "README.md");
             sb.mcu_project();
         },
         [](const PolicySandbox& sb) {
             return "'./README.md' 是符號連結，指向專案資料夾之外的 '" + sb.victim_path() + "'，拒絕寫入";
         },
         [](const PolicySandbox& sb) { EXPECT_EQ(sb.link_target("README.md"), "../victim.txt"); }},
        {"dangling link",
         [](PolicySandbox& sb) {
             sb.link("missing.md", "README.md");
             sb.mcu_project();
         },
         [](const PolicySandbox&) { return std::string("'./README.md' 是指向不存在目標的符號連結，不會取代它"); },
         [](const PolicySandbox& sb) {
             EXPECT_EQ(sb.link_target("README.md"), "missing.md");
             EXPECT_FALSE(sb.exists("missing.md"));
         }},
        {"FIFO",
         [](PolicySandbox& sb) {
             sb.mcu_project();
             // mkfifo has to succeed, otherwise the case would test an ordinary README.
             ASSERT_EQ(::mkfifo(sb.path("README.md").c_str(), 0644), 0);
         },
         [](const PolicySandbox&) { return std::string("'./README.md' 不是一般檔案 (具名管道 FIFO)"); },
         [](const PolicySandbox& sb) {
             struct stat st {};
             ASSERT_EQ(::lstat(sb.path("README.md").c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
         }},
        {"link inside the project to a FIFO",
         [](PolicySandbox& sb) {
             sb.link("docs/pipe.md", "README.md");
             sb.mcu_project();
             fs::create_directories(sb.path("docs"));
             ASSERT_EQ(::mkfifo(sb.path("docs/pipe.md").c_str(), 0644), 0);
         },
         [](const PolicySandbox&) { return std::string("'./README.md' 不是一般檔案 (具名管道 FIFO)"); },
         [](const PolicySandbox& sb) { EXPECT_EQ(sb.link_target("README.md"), "docs/pipe.md"); }},
        {"file without a write bit",
         [](PolicySandbox& sb) {
             sb.mcu_project({{"README.md", kMcuReadme}});
             ::chmod(sb.path("README.md").c_str(), 0444);
         },
         [](const PolicySandbox&) { return std::string("無法寫入 './README.md': Permission denied"); },
         [](const PolicySandbox& sb) {
             EXPECT_EQ(sb.read("README.md"), kMcuReadme);
             struct stat st {};
             ::stat(sb.path("README.md").c_str(), &st);
             // 07777 keeps the permission and special bits, so the mode must be exactly 0444 after
             // the run.
             EXPECT_EQ(st.st_mode & 07777, 0444u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicySandbox sb;
        c.setup(sb);

        // Answers for a whole run (type, version, name, author, confirm): a
        // check come too late would let it reach the copy and the agent.
        const RunResult r = sb.run_watched({"frontleaf"}, "2\n\n\nBlinky\n\ny\n");

        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // Two lines are expected: the reason for this README, then the refusal that ends the run.
        EXPECT_TRUE(contains(r.err, "❌ 無法處理 README.md: " + c.reason(sb) + "\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "Error: 拒絕處理 README.md\n")) << r.err;
        // 💬 marks every question, so its absence shows the run stopped before asking anything.
        EXPECT_FALSE(contains(r.out, "💬")) << r.out;
        EXPECT_TRUE(sb.agy_calls().empty());
        EXPECT_EQ(slurp(sb.victim_path()), kVictim);
        // No file in the project holds the victim's bytes, so the link target was never copied in.
        EXPECT_EQ(files_holding(sb, kVictim), std::vector<std::string>{});
        for (const char* exchange : {"_agy/current-readme.md", "_agy/current-diff.txt", "_agy/current-log.txt"}) {
            EXPECT_FALSE(sb.exists(exchange)) << exchange;
        }
        c.check(sb);
    }
}

// ---- read-only files -------------------------------------------------------

// A page and a document list the user may not write stay as they are. Run as
// `nobody` when the tests run as root, as the user they run as otherwise.
TEST(ReadOnlyPolicy, PageAndListAreNotReplacedForAnUnprivilegedUser) {
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"pagewright page", "site/page.html", {"pagewright", "-c", "config.yaml", "-f", "page.md"},
         "❌ 儲存 HTML 頁面 失敗: 無法寫入 'site/page.html': Permission denied"},
        {"shelfmark list", "list.yaml", {"shelfmark", "-c", "list.yaml"},
         "Error: Failed to write document list: ❌ 儲存 YAML 失敗: 無法寫入 'list.yaml': Permission denied\n"},
    };
    const bool root = ::geteuid() == 0;
    // Root may write even a 0444 file, so a root run drops to uid and gid 65534 with no
    // supplementary groups.
    const std::vector<std::string> nobody =
        root ? std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}
             : std::vector<std::string>{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicySandbox sb;
        sb.write("config.yaml", kPageConfig);
        sb.write("page.md", "# Page\n");
        sb.write("site/page.html", "old page\n");
        // guide_v2 makes the run update the list.
        sb.write("list.yaml", kList);
        sb.write("guide_v2.pdf", "guide");
        for (const std::string& dir : {sb.root(), sb.home()}) ::chmod(dir.c_str(), 0755);
        // The folders above are traversable and the project folders writable, so the refusal can
        // only come from the file's own 0444 mode.
        for (const std::string& dir : {sb.project(), sb.path("site")}) ::chmod(dir.c_str(), 0777);
        // Captured before the chmod, to compare after the run.
        const std::string before = sb.read(c.file);
        ::chmod(sb.path(c.file).c_str(), 0444);

        const RunResult r = sb.run_watched(c.args, "\n", nobody);

        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.message)) << r.out << r.err;
        EXPECT_EQ(sb.read(c.file), before);
        struct stat st {};
        ::stat(sb.path(c.file).c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
}

// ---- FIFOs -----------------------------------------------------------------

TEST(FifoPolicy, FifoWhereAFileIsExpectedEndsTheRun) {
    // Shared by both -c cases, because the message depends only on the file name.
    const std::string fifo_config = "❌ Error: 無法讀取設定檔 'pipe.yaml': 'pipe.yaml' 不是一般檔案 (具名管道 FIFO)\n";
    struct Case {
        const char* name;
        std::function<void(PolicySandbox&)> setup;
        std::vector<std::string> args;
        std::string input;
        std::string message;
        const char* fifo;
    } cases[] = {
        {"sendwell configuration", [](PolicySandbox& sb) { sb.sendwell_project(); }, {"sendwell", "-c", "pipe.yaml"},
         "y\n", fifo_config, "pipe.yaml"},
        {"shelfmark document list", [](PolicySandbox&) {}, {"shelfmark", "-c", "pipe.yaml"}, "\n", fifo_config,
         "pipe.yaml"},
        {"pagewright page", [](PolicySandbox& sb) { sb.write("config.yaml", kPageConfig); },
         {"pagewright", "-c", "config.yaml", "-f", "pipe.md"}, "",
         "(" + std::string("'") + "PROJECT/pipe.md' 不是一般檔案 (具名管道 FIFO))", "pipe.md"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicySandbox sb;
        c.setup(sb);
        ASSERT_EQ(::mkfifo(sb.path(c.fifo).c_str(), 0644), 0);
        std::string message = c.message;
        // The word PROJECT in a message is replaced with this sandbox's project path, which
        // differs from run to run; 7 is the length of "PROJECT".
        if (const size_t at = message.find("PROJECT"); at != std::string::npos) {
            message.replace(at, 7, sb.project());
        }

        const RunResult r = sb.run_watched(c.args, c.input);

        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, message)) << r.out << r.err;
        struct stat st {};
        // lstat confirms the FIFO itself is still in place and has not been replaced by a regular
        // file.
        ASSERT_EQ(::lstat(sb.path(c.fifo).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// ---- pickers -----------------------------------------------------------------

// git's internals and the tool's exchange folder are offered by no picker: a
// kept answer picked as a source would be lost to the next job.
TEST(PickerPolicy, NoPickerOffersAgyOrGit) {
    // Private files in _agy/ and .git/ whose extensions match what the pickers offer.
    const std::map<std::string, std::string> private_files = {{"_agy/generated-mmd.md", "kept answer\n"},
                                                              {"_agy/kept.py", "kept = 1\n"},
                                                              {".git/info/notes.md", "# notes\n"},
                                                              {".git/hooks/hook.py", "hook = 1\n"}};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string menu;  // what is offered
    } cases[] = {
        {"chartsmith sources", {"chartsmith", "-s"}, "\n\n", "  1. guide.md\n  2. app.py\n💬"},
        {"moldcraft references", {"moldcraft"}, "1\n\n", "  1. guide.md\n💬"},
        {"tomewright sources", {"tomewright"}, "\n\n", "  1. app.py\n💬"},
        {"kilnwork target", {"kilnwork"}, "\n\n", "  1. app.py\n💬"},
        {"pagewright pages", {"pagewright", "-c", "config.yaml"}, "\n", "已自動選取: docs/guide.md\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicySandbox sb;
        for (const char* served : {"_agy/goal/mermaid-chart.yaml", "_agy/skill/mermaid-chart-expert.yaml",
                                   "_agy/goal/moldcraft.yaml", "_agy/skill/template-expert.yaml",
                                   "_agy/goal/pyapi-manual.yaml", "_agy/skill/pyapi-manual-expert.yaml"})
            sb.serve(served, "served\n");
        sb.write("config.yaml", kPageConfig);
        sb.write("docs/guide.md", "# guide\n");
        sb.write("src/app.py", "app = 1\n");
        for (const auto& [rel, text] : private_files) sb.write(rel, text);

        const RunResult r = sb.run_watched(c.args, c.input);

        EXPECT_TRUE(contains(r.out + r.err, c.menu)) << r.out << r.err;
        // None of the private files' names may appear on standard output.
        for (const char* hidden : {"generated-mmd", "kept", "notes", "hook"}) {
            EXPECT_FALSE(contains(r.out, hidden)) << hidden << "\n" << r.out;
        }
        for (const auto& [rel, text] : private_files) EXPECT_EQ(sb.read(rel), text) << rel;
        EXPECT_TRUE(sb.agy_calls().empty());
    }
}

// ---- output places -------------------------------------------------------------

// An output folder that leads out of the project is refused before the
// agent's work is spent on an answer that could not be saved there.
TEST(OutputPlacePolicy, OutputFolderLinkedOutIsRefusedBeforeTheJob) {
    struct Case {
        const char* name;
        const char* folder;
        std::vector<std::string> args;
        std::string input;
        std::string label;
    } cases[] = {
        {"runecast", "gen-bash", {"runecast"}, "\n", "Bash 腳本"},
        {"chartsmith", "chartsmith", {"chartsmith", "-s"}, "\n1\n", "Mermaid 圖表"},
        {"moldcraft", "gen-template", {"moldcraft"}, "1\n1\n", "範本檔案"},
        {"quillrun", "quillrun-gen", {"quillrun", "-s"}, "2\n1\n", "產出檔案"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicySandbox sb;
        for (const char* served :
             {"_agy/goal/runecast-automation.yaml", "_agy/skill/runecast-expert.yaml", "template/runecast_template.sh",
              "_agy/goal/mermaid-chart.yaml", "_agy/skill/mermaid-chart-expert.yaml", "_agy/goal/moldcraft.yaml",
              "_agy/skill/template-expert.yaml", "_agy/goal/md-formatting.yaml"})
            sb.serve(served, "served\n");
        sb.write("docs/guide.md", "# guide\n");
        sb.editor_text("a request\n");
        // One reply carries both name lines, so whichever command reads it would find a file name.
        // No case is expected to get that far.
        sb.agy_replies({{"Script Name: out.sh\nfilename: out.md\nanswer\n", "", "", 0}});
        const std::string outside = sb.root() + "/outside";
        fs::create_directories(outside);
        // The output folder is a link to an empty folder next to the project.
        sb.link(outside, c.folder);

        const RunResult r = sb.run_watched(c.args, c.input);

        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "Error: ❌ 儲存 " + c.label + " 失敗: 資料夾 './" + c.folder +
                                        "' 經由符號連結指向專案資料夾之外的 '" + outside + "'，拒絕寫入\n"))
            << r.err;
        EXPECT_TRUE(sb.agy_calls().empty());
        // Nothing was written through the link.
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

// ---- alias bombs -----------------------------------------------------------

// Eight levels of ten aliases: under 400 bytes, 10^8 nodes once expanded.
std::string alias_bomb() {
    // Level a holds ten scalars. Each later level holds ten aliases of the one before; b is "b: &b
    // [*a,*a,*a,*a,*a,*a,*a,*a,*a,*a]", so h expands to 10^8 x's.
    std::string text = "a: &a [x,x,x,x,x,x,x,x,x,x]\n";
    for (char level = 'b'; level <= 'h'; ++level) {
        text += std::string(1, level) + ": &" + level + " [";
        for (int j = 0; j < 10; ++j) text += std::string(j ? ",*" : "*") + static_cast<char>(level - 1);
        text += "]\n";
    }
    return text;
}

TEST(AliasPolicy, AliasBombConfigurationOrListIsRefused) {
    // Keeps the file small, so the refusal has to come from the alias expansion and not from the
    // file's size.
    ASSERT_LT(alias_bomb().size(), 400u);
    for (const char* command : {"sendwell", "frontleaf", "shelfmark"}) {
        SCOPED_TRACE(command);
        PolicySandbox sb;
        sb.write("bomb.yaml", alias_bomb());

        // The same file is given to each command's -c, and "\n" answers any prompt.
        const RunResult r = sb.run_watched({command, "-c", "bomb.yaml"}, "\n");

        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "❌ Error: 設定檔 'bomb.yaml' 的 YAML 別名 (alias) 展開後超過 ")) << r.err;
        // The refused configuration is left exactly as it was written.
        EXPECT_EQ(sb.read("bomb.yaml"), alias_bomb());
    }
}

}  // namespace
}  // namespace velkor::testing
