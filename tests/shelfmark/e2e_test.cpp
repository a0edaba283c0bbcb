// The shelfmark command run through the built binary.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "brantel/text.hpp"
#include "helpers.hpp"
#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"
#include "velkor/shelfmark/shelfmark.hpp"

namespace velkor::shelfmark {
namespace {

using testing::LiveRun;
using testing::RunResult;
using testing::Sandbox;
using namespace shelfmark_test;

constexpr const char* kSite = "https://docs.example";

// Sets the site root and footer text that every run in this sandbox reads from the environment.
// Tests that call this get a known home link and footer they can match exactly. Tests that skip it
// only check runs that write no page.
void prepare(Sandbox& sb) {
    sb.setenv("VELKOR_DOCS_SITE", kSite);
    // The footer text must match the line download_section expects. Changing one means changing
    // the other.
    sb.setenv("VELKOR_PAGE_FOOTER", "Team footer");
}

// Builds the exact HTML of one card as the page writes it, with indentation and newlines, so
// EXPECT_EQ can compare whole card blocks. href is the link target and file is the label after
// "@". The icon is followed by one space and then the title, so passing "📜 " with its own trailing
// space gives the two spaces the readme card needs.
std::string card(const std::string& href, const std::string& file, const std::string& icon,
                 const std::string& title, const std::string& description) {
    return "            <!-- Document Card -->\n"
           "            <a href=\"" + href + "\" class=\"card\">\n"
           "                <span class=\"file-tag\">@" + file + "</span>\n"
           "                <div class=\"card-content\">\n"
           "                    <h2>" + icon + " " + title + "</h2>\n"
           "                    <p>" + description + "</p>\n"
           "                </div>\n"
           "            </a>\n";
}

// The text between the card container's opening line and its closing tag.
std::string cards_of(const std::string& page) {
    // The container's opening line, with its eight-space indent. The cards start open.size() bytes
    // after start.
    const std::string open = "        <div class=\"card-container\">\n";
    const size_t start = page.find(open);
    // The search for the closing block begins at start, so a matching block earlier in the page is
    // skipped. If start is npos, a find from npos also returns npos and the guard below catches
    // it.
    const size_t end = page.find("        </div>\n        \n", start);
    if (start == std::string::npos || end == std::string::npos) return "<no card container>";
    // The length drops the opening line as well as everything before it. For example, start 100, a
    // 36-byte opening line and end 400 return the 264 bytes beginning at offset 136.
    return page.substr(start + open.size(), end - start - open.size());
}

// The expected page fragment runs from the blank line before the download section through the
// footer's text line. Matching it whole checks the button's href, its download attribute, and that
// the footer follows right after.
std::string download_section(const std::string& href) {
    return "        \n"
           "        <div class=\"download-section\">\n"
           "            <a href=\"" + href + "\" class=\"download-btn\" download>📥 Download Offline Package (.zip)</a>\n"
           "        </div>\n"
           "        \n"
           "        <footer>\n"
           "            Team footer\n";
}

// Parses the text as YAML and returns the top-level key/value pairs in document order. Tests can
// then check both each value and where the command placed each key, whether in place or appended
// at the end.
std::vector<std::pair<std::string, std::string>> yaml_pairs(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    const YAML::Node n = YAML::Load(text);
    for (auto it = n.begin(); it != n.end(); ++it) out.emplace_back(it->first.Scalar(), it->second.Scalar());
    return out;
}

// Returns the inode of a path. A file replaced by writing a new file and renaming it gets a new
// inode, so an unchanged inode shows the command left the file untouched.
ino_t inode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// Returns the entry names of an archive in the sandbox, in the archive's own order, as read by the
// Python-based reader. The default is package.zip, the name used when the list has no
// download_link.
std::vector<std::string> entry_names_of(const Sandbox& sb, const std::string& zip = "package.zip") {
    std::vector<std::string> out;
    for (const auto& e : read_zip_with_python(sb.path(zip))) out.push_back(e.name);
    return out;
}

// An empty zip archive, as an earlier run may have left.
const std::string kOldArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// Substring test used for all output checks, since the command's messages are checked in part, not
// as whole streams.
bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// guide_v1.pdf is listed but guide_v2.pdf exists, so it should be updated. notes_v1.txt has no
// file, so it should be dropped. readme.md and extra.pdf are unlisted, so they are offered in the
// picker.
TEST(ShelfmarkCommand, BuildRunWithAddedDocuments) {
    Sandbox sb;
    prepare(sb);
    sb.write("config.yaml",
             "document_title: Team docs\n"
             "download_link: package.zip\n"
             "document1_title: Guide\n"
             "document1_file: guide_v1.pdf\n"
             "document1_description: The guide\n"
             "document3_title: Notes\n"
             "document3_file: notes_v1.txt\n"
             "document3_description: Old notes\n");
    // 60000 random bytes barely compress, so the archive check proves that a large entry survives
    // DEFLATE byte for byte, not only short text.
    const std::string noise = random_bytes(60000);
    sb.write("guide_v1.pdf", "first guide");
    sb.write("guide_v2.pdf", noise);
    sb.write("extra.pdf", std::string(5000, 'e'));
    sb.write("readme.md", "# read me\n");

    // The picker answer "2,1" decides the order of the follow-up questions. The readme is asked
    // about first and gets "Read me"/"The readme"; extra.pdf gets "Extra"/"Extra file". The
    // ordering check below confirms this.
    const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"}, "2,1\nRead me\nThe readme\nExtra\nExtra file\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    EXPECT_TRUE(contains(r.out, "\n--- 💬 偵測到未被記載的實體檔案，您可以選擇將其加入索引（可輸入多個編號並依序加入，例如: 2,1） ---\n"));
    // Each picked file gets its own prompt block. Comparing the positions of the two blocks shows
    // they follow the order typed.
    const size_t readme_at = r.out.find("\n💬 正在為 [readme.md] 設定索引資訊：\n");
    const size_t extra_at = r.out.find("\n💬 正在為 [extra.pdf] 設定索引資訊：\n");
    EXPECT_NE(readme_at, std::string::npos);
    EXPECT_LT(readme_at, extra_at);
    EXPECT_TRUE(contains(r.out, "請輸入顯示標題 (document_title)"));
    EXPECT_TRUE(contains(r.out, "請輸入描述 (document_description)"));
    // Diagnostics about the list go to stderr; prompts and the Done line go to stdout. These
    // checks rely on that split.
    EXPECT_TRUE(contains(r.err, "💬 偵測到未在 YAML 中記載且非最新版的檔案列表：["));
    EXPECT_TRUE(contains(r.err, "✅ 自動匹配檔案：將 guide_v1.pdf 更新為最新版本 guide_v2.pdf"));
    EXPECT_TRUE(contains(r.err, "⚠️ 找不到與 notes_v1.txt 匹配的實體檔案，將其自索引中移除。"));
    EXPECT_TRUE(contains(r.out, "Done: Successfully generated HTML index at: "));
    // The Done message with the page path must be the very last output.
    EXPECT_TRUE(r.out.ends_with("index.html\n")) << r.out;

    // The newest files, every entry DEFLATE, readable by tools written elsewhere.
    EXPECT_EQ(read_zip_with_python(sb.path("package.zip")), (std::vector<ZipEntryInfo>{
                                                                {"extra.pdf", 8, false, std::string(5000, 'e')},
                                                                {"guide_v2.pdf", 8, false, noise},
                                                                {"readme.md", 8, false, "# read me\n"},
                                                            }));
    // An exit status of 0 from unzip's test means a second, independent reader also finds the
    // archive intact.
    EXPECT_EQ(unzip_test(sb.path("package.zip")), 0);

    // readme.md took number 2; extra.pdf took 3 and the old document 3's keys in place.
    EXPECT_EQ(yaml_pairs(sb.read("config.yaml")), (std::vector<std::pair<std::string, std::string>>{
                                                      {"document_title", "Team docs"},
                                                      {"download_link", "package.zip"},
                                                      {"document1_title", "Guide"},
                                                      {"document1_file", "guide_v2.pdf"},
                                                      {"document1_description", "The guide"},
                                                      {"document3_title", "Extra"},
                                                      {"document3_file", "extra.pdf"},
                                                      {"document3_description", "Extra file"},
                                                      {"document2_title", "Read me"},
                                                      {"document2_file", "readme.md"},
                                                      {"document2_description", "The readme"},
                                                  }));

    const std::string page = sb.read("index.html");
    // Cards follow document numbers 1, 2, 3, not key order in the list. The YAML has the document3
    // keys before document2, yet the readme (2) comes before extra.pdf (3). The .md file gets its
    // own icon.
    EXPECT_EQ(cards_of(page), card("guide_v2.pdf", "guide_v2.pdf", "📄", "Guide", "The guide") +
                                  card("readme.md", "readme.md", "📜 ", "Read me", "The readme") +
                                  card("extra.pdf", "extra.pdf", "📄", "Extra", "Extra file"));
    EXPECT_TRUE(contains(page, download_section("package.zip")));
    EXPECT_TRUE(contains(page, "    <title>Team docs</title>\n"));
    // The home button is the site root from the environment with a trailing slash.
    EXPECT_TRUE(contains(page, "            <a href=\"https://docs.example/\" class=\"home-btn\">🏠 Home</a>\n"));
}

// Without -c, the run works from the built-in list. The folder's own config.yaml is neither read
// nor rewritten, and no question is asked.
TEST(ShelfmarkCommand, BuiltInListReadsNoInputAndWritesNoList) {
    Sandbox sb;
    prepare(sb);
    const std::string own_list = "document_title: mine\ndocument1_file: other.pdf\n";
    sb.write("config.yaml", own_list);
    sb.write("template_doc.html", "<p>old</p>");
    sb.write("template_doc-v2.html", "<p>new</p>");
    sb.write("log.txt", "log");
    sb.write("other.pdf", "other");

    // Empty input: any question would end the command with "Aborted!".
    const RunResult r = sb.run({"shelfmark"}, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // "---" only appears in picker headers, so its absence shows no picker ran.
    EXPECT_FALSE(contains(r.out, "---"));
    EXPECT_EQ(sb.read("config.yaml"), own_list);
    EXPECT_TRUE(contains(r.err, "💬 偵測到未在 YAML 中記載且非最新版的檔案列表："));
    // other.pdf, which only config.yaml lists, is still reported as unlisted. That shows
    // config.yaml was not used.
    EXPECT_TRUE(contains(r.err, "other.pdf']"));

    // template_doc.html gives way to its -v2 version. log.txt and other.pdf are packed, and
    // config.yaml is left out of the archive.
    EXPECT_EQ(entry_names_of(sb), (std::vector<std::string>{"log.txt", "other.pdf", "template_doc-v2.html"}));
    const std::string page = sb.read("index.html");
    // Only the built-in list's entries get cards, with its placeholder titles, so other.pdf is
    // packed but has no card. The apostrophe in the description is written as &#x27;.
    EXPECT_EQ(cards_of(page),
              card("template_doc-v2.html", "template_doc-v2.html", "📄", "[template_doc]",
                   "[Brief description of the document&#x27;s purpose and contents.]") +
                  card("log.txt", "log.txt", "📟", "[log text file]",
                       "Brief description of the log text purpose and contents."));
    EXPECT_TRUE(contains(page, "<h1>[Project Name] Documentation</h1>"));
    EXPECT_TRUE(contains(page, download_section("package.zip")));
}


// -c with no path searches for a list. The file under sub/ is not counted, so config-docs.yaml is
// the only candidate and is chosen without a chooser.
TEST(ShelfmarkCommand, SingleCandidateIsTakenWithoutAsking) {
    Sandbox sb;
    prepare(sb);
    sb.write("config-docs.yaml",
             "document_title: Docs\n"
             "document1_title: Gone\n"
             "document1_file: gone.pdf\n"
             "document1_title_old: Gone too\n"
             "document2_title: Kept\n"
             "document2_file: kept.pdf\n"
             "document9_notes: never removed\n");
    sb.write("kept.pdf", "k");
    sb.write("loose.pdf", "l");
    sb.write("sub/config-other.yaml", "document_title: not offered\n");

    // Enter at the picker adds nothing.
    const RunResult r = sb.run({"shelfmark", "-c"}, "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "💬 偵測到僅有單一設定檔，已自動選用："));
    EXPECT_TRUE(contains(r.err, "config-docs.yaml"));
    EXPECT_FALSE(contains(r.out, "偵測到現有設定檔"));
    EXPECT_TRUE(contains(r.out, "偵測到未被記載的實體檔案"));
    // All of document 1's keys go because gone.pdf is missing, including document1_title_old.
    // Document 9 has no file key, so its notes key stays.
    EXPECT_EQ(yaml_pairs(sb.read("config-docs.yaml")),
              (std::vector<std::pair<std::string, std::string>>{{"document_title", "Docs"},
                                                                {"document2_title", "Kept"},
                                                                {"document2_file", "kept.pdf"},
                                                                {"document9_notes", "never removed"}}));
}

// Each case runs in a fresh sandbox without prepare, since none of them should get as far as
// writing a page.
TEST(ShelfmarkCommand, ConfigurationErrors) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;  // expected to be contained
        std::string err;  // expected to be contained
    };
    // The chooser for two candidates, cancelled with Enter, ends with the same error as finding
    // none. The -o case expects status 2, apart from the 1 every other case expects.
    const std::vector<Case> cases = {
        {"missing", {}, {"shelfmark", "-c", "missing.yaml"}, "", 1, "",
         "❌ Error: Config file 'missing.yaml' does not exist.\n"},
        {"no candidate", {{"sub/config.yaml", "a: 1\n"}}, {"shelfmark", "-c"}, "", 1, "",
         "❌ Error: No configuration file selected or found.\n"},
        {"two candidates, Enter", {{"config.yaml", "a: 1\n"}, {"config.yml", "a: 1\n"}}, {"shelfmark", "--config"},
         "\n", 1, "\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---\n",
         "❌ Error: No configuration file selected or found.\n"},
        {"not YAML", {{"bad.yaml", "a: [b\n"}}, {"shelfmark", "-c", "bad.yaml"}, "", 1, "", "❌ Error: "},
        {"a folder", {{"dir.yaml/x", ""}}, {"shelfmark", "-c", "dir.yaml"}, "", 1, "", "❌ Error: "},
        {"not a mapping", {{"list.yaml", "- a.pdf\n"}}, {"shelfmark", "-c", "list.yaml"}, "", 1, "",
         "Error: 文件清單必須是 YAML 對應表 (mapping)。\n"},
        {"not an option here", {}, {"shelfmark", "-o", "out"}, "", 2, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        // Relative paths may include subfolders, such as sub/config.yaml or dir.yaml/x, which
        // turns dir.yaml into a folder.
        for (const auto& [rel, content] : c.files) sb.write(rel, content);
        const RunResult r = sb.run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // An empty expected text is contained in any output, so "" means that stream is not
        // checked.
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // No case may leave an index page behind.
        EXPECT_FALSE(sb.exists("index.html"));
    }
}

// An empty list file ends with status 0, prints nothing and writes no page.
TEST(ShelfmarkCommand, EmptyListEndsSilentlyAndTemplateIsTheBuiltInList) {
    Sandbox sb;
    sb.write("config.yaml", "");
    RunResult r = sb.run({"shelfmark", "-c", "config.yaml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(sb.exists("index.html"));

    // --generate-config writes config_shelfmark_template.yaml with the built-in list's text and
    // succeeds even though -c names a file that does not exist.
    r = sb.run({"shelfmark", "--generate-config", "-c", "missing.yaml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("✅ Success! Template file created at: ")) << r.out;
    EXPECT_EQ(sb.read("config_shelfmark_template.yaml"), kDefaultYamlContent);
}

// "1" picks a.pdf. The title prompt then meets end of input, which aborts with status 1 before the
// list or the page is written.
TEST(ShelfmarkCommand, EndOfInputAtAPromptAborts) {
    Sandbox sb;
    prepare(sb);
    sb.write("config.yaml", "document_title: Docs\n");
    sb.write("a.pdf", "a");
    const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"}, "1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Aborted!")) << r.err;
    EXPECT_EQ(sb.read("config.yaml"), "document_title: Docs\n");
    EXPECT_FALSE(sb.exists("index.html"));
}

// The documentation-folder case checks how links to local files become site links.
TEST(ShelfmarkCommand, DocumentationFolderLinksToTheSite) {
    Sandbox sb;
    prepare(sb);
    sb.write("lumeret/team/config.yaml",
             "download_link: package.zip\n"
             "document1_title: Guide\n"
             "document1_file: guide_v1.pdf\n"
             "document2_title: Other\n"
             "document2_file: ../other/x.pdf\n"
             "document3_title: Outside\n"
             "document3_file: https://ext.example/a.pdf\n");
    sb.write("lumeret/team/guide_v2.pdf", "g");
    sb.write("lumeret/team/x.pdf", "x");
    // The binary runs with lumeret/team as its working directory instead of the sandbox root.
    const RunResult r = sb.exec({testing::velkor_binary(), "shelfmark", "-c", "config.yaml"}, "",
                                sb.path("lumeret/team"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Local files become site links under /team/, and "../other/x.pdf" resolves to /other/x.pdf. A
    // full https link is kept as it is, and the label keeps the listed text. The descriptions are
    // empty because none are set.
    EXPECT_EQ(cards_of(sb.read("lumeret/team/index.html")),
              card(std::string(kSite) + "/team/guide_v2.pdf", "guide_v2.pdf", "📄", "Guide", "") +
                  card(std::string(kSite) + "/other/x.pdf", "../other/x.pdf", "📄", "Other", "") +
                  card("https://ext.example/a.pdf", "https://ext.example/a.pdf", "📄", "Outside", ""));
}

TEST(ShelfmarkCommand, MarkupInValuesStaysText) {
    Sandbox sb;
    prepare(sb);
    // A real file name containing quotes and an attribute-like part. The list names it, so it must
    // both be found and be rendered harmlessly.
    const std::string hostile = "a\" onmouseover=\"x.pdf";
    // The escaped YAML gives download_link the value pack" onclick="y.zip.
    sb.write("config.yaml",
             "document_title: \"<script>alert(1)</script>\"\n"
             "download_link: \"pack\\\" onclick=\\\"y.zip\"\n"
             "document1_title: \"<b>Bold</b>\"\n"
             "document1_file: 'a\" onmouseover=\"x.pdf'\n"
             "document1_description: R&D <notes>\n");
    sb.write(hostile, "x");
    const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string page = sb.read("index.html");
    // In the href the quotes, spaces and equals signs are percent-encoded. In the label and texts
    // they become HTML entities, so no markup from the list reaches the page.
    EXPECT_EQ(cards_of(page), card("a%22%20onmouseover%3D%22x.pdf", "a&quot; onmouseover=&quot;x.pdf", "📄",
                                   "&lt;b&gt;Bold&lt;/b&gt;", "R&amp;D &lt;notes&gt;"));
    EXPECT_TRUE(contains(page, "<title>&lt;script&gt;alert(1)&lt;/script&gt;</title>"));
    EXPECT_TRUE(contains(page, download_section("pack%22%20onclick%3D%22y.zip")));
    EXPECT_FALSE(contains(page, "onmouseover=\""));
    EXPECT_FALSE(contains(page, "<script>"));
    // The archive is still written under the download link's literal name, quotes included.
    EXPECT_EQ(entry_names_of(sb, "pack\" onclick=\"y.zip"), (std::vector<std::string>{hostile}));
}

// The list is written back only when something changed, and typed answers keep their types.
TEST(ShelfmarkCommand, ListWrittenBackOnlyWhenChangedKeepingTypes) {
    Sandbox sb;
    prepare(sb);
    sb.write("config.yaml",
             "document_title: 使用手冊\n"
             "document_description: 42\n"
             "download_link: package.zip\n"
             "extra_flag: true\n"
             "document1_file: a.pdf\n");
    sb.write("a.pdf", "a");
    sb.write("b.pdf", "b");

    // The typed texts look like a number and a truth value; they stay texts.
    RunResult r = sb.run({"shelfmark", "-c", "config.yaml"}, "1\n1.0\ntrue\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string written = sb.read("config.yaml");
    EXPECT_TRUE(contains(written, "使用手冊")) << written;
    const YAML::Node list = YAML::Load(written);
    // Values the run did not touch keep their plain form, tag "?", so 42 and true still load as a
    // number and a boolean. Typed answers are written quoted, tag "!", so they load back as text.
    EXPECT_EQ(list["document_description"].Tag(), "?");
    EXPECT_EQ(list["extra_flag"].Tag(), "?");
    EXPECT_EQ(list["document2_title"].Scalar(), "1.0");
    EXPECT_EQ(list["document2_title"].Tag(), "!");
    EXPECT_EQ(list["document2_description"].Scalar(), "true");
    EXPECT_EQ(list["document2_description"].Tag(), "!");
    EXPECT_EQ(list["document2_file"].Scalar().ends_with("b.pdf"), true);

    // Nothing changes the second time: the file is not replaced.
    const ino_t before = inode(sb.path("config.yaml"));
    // b.pdf is listed now, so nothing is asked. The empty input would abort at any question.
    r = sb.run({"shelfmark", "-c", "config.yaml"}, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sb.read("config.yaml"), written);
    EXPECT_EQ(inode(sb.path("config.yaml")), before);

    // A hand-written list that the run leaves as it was keeps its layout.
    const std::string hand_written = "# our docs\ndocument1_file: 'a.pdf'   # newest already\ndownload_link: package.zip\n";
    sb.write("config.yaml", hand_written);
    r = sb.run({"shelfmark", "-c", "config.yaml"}, "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sb.read("config.yaml"), hand_written);
}

// Keys are changed in place where possible, and new keys go to the end.
TEST(ShelfmarkCommand, ListKeysChangeInPlaceNewOnesGoLast) {
    Sandbox sb;
    prepare(sb);
    // document01_file counts as document 1. document2 has a missing file, so all its keys,
    // including document2_title_old, should go. document3's file "#" and the unknown key zeta stay
    // as they are.
    sb.write("config.yaml",
             "document01_file: g-v1.pdf\n"
             "document2_title: Two\n"
             "document2_file: missing.pdf\n"
             "zeta: keep\n"
             "document2_title_old: x\n"
             "document3_file: '#'\n"
             "document4_file: h-v1.pdf\n");
    sb.write("g-v2.pdf", "g");
    sb.write("h-v3.pdf", "h");
    const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"}, "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Document 1 gains its file key in the written form; the old key stays.
    EXPECT_EQ(yaml_pairs(sb.read("config.yaml")), (std::vector<std::pair<std::string, std::string>>{
                                                      {"document01_file", "g-v1.pdf"},
                                                      {"zeta", "keep"},
                                                      {"document3_file", "#"},
                                                      {"document4_file", "h-v3.pdf"},
                                                      {"document1_file", "g-v2.pdf"},
                                                  }));
}

// Files that even root cannot replace, while the object lives.
class Immutable {
public:
    // chattr +i needs privilege and filesystem support. ok_ records whether it took, so the caller
    // can skip the test.
    Immutable(const Sandbox& sb, std::string path) : sb_(sb), path_(std::move(path)) {
        ok_ = sb_.exec({"chattr", "+i", path_}).status == 0;
    }
    // The flag is cleared only if it was set, so the sandbox can delete the file afterwards.
    ~Immutable() {
        if (ok_) sb_.exec({"chattr", "-i", path_});
    }
    bool ok() const { return ok_; }

private:
    // Held by reference, so the Sandbox must outlive this object.
    const Sandbox& sb_;
    std::string path_;
    bool ok_ = false;
};

// Each case locks one of the three outputs and expects status 1 with that step's error message.
TEST(ShelfmarkCommand, FailedWritesAreFailures) {
    struct Case {
        std::string locked;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"config.yaml", "Error: Failed to write document list: "},
        {"package.zip", "Error: 打包壓縮檔失敗: "},
        {"index.html", "Error: Failed to generate index file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locked);
        Sandbox sb;
        prepare(sb);
        const std::string list = "download_link: package.zip\ndocument1_file: a-v1.pdf\n";
        sb.write("config.yaml", list);
        sb.write("a-v2.pdf", "a");
        sb.write("package.zip", kOldArchive);
        sb.write("index.html", "old page");
        // Declared after sb, so it is destroyed first and the flag is cleared before the sandbox
        // is removed.
        Immutable lock(sb, sb.path(c.locked));
        if (!lock.ok()) GTEST_SKIP() << "chattr +i is not available here";

        const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // Only the locked file keeps its old content. The list changes because a-v1.pdf becomes
        // a-v2.pdf, and the archive is replaced.
        EXPECT_EQ(sb.read("package.zip") == kOldArchive, c.locked == "package.zip");
        EXPECT_EQ(sb.read("config.yaml") == list, c.locked == "config.yaml");
        // Every other step still runs: the page is written whatever failed before it.
        EXPECT_EQ(sb.read("index.html") == "old page", c.locked == "index.html");
    }
}

TEST(ShelfmarkCommand, FailedArchiveStillWritesThePage) {
    Sandbox sb;
    prepare(sb);
    // document2_file points at a file that cannot be read, so packing fails after the list is
    // read.
    sb.write("config.yaml", "download_link: package.zip\ndocument1_file: a-v1.pdf\ndocument2_file: unread.bin\n");
    sb.write("a-v2.pdf", "a");
    sb.write("package.zip", kOldArchive);
    // Listed as a file, yet every read of it fails.
    std::filesystem::create_symlink("/proc/self/mem", sb.path("unread.bin"));

    const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The failure is reported twice: a marked line, and an Error line that names the unreadable
    // file.
    EXPECT_TRUE(contains(r.err, "❌ 打包壓縮檔失敗: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "Error: 打包壓縮檔失敗: unread.bin")) << r.err;
    // No Done line is printed after a failure, and the previous archive is kept.
    EXPECT_FALSE(contains(r.out, "Done: "));
    EXPECT_EQ(sb.read("package.zip"), kOldArchive);

    // The page holds the cards and no download button for an archive this run did not write.
    const std::string page = sb.read("index.html");
    // Without title keys the cards fall back to "Document 1" and "Document 2".
    EXPECT_EQ(cards_of(page), card("a-v2.pdf", "a-v2.pdf", "📄", "Document 1", "") +
                                  card("unread.bin", "unread.bin", "📄", "Document 2", ""));
    EXPECT_FALSE(contains(page, "<div class=\"download-section\">")) << page;
    // The list is brought up to date; the user's own download link stays in it.
    EXPECT_EQ(yaml_pairs(sb.read("config.yaml")), (std::vector<std::pair<std::string, std::string>>{
                                                      {"download_link", "package.zip"},
                                                      {"document1_file", "a-v2.pdf"},
                                                      {"document2_file", "unread.bin"},
                                                  }));
}

TEST(ShelfmarkCommand, ListThatCannotBeWrittenStillGetsThePage) {
    Sandbox sb;
    prepare(sb);
    // A list reached through a link that leads out of the project is not written.
    const std::string outside = (std::filesystem::path(sb.project()).parent_path() / "team-list.yaml").string();
    const std::string list = "document1_file: a-v1.pdf\n";
    write_file(outside, list);
    std::filesystem::create_symlink(outside, sb.path("config.yaml"));
    sb.write("a-v2.pdf", "a");

    // Enter declines anything the picker offers.
    const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"}, "\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Error: Failed to write document list: ")) << r.err;
    // The outside file keeps a-v1.pdf, though the run would have changed it to a-v2.pdf.
    EXPECT_EQ(read_file(outside), list);
    // The page still links the newest file even though the list could not be saved.
    EXPECT_EQ(cards_of(sb.read("index.html")), card("a-v2.pdf", "a-v2.pdf", "📄", "Document 1", ""));
}

TEST(ShelfmarkCommand, DownloadLinkNeverReplacesAnotherFile) {
    struct Case {
        std::string name;
        std::string link_line;  // the list's download_link line, "" for none
        std::map<std::string, std::string> files;
        std::string err;
    };
    const std::string pdf = "%PDF-1.4 the guide";
    // Each case names a download target that would overwrite something else or is not a zip name.
    // With no download_link, the default package.zip is checked the same way.
    const std::vector<Case> cases = {
        {"a document", "download_link: guide.pdf\n", {{"guide.pdf", pdf}},
         "Error: download_link 的壓縮檔名稱必須以 .zip 結尾：guide.pdf\n"},
        {"a name without .zip", "download_link: https://cdn.example/download\n", {},
         "Error: download_link 的壓縮檔名稱必須以 .zip 結尾：https://cdn.example/download\n"},
        {"the list itself", "download_link: dist/config.yaml\n", {},
         "Error: download_link 不可指向文件清單本身：dist/config.yaml\n"},
        {"the index page", "download_link: index.html\n", {{"index.html", "old page"}},
         "Error: download_link 不可指向索引頁 index.html：index.html\n"},
        {"a file that is no archive", "download_link: notes.zip\n", {{"notes.zip", "plain notes"}},
         "Error: 壓縮檔 notes.zip 已存在但不是 zip 壓縮檔，拒絕覆寫。\n"},
        {"the default name taken", "", {{"package.zip", "not an archive"}},
         "Error: 壓縮檔 package.zip 已存在但不是 zip 壓縮檔，拒絕覆寫。\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        prepare(sb);
        const std::string list = c.link_line + "document1_file: a.pdf\n";
        sb.write("config.yaml", list);
        sb.write("a.pdf", "a");
        for (const auto& [rel, content] : c.files) sb.write(rel, content);

        const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // Refused before anything is written.
        EXPECT_EQ(sb.read("config.yaml"), list);
        for (const auto& [rel, content] : c.files) EXPECT_EQ(sb.read(rel), content) << rel;
        // The page and the archive exist afterwards only when the case created them.
        EXPECT_EQ(sb.exists("index.html"), c.files.contains("index.html"));
        EXPECT_EQ(sb.exists("package.zip"), c.files.contains("package.zip"));
    }

    // An archive of an earlier run under the link's name is replaced.
    Sandbox sb;
    prepare(sb);
    sb.write("config.yaml", "download_link: pack.zip\ndocument1_file: a.pdf\n");
    sb.write("a.pdf", "a");
    ASSERT_EQ(sb.run({"shelfmark", "-c", "config.yaml"}).status, 0);
    sb.write("a.pdf", "a, second edition");
    const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_zip_with_python(sb.path("pack.zip")),
              (std::vector<ZipEntryInfo>{{"a.pdf", 8, false, "a, second edition"}}));
}

TEST(ShelfmarkCommand, ArchiveOfAnEarlierRunIsOfferedOnce) {
    Sandbox sb;
    prepare(sb);
    sb.write("config.yaml", "document1_file: a.pdf\n");
    sb.write("a.pdf", "a");
    sb.write("b.pdf", "b");
    // Enter declines b.pdf. The run writes package.zip, which the next run finds in the folder.
    ASSERT_EQ(sb.run({"shelfmark", "-c", "config.yaml"}, "\n").status, 0);

    // Listed in the folder and written anew by this run: still one file.
    const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"}, "2\nPackage\nAll files\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The archive is reported and offered once, though it is both in the folder and written again
    // by this run.
    EXPECT_TRUE(contains(r.err, "💬 偵測到未在 YAML 中記載且非最新版的檔案列表：['b.pdf', 'package.zip']\n")) << r.err;
    EXPECT_TRUE(contains(r.out, "  1. b.pdf\n  2. package.zip\n💬")) << r.out;
    EXPECT_EQ(yaml_pairs(sb.read("config.yaml")), (std::vector<std::pair<std::string, std::string>>{
                                                      {"document1_file", "a.pdf"},
                                                      {"document2_title", "Package"},
                                                      {"document2_file", "package.zip"},
                                                      {"document2_description", "All files"},
                                                  }));
}

TEST(ShelfmarkCommand, OwnTemporaryFilesAreNeverCandidates) {
    Sandbox sb;
    prepare(sb);
    sb.write("config.yaml", "document1_file: a.pdf\n");
    sb.write("a.pdf", "a");
    // Left behind by runs that were killed while writing: the list, the page,
    // the archive and the zip library's own file beside it.
    for (const char* temp : {".config.yaml.tmp-Ab12Cd", ".index.html.tmp-XyZ789", ".velkor.tmp-000000",
                             ".package.zip.tmp-Qw34Er", ".package.zip.tmp-Qw34Er.k9x2bz"})
        sb.write(temp, "half written");
    // Names alike, but the user's.
    sb.write(".plan.tmp-old.md", "plan");
    sb.write("draft.tmp-Ab12Cd", "draft");

    const RunResult r = sb.run({"shelfmark", "-c", "config.yaml"}, "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The archive holds the user's look-alike files and a.pdf, but none of the command's temporary
    // files.
    EXPECT_EQ(entry_names_of(sb), (std::vector<std::string>{".plan.tmp-old.md", "a.pdf", "draft.tmp-Ab12Cd"}));
    // The reported list ends with package.zip, though the archive's own entries leave it out.
    EXPECT_TRUE(contains(r.err, "檔案列表：['.plan.tmp-old.md', 'draft.tmp-Ab12Cd', 'package.zip']\n")) << r.err;
}

TEST(ShelfmarkCommand, FileNamesThatAreNotUtf8) {
    Sandbox sb;
    prepare(sb);
    sb.write("config.yaml", "download_link: package.zip\ndocument1_file: a.pdf\n");
    sb.write("a.pdf", "a");
    // The 0xFF byte makes these names invalid UTF-8.
    sb.write("b\xff-v1.pdf", "old b");
    sb.write("b\xff-v2.pdf", "new b");

    RunResult r = sb.run({"shelfmark", "-c", "config.yaml"}, "2\nB title\nB text\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The file's own bytes in the archive, not claimed as UTF-8.
    EXPECT_EQ(read_zip_with_python(sb.path("package.zip")),
              (std::vector<ZipEntryInfo>{{"a.pdf", 8, false, "a"}, {"b\xff-v2.pdf", 8, false, "new b"}}));
    EXPECT_EQ(unzip_test(sb.path("package.zip")), 0);
    // YAML holds text only: the name is written with U+FFFD for the byte.
    EXPECT_EQ(YAML::Load(sb.read("config.yaml"))["document2_file"].Scalar(), "b\uFFFD-v2.pdf");
    std::string page = sb.read("index.html");
    EXPECT_TRUE(brantel::utf8_valid(page));
    // The href percent-encodes the raw byte as %FF, so the link still reaches the file, while the
    // label shows U+FFFD. That keeps the page valid UTF-8.
    EXPECT_TRUE(contains(cards_of(page), card("b%FF-v2.pdf", "b\uFFFD-v2.pdf", "📄", "B title", "B text"))) << page;

    // The repaired name in the list still finds the file; nothing is asked.
    r = sb.run({"shelfmark", "-c", "config.yaml"}, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "---"));
    // The archive entry still carries the raw byte name, not the replacement character.
    EXPECT_EQ(entry_names_of(sb), (std::vector<std::string>{"a.pdf", "b\xff-v2.pdf"}));
    page = sb.read("index.html");
    EXPECT_TRUE(contains(cards_of(page), card("b%FF-v2.pdf", "b\uFFFD-v2.pdf", "📄", "B title", "B text"))) << page;
}

TEST(ShelfmarkCommand, SignalWhilePackingLeavesNoTemporaryFile) {
    Sandbox sb;
    prepare(sb);
    // 200000 random bytes per file make packing take measurable time. The first run packs only the
    // newest version of each document.
    for (const char* name : {"guide-v1.md", "guide-v2.md", "notes_v1.txt", "notes_v2.txt"})
        sb.write(name, std::string("text of ") + name + "\n" + random_bytes(200000));
    RunResult r = sb.run({"shelfmark"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(unzip_test(sb.path("package.zip")), 0);
    EXPECT_EQ(entry_names_of(sb), (std::vector<std::string>{"guide-v2.md", "notes_v2.txt"}));

    // A document that keeps the next runs packing for seconds (sparse: it
    // takes no room on the disk).
    sb.write("notes_v3.txt", "");
    // 1 << 30 is 1073741824 bytes of zeros, which keeps every later run packing long enough to be
    // interrupted.
    std::filesystem::resize_file(sb.path("notes_v3.txt"), 1ull << 30);
    const std::string archive = sb.read("package.zip");
    // The listing includes hidden files, so any temporary file left behind would show up.
    const std::vector<std::string> before = sb.listing(".");

    struct Case {
        int sig;
        double after_seconds;  // into the packing
        bool whole_group;      // Ctrl+C reaches the terminal's job; kill the program alone
    };
    const std::vector<Case> cases = {
        {SIGINT, 0.4, true},  {SIGINT, 0.8, true},   {SIGTERM, 0.4, false},
        {SIGTERM, 0.8, false}, {SIGHUP, 0.4, false}, {SIGHUP, 0.8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " after " + std::to_string(c.after_seconds) + " s");
        // Starts the binary and waits for the packing message, so the delay is measured from the
        // start of packing.
        LiveRun run(sb, {testing::velkor_binary(), "shelfmark"});
        ASSERT_TRUE(run.wait_for_output("📦 正在打包最新檔案至壓縮檔：package.zip")) << run.err();
        std::this_thread::sleep_for(std::chrono::duration<double>(c.after_seconds));
        // end_with sends the signal, to the whole process group or to the program alone, and
        // returns the run's result.
        r = run.end_with(c.sig, c.whole_group);

        // Ended by the signal while it was still packing.
        EXPECT_NE(r.status, -1);
        EXPECT_NE(r.status, 0);
        // The final success message must not appear.
        EXPECT_FALSE(contains(r.err, "🎉")) << r.err;
        // Nothing left beside what was there (hidden files included), and
        // the previous archive as it was.
        const std::vector<std::string> after = sb.listing(".");
        EXPECT_EQ(after, before);
        EXPECT_TRUE(sb.read("package.zip") == archive);
        // The next case starts from the same folder.
        for (const auto& name : after)
            if (std::find(before.begin(), before.end(), name) == before.end()) sb.remove(name);
    }
}

}  // namespace
}  // namespace velkor::shelfmark
