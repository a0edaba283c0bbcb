// Downloads: https (file:// for fixtures) only, and only a complete 2xx
// answer ever becomes a local file.
#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include "brantel/console.hpp"
#include "brantel/curl_api.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/signals.hpp"
#include "brantel/text.hpp"
#include "brantel/transfer.hpp"
#include "file_internal.hpp"

namespace fs = std::filesystem;

namespace brantel {

namespace detail {

// Process-wide limits, default-constructed on first use and read by every fetch.
TransferLimits& transfer_limits() {
    static TransferLimits limits;
    return limits;
}

}  // namespace detail

namespace {

// 64 << 20 = 67108864 bytes, the most any one download may deliver.
constexpr size_t kMaxDownload = 64u << 20;

// Only A to Z are changed, independent of the locale.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// An address as libcurl's own parser reads it; the transfer is handed the
// same parsed handle, so what was checked is what is fetched.
class ParsedUrl {
public:
    // The handle may be null; parse then reports failure, and the destructor frees only a real
    // handle.
    explicit ParsedUrl(const CurlApi& api) : api_(api), handle_(api.url()) {}
    ~ParsedUrl() {
        if (handle_) api_.url_cleanup(handle_);
    }
    ParsedUrl(const ParsedUrl&) = delete;
    ParsedUrl& operator=(const ParsedUrl&) = delete;

    bool parse(const std::string& url) {
        return handle_ && api_.url_set(handle_, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
    // Empty when the part is absent or unreadable; the text libcurl allocated is released with its
    // own free.
    std::string part(CURLUPart which) const {
        char* text = nullptr;
        if (api_.url_get(handle_, which, &text, 0) != CURLUE_OK || !text) return "";
        std::string out(text);
        api_.free(text);
        return out;
    }
    CURLU* handle() const { return handle_; }

private:
    const CurlApi& api_;
    CURLU* handle_;
};

// "" when the parsed address may be fetched, else why not: https, file://
// when `local_too`, and http to the loopback host under the test hook. That
// exception compares the host libcurl will connect to, so user information
// ("http://127.0.0.1:x@host/") cannot pass for it.
std::string url_refusal(ParsedUrl& parsed, const std::string& url, bool local_too = true) {
    // The same refusal text comes back for an unparsable address and for a scheme that is not
    // allowed.
    const std::string refused = (local_too ? "只允許 https:// 或 file:// 網址: " : "只允許 https:// 網址: ") + url;
    if (!parsed.parse(url)) return refused;
    const std::string scheme = lower_ascii(parsed.part(CURLUPART_SCHEME));
    if (scheme == "https" || (local_too && scheme == "file")) return "";
    if (scheme == "http" && http_allowed_for_tests() && parsed.part(CURLUPART_HOST) == "127.0.0.1") return "";
    return refused;
}

// Turns a failure to load libcurl into error text, so callers report it like any other refusal.
const CurlApi* loaded_curl(std::string& error) {
    try {
        return &curl_api();
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

// "" when the address may be fetched, else why not (or why libcurl is missing).
std::string url_refusal(const std::string& url) {
    std::string error;
    const CurlApi* curl = loaded_curl(error);
    if (!curl) return error;
    ParsedUrl parsed(*curl);
    return url_refusal(parsed, url);
}

using Sink = std::function<std::string(std::string_view)>;  // "" or why it failed

// Shared with on_data through CURLOPT_WRITEDATA; `error` holds the reason when a callback stopped
// the transfer.
struct Transfer {
    const Sink* sink = nullptr;
    size_t total = 0;
    std::string error;
};

// Returning less than n makes libcurl end the transfer with a write error. The total is counted
// before the sink sees the chunk, so the chunk that crosses the limit is never written: after 63
// MiB, a 2 MiB chunk brings the total to 65 MiB and stops.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->total += n;
    if (t->total > kMaxDownload) {
        t->error = "檔案超過 " + std::to_string(kMaxDownload >> 20) + " MiB";
        return 0;
    }
    if (std::string err = (*t->sink)(std::string_view(data, n)); !err.empty()) {
        t->error = err;
        return 0;
    }
    return n;
}

// Called about once a second and on every chunk: a cancelled run stops the transfer.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancel_signal() != 0 ? 1 : 0; }

// Runs one transfer into `sink`; "" when it was complete and acceptable.
// Ctrl+C or SIGTERM while it runs ends it and throws as every wait does.
std::string fetch(const std::string& url, const Sink& sink) {
    std::string load_error;
    const CurlApi* curl = loaded_curl(load_error);
    if (!curl) return load_error;
    ParsedUrl parsed(*curl);
    // The refusal check and the transfer use the same parsed handle.
    if (std::string refusal = url_refusal(parsed, url); !refusal.empty()) return refusal;
    const bool local = lower_ascii(parsed.part(CURLUPART_SCHEME)) == "file";
    CURL* h = curl->easy_init();
    if (!h) return "無法初始化下載";
    Transfer transfer;
    transfer.sink = &sink;
    char errbuf[CURL_ERROR_SIZE] = {0};
    const bool http = http_allowed_for_tests();
    const detail::TransferLimits& limits = detail::transfer_limits();
    curl->easy_setopt(h, CURLOPT_CURLU, parsed.handle());
    // The allowed schemes are enforced again inside libcurl itself.
    curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, http ? "https,file,http" : "https,file");
    // Redirects may only lead to https, whatever the first address was.
    curl->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // HTTP statuses of 400 and up become transfer errors instead of a body handed to the sink.
    curl->easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // libcurl must not use signals of its own, which would clash with the cancel handlers.
    curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    apply_transfer_limits(*curl, h, limits);
    curl->easy_setopt(h, CURLOPT_USERAGENT, "velkor");
    curl->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // The progress callback is only called with progress turned on.
    curl->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);

    CURLcode rc;
    {
        // While it lives a signal is only recorded; on_progress then stops the transfer.
        detail::CancellableWait waiting;
        rc = curl->easy_perform(h);
    }
    // A cancel wins over any result: the handle is freed first because throw_if_cancelled throws.
    if (cancel_signal() != 0) {
        curl->easy_cleanup(h);
        throw_if_cancelled();
    }
    std::string reason;
    // A reason set by on_data (size limit, write failure) is more precise than libcurl's generic
    // write error, so it is preferred.
    if (rc != CURLE_OK) {
        if (!transfer.error.empty()) {
            reason = transfer.error;
        } else {
            reason = errbuf[0] ? std::string(errbuf) : std::string(curl->easy_strerror(rc));
        }
    } else if (!local) {
        long code = 0;
        curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        // Even a successful transfer is refused without a 2xx status, e.g. a 304 gives a reason
        // with its code.
        if (code < 200 || code > 299) reason = "伺服器回應 HTTP " + std::to_string(code);
    }
    curl->easy_cleanup(h);
    return reason;
}

// Fetches into `path` through a temporary file; "" or the reason.
std::string fetch_to_file(const std::string& url, const std::string& path) {
    // Checked before the file is opened, so a refused address leaves no temporary file.
    if (std::string refusal = url_refusal(url); !refusal.empty()) return refusal;
    detail::AtomicFile file;
    if (std::string err = file.open(path); !err.empty()) return err;
    // Chunks go to the temporary file as they arrive; a write error stops the transfer through
    // on_data.
    if (std::string err = fetch(url, [&](std::string_view chunk) { return file.write(chunk); }); !err.empty()) {
        return err;  // the temporary file goes with `file`
    }
    // Only a complete, accepted transfer is committed; the result is commit's error text or "".
    return file.commit();
}

std::string label_or(std::string_view label, std::string_view fallback) {
    return label.empty() ? std::string(fallback) : std::string(label);
}

// Only ASCII letters, digits, '.', '_' and '-', and no leading dot, so ".", ".." and hidden names
// are rejected.
bool safe_file_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The address's last segment, without query or fragment, is used when it is a safe name ending in
// ".md" in any case: ".../a/Guide.MD?x=1" gives "Guide.MD". Otherwise the trimmed display name
// with slashes, backslashes and NULs as '_' plus ".md": " a/b " gives "a_b.md", ".x" gives
// "manual.x.md", an empty name gives "manual.md".
std::string registry_file_name(const RegistryEntry& entry) {
    std::string_view url = entry.url;
    url = url.substr(0, url.find_first_of("?#"));
    const size_t slash = url.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (safe_file_name(last) && lower_ascii(last).size() > 3 &&
        lower_ascii(last).compare(last.size() - 3, 3, ".md") == 0) {
        return std::string(last);
    }
    std::string name = trim(entry.display);
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    }
    if (name.empty() || name.front() == '.') name = "manual" + name;
    return name + ".md";
}

}  // namespace

// Only the exact value "1" turns the test hook on.
bool http_allowed_for_tests() {
    const char* v = std::getenv("VELKOR_ALLOW_HTTP_FOR_TESTS");
    return v && std::string_view(v) == "1";
}

// The values are passed to libcurl as they are; fetch applies them to every transfer.
void apply_transfer_limits(const CurlApi& api, CURL* handle, const TransferLimits& limits) {
    // A server that does not answer, or trickles, ends the transfer.
    api.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
    api.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    api.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
}

std::string https_url_refusal(const std::string& url) {
    std::string error;
    const CurlApi* curl = loaded_curl(error);
    if (!curl) return error;
    ParsedUrl parsed(*curl);
    return url_refusal(parsed, url, false);
}

// The whole body is held in memory, at most the 64 MiB limit; an exception derived from
// std::exception becomes the error text, and `error` may be null.
std::optional<std::string> download_text(const std::string& url, std::string* error) {
    std::string body;
    std::string reason;
    try {
        reason = fetch(url, [&](std::string_view chunk) {
            body.append(chunk);
            return std::string();
        });
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (!reason.empty()) {
        if (error) *error = reason;
        return std::nullopt;
    }
    return body;
}

std::string load_or_download_content(const std::string& local_path, const std::string& url, std::string_view label,
                                     const Logger* logger) {
    const std::string what = label_or(label, "檔案");
    try {
        std::error_code ec;
        // An existing path, even a dangling symlink, is loaded and never downloaded again; any
        // failure is logged as a warning and gives "".
        if (fs::exists(fs::symlink_status(local_path, ec))) return load_local_file_content(local_path, label, logger);
        if (logger) logger->info("⏳ 本地找不到 " + what + "，正在下載: " + url);
        if (std::string err = fetch_to_file(url, local_path); !err.empty()) {
            if (logger) logger->warning("⚠️ 下載 " + what + " 失敗: " + err);
            return "";
        }
        if (logger) logger->info("✅ 已下載 " + what + ": " + local_path);
        return load_local_file_content(local_path, label, logger);
    } catch (const std::exception& e) {
        if (logger) logger->warning("⚠️ 下載 " + what + " 失敗: " + e.what());
        return "";
    }
}

// Entries are listed from 1; every chosen entry is fetched into output_dir (the current folder
// when empty). A failed entry is logged and skipped, and the result lists the written paths in the
// order chosen.
std::vector<std::string> download_and_save_from_registry(const std::vector<RegistryEntry>& registry,
                                                         const std::string& output_dir, std::string_view title,
                                                         std::string_view label_prefix, const Logger* logger) {
    if (registry.empty()) return {};
    if (!title.empty()) echo(title);
    for (size_t i = 0; i < registry.size(); ++i) echo("  " + std::to_string(i + 1) + ". " + registry[i].display);
    const std::vector<size_t> chosen = detail::ask_numbers(registry.size(), detail::kMultiQuestion);
    if (chosen.empty()) return {};

    std::vector<std::string> written;
    for (size_t index : chosen) {
        const RegistryEntry& entry = registry[index];
        const std::string what = std::string(label_prefix) + entry.display;
        const std::string path =
            path_text(path_join(output_dir.empty() ? "." : output_dir, registry_file_name(entry)));
        std::string err;
        try {
            err = fetch_to_file(entry.url, path);
        } catch (const std::exception& e) {
            err = e.what();
        }
        if (!err.empty()) {
            if (logger) logger->warning("⚠️ 下載 " + what + " 失敗: " + err);
            continue;
        }
        if (logger) logger->info("✅ 已下載 " + what + ": " + path);
        written.push_back(path);
    }
    return written;
}

}  // namespace brantel
