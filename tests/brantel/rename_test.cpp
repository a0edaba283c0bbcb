/*
 * Checks rename_no_replace, which moves a path only onto a name that does not yet exist. It
 * returns false and changes nothing when the target is a file, an empty folder or a symlink. It
 * returns true after a move, moves a symlink itself rather than what the link points to, and
 * throws filesystem_error when the source is missing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "brantel/file_io.hpp"
#include "helpers.hpp"

namespace {

namespace fs = std::filesystem;
using brantel_test::ScratchDir;

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
    ScratchDir dir;
    dir.write("a.txt", "a\n");
    dir.write("b.txt", "b\n");
    fs::create_directory("empty");
    fs::create_directory("full");
    dir.write("full/x", "x\n");
    fs::create_symlink("full", "link");

    // A plain rename would replace the file and the empty folder.
    EXPECT_FALSE(brantel::rename_no_replace("a.txt", "b.txt"));
    EXPECT_FALSE(brantel::rename_no_replace("full", "empty"));
    EXPECT_FALSE(brantel::rename_no_replace("a.txt", "link"));
    EXPECT_EQ(ScratchDir::read("a.txt"), "a\n");
    EXPECT_EQ(ScratchDir::read("b.txt"), "b\n");
    EXPECT_TRUE(fs::is_empty("empty"));
    EXPECT_EQ(ScratchDir::read("full/x"), "x\n");

    EXPECT_TRUE(brantel::rename_no_replace("full", "moved"));
    EXPECT_EQ(ScratchDir::read("moved/x"), "x\n");
    // The link itself moves, dangling or not.
    EXPECT_TRUE(brantel::rename_no_replace("link", "link2"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("link2")));
    // The stored target text moves unchanged, so link2 still says "full" even though full became
    // moved and the link now dangles.
    EXPECT_EQ(fs::read_symlink("link2"), "full");

    EXPECT_THROW(brantel::rename_no_replace("missing", "c.txt"), fs::filesystem_error);
}

}  // namespace
