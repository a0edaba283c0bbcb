/*
 * Tests brantel's file helpers inside a ScratchDir, where the tests' relative paths resolve. The
 * areas covered are reading text with optional logged warnings, saving text while keeping or
 * setting file modes, classifying and removing paths, preparing output folders and unique file
 * names, and listing or picking files through filters. The expectations compare exact strings.
 * Message wording, whether a leading "./" is kept or dropped, and the sort order of results are
 * all part of what is checked. The Listing fixture builds one shared tree for the listing tests.
 * The picker tests feed stdin and capture stdout to drive the prompt.
 */
#include "brantel/file_io.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace {

namespace fs = std::filesystem;
using brantel::PathType;
using brantel_test::ScratchDir;

using Names = std::vector<std::string>;

// ---- text files -----------------------------------------------------------

TEST(LoadLocalFileContent, ReturnsBytesOrEmptyWithAWarning) {
    ScratchDir dir;
    // The explicit length keeps the bytes after the embedded NUL, where the C-string constructor
    // would stop. The CR, LF and non-ASCII bytes check that reading returns the bytes
    // untranslated.
    const std::string bytes = std::string("a\r\nb\0c\n中文", 11);
    dir.write("data.txt", bytes);
    // A folder sits where a file is expected, which gives the "cannot read" case as opposed to the
    // "not found" case.
    fs::create_directory("folder");
    // The captured log holds one "level|message" line per entry, as the expectations at the end of
    // this test and the next one show.
    brantel::LogCapture logs;
    const brantel::Logger logger("Test");

    // The content comes back byte for byte, including the NUL and the CRLF.
    EXPECT_EQ(brantel::load_local_file_content("data.txt", "資料", &logger), bytes);
    // A missing file and a folder both return an empty string. Only the warnings tell them apart,
    // and each warning uses the label given as the second argument.
    EXPECT_EQ(brantel::load_local_file_content("nope.txt", "AI 產出", &logger), "");
    EXPECT_EQ(brantel::load_local_file_content("folder", "資料夾", &logger), "");
    EXPECT_EQ(brantel::load_local_file_content("nope.txt"), "");  // no logger: quiet
    const std::string log = logs.text();
    // The missing-file warning is matched up to its line break. The folder warning is matched only
    // up to the path, because a reason in parentheses may follow it.
    EXPECT_NE(log.find("warning|⚠️ 找不到 AI 產出: nope.txt\n"), std::string::npos) << log;
    EXPECT_NE(log.find("warning|⚠️ 無法讀取 資料夾: folder"), std::string::npos) << log;
}

TEST(SaveLocalFileContent, CreatesFoldersAndWritesExactText) {
    ScratchDir dir;
    brantel::LogCapture logs;
    const brantel::Logger logger("Test");
    // CRLF, an empty line and no final line break check that the saved text is written exactly as
    // given.
    const std::string text = "line\r\n中文\n\nno final break";
    // The label's trailing colon is not doubled in the message. For example, "HTML 頁面:" gives "已儲存
    // HTML 頁面: a/b/out.md". The same text is returned in the Result and logged at info level.
    const brantel::Result r = brantel::save_local_file_content("a/b/out.md", text, "HTML 頁面:", &logger);
    EXPECT_EQ(r, brantel::Result::success("✅ 已儲存 HTML 頁面: a/b/out.md"));
    EXPECT_EQ(logs.text(), "info|✅ 已儲存 HTML 頁面: a/b/out.md\n");
    EXPECT_EQ(ScratchDir::read("a/b/out.md"), text);
    // Only out.md is in the new folder, so no temporary file is left beside it.
    EXPECT_EQ(ScratchDir::listing("a/b"), Names{"out.md"});

    // Without a label, the message falls back to the default word 檔案. Saving an empty string
    // truncates the file to nothing.
    EXPECT_EQ(brantel::save_local_file_content("a/b/out.md", "").message, "✅ 已儲存 檔案: a/b/out.md");
    EXPECT_EQ(ScratchDir::read("a/b/out.md"), "");
}

TEST(SaveLocalFileContent, KeepsModeOfReplacedFileAndUsesUmaskForNewOnes) {
    ScratchDir dir;
    // The umask is set before both saves and restored only after them, so both the replacement and
    // the new file see 022.
    const mode_t old_mask = ::umask(022);
    dir.write("script.sh", "echo old\n");
    ::chmod("script.sh", 0750);
    EXPECT_TRUE(brantel::save_local_file_content("script.sh", "echo new\n").ok);
    EXPECT_TRUE(brantel::save_local_file_content("new.txt", "x").ok);
    ::umask(old_mask);
    // The replaced script keeps its 0750. The new file's 0644 equals 0666 with the 022 umask bits
    // cleared.
    EXPECT_EQ(brantel_test::file_mode("script.sh"), 0750u);
    EXPECT_EQ(brantel_test::file_mode("new.txt"), 0644u);
}

TEST(SaveLocalFileContent, FailedWriteLeavesOldFileIntact) {
    ScratchDir dir;
    dir.write("keep.md", "old content");
    // A full disk, simulated: writes beyond 8 bytes fail with EFBIG.
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Going past RLIMIT_FSIZE sends SIGXFSZ, which terminates the process by default. With the
    // signal ignored, the write fails with EFBIG instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // An 8-byte limit is far below the 100 bytes being saved, so the write fails partway through.
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The existing 11-byte file is not affected by the limit, because only writes beyond 8 bytes
    // fail.
    const brantel::Result r = brantel::save_local_file_content("keep.md", std::string(100, 'x'), "README");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(r.ok);
    // rfind(prefix, 0) == 0 is a starts-with test. The text after the prefix is the system's
    // reason, which the test does not pin down.
    EXPECT_EQ(r.message.rfind("❌ 儲存 README 失敗: ", 0), 0u) << r.message;
    EXPECT_EQ(ScratchDir::read("keep.md"), "old content");
    // The old content survives, and the listing shows that no partial temporary file remains.
    EXPECT_EQ(ScratchDir::listing(), Names{"keep.md"});
}

TEST(SaveLocalFileContent, FolderOrBlockedParentIsAFailure) {
    ScratchDir dir;
    fs::create_directory("folder");
    dir.write("blocker", "x");
    // A folder at the target path is refused rather than replaced.
    EXPECT_FALSE(brantel::save_local_file_content("folder", "text").ok);
    // A regular file stands where the parent folder should be created, so the folder cannot be
    // made. The refusal names that parent ('blocker').
    const brantel::Result r = brantel::save_local_file_content("blocker/file.txt", "text", "cli.py");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("❌ 儲存 cli.py 失敗: 無法建立資料夾 'blocker'", 0), 0u) << r.message;
}

// ---- removal and path kinds -----------------------------------------------

TEST(RemoveAndPathType, EachKindOfEntry) {
    ScratchDir dir;
    dir.write("file.txt", "x");
    dir.write("tree/sub/a.txt", "a");
    dir.write("kept/inside.txt", "k");
    // The three links cover a folder target, a file target and a target that does not exist.
    fs::create_symlink("kept", "dirlink");
    fs::create_symlink("file.txt", "filelink");
    fs::create_symlink("nowhere", "dangling");

    // get_path_type follows links: filelink counts as File and dangling counts as Missing. A
    // trailing slash on "./" still gives Directory. /dev/null is a character device and counts as
    // Other.
    EXPECT_EQ(brantel::get_path_type("file.txt"), PathType::File);
    EXPECT_EQ(brantel::get_path_type("tree"), PathType::Directory);
    EXPECT_EQ(brantel::get_path_type("./"), PathType::Directory);
    EXPECT_EQ(brantel::get_path_type("filelink"), PathType::File);
    EXPECT_EQ(brantel::get_path_type("dangling"), PathType::Missing);
    EXPECT_EQ(brantel::get_path_type("missing"), PathType::Missing);
    EXPECT_EQ(brantel::get_path_type("/dev/null"), PathType::Other);

    // Removing something already absent returns true.
    EXPECT_TRUE(brantel::remove_file("missing"));
    // remove_file refuses a folder and leaves its contents in place. remove_directory likewise
    // refuses a file.
    EXPECT_FALSE(brantel::remove_file("tree"));  // a folder is not a file
    EXPECT_TRUE(ScratchDir::exists("tree/sub/a.txt"));
    EXPECT_FALSE(brantel::remove_directory("file.txt"));  // nor a file a folder
    EXPECT_TRUE(ScratchDir::exists("file.txt"));

    // Removing the file link deletes only the link, so file.txt is still there on the next line.
    EXPECT_TRUE(brantel::remove_file("filelink"));
    EXPECT_TRUE(ScratchDir::exists("file.txt"));
    EXPECT_TRUE(brantel::remove_file("file.txt"));
    EXPECT_FALSE(ScratchDir::exists("file.txt"));

    EXPECT_TRUE(brantel::remove_directory("dirlink"));  // the link goes, not what it points to
    EXPECT_FALSE(ScratchDir::exists("dirlink"));
    EXPECT_TRUE(ScratchDir::exists("kept/inside.txt"));
    EXPECT_TRUE(brantel::remove_directory("tree"));
    EXPECT_FALSE(ScratchDir::exists("tree"));
    // A second removal of the same folder succeeds because it is already gone.
    EXPECT_TRUE(brantel::remove_directory("tree"));
}

// ---- output places --------------------------------------------------------

TEST(OutputPlaces, FolderFileAndUniquePath) {
    ScratchDir dir;
    // setup_output_dir creates nested folders and returns the path exactly as given, with "./"
    // included.
    EXPECT_EQ(brantel::setup_output_dir("./gen/docs"), "./gen/docs");
    EXPECT_TRUE(fs::is_directory("gen/docs"));
    // setup_output_file creates the folder but not the file. Its result drops the leading "./":
    // "./gen-bash" plus "a.sh" gives "gen-bash/a.sh", and "./" plus "index.html" gives
    // "index.html".
    EXPECT_EQ(brantel::setup_output_file("./gen-bash", "a.sh"), "gen-bash/a.sh");
    EXPECT_TRUE(fs::is_directory("gen-bash"));
    EXPECT_FALSE(ScratchDir::exists("gen-bash/a.sh"));
    EXPECT_EQ(brantel::setup_output_file("./", "index.html"), "index.html");

    dir.write("blocker", "x");
    // A regular file at the folder path makes setup_output_dir throw runtime_error.
    EXPECT_THROW(brantel::setup_output_dir("blocker"), std::runtime_error);

    EXPECT_EQ(brantel::get_unique_path("./gen-bash", "deploy", ".sh"), "gen-bash/deploy.sh");
    dir.write("gen-bash/deploy.sh", "");
    dir.write("gen-bash/deploy_1.sh", "");
    fs::create_symlink("nowhere", "gen-bash/deploy_2.sh");
    // deploy.sh and deploy_1.sh exist, and deploy_2.sh is a dangling link that still counts as
    // taken. The first free name is therefore deploy_3.sh.
    EXPECT_EQ(brantel::get_unique_path("./gen-bash", "deploy", ".sh"), "gen-bash/deploy_3.sh");
    // With an empty extension, the bare base name is used.
    EXPECT_EQ(brantel::get_unique_path("gen-bash", "Makefile", ""), "gen-bash/Makefile");
}

// ---- listing --------------------------------------------------------------

class Listing : public ::testing::Test {
protected:
    // Every file is empty. The names vary by prefix, extension, depth, hidden folders and an
    // __init__ module so that each filter has something to leave out.
    void SetUp() override {
        for (const char* f : {"config.yaml", "config-dev.yml", "myconfig.yaml", "config.json", "index.html",
                              "sub/config.yaml", "run.sh", "scripts/deploy.sh", "scripts/.hidden/x.sh",
                              "build/gen.sh", "_ref/ref.sh", "a/build/deep.sh", "pkg/__init__.py", "pkg/main.py",
                              "pkg/tool.c", ".venv/lib/site.py"}) {
            dir_.write(f, "");
        }
        // The folder link lets the tests check that recursive finding does not enter linked
        // folders, while get_directory_list still lists the link as a folder.
        fs::create_directory_symlink("scripts", "linkdir");
    }
    ScratchDir dir_;
};

TEST_F(Listing, FindFilesWithExtensions) {
    struct Case {
        const char* title;
        std::string folder;
        brantel::FindOptions options;
        Names paths;
        Names names;
    };
    // Builds FindOptions in the order extensions, recursive, prefixes, exclude_paths, to keep the
    // case table short.
    auto opts = [](Names exts, bool recursive, Names prefixes, Names excludes) {
        brantel::FindOptions o;
        o.extensions = std::move(exts);
        o.recursive = recursive;
        o.prefixes = std::move(prefixes);
        o.exclude_paths = std::move(excludes);
        return o;
    };
    // Paths come back in byte order, with "_ref" before "a", and names run parallel to paths as
    // base names without extensions. In the first case, myconfig.yaml fails the prefix test,
    // config.json fails the extension test and sub/config.yaml lies too deep. The bare name
    // "build" drops both build/ and a/build/. "scripts/.hidden" is read relative to the current
    // folder, not to the searched one. Two "config" names in the no-extension case show that
    // duplicate names are kept.
    const Case cases[] = {
        {"configuration candidates: this folder only, prefix and extension",
         "./", opts({".yaml", ".yml"}, false, {"config"}, {}),
         {"config-dev.yml", "config.yaml"}, {"config-dev", "config"}},
        {"every script below, hidden folders included, links to folders not followed",
         "./", opts({".sh"}, true, {}, {}),
         {"_ref/ref.sh", "a/build/deep.sh", "build/gen.sh", "run.sh", "scripts/.hidden/x.sh", "scripts/deploy.sh"},
         {"ref", "deep", "gen", "run", "x", "deploy"}},
        {"a bare name is left out at any depth, a path below the folder",
         "./", opts({".sh"}, true, {}, {"build", "./_ref"}),
         {"run.sh", "scripts/.hidden/x.sh", "scripts/deploy.sh"}, {"run", "x", "deploy"}},
        {"an exclusion given relative to the current folder",
         "scripts", opts({".sh"}, true, {}, {"scripts/.hidden"}), {"scripts/deploy.sh"}, {"deploy"}},
        {"no extension filter: every file here, names without their extension",
         "./", opts({}, false, {}, {"index.html"}),
         {"config-dev.yml", "config.json", "config.yaml", "myconfig.yaml", "run.sh"},
         {"config-dev", "config", "config", "myconfig", "run"}},
        {"several prefixes", "./", opts({".yaml"}, false, {"my", "conf"}, {}),
         {"config.yaml", "myconfig.yaml"}, {"config", "myconfig"}},
        {"an exclusion of \".\" leaves out nothing", "_ref", opts({".sh"}, true, {}, {"./"}),
         {"_ref/ref.sh"}, {"ref"}},
        {"a missing folder", "nowhere", opts({".sh"}, true, {}, {}), {}, {}},
    };
    // SCOPED_TRACE adds the case title to any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const brantel::FileList found = brantel::find_files_with_extensions(c.folder, c.options);
        EXPECT_EQ(found.paths, c.paths);
        EXPECT_EQ(found.names, c.names);
    }
}

TEST_F(Listing, DirectoryListLeavesOutExcludedFolders) {
    // Each new folder is aimed at one exclusion rule: a prefix, an exact name or a suffix. "Alpha"
    // is kept to show the sort order.
    for (const char* d : {".git", "docs-gen", "dist", "velkor.egg-info", "Alpha"}) fs::create_directory(d);
    brantel::DirectoryListOptions options;
    // The "." and "_" prefixes drop .git, .venv and _ref. The listed names drop build, docs-gen
    // and dist, and the suffix drops velkor.egg-info.
    options.exclude_prefixes = {".", "_"};
    options.exclude_names = {"build", "docs-gen", "dist"};
    options.exclude_suffixes = {".egg-info"};
    const brantel::FileList list = brantel::get_directory_list(options);
    // The order is byte order, so uppercase "Alpha" comes before "a". linkdir is listed even
    // though it is a link. Top-level folder names equal their paths.
    EXPECT_EQ(list.paths, (Names{"Alpha", "a", "linkdir", "pkg", "scripts", "sub"}));
    EXPECT_EQ(list.names, list.paths);

    options.root_path = "pkg";
    // pkg holds only files, and a missing root behaves the same: both give an empty list rather
    // than an error.
    EXPECT_TRUE(brantel::get_directory_list(options).empty());
    options.root_path = "nowhere";
    EXPECT_TRUE(brantel::get_directory_list(options).empty());
}

TEST_F(Listing, ScanLeavesOutExcludedNamesAndPicks) {
    brantel::ScanOptions options;
    options.extensions = {".py", ".c"};
    options.exclude_names = {"__init__"};
    options.exclude_paths = {".venv"};
    // The label is placed in the prompt's first line, as the expected output shows.
    options.label = "目標原始碼檔案";
    brantel_test::StdoutCapture out;
    // The typed order "2 1" is kept in the result, so tool.c comes before main.py.
    brantel_test::StdinFeed in("2 1\n");
    const brantel::Selection picked = brantel::scan_and_select_files("./", options);
    EXPECT_EQ(picked, (brantel::Selection{{"pkg/tool.c", "tool"}, {"pkg/main.py", "main"}}));
    // Only two files are offered. __init__.py is dropped by its name without the extension, and
    // .venv/lib/site.py is dropped by its path. The list shows file names with their extensions.
    EXPECT_EQ(out.text(),
              "💬 請選擇目標原始碼檔案 (共 2 個):\n"
              "  1. main.py\n"
              "  2. tool.c\n"
              "💬 請輸入編號 (可用逗號或空白分隔多個，直接按 Enter 取消): ");
}

// git's internals and the tool's exchange folder: no listing enters them and
// no picker offers a path through one, whoever made the list.
TEST_F(Listing, NothingUnderAgyOrGitIsListedOrOffered) {
    for (const char* f : {"_agy/generated-bash.sh", "_agy/goal/x.sh", ".git/hooks/pre-commit.sh", "sub/.git/x.sh",
                          "sub/_agy/y.sh"}) {
        dir_.write(f, "");
    }
    brantel::FindOptions find;
    find.extensions = {".sh"};
    // No exclusions are given, yet nothing under _agy or .git, at the top or below sub, appears.
    // The result is the same as the earlier recursive listing.
    EXPECT_EQ(brantel::find_files_with_extensions("./", find).paths,
              (Names{"_ref/ref.sh", "a/build/deep.sh", "build/gen.sh", "run.sh", "scripts/.hidden/x.sh",
                     "scripts/deploy.sh"}));

    brantel_test::StdoutCapture out;
    brantel_test::StdinFeed in("2\n");
    // The offered paths include entries under _agy and .git and a bare "_agy". Only run.sh and
    // deploy.sh survive, numbered 1 and 2, so typing 2 picks deploy.sh.
    const brantel::Selection picked = brantel::interactive_select_files(
        {"_agy/generated-bash.sh", "run.sh", "sub/.git/x.sh", "deploy.sh", "_agy"}, {"generated-bash", "run", "x", "deploy", "_agy"},
        ".sh");
    EXPECT_EQ(picked, (brantel::Selection{{"deploy.sh", "deploy"}}));
    // interactive_select_files prints no header line with a count; that line comes only from
    // scan_and_select_files.
    EXPECT_EQ(out.text(), "  1. run.sh\n  2. deploy.sh\n💬 請輸入編號 (可用逗號或空白分隔多個，直接按 Enter 取消): ");
}

TEST_F(Listing, ScanTakesASingleCandidateOnlyWhenAsked) {
    brantel::ScanOptions options;
    options.extensions = {".md"};
    dir_.write("docs/guide.md", "");
    brantel::LogCapture logs;
    const brantel::Logger logger("Test");
    options.logger = &logger;
    {
        // With one candidate and auto_select_single set, the single file is returned without
        // touching stdin.
        options.auto_select_single = true;
        brantel_test::StdinFeed in("");  // nothing may be read
        EXPECT_EQ(brantel::scan_and_select_files("docs", options), (brantel::Selection{{"docs/guide.md", "guide"}}));
    }
    {
        options.auto_select_single = false;
        brantel_test::StdoutCapture out;
        // An empty line at the prompt cancels and gives an empty selection.
        brantel_test::StdinFeed in("\n");
        EXPECT_TRUE(brantel::scan_and_select_files("docs", options).empty());
    }
    {
        brantel_test::StdinFeed in("");
        // A missing folder gives an empty selection and the warning checked below.
        EXPECT_TRUE(brantel::scan_and_select_files("empty-or-missing", options).empty());
    }
    EXPECT_NE(logs.text().find("warning|⚠️ 在 empty-or-missing 中找不到任何檔案"), std::string::npos) << logs.text();
}

}  // namespace
