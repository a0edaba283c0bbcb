/*
 * Loads environment variables from a .env file and calls the Gemini generateContent REST endpoint
 * through libcurl. init_ai_service ties the parts together: it reuses a client it is given, or
 * else finds the nearest .env by walking up from the current directory and loads it without
 * overriding variables already set. It then reads GEMINI_API_KEY and builds a GeminiClient whose
 * base URL comes from the VELKOR_GEMINI_BASE setting. generate_content posts the prompt as a
 * single text part and joins the text parts of the first candidate. Transport, HTTP and parse
 * failures come back as brantel::Result failures rather than exceptions.
 */
#include "brantel/curl_api.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "brantel/settings.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

namespace fs = std::filesystem;

// ---- .env -------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
    // Pairs are kept in file order, duplicates included. Lines that are blank, start with '#',
    // have no '=' or have an empty key are skipped. For example, `export A = "x\ty" # c` yields
    // key A with a real tab between x and y, and the trailing comment is dropped.
    std::vector<std::pair<std::string, std::string>> vars;
    for (const auto& raw : brantel::split_lines(text)) {
        std::string line = brantel::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        // rfind with position 0 is a prefix test, and 7 is the length of "export ".
        if (line.rfind("export ", 0) == 0) line = brantel::trim(line.substr(7));
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = brantel::trim(line.substr(0, eq));
        std::string value = brantel::trim(line.substr(eq + 1));
        if (key.empty()) continue;

        // A quoted value ends at its matching quote, and anything after that quote is ignored.
        // Only double quotes process backslash escapes; single-quoted text is kept literally.
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            const char quote = value.front();
            std::string inner;
            bool closed = false;
            for (size_t i = 1; i < value.size(); ++i) {
                char c = value[i];
                if (c == quote) {
                    closed = true;
                    break;
                }
                // An unknown escape keeps both characters, so \q stays \q. A backslash in the last
                // position is copied as an ordinary character.
                if (quote == '"' && c == '\\' && i + 1 < value.size()) {
                    char next = value[++i];
                    switch (next) {
                        case 'n': inner += '\n'; break;
                        case 't': inner += '\t'; break;
                        case '"': inner += '"'; break;
                        case '\\': inner += '\\'; break;
                        default: inner += '\\'; inner += next;
                    }
                    continue;
                }
                inner += c;
            }
            // An unclosed quote falls through, and the raw value, opening quote included, is
            // handled as unquoted.
            if (closed) {
                vars.emplace_back(std::move(key), std::move(inner));
                continue;
            }
        }
        // Unquoted: a "#" after white space starts a comment.
        for (size_t i = 1; i < value.size(); ++i) {
            // Starting at index 1 keeps a value that begins with '#'. For example, `a #b` becomes
            // "a", while `a#b` stays whole.
            if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
                value = brantel::trim(value.substr(0, i));
                break;
            }
        }
        vars.emplace_back(std::move(key), std::move(value));
    }
    return vars;
}

// Starts from start_dir, or the current directory when it is empty, and returns the first regular
// file named .env while climbing towards the root. Returns nullopt if the start can't be made
// absolute or if no .env is found.
std::optional<std::string> find_dotenv(const std::string& start_dir) {
    std::error_code ec;
    fs::path dir = fs::absolute(start_dir.empty() ? fs::current_path() : fs::path(start_dir), ec);
    if (ec) return std::nullopt;
    while (true) {
        fs::path candidate = dir / ".env";
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
        // The root is its own parent, which is what ends the climb.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

// Returns false only when the file can't be opened. Keys starting with VELKOR_ are never exported.
// Because setenv gets an overwrite flag of 0, variables already in the environment are left
// untouched, and for a key repeated in the file the first value wins.
bool load_dotenv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    for (const auto& [key, value] : parse_dotenv(buf.str())) {
        if (key.rfind("VELKOR_", 0) == 0) continue;
        ::setenv(key.c_str(), value.c_str(), 0);
    }
    return true;
}

// ---- Gemini REST client -------------------------------------------------------

namespace {

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA and
// returns the full byte count, which libcurl takes as success.
size_t collect(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

}  // namespace

GeminiClient::GeminiClient(std::string api_key, std::string base_url, brantel::TransferLimits limits)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)), limits_(limits) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
    if (std::string refusal = brantel::https_url_refusal(base_url_); !refusal.empty())
        throw std::invalid_argument("Gemini API: " + refusal);
}

// Sets a low-speed floor of 1 byte over 600 seconds; the other limit fields keep their defaults.
brantel::TransferLimits GeminiClient::default_limits() {
    brantel::TransferLimits limits;
    limits.low_speed_bytes = 1;
    limits.low_speed_seconds = 600;
    return limits;
}

// curl_api() can throw, and that exception is turned into a failure instead of being passed on.
brantel::Result GeminiClient::generate_content(const std::string& model, const std::string& prompt) const {
    const brantel::CurlApi* api = nullptr;
    try {
        api = &brantel::curl_api();
    } catch (const std::exception& e) {
        return brantel::Result::failure(std::string("Gemini API: ") + e.what());
    }
    // The whole address is judged as libcurl reads it, the path included.
    const std::string url = base_url_ + "/v1beta/models/" + brantel::percent_encode(model) + ":generateContent";
    if (std::string refusal = brantel::https_url_refusal(url); !refusal.empty())
        return brantel::Result::failure("Gemini API: " + refusal);
    CURL* curl = api->easy_init();
    if (!curl) return brantel::Result::failure("curl_easy_init failed");

    // The body is {"contents":[{"parts":[{"text":prompt}]}]}, one content holding one text part.
    const nlohmann::json part = {{"text", prompt}};
    const nlohmann::json content = {{"parts", nlohmann::json::array({part})}};
    const std::string body = nlohmann::json{{"contents", nlohmann::json::array({content})}}.dump();
    curl_slist* headers = nullptr;
    headers = api->slist_append(headers, "Content-Type: application/json");
    // The key travels in the x-goog-api-key header, not in the URL.
    headers = api->slist_append(headers, ("x-goog-api-key: " + api_key_).c_str());

    std::string answer;
    api->easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only https is allowed for the transfer unless http_allowed_for_tests() says otherwise.
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, brantel::http_allowed_for_tests() ? "https,http" : "https");
    brantel::apply_transfer_limits(*api, curl, limits_);
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy CURLOPT_POSTFIELDS data, so body must outlive easy_perform, which it
    // does as a local here. The size is given explicitly.
    api->easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // Stops libcurl from using signals, which matters when timeouts run in multithreaded programs.
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = api->easy_perform(curl);
    long status = 0;
    // The status is read before cleanup because the handle is unusable afterwards. The headers and
    // handle are freed before any of the returns below.
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    api->slist_free_all(headers);
    api->easy_cleanup(curl);

    // On a transport error the HTTP status is not consulted, and curl's own message is reported.
    if (rc != CURLE_OK) return brantel::Result::failure(std::string("Gemini API: ") + api->easy_strerror(rc));

    // With allow_exceptions false, a non-JSON body becomes a discarded value instead of throwing;
    // the checks below test for this.
    nlohmann::json reply = nlohmann::json::parse(answer, nullptr, false);
    // For a non-2xx status, error.message from the JSON is preferred; otherwise the trimmed raw
    // body is used, with invalid UTF-8 replaced. For example, 403 with
    // {"error":{"message":"denied"}} gives "Gemini API HTTP 403: denied".
    if (status < 200 || status >= 300) {
        std::string detail;
        if (!reply.is_discarded() && reply.contains("error") && reply["error"].is_object() &&
            reply["error"].value("message", "") != "") {
            detail = reply["error"]["message"].get<std::string>();
        } else {
            detail = brantel::trim(brantel::utf8_replace_invalid(answer));
        }
        return brantel::Result::failure("Gemini API HTTP " + std::to_string(status) +
                                        (detail.empty() ? "" : ": " + detail));
    }
    // This point is reached only for a 2xx status whose body did not parse.
    if (reply.is_discarded()) return brantel::Result::failure("Gemini API: the answer is not JSON");

    std::string text;
    try {
        // at() throws when a key is missing or candidates is empty. Only the first candidate is
        // read, and its string text parts are joined in order. An empty parts array succeeds with
        // empty text.
        for (const auto& part : reply.at("candidates").at(0).at("content").at("parts")) {
            if (part.contains("text") && part["text"].is_string()) text += part["text"].get<std::string>();
        }
    } catch (const nlohmann::json::exception&) {
        return brantel::Result::failure("Gemini API: the answer holds no candidate text");
    }
    return brantel::Result::success(text);
}

// ---- set-up -------------------------------------------------------------------

std::pair<std::shared_ptr<GeminiClient>, std::optional<std::string>> init_ai_service(
    std::shared_ptr<GeminiClient> existing_client) {
    // A client that is already given is returned as it is, with no error.
    log().info("🤖 正在初始化 Gemini API ...");
    if (existing_client) return {std::move(existing_client), std::nullopt};
    try {
        // The .env is loaded before the key is read, so a key found only in the file is seen,
        // while a variable already in the environment wins.
        if (auto env_file = find_dotenv()) load_dotenv(*env_file);
        const char* key = std::getenv("GEMINI_API_KEY");
        // A missing or empty key gives a null client together with the message.
        if (!key || !*key) return {nullptr, "❌ 找不到 GEMINI_API_KEY，請確認環境變數或 .env 檔案是否設定正確。"};
        return {std::make_shared<GeminiClient>(key, brantel::setting("VELKOR_GEMINI_BASE",
                                                                     "https://generativelanguage.googleapis.com")),
                std::nullopt};
    } catch (const std::exception& e) {
        // Exceptions, such as invalid_argument from the constructor for a refused base URL, become
        // the returned error text.
        return {nullptr, std::string(e.what())};
    }
}

}  // namespace velkor::augurline
