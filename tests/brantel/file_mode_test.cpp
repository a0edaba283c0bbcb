// A save given a mode: exact bits on the file it makes, never on what a link
// at the path leads to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "brantel/file_io.hpp"
#include "tests/brantel/helpers.hpp"

namespace {

namespace fs = std::filesystem;
using brantel_test::ScratchDir;

// lstat describes a link itself, not what it points to. Masking with 07777 keeps the permission
// bits plus the setuid, setgid and sticky bits. A missing path yields 0.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(SaveWithMode, ExactBitsWhateverTheUmask) {
    // Three umasks, from strict to none, show that an explicit 0755 is applied exactly, both to a
    // new file and to one that replaces a 0600 file.
    for (const mode_t mask : {077, 022, 0}) {
        SCOPED_TRACE(mask);
        ScratchDir dir;
        dir.write("old.sh", "echo old\n");
        ::chmod("old.sh", 0600);
        const mode_t old = ::umask(mask);
        const bool made = brantel::save_local_file_content("run.sh", "echo\n", "", nullptr, 0755).ok;
        const bool replaced = brantel::save_local_file_content("old.sh", "echo new\n", "", nullptr, 0755).ok;
        ::umask(old);
        ASSERT_TRUE(made && replaced);
        EXPECT_EQ(mode_of("run.sh"), 0755u);
        EXPECT_EQ(mode_of("old.sh"), 0755u);
        EXPECT_EQ(dir.read("old.sh"), "echo new\n");
    }
}

TEST(SaveWithMode, ALinkAtThePathIsReplacedAndItsTargetKeepsItsMode) {
    ScratchDir dir;
    dir.write("target.txt", "secret\n");
    ::chmod("target.txt", 0600);
    fs::create_symlink("target.txt", "link.sh");

    // With a mode given, a link at the path is swapped for a regular 0755 file, and the 0600
    // target keeps both its bytes and its mode.
    ASSERT_TRUE(brantel::save_local_file_content("link.sh", "echo\n", "", nullptr, 0755).ok);

    EXPECT_FALSE(fs::is_symlink("link.sh"));
    EXPECT_EQ(mode_of("link.sh"), 0755u);
    EXPECT_EQ(mode_of("target.txt"), 0600u);
    EXPECT_EQ(dir.read("target.txt"), "secret\n");
}

}  // namespace
