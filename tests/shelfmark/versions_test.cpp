/*
 * Checks how version tags in file names are read. clean_version removes the tags and lower-cases
 * the name, get_version_key returns the numbers of the first tag it finds, and keys compare as
 * versions. newest_index picks the position of the newest name in a list. Key parts are big
 * numbers, so digits prints each one as decimal text for comparison.
 */
#include <gtest/gtest.h>

#include "velkor/shelfmark/shelfmark.hpp"

namespace velkor::shelfmark {
namespace {

std::vector<std::string> digits(const VersionKey& key) {
    std::vector<std::string> out;
    for (const auto& part : key) out.push_back(part.str());
    return out;
}

// One name with its expected clean name and its key as decimal parts.
struct NameCase {
    const char* name;
    const char* clean;
    std::vector<std::string> key;
};

TEST(VersionNames, CleanNameAndKey) {
    // A tag is "-v" or "_v" in either case followed by digits and dots. Every tag is dropped from
    // the clean name, the folder goes too, and letters after a tag stay ("dev-v3beta" gives
    // "devbeta"). An untagged name has key {0} and leading zeros are dropped. A tag after the last
    // dot ("spec.txt-v2") sets the key but stays in the name. Without an extension the last dot
    // part stays: "notes-v1.2" cleans to "notes.2", yet its key is {1, 2}.
    const std::vector<NameCase> cases = {
        {"guide-v1.2.md", "guide.md", {"1", "2"}},
        {"Guide_V2.PDF", "guide.pdf", {"2"}},
        {"guide.md", "guide.md", {"0"}},
        {"README.md", "readme.md", {"0"}},
        {"readme-v1.md", "readme.md", {"1"}},
        {"manual-v1_v2.md", "manual.md", {"1"}},
        {"manual-v3-final-v1.md", "manual-final.md", {"3"}},
        {"report-v1.0-final.docx", "report-final.docx", {"1", "0"}},
        {"api_v01.md", "api.md", {"1"}},
        {"dev-v3beta.md", "devbeta.md", {"3"}},
        {"data-V10.4.xlsx", "data.xlsx", {"10", "4"}},
        {"Doc-v1.2.3.tar.gz", "doc.tar.gz", {"1", "2", "3"}},
        {"notes-v3", "notes", {"3"}},
        {"notes-v1.2", "notes.2", {"1", "2"}},
        {"notes-v1.10", "notes.10", {"1", "10"}},
        {"spec.txt-v2", "spec.txt-v2", {"2"}},
        {"v2-guide.md", "v2-guide.md", {"0"}},
        {"guide.v2.md", "guide.v2.md", {"0"}},
        {"my-video.mp4", "my-video.mp4", {"0"}},
        {"-v1.md", ".md", {"1"}},
        {"docs/guide-v2.md", "guide.md", {"2"}},
        {"docs-v9/guide.md", "guide.md", {"9"}},
        {"", "", {"0"}},
        {".profile", ".profile", {"0"}},
        {"notes.", "notes.", {"0"}},
        // Full-width and other script digits are digits with their values.
        {"report-v２.md", "report.md", {"2"}},
        {"report-v１.１０.md", "report.md", {"1", "10"}},
        {"報告-v٣.pdf", "報告.pdf", {"3"}},
        // Chinese names, with Unicode lower-casing of the rest.
        {"使用手冊_V1.2.PDF", "使用手冊.pdf", {"1", "2"}},
        {"規格書-v3-ÄNDERUNG.md", "規格書-änderung.md", {"3"}},
        // Parts longer than any machine integer keep their value.
        {"big-v000123456789012345678901234567890.md", "big.md", {"123456789012345678901234567890"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_version(c.name), c.clean);
        EXPECT_EQ(digits(get_version_key(c.name)), c.key);
    }
}

// Keys compare part by part as numbers, and a key that extends an equal one is greater: 1.9 <
// 1.10, 1.2 < 1.2.0, 2 < 2.0, and full-width 10 is above 2.0. Parts beyond 64 bits still compare
// by value.
TEST(VersionNames, KeyOrder) {
    // Each name is strictly newer than the one before it.
    const std::vector<std::string> ascending = {
        "a.md", "a-v1.2.md", "a-v1.2.0.md", "a-v1.9.md", "a-v1.10.md", "a-v2.md", "a-v2.0.md", "a-v１０.md",
        "a-v99999999999999999999.md", "a-v100000000000000000000.md",
    };
    for (size_t i = 1; i < ascending.size(); ++i) {
        SCOPED_TRACE(ascending[i]);
        EXPECT_LT(get_version_key(ascending[i - 1]), get_version_key(ascending[i]));
    }
    // Spellings of one version tie; an untagged name ties with v0.
    EXPECT_EQ(get_version_key("a-v1.md"), get_version_key("a_V01.md"));
    EXPECT_EQ(get_version_key("a-v1.md"), get_version_key("a-v001.md"));
    EXPECT_EQ(get_version_key("a.md"), get_version_key("a_v00.md"));
}

TEST(VersionNames, NewestIsGreatestKeyFirstAmongEquals) {
    EXPECT_EQ(newest_index({"api-v2.md", "api_v2.md", "api-v1.md"}), 0u);
    EXPECT_EQ(newest_index({"guide_v1.md", "guide-v01.md"}), 0u);
    EXPECT_EQ(newest_index({"guide-v2.md", "guide-v2.0.md"}), 1u);
    EXPECT_EQ(newest_index({"x/guide-v1.9.pdf", "y-v7/guide-v1.10.pdf"}), 1u);
    EXPECT_EQ(newest_index({"guide.md", "guide-v0.md"}), 0u);
}

}  // namespace
}  // namespace velkor::shelfmark
