// set_file_mode: exact bits on the file itself, never through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

#include "brantel/file_io.hpp"
#include "tests/brantel/helpers.hpp"

namespace {

using brantel_test::ScratchDir;

unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(SetFileMode, ExactBitsWhateverTheUmask) {
    ScratchDir dir;
    dir.write("run.sh", "echo\n");
    const mode_t old = ::umask(077);
    brantel::set_file_mode("run.sh", 0755);
    ::umask(old);
    EXPECT_EQ(mode_of("run.sh"), 0755u);
}

TEST(SetFileMode, RefusesLinksFoldersAndMissingFiles) {
    ScratchDir dir;
    dir.write("target.txt", "secret\n");
    ::chmod("target.txt", 0600);
    ASSERT_EQ(::symlink("target.txt", "link.sh"), 0);
    ::mkdir("folder", 0700);

    EXPECT_THROW(brantel::set_file_mode("link.sh", 0755), std::runtime_error);
    EXPECT_EQ(mode_of("target.txt"), 0600u);
    EXPECT_THROW(brantel::set_file_mode("folder", 0755), std::runtime_error);
    EXPECT_EQ(mode_of("folder"), 0700u);
    EXPECT_THROW(brantel::set_file_mode("missing.sh", 0755), std::runtime_error);
}

}  // namespace
