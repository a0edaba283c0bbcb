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
#include "brantel/regex.hpp"

namespace velkor::pagewright {

using brantel::Regex;
using Match = Regex::Match;

std::string percent_decode(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return brantel::utf8_replace_invalid(text);
    // Decoded bytes may be no UTF-8; a page path is text.
    return brantel::utf8_replace_invalid(brantel::percent_decode(text));
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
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
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad() || static_cast<size_t>(in.gcount()) != bytes.size()) return refuse("讀取失敗");
    return "data:" + image_mime_type(img_path) + ";base64," + base64_encode(bytes);
}

std::string embed_images_in_html(std::string_view html_body, const std::string& md_file,
                                 const ImageEncoder& encode_image_fn, bool is_debug) {
    static const Regex re(R"re(<img[^>]+src="([^">]+)")re");
    if (html_body.find("<img") == std::string_view::npos) return std::string(html_body);
    auto is_remote = [](std::string_view src) {
        return src.starts_with("http://") || src.starts_with("https://") || src.starts_with("data:");
    };

    size_t local = 0;
    for (const auto& m : re.find_all(html_body)) {
        if (!is_remote(m.view(1))) ++local;
    }
    if (local > 0) log().info("✅ 發現 " + std::to_string(local) + " 張本地圖片進行 Base64 嵌入。");

    size_t slash = md_file.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : md_file.substr(0, slash == 0 ? 1 : slash);

    return re.replace(html_body, [&](const Match& m) -> std::string {
        std::string_view raw = m.view(1);
        if (is_remote(raw)) return m.str();
        std::string decoded = percent_decode(raw);
        std::string img_path;
        if (folder.empty() || decoded.starts_with('/')) {
            img_path = decoded;
        } else {
            img_path = folder.ends_with('/') ? folder + decoded : folder + "/" + decoded;
        }
        std::optional<std::string> uri = encode_image_fn(img_path);
        if (uri && !uri->empty()) {
            if (is_debug) log().debug("已嵌入 Base64 圖片: " + img_path);
            std::string out(m.view().substr(0, m.spans[1]->first - m.start()));
            return out + *uri + "\"";
        }
        log().warning("⚠️ 轉換過程中找不到圖片: " + img_path);
        return m.str();
    });
}

}  // namespace velkor::pagewright
