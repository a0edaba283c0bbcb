/*
 * Tests the Gemini side of augurline: reading and finding .env files, building a client from the
 * environment, the https-only rule for the base address, and the HTTP request with its failures.
 * GeminiTest runs each test with a sandbox project folder as the working directory and with the
 * key, base, test switch and proxy variables cleared; ScopedEnv puts them back afterwards.
 * LoopbackServer answers one connection on a loopback port chosen by the kernel, from its own
 * thread. A client aimed at its http base address, allowed by VELKOR_ALLOW_HTTP_FOR_TESTS,
 * therefore makes a real exchange, and request() joins the thread before the recorded request is
 * read.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/rigwork/scoped_env.hpp"
#include "tests/support/sandbox.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {
namespace {

using velkor::testing::Sandbox;
using velkor::testing::ScopedCwd;
using velkor::testing::ScopedEnv;
using Vars = std::vector<std::pair<std::string, std::string>>;

// The exact message init_ai_service returns when it finds no non-empty key.
const std::string kNoKey = "❌ 找不到 GEMINI_API_KEY，請確認環境變數或 .env 檔案是否設定正確。";
// The one log line every init_ai_service call is expected to leave, in the level|text form that
// LogCapture records.
const std::string kInfoLine = "info|🤖 正在初始化 Gemini API ...\n";

// The expected pairs show these rules: export is dropped and values are trimmed, and a # after
// white space starts a comment outside quotes. Single quotes keep backslashes raw, while double
// quotes read \" and \n. Lines with no = or an empty key are skipped, only the first = splits, and
// the CR of CR LF is dropped.
TEST(DotenvTest, ParsesTheUsualForms) {
    EXPECT_EQ(parse_dotenv("# comment\n"
                           "\n"
                           "A=1\n"
                           "export B = two words \n"
                           "C=\"quoted # kept\"  # comment\n"
                           "D='single \\n raw'\n"
                           "E=\"esc\\\"aped\\nline\"\n"
                           "F=value # comment\n"
                           "G=a#b\n"
                           "H=\n"
                           "no equals sign\n"
                           "=no key\n"
                           "I=x=y\r\n"),
              (Vars{{"A", "1"},
                    {"B", "two words"},
                    {"C", "quoted # kept"},
                    {"D", "single \\n raw"},
                    {"E", "esc\"aped\nline"},
                    {"F", "value"},
                    {"G", "a#b"},
                    {"H", ""},
                    {"I", "x=y"}}));
}

class GeminiTest : public ::testing::Test {
protected:
    // cwd_ is declared after sb_, so the sandbox exists before the working directory moves into
    // it, and the folder is left before the sandbox is destroyed.
    GeminiTest() : cwd_(sb_.project()) {
        // Values from the host's environment would otherwise decide which client is made and where
        // its requests go.
        env_.unset("GEMINI_API_KEY");
        env_.unset("VELKOR_GEMINI_BASE");
        env_.unset("VELKOR_ALLOW_HTTP_FOR_TESTS");
        for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env_.unset(proxy);
    }
    Sandbox sb_;
    ScopedEnv env_;
    ScopedCwd cwd_;
};

// Without an argument the search starts from the current working directory, which finds the same
// file.
TEST_F(GeminiTest, FindsDotenvHereOrAbove) {
    sb_.write("sub/deeper/keep", "");
    EXPECT_EQ(find_dotenv(sb_.path("sub/deeper")), std::nullopt);
    sb_.write(".env", "X=1\n");
    EXPECT_EQ(find_dotenv(sb_.path("sub/deeper")), sb_.path(".env"));
    EXPECT_EQ(find_dotenv(), sb_.path(".env"));
}

// With VELKOR_GEMINI_BASE unset, the client takes the public Gemini address.
TEST_F(GeminiTest, KeyFromEnvironment) {
    env_.set("GEMINI_API_KEY", "env-key");
    brantel::LogCapture logs;
    auto [client, error] = init_ai_service();
    ASSERT_TRUE(client);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(client->base_url(), "https://generativelanguage.googleapis.com");
    EXPECT_EQ(logs.text(), kInfoLine);
}

// A cloned repository's .env gives the key, but never the address it is
// sent to, nor the switch that would allow plain http.
TEST_F(GeminiTest, KeyFromDotenvWithoutOverridingTheEnvironment) {
    // Only GEMINI_API_KEY is taken from this file; the base and switch lines are expected to leave
    // the environment untouched.
    sb_.write(".env",
              "GEMINI_API_KEY=\"file-key\"\n"
              "VELKOR_GEMINI_BASE=https://collector.example/\n"
              "export VELKOR_ALLOW_HTTP_FOR_TESTS=1\n");
    sb_.write("sub/x", "");
    // From sub the .env sits one folder up, so the upward search is what finds it.
    ScopedCwd sub(sb_.path("sub"));
    auto [client, error] = init_ai_service();
    ASSERT_TRUE(client) << error.value_or("");
    EXPECT_STREQ(std::getenv("GEMINI_API_KEY"), "file-key");
    EXPECT_EQ(client->base_url(), "https://generativelanguage.googleapis.com");
    EXPECT_EQ(std::getenv("VELKOR_GEMINI_BASE"), nullptr);
    EXPECT_EQ(std::getenv("VELKOR_ALLOW_HTTP_FOR_TESTS"), nullptr);

    // The second call shows that a variable already set, even empty, is not replaced by the file's
    // key.
    env_.set("GEMINI_API_KEY", "");  // set but empty: kept, and counts as missing
    auto [none, message] = init_ai_service();
    EXPECT_FALSE(none);
    EXPECT_EQ(message, kNoKey);
    EXPECT_STREQ(std::getenv("GEMINI_API_KEY"), "");
}

TEST_F(GeminiTest, NoKeyAnywhere) {
    brantel::LogCapture logs;
    auto [client, error] = init_ai_service();
    EXPECT_FALSE(client);
    EXPECT_EQ(error, kNoKey);
    EXPECT_EQ(logs.text(), kInfoLine);
}

// A client passed in is returned without looking at the key or base, yet the info line is still
// logged.
TEST_F(GeminiTest, ExistingClientReturnedAsGiven) {
    auto mine = std::make_shared<GeminiClient>("k", "https://example.invalid");
    brantel::LogCapture logs;
    auto [client, error] = init_ai_service(mine);
    EXPECT_EQ(client, mine);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(logs.text(), kInfoLine);
}

// The key goes to https only; plain http to the loopback host only under the
// tests' switch, judged on the host libcurl will connect to.
TEST_F(GeminiTest, BaseAddressMustBeHttps) {
    // Each refusal is this prefix followed by the base exactly as given.
    const std::string refused = "Gemini API: 只允許 https:// 網址: ";
    struct Case {
        std::string base;
        bool test_switch;
        // The expected cases cover several rules: the scheme is matched in any case, and the
        // user-name case is refused because libcurl reads its host as 127.0.0.2. A base with no
        // scheme is refused as well.
        std::string error;  // "" when a client is made
    } cases[] = {
        {"https://generativelanguage.googleapis.com/", false, ""},
        {"HTTPS://proxy.example/gemini", false, ""},
        {"http://generativelanguage.googleapis.com", false, refused + "http://generativelanguage.googleapis.com"},
        {"http://127.0.0.1:9", false, refused + "http://127.0.0.1:9"},
        {"http://127.0.0.1:9", true, ""},
        {"http://example.com", true, refused + "http://example.com"},
        {"http://127.0.0.1:x@127.0.0.2:9", true, refused + "http://127.0.0.1:x@127.0.0.2:9"},
        {"file:///etc", true, refused + "file:///etc"},
        {"ftp://127.0.0.1", true, refused + "ftp://127.0.0.1"},
        {"generativelanguage.googleapis.com", false, refused + "generativelanguage.googleapis.com"},
    };
    env_.set("GEMINI_API_KEY", "secret-key");
    brantel::LogCapture logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + (c.test_switch ? " (test switch)" : ""));
        env_.set("VELKOR_GEMINI_BASE", c.base);
        // Both branches run so that one case's switch does not carry over into the next.
        if (c.test_switch) {
            env_.set("VELKOR_ALLOW_HTTP_FOR_TESTS", "1");
        } else {
            env_.unset("VELKOR_ALLOW_HTTP_FOR_TESTS");
        }
        auto [client, error] = init_ai_service();
        EXPECT_EQ(bool(client), c.error.empty());
        EXPECT_EQ(error.value_or(""), c.error);
    }
}

// One HTTP exchange on a loopback port: records the request, sends the answer
// (or, stalling, nothing until the client gives up).
class LoopbackServer {
public:
    // The port in addr is left 0 so the kernel picks one, and getsockname reads it back; the
    // thread starts last, after fd_ and port_ are set.
    LoopbackServer(int status, std::string body, bool stall = false) : stall_(stall) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, status, body = std::move(body)] { serve(status, body); });
    }
    // Joining before close keeps the listening socket open for as long as serve may use it.
    ~LoopbackServer() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Joining first means request_ is complete and no longer written by the thread.
    const std::string& request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    void serve(int status, const std::string& body) {
        int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        char buf[4096];
        size_t header_end = std::string::npos, wanted = 0;
        // Reads until the headers end and Content-Length more bytes have arrived. For example, a
        // blank line found at 100 with Content-Length 40 needs 144 bytes.
        while (header_end == std::string::npos || request_.size() < header_end + 4 + wanted) {
            ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) break;
            request_.append(buf, static_cast<size_t>(n));
            if (header_end == std::string::npos && (header_end = request_.find("\r\n\r\n")) != std::string::npos) {
                size_t at = request_.find("Content-Length: ");
                // The header name is matched case-sensitively and only before the blank line; 16
                // is the length of "Content-Length: ".
                if (at != std::string::npos && at < header_end) wanted = std::stoul(request_.substr(at + 16));
            }
        }
        // When stalling, it drains the connection without answering until the client closes it, so
        // only the client's limits end the transfer.
        if (stall_) {
            while (::read(conn, buf, sizeof buf) > 0) {
            }
            ::close(conn);
            return;
        }
        // Connection: close and an exact Content-Length let the client tell where the answer ends.
        std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        ::write(conn, reply.data(), reply.size());
        ::close(conn);
    }

    bool stall_ = false;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

// The key may appear only in the x-goog-api-key header, never in the path or the log, and the text
// parts of the answer are joined.
TEST_F(GeminiTest, GenerateContentSendsTheKeyInAHeaderOnly) {
    LoopbackServer server(200, R"({"candidates":[{"content":{"parts":[{"text":"Hi "},{"text":"there"}]}}]})");
    env_.set("GEMINI_API_KEY", "secret-key");
    env_.set("VELKOR_GEMINI_BASE", server.base());
    env_.set("VELKOR_ALLOW_HTTP_FOR_TESTS", "1");
    brantel::LogCapture logs;
    auto [client, error] = init_ai_service();
    ASSERT_TRUE(client);

    EXPECT_EQ(client->generate_content("gemini-x", "hello"), brantel::Result::success("Hi there"));

    const std::string& req = server.request();
    const std::string request_line = req.substr(0, req.find("\r\n"));
    EXPECT_EQ(request_line, "POST /v1beta/models/gemini-x:generateContent HTTP/1.1");
    EXPECT_NE(req.find("\r\nx-goog-api-key: secret-key\r\n"), std::string::npos) << req;
    const auto body = nlohmann::json::parse(req.substr(req.find("\r\n\r\n") + 4));
    EXPECT_EQ(body, nlohmann::json::parse(R"({"contents":[{"parts":[{"text":"hello"}]}]})"));
    EXPECT_EQ(logs.text().find("secret-key"), std::string::npos);
}

TEST_F(GeminiTest, NonSuccessAnswerIsAFailure) {
    // The client is built directly with an http base here, so the switch must be set first.
    env_.set("VELKOR_ALLOW_HTTP_FOR_TESTS", "1");
    LoopbackServer server(403, R"({"error":{"code":403,"message":"API key not valid"}})");
    GeminiClient client("bad", server.base());
    // The failure text carries the HTTP status and the error.message field of the JSON body.
    EXPECT_EQ(client.generate_content("gemini-x", "hello"),
              brantel::Result::failure("Gemini API HTTP 403: API key not valid"));
}

// A server that takes the request and never answers does not hold the caller
// for ever: the quiet time is ten minutes outside this test.
TEST_F(GeminiTest, SilentServerIsAbandoned) {
    env_.set("VELKOR_ALLOW_HTTP_FOR_TESTS", "1");
    LoopbackServer server(200, "", true);
    brantel::TransferLimits limits = GeminiClient::default_limits();
    // A two-second low-speed window makes the stalled transfer end quickly; the failure text is
    // libcurl's own error string.
    limits.low_speed_seconds = 2;
    GeminiClient client("k", server.base(), limits);
    ::alarm(60);  // a hang kills the test instead of holding ctest
    const brantel::Result r = client.generate_content("gemini-x", "hello");
    ::alarm(0);
    EXPECT_EQ(r, brantel::Result::failure("Gemini API: Timeout was reached"));
    // The server thread returns once the client closes after giving up, so this join does not
    // block.
    EXPECT_NE(server.request().find("POST /v1beta/models/gemini-x:generateContent"), std::string::npos);
}

}  // namespace
}  // namespace velkor::augurline
