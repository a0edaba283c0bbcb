/*
 * Tests for zip_latest_version_files, which packs the newest version of each listed document into
 * a flat zip in an output folder and returns its path. Each test runs in a fresh temporary working
 * directory (TempCwd). The zip is read back through a Python-based reader and the directory is
 * listed again, to check three things: the entries written, that an existing archive survives a
 * failed or cancelled run, and that no temporary file is left behind.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "tests/support/cancelled.hpp"
#include "velkor/shelfmark/shelfmark.hpp"

namespace velkor::shelfmark {
namespace {

using namespace shelfmark_test;

// Entry names in the order the archive stores them, so the tests also check entry order.
std::vector<std::string> entry_names(const std::string& zip) {
    std::vector<std::string> out;
    for (const auto& e : read_zip_with_python(zip)) out.push_back(e.name);
    return out;
}

// Sorted so the comparison does not depend on directory iteration order, and any leftover
// temporary file shows up as an extra name.
std::vector<std::string> folder_names() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(".")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(NewestArchive, PacksNewestOfEachDocumentFlat) {
    struct Case {
        std::vector<std::string> files;
        std::string zip_name;
        std::string output_dir;
        std::string path;
        std::vector<std::string> entries;
    };
    // The rows cover several cases. Differing separators or padding that give the same version
    // keep guide_v1.md, and guide-v2.0.md wins over guide-v2.md. The target archive is skipped
    // whatever its case, but package-v2.zip still counts as a document. Files in different folders
    // with the same name are one document stored by base name. A folder in zip_name is dropped,
    // and out/ is not created here, so the call must make it.
    const std::vector<Case> cases = {
        {{"README.md", "guide-v1.md", "guide-v2.md", "guide.pdf"}, "package.zip", "./", "package.zip",
         {"README.md", "guide-v2.md", "guide.pdf"}},
        {{"guide_v1.md", "guide-v01.md"}, "package.zip", "./", "package.zip", {"guide_v1.md"}},
        {{"guide-v2.md", "guide-v2.0.md"}, "package.zip", "./", "package.zip", {"guide-v2.0.md"}},
        {{"a.md", "package.zip"}, "package.zip", "./", "package.zip", {"a.md"}},
        {{"a.md", "PACKAGE.ZIP"}, "package.zip", "./", "package.zip", {"a.md"}},
        {{"package.zip", "package-v2.zip"}, "package.zip", "./", "package.zip", {"package-v2.zip"}},
        {{"docs/a/guide-v1.md", "docs/b/guide-v2.md"}, "pkg.zip", "./", "pkg.zip", {"guide-v2.md"}},
        {{"b.md"}, "downloads/pkg.zip", "./", "pkg.zip", {"b.md"}},
        {{"b.md"}, "package.zip", "out/", "out/package.zip", {"b.md"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.front() + " -> " + c.path);
        TempCwd cwd;
        for (const auto& f : c.files) {
            // A bare name has an empty parent_path, so "." is passed instead.
            std::filesystem::create_directories(std::filesystem::path(f).parent_path().empty()
                                                    ? "."
                                                    : std::filesystem::path(f).parent_path());
            write_file(f, "content of " + f);
        }
        const auto path = zip_latest_version_files(c.files, c.zip_name, c.output_dir);
        ASSERT_EQ(path, c.path);
        EXPECT_EQ(entry_names(*path), c.entries);
    }
}

// Both an empty list and a list holding only the target archive yield nullopt with no error text,
// and the old archive is left untouched.
TEST(NewestArchive, NothingToPackLeavesOldArchive) {
    TempCwd cwd;
    write_file("package.zip", "old");
    std::string error;
    EXPECT_EQ(zip_latest_version_files({}, "package.zip", "./", &error), std::nullopt);
    EXPECT_EQ(zip_latest_version_files({"package.zip"}, "package.zip", "./", &error), std::nullopt);
    EXPECT_EQ(error, "");
    EXPECT_EQ(read_file("package.zip"), "old");
}

TEST(NewestArchive, DeflateEveryEntryWithUtf8Names) {
    const std::string noise = random_bytes(200000);
    const std::string text(100000, 'a');
    // Compressed on worker threads, or by libzip itself for larger files.
    for (const unsigned long long pooled_limit : {64ull << 20, 0ull}) {
        SCOPED_TRACE(pooled_limit);
        TempCwd cwd;
        write_file("noise-v1.bin", noise);
        write_file("使用手冊_v2.txt", text);
        write_file("empty.txt", "");

        const auto path = zip_latest_version_files({"empty.txt", "noise-v1.bin", "使用手冊_v2.txt"}, "package.zip",
                                                   "./", nullptr, pooled_limit);
        ASSERT_EQ(path, "package.zip");
        // Method 8 is deflate in the ZIP format, even for the empty and the incompressible random
        // file. The flag is expected only on the non-ASCII name.
        EXPECT_EQ(read_zip_with_python(*path), (std::vector<ZipEntryInfo>{
                                                   {"empty.txt", 8, false, ""},
                                                   {"noise-v1.bin", 8, false, noise},
                                                   {"使用手冊_v2.txt", 8, true, text},
                                               }));
        EXPECT_EQ(unzip_test(*path), 0);
    }
}

TEST(NewestArchive, FailureKeepsOldArchiveAndLeavesNoTemporaryFile) {
    // A file gone before packing, and one that cannot be read while packing.
    for (const std::string bad : {"vanished.md", "/proc/self/mem"}) {
        SCOPED_TRACE(bad);
        TempCwd cwd;
        write_file("package.zip", "old archive");
        write_file("a.md", "a");
        std::string error;
        EXPECT_EQ(zip_latest_version_files({"a.md", bad}, "package.zip", "./", &error), std::nullopt);
        EXPECT_NE(error.find(bad), std::string::npos) << error;
        EXPECT_EQ(read_file("package.zip"), "old archive");
        // Only the two original files remain, so no partial or temporary archive was left.
        EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.md", "package.zip"}));
    }
}

TEST(NewestArchive, CancelledPackingKeepsOldArchive) {
    TempCwd cwd;
    write_file("package.zip", "old archive");
    write_file("a.md", random_bytes(100000));
    // A cancel that waits for a check point (clean-up pending): the packing
    // stops there, no new archive replaces the old one and no temporary file stays.
    testing::expect_stops_when_cancelled([] {
        try {
            zip_latest_version_files({"a.md"}, "package.zip", "./");
        } catch (const brantel::Aborted&) {
            // Aborted is rethrown only when the rollback held. Otherwise it is swallowed, so a run
            // that left damage is not counted as a clean stop.
            if (read_file("package.zip") == "old archive" &&
                folder_names() == std::vector<std::string>{"a.md", "package.zip"})
                throw;
        }
    });
}

}  // namespace
}  // namespace velkor::shelfmark
