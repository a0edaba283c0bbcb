// Local images embedded as data URIs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "brantel/app_logging.hpp"
#include "velkor/pagewright/pagewright.hpp"

namespace fs = std::filesystem;
namespace pw = velkor::pagewright;
using ::testing::HasSubstr;

namespace {

// Owns a fresh, uniquely named folder under the system temp directory for one test and deletes it
// with everything in it when the test ends, so tests never see each other's files.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "pagewright-img-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX of the template in place and creates the folder;
        // the returned pointer points into tmpl, so it is copied into path_ before tmpl goes away.
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    // Writes bytes to rel under the folder, creating any missing parent folders first, and returns
    // the full path so tests can use it as an absolute image source.
    std::string file(const std::string& rel, const std::string& bytes) const {
        fs::path p = fs::path(path_) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(Images, Base64AndMimeTypes) {
    const std::pair<std::string, std::string> b64[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [in, want] : b64) EXPECT_EQ(pw::base64_encode(in), want);

    // Types come from the file extension in any letter case ("d/A.JPEG" is JPEG), and anything
    // unknown falls back to PNG: "a.webp", a name with no dot, and names that only start with a
    // dot ("dir.x/.svg", "..svg"). A dot in a folder name does not count.
    const std::pair<std::string, std::string> mime[] = {
        {"a.jpg", "image/jpeg"}, {"d/A.JPEG", "image/jpeg"},   {"a.gif", "image/gif"},
        {"a.svg", "image/svg+xml"}, {"a.png", "image/png"},    {"a.webp", "image/png"},
        {"noext", "image/png"},   {"dir.x/.svg", "image/png"}, {"..svg", "image/png"},
    };
    for (const auto& [in, want] : mime) EXPECT_EQ(pw::image_mime_type(in), want) << in;
}

TEST(Images, PercentDecoding) {
    // Only %XX escapes are decoded. "+" stays a plus, incomplete or non-hex escapes stay as
    // written, a byte that is not valid UTF-8 becomes U+FFFD, and HTML entities are left alone.
    const std::pair<std::string, std::string> cases[] = {
        {"my%20pic.png", "my pic.png"},
        {"%E5%9C%96.png", "圖.png"},
        {"a+b%2Bc", "a+b+c"},
        {"100%.png %zz %4", "100%.png %zz %4"},
        {"bad%FF.png", "bad\uFFFD.png"},
        {"&amp;.png", "&amp;.png"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(pw::percent_decode(in), want) << in;
}

TEST(Images, LocalSourcesBecomeDataUris) {
    TempDir dir;
    dir.file("docs/my pic.png", "PNG");
    std::string abs = dir.file("abs.gif", "GIF");
    std::string md = dir.path() + "/docs/page.md";
    brantel::LogCapture logs;
    const std::string html =
        "<p><img alt=\"my pic.png\" src=\"my%20pic.png\" title=\"t\" /></p>"
        "<img src=\"my%20pic.png\">"
        "<img src=\"" + abs + "\">"
        "<img src=\"https://x.org/a.png\"><img src=\"data:image/png;base64,AA\">"
        "<img src=\"HTTP://x.org/a.png\"><img src='single.png'>";
    std::string out = pw::embed_images_in_html(html, md, pw::encode_image_base64);
    EXPECT_EQ(out,
              "<p><img alt=\"my pic.png\" src=\"data:image/png;base64,UE5H\" title=\"t\" /></p>"
              "<img src=\"data:image/png;base64,UE5H\">"
              "<img src=\"data:image/gif;base64,R0lG\">"
              "<img src=\"https://x.org/a.png\"><img src=\"data:image/png;base64,AA\">"
              "<img src=\"HTTP://x.org/a.png\"><img src='single.png'>");
    EXPECT_THAT(logs.text(), HasSubstr("info|✅ 發現 4 張本地圖片進行 Base64 嵌入。\n"));
    // The capital-letter URL was joined onto docs/ and not found, so its tag stays as written and
    // a warning names the joined path.
    EXPECT_THAT(logs.text(), HasSubstr("warning|⚠️ 轉換過程中找不到圖片: " + dir.path() + "/docs/HTTP://x.org/a.png\n"));
}

TEST(Images, MarkdownBesideTheCurrentFolder) {
    TempDir dir;
    std::string cwd = fs::current_path();
    // A Markdown path with no folder resolves images against the current directory, so the test
    // moves there and moves back before checking, so later tests keep the original directory.
    fs::current_path(dir.path());
    dir.file("pic.svg", "<svg/>");
    std::string out = pw::embed_images_in_html("<img src=\"pic.svg\">", "page.md", pw::encode_image_base64);
    fs::current_path(cwd);
    EXPECT_EQ(out, "<img src=\"data:image/svg+xml;base64,PHN2Zy8+\">");
}

TEST(Images, OnlyRegularFilesUpToTheLimitAreRead) {
    TempDir dir;
    dir.file("empty.png", "");
    fs::create_directories(dir.path() + "/folder.png");
    std::string big = dir.file("big.png", "");
    // One byte over MAX_IMAGE_BYTES, made sparse by resize_file so the test never writes that much
    // data.
    fs::resize_file(big, pw::MAX_IMAGE_BYTES + 1);
    std::string fifo = dir.path() + "/pipe.png";
    // Opening a FIFO for reading waits for a writer, so this test would hang if the encoder tried
    // to read pipe.png instead of refusing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // An empty regular file still encodes, with an empty payload, while a missing one gives
    // nullopt.
    EXPECT_EQ(pw::encode_image_base64(dir.path() + "/empty.png"), "data:image/png;base64,");
    EXPECT_EQ(pw::encode_image_base64(dir.path() + "/missing.png"), std::nullopt);

    brantel::LogCapture logs;
    const std::string html = "<img src=\"folder.png\"><img src=\"big.png\"><img src=\"pipe.png\">";
    // A folder, an oversized file and a FIFO each get an encoding warning followed by a not-found
    // warning, and their tags are returned unchanged.
    EXPECT_EQ(pw::embed_images_in_html(html, dir.path() + "/p.md", pw::encode_image_base64), html);
    for (const char* name : {"folder.png", "big.png", "pipe.png"}) {
        std::string path = dir.path() + "/" + name;
        EXPECT_THAT(logs.text(), HasSubstr("warning|⚠️ 無法將圖片 " + path + " 編碼為 Base64: "));
        EXPECT_THAT(logs.text(), HasSubstr("warning|⚠️ 轉換過程中找不到圖片: " + path + "\n"));
    }
}

TEST(Images, EachUseIsReportedInDebugOnly) {
    // Logging is set up with the flag on so debug lines reach the capture. The trailing bool of
    // embed_images_in_html decides whether each embedded image gets its own debug line.
    brantel::setup_logging("Velkor", true);
    TempDir dir;
    dir.file("a.png", "x");
    brantel::LogCapture logs;
    pw::embed_images_in_html("<img src=\"a.png\">", dir.path() + "/p.md", pw::encode_image_base64, false);
    EXPECT_THAT(logs.text(), ::testing::Not(HasSubstr("已嵌入")));
    pw::embed_images_in_html("<img src=\"a.png\">", dir.path() + "/p.md", pw::encode_image_base64, true);
    EXPECT_THAT(logs.text(), HasSubstr("debug|已嵌入 Base64 圖片: " + dir.path() + "/a.png\n"));
}

}  // namespace
