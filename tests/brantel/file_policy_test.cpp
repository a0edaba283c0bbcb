// Which files the writers may replace: links, read-only files, FIFOs and
// devices, folders that lead out of the project; and readers that must not
// wait on a FIFO.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/yaml.hpp"
#include "helpers.hpp"

namespace {

namespace fs = std::filesystem;
using brantel_test::ScratchDir;
using brantel_test::Watchdog;
using Names = std::vector<std::string>;

// A folder beside the project, for the files a link must never reach.
class Outside {
public:
    // mkdtemp creates a fresh folder in the system temp folder. It is separate from the scratch
    // project and holds the victim file that no write may reach.
    Outside() {
        std::string pattern = (fs::temp_directory_path() / "brantel-outside-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        std::ofstream(path("victim.txt"), std::ios::binary) << "victim bytes\n";
    }
    // The error_code overload keeps the destructor from throwing if cleanup fails.
    ~Outside() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// The error_code overload makes a missing path give false instead of throwing.
bool is_link(const std::string& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

std::string link_target(const std::string& path) { return fs::read_symlink(path).string(); }

// ---- symbolic links --------------------------------------------------------

struct LinkCase {
    const char* title;
    // Builds the case's entries inside the current scratch folder and may point links into the
    // Outside folder.
    std::function<void(const ScratchDir&, const Outside&)> make;
    const char* path;
    bool tool_ok;       // save_local_file_content
    bool user_ok;       // save_user_file_content
    // The text that follows the quoted path in the refusal message. The expected prefix is
    // assembled from it further down.
    const char* user_refusal;  // part of the user refusal
    // Where the user write lands when it is allowed ("" for the path itself).
    const char* user_lands_in;
};

TEST(WritePolicy, SymbolicLinksByOwner) {
    // The tool's writer replaces a link at the path itself, but refuses when a parent folder is a
    // link leading out. The user writer writes through a link only when the link ends inside the
    // project. The relative case climbs two levels from docs and then enters the outside folder by
    // its name. The loop case's reason is the system's own error text.
    const LinkCase cases[] = {
        {"link to a file outside",
         [](const ScratchDir&, const Outside& o) { fs::create_symlink(o.path("victim.txt"), "notes.md"); }, "notes.md",
         true, false, "' 是符號連結，指向專案資料夾之外的 '", ""},
        {"relative link climbing out",
         [](const ScratchDir&, const Outside& o) {
             fs::create_directories("docs");
             fs::create_symlink("../../" + fs::path(o.root()).filename().string() + "/victim.txt", "docs/notes.md");
         },
         "docs/notes.md", true, false, "' 是符號連結，指向專案資料夾之外的 '", ""},
        {"chain that ends outside",
         [](const ScratchDir&, const Outside& o) {
             fs::create_symlink(o.path("victim.txt"), "hop");
             fs::create_symlink("hop", "notes.md");
         },
         "notes.md", true, false, "' 是符號連結，指向專案資料夾之外的 '", ""},
        {"link to a file inside",
         [](const ScratchDir& d, const Outside&) {
             d.write("docs/real.md", "old inside\n");
             fs::create_symlink("docs/real.md", "notes.md");
         },
         "notes.md", true, true, "", "docs/real.md"},
        {"dangling link",
         [](const ScratchDir&, const Outside&) { fs::create_symlink("missing/real.md", "notes.md"); }, "notes.md",
         true, false, "' 是指向不存在目標的符號連結，不會取代它", ""},
        {"link loop",
         [](const ScratchDir&, const Outside&) {
             fs::create_symlink("b.md", "notes.md");
             fs::create_symlink("notes.md", "b.md");
         },
         "notes.md", true, false, "': Too many levels of symbolic links", ""},
        {"folder link leading out",
         [](const ScratchDir&, const Outside& o) { fs::create_symlink(o.root(), "_agy"); }, "_agy/current-diff.txt",
         false, false, "' 所在的資料夾經由符號連結指向專案資料夾之外的 '", ""},
        {"folder link leading out, folders still to create",
         [](const ScratchDir&, const Outside& o) { fs::create_symlink(o.root(), "_agy"); }, "_agy/new/deep/x.txt",
         false, false, "' 所在的資料夾經由符號連結指向專案資料夾之外的 '", ""},
    };
    // Every case runs once for each writer, each time with a fresh scratch project and a fresh
    // outside folder.
    for (const auto& c : cases) {
        for (const bool user : {false, true}) {
            SCOPED_TRACE(std::string(c.title) + (user ? " (user file)" : " (tool file)"));
            ScratchDir dir;
            Outside outside;
            c.make(dir, outside);
            // Taken before the write, so a refused write can be shown to have added or removed
            // nothing.
            const auto before = ScratchDir::listing();
            const std::string old_target = is_link(c.path) ? link_target(c.path) : "";
            // Asked before the write, the check gives the writer's own reason.
            const std::string user_check = brantel::check_user_file_target(c.path);

            const brantel::Result r = user ? brantel::save_user_file_content(c.path, "new text", "README")
                                           : brantel::save_local_file_content(c.path, "new text", "README");

            // In every case and for both writers, the outside file keeps its bytes and the outside
            // folder gains no file.
            EXPECT_EQ(ScratchDir::read(outside.path("victim.txt")), "victim bytes\n");
            EXPECT_EQ(ScratchDir::listing(outside.root()), Names{"victim.txt"});
            const bool ok = user ? c.user_ok : c.tool_ok;
            ASSERT_EQ(r.ok, ok) << r.message;
            if (!user) {
                // check_owned_file_target returns an empty string exactly when the tool's save
                // succeeds.
                EXPECT_EQ(brantel::check_owned_file_target(c.path).empty(), ok);
            } else {
                // The user check, run before the write, must equal the save's message with the "❌
                // 儲存 README 失敗: " prefix removed.
                EXPECT_EQ(user_check, ok ? "" : r.message.substr(std::string("❌ 儲存 README 失敗: ").size()));
            }
            if (!ok) {
                const std::string expected = "❌ 儲存 README 失敗: '" + std::string(c.path) + c.user_refusal;
                EXPECT_EQ(r.message.rfind(expected, 0), 0u) << r.message;
                // Nothing replaced, nothing left behind.
                EXPECT_EQ(ScratchDir::listing(), before);
                if (!old_target.empty()) {
                    EXPECT_EQ(link_target(c.path), old_target);
                }
            } else if (user) {
                // Written through: the link stays, its target changes.
                EXPECT_EQ(link_target(c.path), old_target);
                EXPECT_EQ(ScratchDir::read(c.user_lands_in), "new text");
                EXPECT_EQ(ScratchDir::listing(), before);
            } else {
                // The tool's file: the link itself is replaced.
                EXPECT_FALSE(is_link(c.path));
                EXPECT_EQ(ScratchDir::read(c.path), "new text");
                // The tool replaced the link itself, so the inside file it pointed to keeps its
                // old content.
                if (std::string(c.title) == "link to a file inside") {
                    EXPECT_EQ(ScratchDir::read("docs/real.md"), "old inside\n");
                }
            }
        }
    }
}

TEST(WritePolicy, PathsGivenOutsideTheProjectAreTakenAsGiven) {
    ScratchDir dir;
    Outside outside;
    // A plain path out of the project is the caller's choice; only links in
    // the project are judged.
    EXPECT_TRUE(brantel::save_user_file_content(outside.path("out/new.md"), "x").ok);
    EXPECT_EQ(ScratchDir::read(outside.path("out/new.md")), "x");
    // The tool's writer also accepts a plain path outside the project.
    EXPECT_TRUE(brantel::save_local_file_content(outside.path("page.html"), "p").ok);
    EXPECT_EQ(ScratchDir::read(outside.path("page.html")), "p");
}

TEST(WritePolicy, RemovalDoesNotFollowAFolderLinkOutOfTheProject) {
    ScratchDir dir;
    Outside outside;
    fs::create_symlink(outside.root(), "_agy");
    // A path through a folder link that leads out is not removed, so the outside file stays.
    EXPECT_FALSE(brantel::remove_file("_agy/victim.txt"));
    EXPECT_EQ(ScratchDir::read(outside.path("victim.txt")), "victim bytes\n");
    // The link itself is the project's own entry.
    EXPECT_TRUE(brantel::remove_file("_agy"));
    EXPECT_FALSE(ScratchDir::exists("_agy"));
}

// ---- kinds of file and permissions ----------------------------------------

TEST(WritePolicy, FifoSocketDeviceAndFolderAreRefusedAtOnce) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo("pipe.md", 0644), 0);
    // Binding a Unix socket to "sock.md" creates a socket entry at that path.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "sock.md");
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_directory("folder.md");
    fs::create_symlink("pipe.md", "link-to-pipe.md");
    // Only root can create a device node, so the device case is added only when running as root.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod("null.md", S_IFCHR | 0666, ::makedev(1, 3)), 0);
    }

    struct Case {
        const char* path;
        const char* reason;
        bool tool_too;  // a link is replaced by the tool's own writes
    };
    // link-to-pipe.md is checked only for user writes. For the tool's writer a link is replaced,
    // so the FIFO behind it is not a reason to refuse.
    std::vector<Case> cases = {
        {"pipe.md", "'pipe.md' 不是一般檔案 (具名管道 FIFO)", true},
        {"sock.md", "'sock.md' 不是一般檔案 (socket)", true},
        {"folder.md", "'folder.md' 是資料夾", true},
        {"link-to-pipe.md", "'link-to-pipe.md' 不是一般檔案 (具名管道 FIFO)", false},
    };
    if (root) cases.push_back({"null.md", "'null.md' 不是一般檔案 (裝置)", true});
    // Opening pipe.md for writing with no reader would block, so the loop is run under a watchdog.
    const Watchdog watchdog(30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(brantel::check_user_file_target(c.path), c.reason);
        const brantel::Result user = brantel::save_user_file_content(c.path, "text", "README");
        EXPECT_EQ(user, brantel::Result::failure(std::string("❌ 儲存 README 失敗: ") + c.reason));
        if (c.tool_too) {
            EXPECT_EQ(brantel::save_local_file_content(c.path, "text", "README"),
                      brantel::Result::failure(std::string("❌ 儲存 README 失敗: ") + c.reason));
            EXPECT_EQ(brantel::check_owned_file_target(c.path), c.reason);
        }
    }
    ::close(sock);
    struct stat st {};
    // lstat shows pipe.md is still a FIFO, and link-to-pipe.md is still a link, so neither was
    // replaced.
    ASSERT_EQ(::lstat("pipe.md", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(is_link("link-to-pipe.md"));
    Names expected{"folder.md", "link-to-pipe.md", "pipe.md", "sock.md"};
    // null.md sorts between link-to-pipe.md and pipe.md, which puts it at index 2.
    if (root) expected.insert(expected.begin() + 2, "null.md");
    EXPECT_EQ(ScratchDir::listing(), expected);  // no temporary file left
}

TEST(WritePolicy, FileWithoutWriteBitIsNotReplacedEvenByRoot) {
    ScratchDir dir;
    dir.write("page.html", "kept\n");
    ::chmod("page.html", 0444);
    dir.write("docs/list.yaml", "a: 1\n");
    ::chmod("docs/list.yaml", 0400);
    // A link to a read-only file checks that the user writer judges the file it writes through,
    // while reporting the link's own name.
    fs::create_symlink("docs/list.yaml", "list.yaml");

    // The expected message holds even when running as root, who could write anyway, so the mode
    // bits are checked before anything is written.
    EXPECT_EQ(brantel::save_local_file_content("page.html", "new", "HTML 頁面"),
              brantel::Result::failure("❌ 儲存 HTML 頁面 失敗: 無法寫入 'page.html': Permission denied"));
    EXPECT_EQ(brantel::save_user_file_content("list.yaml", "b: 2\n", "YAML"),
              brantel::Result::failure("❌ 儲存 YAML 失敗: 無法寫入 'list.yaml': Permission denied"));
    // The YAML saver refuses the same read-only target.
    EXPECT_FALSE(brantel::save_yaml_config("list.yaml", YAML::Load("b: 2")).ok);
    EXPECT_EQ(ScratchDir::read("page.html"), "kept\n");
    EXPECT_EQ(ScratchDir::read("docs/list.yaml"), "a: 1\n");
    EXPECT_EQ(brantel_test::file_mode("page.html"), 0444u);
    // The refusals leave no temporary files, and page.html keeps its 0444 mode.
    EXPECT_EQ(ScratchDir::listing(), (Names{"docs", "list.yaml", "page.html"}));

    // One write bit is enough to take the file as writable.
    ::chmod("page.html", 0644);
    // After chmod 0644 only the owner has a write bit, and that is enough.
    EXPECT_TRUE(brantel::save_local_file_content("page.html", "new").ok);
    EXPECT_EQ(ScratchDir::read("page.html"), "new");
}

TEST(WritePolicy, RootKeepsTheOwnerOfAReplacedFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    ScratchDir dir;
    dir.write("README.md", "old");
    // uid and gid 65534 are the ones as_nobody switches to. The test checks that they survive a
    // save done as root.
    ASSERT_EQ(::chown("README.md", 65534, 65534), 0);
    EXPECT_TRUE(brantel::save_user_file_content("README.md", "new").ok);
    struct stat st {};
    ASSERT_EQ(::stat("README.md", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(ScratchDir::read("README.md"), "new");
}

// Runs `body` in a child that has become `nobody`; its exit status.
int as_nobody(const std::function<int()>& body) {
    // The forked child drops its supplementary groups, then the gid, then the uid. Setting the gid
    // after the uid would fail once the process is unprivileged.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Exit code 99 reports that the switch of user failed. _exit skips the atexit handlers and
        // stdio buffers the child inherited.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 128 stands for a child that did not exit normally, for example one killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(WritePolicy, UnprivilegedUserFollowsOwnerGroupAndOtherBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    ScratchDir dir;
    ::chmod(dir.root().c_str(), 0777);
    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool writable;
    };
    // Only the matching class is used. With owner nobody and mode 0466, the owner may not write
    // even though group and others may. With group nobody and mode 0646, the group bits (4) apply
    // and the others' write bit does not help.
    const Case cases[] = {
        {"root's, others may read", 0, 0, 0644, false},
        {"root's, others may write", 0, 0, 0646, true},
        {"own, owner may not write", 65534, 65534, 0466, false},
        {"own, owner may write", 65534, 0, 0600, true},
        {"group's, group may write", 0, 65534, 0664, true},
        {"group's, only others may write", 0, 65534, 0646, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(c.name) + ".txt";
        dir.write(path, "old");
        ASSERT_EQ(::chown(path.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        // The child reports 0 for a successful save and 1 for a refused one.
        const int status = as_nobody([&] { return brantel::save_local_file_content(path, "new").ok ? 0 : 1; });
        EXPECT_EQ(status, c.writable ? 0 : 1);
        EXPECT_EQ(ScratchDir::read(path), c.writable ? "new" : "old");
    }
}

// A command about to spend the agent's work on an output checks its folder.
TEST(WritePolicy, OutputFolderLeadingOutOfTheProjectIsReported) {
    ScratchDir dir;
    Outside o;
    fs::create_directories("docs");
    fs::create_directory_symlink(o.root(), "out");
    fs::create_directory_symlink("docs", "inner");
    // Folders that do not exist yet, ".", and a link to a folder inside are all accepted. For
    // "./out/sub", the reported target is the resolved outside root plus "/sub", even though sub
    // does not exist.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"docs", ""},
        {"not-yet/made", ""},
        {".", ""},
        {"inner", ""},
        {"out", "資料夾 'out' 經由符號連結指向專案資料夾之外的 '" + o.root() + "'，拒絕寫入"},
        {"./out/sub", "資料夾 './out/sub' 經由符號連結指向專案資料夾之外的 '" + o.root() + "/sub'，拒絕寫入"},
    };
    for (const auto& [folder, refusal] : cases) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(brantel::check_output_folder(folder), refusal);
    }
    // Checking the folder did not create the sub folder outside.
    EXPECT_FALSE(fs::exists(o.path("sub")));
}

// A save that a cancelled run reaches never replaces its target: it throws
// as every check point does and leaves no temporary file. In a child: the
// handlers and the recorded signal stay for the rest of a process.
TEST(WritePolicy, CancelledRunLeavesTheTargetAsItWas) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        dir.write("notes.md", "old\n");
        // EXPECT_EXIT runs the block in a child process, so the installed handlers and the
        // recorded signal do not reach the other tests.
        EXPECT_EXIT(
            {
                brantel::install_cancel_handlers();
                brantel::ScopeGuard cleanup_due([] {});
                ::raise(sig);
                int outcome = 9;
                try {
                    // The signal is raised before the save, so the save is expected to throw
                    // rather than write.
                    brantel::save_user_file_content("notes.md", "new\n");
                    // Reaching this line means no exception was thrown, and outcome 1 fails the
                    // test. Codes 2 and 3 mean the wrong exception was thrown, and 9 means
                    // something else happened.
                    outcome = 1;
                } catch (const brantel::Aborted&) {
                    outcome = sig == SIGINT ? 0 : 2;
                } catch (const brantel::Terminated&) {
                    outcome = sig == SIGTERM ? 0 : 3;
                }
                std::exit(outcome);
            },
            ::testing::ExitedWithCode(0), "");
        // Back in the parent: the target file is unchanged.
        EXPECT_EQ(ScratchDir::read("notes.md"), "old\n");
        Names left;
        // The folder is listed directly to show that nothing beside notes.md was left behind.
        for (const auto& e : fs::directory_iterator(".")) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, Names{"notes.md"});
    }
}

// ---- readers ----------------------------------------------------------------

// The agent's answer is read only from a file of the project: a link out of
// it, or anything that is not a regular file, is reported instead.
TEST(ReadPolicy, AnswerSourceIsARegularFileOfTheProject) {
    ScratchDir dir;
    Outside o;
    dir.write("answer.md", "a\n");
    dir.write("docs/linked.md", "b\n");
    fs::create_symlink("docs/linked.md", "inner.md");
    fs::create_symlink(o.path("victim.txt"), "outer.md");
    fs::create_symlink("missing.md", "dangling.md");
    ASSERT_EQ(::mkfifo("pipe.md", 0644), 0);
    fs::create_directories(o.path("shared"));
    std::ofstream(o.path("shared/answer.md")) << "shared\n";
    fs::create_directory_symlink(o.path("shared"), "_agy");
    // A link to a file inside is accepted. Each refusal quotes the path as given, and the missing
    // file's reason is the system's error text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"answer.md", ""},
        {"inner.md", ""},
        {"_agy/answer.md", ""},  // the folder was linked on purpose: the file is taken as it is
        {"outer.md", "'outer.md' 是符號連結，指向專案資料夾之外的 '" + o.path("victim.txt") + "'，不予讀取"},
        {"dangling.md", "'dangling.md' 是指向不存在目標的符號連結"},
        {"pipe.md", "'pipe.md' 不是一般檔案 (具名管道 FIFO)"},
        {"docs", "'docs' 是資料夾"},
        {"gone.md", "'gone.md': No such file or directory"},
    };
    for (const auto& [path, refusal] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(brantel::check_file_source(path), refusal);
    }
}

// What happens to a file between the start of a watch and a look at it, and
// whether the look counts it as new content.
struct WatchCase {
    const char* name;
    // before runs ahead of the watch and between runs after it. Either may be null. written is the
    // result expected from written_since.
    std::function<void()> before;
    std::function<void()> between;
    bool written;
};

// Opens with truncation, so the file ends up holding exactly the given text.
void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReadPolicy, ContentWatchTellsNewContentFromTouchedMetadata) {
    // 3×1024×1024+5 = 3145733 bytes, so a change in the very last byte sits at the end of a large
    // file.
    const std::string big(3 * 1024 * 1024 + 5, 'b');
    // Changes to times, mode or link count alone are not new content. The same bytes written in
    // place, or renamed over the file, do count. So does a last-byte change made through a hard
    // link outside the project. A link leading out of the project when the watch starts is never
    // read, so the later look counts as written.
    const WatchCase cases[] = {
        {"nothing there at the start", nullptr, [] { put("answer.md", "new\n"); }, true},
        {"left as it was", [] { put("answer.md", "old\n"); }, nullptr, false},
        {"its times changed", [] { put("answer.md", "old\n"); },
         [] { ASSERT_EQ(::utimensat(AT_FDCWD, "answer.md", nullptr, 0), 0); }, false},
        {"its mode changed", [] { put("answer.md", "old\n"); }, [] { ASSERT_EQ(::chmod("answer.md", 0700), 0); },
         false},
        {"a hard link added to it", [] { put("answer.md", "old\n"); },
         [] { ASSERT_EQ(::link("answer.md", "other.md"), 0); }, false},
        {"other content", [] { put("answer.md", "old\n"); }, [] { put("answer.md", "new\n"); }, true},
        {"the same bytes written into it", [] { put("answer.md", "old\n"); }, [] { put("answer.md", "old\n"); },
         true},
        {"the same bytes renamed over it", [] { put("answer.md", "old\n"); },
         [] {
             put("answer.part", "old\n");
             fs::rename("answer.part", "answer.md");
         },
         true},
        {"a large file left as it was", [&] { put("answer.md", big); },
         [] { ASSERT_EQ(::utimensat(AT_FDCWD, "answer.md", nullptr, 0), 0); }, false},
        // Through a hard link in another folder, where no write is seen: the
        // content alone tells, down to its last piece.
        {"a large file with its last byte changed elsewhere",
         [&] {
             put("answer.md", big);
             // The hard link is placed in the scratch folder, above "project", so the write goes
             // through a path outside the project.
             ASSERT_EQ(::link("answer.md", "../alias.md"), 0);
         },
         [] {
             std::fstream file("../alias.md", std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(-1, std::ios::end);
             file.put('c');
         },
         true},
        {"a link out of the project at the start is never read", [] {
             put("../outside.md", "old\n");
             fs::create_symlink("../outside.md", "answer.md");
         },
         nullptr, true},
    };
    // Each case runs in a fresh project subfolder, so "../" paths land in the scratch folder but
    // outside the project.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::create_directory("project");
        fs::current_path("project");
        if (c.before) c.before();
        brantel::ContentWatch watch("answer.md");
        if (c.between) c.between();
        // The current content is read separately and passed in, so the watch compares it against
        // what it saw at the start.
        EXPECT_EQ(watch.written_since(read_all("answer.md")), c.written);
        // The working folder is restored before the ScratchDir for this case goes away.
        fs::current_path(dir.root());
    }
}

TEST(ReadPolicy, ContentWatchOfAFileInAFolderThatIsReplacedMeanwhile) {
    ScratchDir dir;
    fs::create_directories("shared/a");
    fs::create_directories("shared/b");
    put("shared/a/answer.md", "old\n");
    put("shared/b/answer.md", "old\n");
    fs::create_directory_symlink("shared/a", "_agy");
    brantel::ContentWatch watch("_agy/answer.md");
    // The same bytes are written where the watch looks, then the path is
    // turned to another folder holding the old content: nothing seen there.
    put("shared/a/answer.md", "old\n");
    // _agy is pointed at shared/b, which holds the same old bytes, so the content at the path
    // looks unchanged.
    fs::remove("_agy");
    fs::create_directory_symlink("shared/b", "_agy");
    EXPECT_FALSE(watch.written_since(read_all("_agy/answer.md")));
}

TEST(ReadPolicy, FifoAndDeviceAreRefusedWithoutWaiting) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo("pipe.yaml", 0644), 0);
    // A link to the FIFO is reported under the link's own name, with the FIFO as the reason.
    fs::create_symlink("pipe.yaml", "link.yaml");
    const bool root = ::geteuid() == 0;
    std::vector<std::pair<std::string, std::string>> cases = {
        {"pipe.yaml", "'pipe.yaml' 不是一般檔案 (具名管道 FIFO)"},
        {"link.yaml", "'link.yaml' 不是一般檔案 (具名管道 FIFO)"},
    };
    // A terminal device: opening it for reading would wait for input.
    if (root) {
        ASSERT_EQ(::mknod("tty.yaml", S_IFCHR | 0666, ::makedev(5, 0)), 0);
        cases.emplace_back("tty.yaml", "'tty.yaml' 不是一般檔案 (裝置)");
    }
    brantel::LogCapture logs;
    const brantel::Logger logger("Test");
    // Opening a FIFO for reading with no writer would block, so the loop is run under a watchdog.
    const Watchdog watchdog(30);
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        // The log is cleared for each case, so every warning is matched against that case's path
        // alone.
        logs.clear();
        EXPECT_EQ(brantel::load_local_file_content(path, "Markdown 檔案", &logger), "");
        // The loader logs the label, the path and the reason in parentheses, and returns an empty
        // string.
        EXPECT_NE(logs.text().find("⚠️ 無法讀取 Markdown 檔案: " + path + " (" + reason + ")"), std::string::npos)
            << logs.text();
        try {
            // read_file_bytes throws runtime_error whose text is the bare reason.
            brantel::read_file_bytes(path);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), reason);
        }
        try {
            // load_yaml_config wraps the same reason in a ConfigError that names the config file.
            brantel::load_yaml_config(path);
            ADD_FAILURE() << "loaded";
        } catch (const brantel::ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), "無法讀取設定檔 '" + path + "': " + reason);
        }
    }
    // A FIFO named setup.py must not hang the package lookup, which falls back to the name
    // "unknown".
    ASSERT_EQ(::mkfifo("setup.py", 0644), 0);
    EXPECT_EQ(brantel::get_package_name_version("setup.py").name, "unknown");
}

}  // namespace
