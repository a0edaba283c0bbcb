/*
 * Checks how document entries are read from a YAML mapping and how their files are then moved to
 * the newest versions on disk. Each test works in a TempCwd, so the files it writes are the only
 * ones extraction can find. rows turns entries into rows of strings and names drops folders from
 * found paths, so one EXPECT_EQ can check a whole result. EntriesMoveToNewestFiles runs extraction
 * and then the update on its result, in the order the two calls are used; the other tests call
 * each one alone.
 */
#include <gtest/gtest.h>

#include "brantel/app_logging.hpp"
#include "helpers.hpp"
#include "velkor/shelfmark/shelfmark.hpp"

namespace velkor::shelfmark {
namespace {

using shelfmark_test::TempCwd;
using shelfmark_test::write_file;

// One entry as plain text; the defaulted equality lets EXPECT_EQ compare and print whole vectors
// of rows.
struct Row {
    std::string key;  // number, or "download_link"
    std::optional<std::string> title, file, description;
    bool operator==(const Row&) const = default;
};

// The key becomes "download_link" for the download entry and the number's decimal text otherwise.
// An absent field stays nullopt and does not become an empty string, so the tests can tell a
// missing key from an empty value.
std::vector<Row> rows(const Entries& docs) {
    auto text = [](const std::optional<Value>& n) -> std::optional<std::string> {
        if (!n) return std::nullopt;
        return n->node().Scalar();
    };
    std::vector<Row> out;
    for (const auto& e : docs)
        out.push_back({e.key.download ? "download_link" : e.key.number.str(), text(e.title), text(e.file),
                       text(e.description)});
    return out;
}

// Extraction may return paths with folders; comparing base names keeps the check independent of
// where TempCwd put its folder.
std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(base_name(p));
    return out;
}

// Numbers come out of order, mixed with a page key (document_title), a title-only entry and
// document02_description, whose leading zero still puts it in entry 2. Entries keep the order in
// which their numbers first appear (2, 1, 3, 4, 5), and the download entry comes last although its
// key is second.
const char* kTeamList =
    "document_title: Team docs\n"
    "download_link: package.zip\n"
    "document2_title: User guide\n"
    "document2_file: user-guide-v1.2.pdf\n"
    "document1_title: API\n"
    "document1_file: ref/api_v1.md\n"
    "document3_title: Roadmap\n"
    "document3_file: '#'\n"
    "document4_title: Old notes\n"
    "document4_file: notes-v3.txt\n"
    "document02_description: Manual for users\n"
    "document5_title: Ideas\n";

TEST(DocumentEntries, EntriesMoveToNewestFiles) {
    TempCwd cwd;
    // config.yaml, NOTES.YAML and index.html must be left out of the found files, while ".yaml"
    // must be kept.
    const std::vector<std::string> listing = {
        "config.yaml",  "user-guide-v1.2.pdf", "user-guide-v1.10.pdf", "user-guide_v1.9.pdf", "api-v2.md",
        "api_v2.md",    "package.zip",         "extra-v1.pdf",         "extra-v2.pdf",        "README.md",
        "index.html",   "NOTES.YAML",          ".yaml",
    };
    for (const auto& f : listing) write_file(f, "x");
    // A file in a subfolder must not be found.
    std::filesystem::create_directory("sub");
    write_file("sub/extra-v9.pdf", "x");

    auto [docs, actual] = extract_docs_and_find_actual_files(YAML::Load(kTeamList));
    // ref/api_v1.md and notes-v3.txt do not exist, yet extraction keeps them; only the update
    // drops entries whose files are missing.
    EXPECT_EQ(rows(docs), (std::vector<Row>{
                              {"2", "User guide", "user-guide-v1.2.pdf", "Manual for users"},
                              {"1", "API", "ref/api_v1.md", {}},
                              {"3", "Roadmap", "#", {}},
                              {"4", "Old notes", "notes-v3.txt", {}},
                              {"5", "Ideas", {}, {}},
                              {"download_link", {}, "package.zip", {}},
                          }));
    // Top-level files only, without index.html and YAML files (".yaml" has no extension).
    auto listed = names(actual);
    // Sorted so the check does not depend on directory listing order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{".yaml", "README.md", "api-v2.md", "api_v2.md", "extra-v1.pdf",
                                                "extra-v2.pdf", "package.zip", "user-guide-v1.10.pdf",
                                                "user-guide-v1.2.pdf", "user-guide_v1.9.pdf"}));

    // The update, on a listing in an order of its own.
    const std::vector<std::string> actual_files = {"user-guide-v1.2.pdf", "user-guide-v1.10.pdf",
                                                   "user-guide_v1.9.pdf", "api-v2.md",
                                                   "api_v2.md",           "package.zip",
                                                   "extra-v1.pdf",        "extra-v2.pdf",
                                                   "README.md"};
    brantel::LogCapture capture;
    // Worked through: user-guide-v1.2, v1.10 and user-guide_v1.9 share one clean name, and the
    // parts compare as numbers (10 > 9 > 2), so v1.10 wins. ref/api_v1.md keeps its folder and
    // takes api-v2.md, the first of two tied spellings. notes-v3.txt has no match and its entry is
    // removed; "#" and the title-only entry stay.
    const auto [unlisted] = update_docs_to_latest_versions(docs, actual_files);
    EXPECT_EQ(rows(docs), (std::vector<Row>{
                              {"2", "User guide", "user-guide-v1.10.pdf", "Manual for users"},
                              {"1", "API", "ref/api-v2.md", {}},
                              {"3", "Roadmap", "#", {}},
                              {"5", "Ideas", {}, {}},
                              {"download_link", {}, "package.zip", {}},
                          }));
    // Files that no entry matched, in the order of actual_files; package.zip is claimed by the
    // download entry.
    EXPECT_EQ(unlisted, (std::vector<std::string>{"extra-v1.pdf", "extra-v2.pdf", "README.md"}));
    const std::string logged = capture.text();
    for (const char* line : {"✅ 自動匹配檔案：將 user-guide-v1.2.pdf 更新為最新版本 user-guide-v1.10.pdf",
                             "✅ 自動匹配檔案：將 ref/api_v1.md 更新為最新版本 ref/api-v2.md",
                             "⚠️ 找不到與 notes-v3.txt 匹配的實體檔案，將其自索引中移除。"})
        EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
    // A file that is already the newest gets no log line.
    EXPECT_EQ(logged.find("package.zip"), std::string::npos) << logged;
}

// Only keys that begin exactly with lower-case "document" and a number name entries. For a
// repeated field the later key wins: "document1_title_old" overrides "document1_title", and
// "document1_file" overrides "document01_file". A full-width digit counts by its value, zero is a
// valid number, and an unknown field such as notes adds nothing.
TEST(DocumentEntries, KeysRecognised) {
    TempCwd cwd;
    const auto [docs, actual] = extract_docs_and_find_actual_files(YAML::Load(
        "document1_title: first\n"
        "document1_title_old: later wins\n"
        "Document1_title: no\n"
        "mydocument1_title: no\n"
        "document01_file: a.pdf\n"
        "document1_file: b.pdf\n"
        "document0_title: zero\n"
        "document９_title: full-width nine\n"
        "document9_notes: never read\n"
        "document_title: page\n"
        "download_link: ''\n"));
    // Entries follow first appearance (1, 0, 9), not number order; the empty download_link gives
    // no entry.
    EXPECT_EQ(rows(docs), (std::vector<Row>{{"1", "later wins", "b.pdf", {}},
                                           {"0", "zero", {}, {}},
                                           {"9", "full-width nine", {}, {}}}));
    // The fresh folder is empty, so no files are found.
    EXPECT_TRUE(actual.empty());
}

TEST(DocumentEntries, UpdateEdgeCases) {
    // Entry number n with only a file node.
    auto entry = [](unsigned n, const std::string& file) {
        return DocEntry{EntryKey{false, BigNumber::from_u64(n)}, std::nullopt, YAML::Node(file), std::nullopt};
    };
    struct Case {
        std::string file;
        std::vector<std::string> actual;
        std::optional<std::string> after;  // nothing: removed
        std::vector<std::string> unlisted;
    };
    // Kept paths lose "./" and doubled or "." parts, and a folder in the entry survives the
    // rename. "#top" is removed, while "#" and "" stay as written. An upper-case "HTTPS:" is not
    // read as an address, so its "//" collapses like any path. guide-v1.md moves to guide.md:
    // untagged and v0 tie at 0, the first wins, and the absent v1 gives way to a lower version
    // that exists.
    const std::vector<Case> cases = {
        {"./guide-v1.pdf", {"guide-v2.pdf"}, "guide-v2.pdf", {}},
        {"./guide-v2.pdf", {"guide-v2.pdf"}, "guide-v2.pdf", {}},
        {"docs/guide-v1.pdf", {"guide-v2.pdf", "guide-v1.pdf"}, "docs/guide-v2.pdf", {}},
        {"/abs//docs/./guide-v1.pdf", {"guide-v2.pdf"}, "/abs/docs/guide-v2.pdf", {}},
        {"#top", {"a.pdf"}, std::nullopt, {"a.pdf"}},
        {"#", {"a.pdf"}, "#", {"a.pdf"}},
        {"", {"a.pdf"}, "", {"a.pdf"}},
        // A web address stays, yet its name still covers local files.
        {"https://x.example/guide.pdf", {"guide-v3.pdf", "b.pdf"}, "https://x.example/guide.pdf", {"b.pdf"}},
        {"HTTPS://x.example/guide.pdf", {"guide-v3.pdf"}, "HTTPS:/x.example/guide-v3.pdf", {}},
        {"guide-v1.md", {"guide.md", "guide-v0.md"}, "guide.md", {}},
        // Versions of an unlisted document are all kept.
        {"a.pdf", {"a.pdf", "b-v1.pdf", "b-v2.pdf"}, "a.pdf", {"b-v1.pdf", "b-v2.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case starts from a fresh single-entry list, because the update edits docs in place.
        Entries docs = {entry(1, c.file)};
        const auto [unlisted] = update_docs_to_latest_versions(docs, c.actual);
        if (c.after) {
            ASSERT_EQ(docs.size(), 1u);
            EXPECT_EQ(docs[0].file->node().Scalar(), *c.after);
        } else {
            EXPECT_TRUE(docs.empty());
        }
        EXPECT_EQ(unlisted, c.unlisted);
    }

    // Two entries of one document both get its newest file; it is listed once.
    Entries docs = {entry(1, "g-v1.pdf"), entry(2, "g_v2.pdf")};
    const auto [unlisted] = update_docs_to_latest_versions(docs, {"g-v1.pdf", "g-v3.pdf"});
    EXPECT_EQ(rows(docs), (std::vector<Row>{{"1", {}, "g-v3.pdf", {}}, {"2", {}, "g-v3.pdf", {}}}));
    EXPECT_TRUE(unlisted.empty());
}

}  // namespace
}  // namespace velkor::shelfmark
