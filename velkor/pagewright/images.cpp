// Local images go into the page as data URIs, so the page works offline.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "brantel/curl_api.hpp"
#include "brantel/text.hpp"
#include "velkor/pagewright/pagewright.hpp"
#include "velkor/pagewright/scan.hpp"

namespace velkor::pagewright {


// Text without '%' is not decoded but is still repaired, so "a%20b.png" becomes "a b.png" and
// invalid bytes become replacement characters either way.
std::string percent_decode(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return brantel::utf8_replace_invalid(text);
    // Decoded bytes may be no UTF-8; a page path is text.
    return brantel::utf8_replace_invalid(brantel::percent_decode(text));
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started 3-byte group takes 4 characters: 5 bytes reserve (7/3)*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // The loop takes only full 3-byte groups. One or two leftover bytes are padded below.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    // One leftover byte gives two characters and "==": "M" encodes to "TQ==".
    if (i + 1 == bytes.size()) {
        unsigned v = byte(i) << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = byte(i) << 16 | byte(i + 1) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// Only the last '/'-separated part is looked at, and the case of the extension is ignored, so
// "Pic.JPG" is image/jpeg. Any other or missing extension falls back to image/png.
std::string image_mime_type(std::string_view path) {
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    // A dot with only dots before it (".svg") starts no extension.
    std::string ext;
    if (dot != std::string_view::npos && name.substr(0, dot).find_first_not_of('.') != std::string_view::npos) {
        ext = brantel::to_lower(name.substr(dot));
    }
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".svg") return "image/svg+xml";
    return "image/png";
}

std::optional<std::string> encode_image_base64(const std::string& img_path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(img_path, ec);
    // A missing path or a failed status gives nullopt without a warning. Every later refusal logs
    // its reason first.
    if (ec || !fs::exists(st)) return std::nullopt;
    auto refuse = [&](const std::string& why) {
        log().warning("⚠️ 無法將圖片 " + img_path + " 編碼為 Base64: " + why);
        return std::nullopt;
    };
    // A folder, a pipe or a device is never opened (a pipe would block).
    if (!fs::is_regular_file(st)) return refuse("不是一般檔案");
    auto size = fs::file_size(img_path, ec);
    if (ec) return refuse(ec.message());
    if (size > MAX_IMAGE_BYTES) return refuse("檔案大於 20 MiB");

    std::ifstream in(img_path, std::ios::binary);
    if (!in) return refuse(std::strerror(errno));
    // The buffer is sized once from file_size. A file that shrinks before the read gives a short
    // gcount and is refused.
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad() || static_cast<size_t>(in.gcount()) != bytes.size()) return refuse("讀取失敗");
    // The result has the form "data:image/png;base64,…", ready to stand as a src value.
    return "data:" + image_mime_type(img_path) + ";base64," + base64_encode(bytes);
}

namespace {

// Image tags as the pattern <img[^>]+src="([^">]+)" finds them, left to
// right: the last src value of the tag that is closed by a double quote.
class ImageScanner {
public:
    // next_gt_ only moves forward, so each '>' is searched past at most once over the whole scan.
    explicit ImageScanner(std::string_view html) : html_(html), next_gt_(html, ">") {}

    struct Hit {
        size_t start, end;              // "<img" to the closing quote
        size_t value_start, value_end;  // the src value
    };

    // For `<img alt="x" src="a.png">` the hit runs from '<' to the closing quote, and the value is
    // a.png. The next search starts after that quote.
    std::optional<Hit> next(size_t pos) {
        for (size_t i = scan::find(html_, "<img", pos); i != std::string_view::npos; i = scan::find(html_, "<img", i + 1)) {
            size_t gt = next_gt_.at_or_after(i + 4);
            if (gt == std::string_view::npos) gt = html_.size();
            // Tags up to the same ">" share their last src value.
            if (gt != cached_gt_) {
                cached_gt_ = gt;
                cached_src_ = last_src(i + 5, gt);
            }
            // i + 5 skips "<img" and one more character; cached_src_ + 5 skips `src="`.
            if (cached_src_ == std::string_view::npos || cached_src_ < i + 5) continue;
            const size_t v = cached_src_ + 5;
            const size_t e = scan::find_any(html_, v, "\">");
            return Hit{i, e + 1, v, e};
        }
        return std::nullopt;
    }

private:
    // The last `src="` in [from, gt) whose value is closed by a quote.
    size_t last_src(size_t from, size_t gt) const {
        // Searching from the right, `src="" src="b.png"` yields b.png. An empty value, or one cut
        // off by '>' before any quote, is passed over for an earlier src.
        if (from >= gt) return std::string_view::npos;
        // Only the tag is searched: a tag without a src must not send the
        // search back through the page.
        std::string_view region = html_.substr(from, gt - from);
        for (size_t s = region.rfind("src=\""); s != std::string_view::npos;
             s = s == 0 ? std::string_view::npos : region.rfind("src=\"", s - 1)) {
            const size_t v = from + s + 5;
            const size_t e = scan::find_any(html_, v, "\">");
            if (e != std::string_view::npos && e > v && html_[e] == '"') return from + s;
        }
        return std::string_view::npos;
    }

    std::string_view html_;
    scan::NextFind next_gt_;
    size_t cached_gt_ = std::string_view::npos;
    size_t cached_src_ = std::string_view::npos;
};

}  // namespace

std::string embed_images_in_html(std::string html_buffer, const std::string& md_file,
                                 const ImageEncoder& encode_image_fn, bool is_debug) {
    // Without any "<img" the buffer is returned as it is, and no copy is made.
    if (scan::find(html_buffer, "<img") == std::string::npos) return html_buffer;
    const std::string_view html_body = html_buffer;
    auto is_remote = [](std::string_view src) {
        return src.starts_with("http://") || src.starts_with("https://") || src.starts_with("data:");
    };

    // The first walk only counts local images for the log line; the second walk does the
    // replacing.
    size_t local = 0;
    {
        ImageScanner scanner(html_body);
        for (auto h = scanner.next(0); h; h = scanner.next(h->end)) {
            if (!is_remote(html_body.substr(h->value_start, h->value_end - h->value_start))) ++local;
        }
    }
    if (local > 0) log().info("✅ 發現 " + std::to_string(local) + " 張本地圖片進行 Base64 嵌入。");

    size_t slash = md_file.find_last_of('/');
    // "docs/page.md" gives "docs", "/page.md" gives "/", and "page.md" gives "", in which case the
    // src is used unchanged.
    std::string folder = slash == std::string::npos ? "" : md_file.substr(0, slash == 0 ? 1 : slash);

    std::string out;
    out.reserve(html_body.size() + kPageRoom);
    size_t copied = 0;
    ImageScanner scanner(html_body);
    for (auto h = scanner.next(0); h; h = scanner.next(h->end)) {
        std::string_view raw = html_body.substr(h->value_start, h->value_end - h->value_start);
        if (is_remote(raw)) continue;
        std::string decoded = percent_decode(raw);
        std::string img_path;
        // An absolute src is used as it is. Otherwise "docs" and "img/a.png" give
        // "docs/img/a.png".
        if (folder.empty() || decoded.starts_with('/')) {
            img_path = decoded;
        } else {
            img_path = folder.ends_with('/') ? folder + decoded : folder + "/" + decoded;
        }
        std::optional<std::string> uri = encode_image_fn(img_path);
        // On failure or an empty URI, copied does not move, so the tag keeps its original src and
        // only a warning is logged.
        if (uri && !uri->empty()) {
            if (is_debug) log().debug("已嵌入 Base64 圖片: " + img_path);
            // Only the text between the quotes is replaced; the rest of the tag is copied through
            // unchanged.
            out.append(html_body.substr(copied, h->value_start - copied)).append(*uri);
            copied = h->value_end;
        } else {
            log().warning("⚠️ 轉換過程中找不到圖片: " + img_path);
        }
    }
    out.append(html_body.substr(copied));
    return out;
}

}  // namespace velkor::pagewright
