#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/src/file_internal.hpp"
#include "helpers.hpp"

namespace {

using brantel_test::EnvVar;
using brantel_test::ScratchDir;

// A loopback HTTP server that answers every request with the same raw bytes
// and then closes the connection (so a short body is a cut transfer). With a
// trickle, the bytes after the header go out two at a time, one pair a second.
class LoopbackServer {
public:
    // Binds to port 0 so the kernel picks a free port, then reads it back with getsockname; the
    // thread starts last, once fd_ and port_ are set.
    explicit LoopbackServer(std::string reply, const char* address = "127.0.0.1", bool trickle = false)
        : reply_(std::move(reply)), trickle_(trickle) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // serve checks stop_ at least every 50 ms, so join returns soon after; the listening socket is
    // closed only once the thread can no longer use it.
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int requests() const { return requests_; }
    int port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int conn = ::accept(fd_, nullptr, nullptr);
            if (conn < 0) continue;
            std::string request;
            char buf[4096];
            // Reads until the blank line that ends the headers, giving up after 2 s of silence or
            // at end of stream; the request is counted and answered even if incomplete.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd c{conn, POLLIN, 0};
                if (::poll(&c, 1, 2000) <= 0) break;
                const ssize_t n = ::read(conn, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            ++requests_;
            if (trickle_) {
                send_slowly(conn);
            } else {
                (void)!::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
            ::shutdown(conn, SHUT_RDWR);
            ::close(conn);
        }
    }

    void send_slowly(int conn) {
        // Points just past the header's blank line, which response always produces. A 4000-byte
        // body goes out as 2000 pairs, about 2000 s in all, so the stalled-transfer test depends
        // on the client giving up first.
        const size_t body = reply_.find("\r\n\r\n") + 4;
        if (::send(conn, reply_.data(), body, MSG_NOSIGNAL) < 0) return;
        for (size_t at = body; at < reply_.size() && !stop_; at += 2) {
            // Twenty 50 ms naps make up the one-second gap while stop_ is checked between them, so
            // the destructor never waits a full second.
            for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::send(conn, reply_.data() + at, std::min<size_t>(2, reply_.size() - at), MSG_NOSIGNAL) < 0) return;
        }
    }

    std::string reply_;
    bool trickle_ = false;
    int fd_ = -1;
    int port_ = 0;
    // Shared with the server thread; requests_ lets tests tell whether any connection was made.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Builds a full reply whose Content-Length matches the body; extra must hold whole header lines
// ending in "\r\n", since it goes right before the blank line.
std::string response(const std::string& status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("served/goal.yaml", "goal: 中文\n");
        dir_.write("served/fileIO_manual.md", "# fileIO\n");
    }
    std::string file_url(const std::string& rel) const { return "file://" + dir_.path(rel); }

    ScratchDir dir_;
    // Unsets the variable for every test, so http is refused unless a test sets it with its own
    // EnvVar.
    EnvVar hook_{"VELKOR_ALLOW_HTTP_FOR_TESTS", std::nullopt};
    brantel::LogCapture logs_;
    brantel::Logger logger_{"Test"};
};

TEST_F(Download, FetchesAMissingFileThroughATemporaryFile) {
    EXPECT_EQ(brantel::load_or_download_content("_agy/goal/goal.yaml", file_url("served/goal.yaml"), "Goal 設定檔",
                                                &logger_),
              "goal: 中文\n");
    EXPECT_EQ(ScratchDir::read("_agy/goal/goal.yaml"), "goal: 中文\n");
    // The folder holds only goal.yaml, so no temporary file from the download remains.
    EXPECT_EQ(ScratchDir::listing("_agy/goal"), std::vector<std::string>{"goal.yaml"});
}

TEST_F(Download, ExistingFileIsLeftAlone) {
    dir_.write("_agy/goal/goal.yaml", "mine");
    // With the file present, its own text comes back unchanged and the URL is not needed.
    EXPECT_EQ(brantel::load_or_download_content("_agy/goal/goal.yaml", file_url("served/goal.yaml")), "mine");
    EXPECT_EQ(ScratchDir::read("_agy/goal/goal.yaml"), "mine");
}

TEST_F(Download, RefusedAddressesLeaveNoFile) {
    LoopbackServer server(response("200 OK", "hello"));
    // Without the hook every one of these is refused on its scheme alone, even the running
    // loopback server.
    const std::string urls[] = {"http://example.com/goal.yaml", "ftp://example.com/goal.yaml",
                                "goal.yaml", server.url("/goal.yaml")};
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        logs_.clear();
        EXPECT_EQ(brantel::load_or_download_content("out/goal.yaml", url, "Goal 設定檔", &logger_), "");
        EXPECT_FALSE(ScratchDir::exists("out/goal.yaml"));
        EXPECT_NE(logs_.text().find("warning|⚠️ 下載 Goal 設定檔 失敗: 只允許 https:// 或 file:// 網址: " + url),
                  std::string::npos)
            << logs_.text();
    }
    EXPECT_EQ(server.requests(), 0);  // plain http is not even tried without the test hook
}

TEST_F(Download, OnlyACompleteSuccessfulAnswerBecomesAFile) {
    EnvVar hook("VELKOR_ALLOW_HTTP_FOR_TESTS", "1");
    struct Case {
        const char* title;
        std::string reply;
        bool written;
    };
    const Case cases[] = {
        {"200 with its whole body", response("200 OK", "hello"), true},
        {"an error page", response("404 Not Found", "<html>not here</html>"), false},
        {"a server error", response("500 Internal Server Error", "oops"), false},
        {"a cut transfer", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\npartial", false},
        {"a redirect to plain http", response("302 Found", "", "Location: /elsewhere\r\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        LoopbackServer server(c.reply);
        // Clears the previous case's output; out may or may not exist afterward, hence the guarded
        // listing below.
        brantel::remove_directory("out");
        const std::string text = brantel::load_or_download_content("out/goal.yaml", server.url("/goal.yaml"));
        EXPECT_EQ(ScratchDir::exists("out/goal.yaml"), c.written);
        EXPECT_EQ(text, c.written ? "hello" : "");
        if (ScratchDir::exists("out")) {
            EXPECT_EQ(ScratchDir::listing("out").size(), c.written ? 1u : 0u);  // no temporary file left
        }
        // At least one request proves these were refused on the answer, not on the address.
        EXPECT_GE(server.requests(), 1);
    }
    EXPECT_EQ(brantel::load_or_download_content("out2/x.md", file_url("served/missing.md")), "");
    EXPECT_FALSE(ScratchDir::exists("out2/x.md"));
}

TEST_F(Download, LoopbackExceptionJudgesTheHostLibcurlConnectsTo) {
    EnvVar hook("VELKOR_ALLOW_HTTP_FOR_TESTS", "1");
    LoopbackServer loopback(response("200 OK", "loopback"));
    // Another host on the loopback network, as a plain-http server elsewhere.
    LoopbackServer other(response("200 OK", "elsewhere"), "127.0.0.2");
    const std::string port = std::to_string(other.port());
    struct Case {
        std::string url;
        std::string text;  // "" when refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:x@127.0.0.2:" + port + "/goal.yaml", ""},
        {"http://127.0.0.1@127.0.0.2:" + port + "/goal.yaml", ""},
        {"http://127.0.0.1:" + port + "@127.0.0.2:" + port + "/goal.yaml", ""},
        {"http://127.0.0.2:" + port + "/goal.yaml", ""},
        {"HTTP://127.0.0.1:" + std::to_string(loopback.port()) + "/goal.yaml", "loopback"},
        {"http://user:pw@127.0.0.1:" + std::to_string(loopback.port()) + "/goal.yaml", "loopback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        logs_.clear();
        brantel::remove_directory("out");
        EXPECT_EQ(brantel::load_or_download_content("out/goal.yaml", c.url, "Goal 設定檔", &logger_), c.text);
        EXPECT_EQ(ScratchDir::exists("out/goal.yaml"), !c.text.empty());
        if (c.text.empty()) {
            EXPECT_NE(logs_.text().find("⚠️ 下載 Goal 設定檔 失敗: 只允許 https:// 或 file:// 網址: " + c.url),
                      std::string::npos)
                << logs_.text();
        }
    }
    EXPECT_EQ(other.requests(), 0);
}

TEST_F(Download, StalledServerIsAbandonedAndLeavesNoFile) {
    EnvVar hook("VELKOR_ALLOW_HTTP_FOR_TESTS", "1");
    brantel::detail::TransferLimits& limits = brantel::detail::transfer_limits();
    // Copied so the shared limits can be put back for later tests.
    const brantel::detail::TransferLimits saved = limits;
    limits.low_speed_seconds = 2;  // 30 s outside tests
    LoopbackServer trickling(response("200 OK", std::string(4000, 'x')), "127.0.0.1", true);
    {
        const brantel_test::Watchdog watchdog(60);
        EXPECT_EQ(brantel::load_or_download_content("out/goal.yaml", trickling.url("/goal.yaml"), "Goal 設定檔",
                                                    &logger_),
                  "");
    }
    limits = saved;
    EXPECT_FALSE(ScratchDir::exists("out/goal.yaml"));
    EXPECT_TRUE(ScratchDir::listing("out").empty());  // nor its temporary file
    // "Operation too slow" is the text libcurl gives when its low-speed limit ends a transfer.
    EXPECT_NE(logs_.text().find("⚠️ 下載 Goal 設定檔 失敗: Operation too slow"), std::string::npos) << logs_.text();
    EXPECT_EQ(trickling.requests(), 1);
}

TEST_F(Download, DownloadText) {
    EnvVar hook("VELKOR_ALLOW_HTTP_FOR_TESTS", "1");
    EXPECT_EQ(brantel::download_text(file_url("served/goal.yaml")), "goal: 中文\n");
    LoopbackServer missing(response("404 Not Found", "nope"));
    std::string error;
    // The result tests false on failure, and the error text carries the HTTP status.
    EXPECT_FALSE(brantel::download_text(missing.url("/x"), &error));
    EXPECT_NE(error.find("404"), std::string::npos) << error;
    EXPECT_FALSE(brantel::download_text("http://example.com/x", &error));
    EXPECT_EQ(error, "只允許 https:// 或 file:// 網址: http://example.com/x");
}

TEST_F(Download, RegistrySavesEachChosenEntry) {
    dir_.write("_ref/missing.md", "older copy");
    const std::vector<brantel::RegistryEntry> registry = {
        {"fileIO (檔案操作工具)", file_url("served/fileIO_manual.md")},
        {"app_logging (日誌工具)", file_url("served/missing.md")},
        {"第三份/說明", file_url("served/goal.yaml")},
    };
    brantel_test::StdoutCapture out;
    {
        // Picks 3, 2, 1 in that order; the written list follows that order but leaves out entry 2,
        // whose download failed. The third title's "/" becomes "_" with ".md" added, while entry 1
        // is saved as fileIO_manual.md.
        brantel_test::StdinFeed in("3,2,1\n");
        const auto written =
            brantel::download_and_save_from_registry(registry, "./_ref", "💬 請選擇手冊", "API手冊：", &logger_);
        EXPECT_EQ(written, (std::vector<std::string>{"_ref/第三份_說明.md", "_ref/fileIO_manual.md"}));
    }
    EXPECT_EQ(ScratchDir::read("_ref/fileIO_manual.md"), "# fileIO\n");
    EXPECT_EQ(ScratchDir::read("_ref/第三份_說明.md"), "goal: 中文\n");
    EXPECT_EQ(ScratchDir::read("_ref/missing.md"), "older copy");  // a failed download replaces nothing
    EXPECT_NE(logs_.text().find("warning|⚠️ 下載 API手冊：app_logging (日誌工具) 失敗: "), std::string::npos)
        << logs_.text();
    EXPECT_EQ(out.text().rfind("💬 請選擇手冊\n  1. fileIO (檔案操作工具)\n  2. app_logging (日誌工具)\n", 0), 0u);
    {
        brantel_test::StdinFeed in("\n");
        // An empty answer picks nothing and saves nothing; end of input below throws
        // brantel::Aborted instead.
        EXPECT_TRUE(brantel::download_and_save_from_registry(registry, "./_ref", "", "", nullptr).empty());
    }
    {
        brantel_test::StdinFeed in("");
        EXPECT_THROW(brantel::download_and_save_from_registry(registry, "./_ref", "", "", nullptr), brantel::Aborted);
    }
}

// A server that takes the connection and never answers: Ctrl+C ends the
// transfer at once (not after the minute of the low-speed limit), and nothing
// is left behind. Run in a child process: a cancelled process stays cancelled.
TEST_F(Download, CtrlCEndsAStalledTransfer) {
    EnvVar http("VELKOR_ALLOW_HTTP_FOR_TESTS", "1");
    // The socket listens but never accepts: the kernel completes connections into the backlog, so
    // the client connects and then waits for an answer that never comes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);  // connections queue up; none is ever served
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/goal.yaml";

    // EXPECT_EXIT runs the block in a child process, and the alarm ends a hung child within 10 s,
    // which fails the exit-code check. Code 2 means the call returned, 3 means it threw Aborted
    // and left _agy/goal empty, and 4 means something was left there. std::_Exit skips destructors
    // and exit handlers in the child.
    EXPECT_EXIT(
        {
            ::alarm(10);
            // Once the transfer has connected (a slow start, as under a
            // sanitizer, must not see the signal before it waits).
            std::thread other([fd] {
                // The listening socket turns readable once a connection is queued, so SIGINT is
                // raised only after the transfer has connected, plus 100 ms for it to start
                // waiting.
                pollfd pending{fd, POLLIN, 0};
                ::poll(&pending, 1, 5000);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::raise(SIGINT);
            });
            int code = 1;
            try {
                brantel::load_or_download_content("_agy/goal/goal.yaml", url, "Goal 設定檔", nullptr);
                code = 2;
            } catch (const brantel::Aborted&) {
                code = ScratchDir::listing("_agy/goal").empty() ? 3 : 4;
            }
            other.join();
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(3), "");
    ::close(fd);
}

}  // namespace
