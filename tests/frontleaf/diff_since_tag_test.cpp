// The diff of a source folder since the last tag, against real repositories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/sandbox.hpp"
#include "velkor/frontleaf/frontleaf.hpp"

namespace velkor::frontleaf {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velkor::testing::Sandbox;
namespace fs = std::filesystem;

// The function works in the current folder of this process.
class InFolder {
public:
    // The previous folder is saved before switching, and the destructor switches back, so every
    // test leaves the process where it started.
    explicit InFolder(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(old_); }
    // Copying is disabled so that only one object ever restores the folder.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path old_;
};

// A project with src/ and docs/ committed.
std::string init_project(Sandbox& sb) {
    // The return value of init_git is handed back, but callers here ignore it.
    return sb.init_git({{"src/main.py", "x = 1\n"}, {"docs/notes.md", "notes\n"}}, false);
}

// The change under docs/ made after tagging must not appear, because only src is compared; an
// untouched src still reports the tag as its reference.
TEST(DiffSinceTag, AgainstTheNewestTag) {
    Sandbox sb;
    init_project(sb);
    sb.git({"tag", "1.4.0"});
    sb.write("docs/notes.md", "more notes\n");
    InFolder in(sb.project());

    DiffSinceTag unchanged = get_git_diff_since_last_tag("src");
    EXPECT_EQ(unchanged.diff, "");
    EXPECT_EQ(unchanged.reference, "1.4.0");

    sb.write("src/main.py", "x = 2\n");
    DiffSinceTag changed = get_git_diff_since_last_tag("src");
    EXPECT_EQ(changed.reference, "1.4.0");
    EXPECT_THAT(changed.diff, HasSubstr("+x = 2\n"));
    EXPECT_THAT(changed.diff, Not(HasSubstr("notes")));
    // The diff text is expected to end with a newline.
    EXPECT_EQ(changed.diff.back(), '\n');
}

// With no tag, the reference is the full hash of the root commit, and the diff covers both the
// committed change and a file that is only staged.
TEST(DiffSinceTag, WithoutTagAgainstTheRootCommit) {
    Sandbox sb;
    init_project(sb);
    const std::string root = sb.git_out({"rev-parse", "HEAD"});
    sb.write("src/main.py", "x = 2\n");
    sb.git({"commit", "-qam", "second"});
    sb.write("src/extra.py", "y = 1\n");
    sb.git({"add", "src/extra.py"});
    InFolder in(sb.project());

    DiffSinceTag d = get_git_diff_since_last_tag("src");
    EXPECT_EQ(d.reference, root);
    EXPECT_THAT(d.diff, HasSubstr("+x = 2\n"));
    EXPECT_THAT(d.diff, HasSubstr("+y = 1\n"));
}

TEST(DiffSinceTag, BadBytesDroppedAndLineEndsNormalised) {
    Sandbox sb;
    init_project(sb);
    sb.git({"tag", "v1.0.0"});
    // The lone 0xE9 byte is not valid UTF-8 on its own, and the lines end in CRLF.
    sb.write("src/main.py", "caf\xe9 = 1\r\nok = 2\r\n");
    InFolder in(sb.project());

    DiffSinceTag d = get_git_diff_since_last_tag("src");
    EXPECT_EQ(d.reference, "v1.0.0");
    // The invalid byte vanishes rather than being replaced, and each CRLF becomes a plain LF.
    EXPECT_THAT(d.diff, HasSubstr("+caf = 1\n+ok = 2\n"));
    EXPECT_EQ(d.diff.find('\r'), std::string::npos);
}

// The inner block restores the folder before git init runs, so the second InFolder starts from the
// original folder.
TEST(DiffSinceTag, NothingToCompareGivesEmptyAndAbsent) {
    Sandbox sb;
    sb.write("src/main.py", "x = 1\n");
    {
        InFolder in(sb.project());  // no repository at all
        DiffSinceTag d = get_git_diff_since_last_tag("src");
        EXPECT_EQ(d.diff, "");
        EXPECT_EQ(d.reference, std::nullopt);
    }
    sb.git({"init", "-q"});
    sb.git({"add", "-A"});
    InFolder in(sb.project());  // a repository without commits
    DiffSinceTag d = get_git_diff_since_last_tag("src");
    EXPECT_EQ(d.diff, "");
    EXPECT_EQ(d.reference, std::nullopt);
}

// A loose object lives under a folder named by the first two hex characters of its hash, so
// deleting that file makes the root commit unreadable.
TEST(DiffSinceTag, UnreadableRootFallsBackToHeadMinusOne) {
    Sandbox sb;
    init_project(sb);
    const std::string root = sb.git_out({"rev-parse", "HEAD"});
    sb.write("src/main.py", "x = 2\n");
    sb.git({"commit", "-qam", "second"});
    sb.write("src/main.py", "x = 3\n");
    sb.git({"commit", "-qam", "third"});
    // Without the root commit's object git cannot list root commits, but
    // HEAD and its parent are still readable.
    fs::remove(sb.path(".git/objects/" + root.substr(0, 2) + "/" + root.substr(2)));
    InFolder in(sb.project());

    DiffSinceTag d = get_git_diff_since_last_tag("src");
    // The fallback reference is the literal text HEAD~1, so the diff runs from the second commit
    // to the working tree's x = 3.
    EXPECT_EQ(d.reference, "HEAD~1");
    EXPECT_THAT(d.diff, HasSubstr("-x = 2\n+x = 3\n"));
}

// A folder outside the project is rejected with runtime_error, and the error is passed on to the
// caller rather than giving an empty diff.
TEST(DiffSinceTag, RejectedFolderReachesTheCaller) {
    Sandbox sb;
    init_project(sb);
    sb.git({"tag", "1.4.0"});
    InFolder in(sb.project());
    EXPECT_THROW(get_git_diff_since_last_tag(sb.root() + "/outside"), std::runtime_error);
}

}  // namespace
}  // namespace velkor::frontleaf
