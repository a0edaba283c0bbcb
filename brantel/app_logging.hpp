#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}

namespace brantel {

// A named logger. Lines go to standard error without decoration (the messages
// carry their own emoji); debug lines appear only once debugging is on.
class Logger {
public:
    explicit Logger(std::string name);
    const std::string& name() const { return name_; }

    void debug(std::string_view msg) const;
    void info(std::string_view msg) const;
    void warning(std::string_view msg) const;
    void error(std::string_view msg) const;
    // Error level plus the details of the exception being handled, if any.
    void exception(std::string_view msg) const;

    void attach(std::shared_ptr<spdlog::sinks::sink> sink);

private:
    std::string name_;
    std::shared_ptr<spdlog::logger> impl_;
};

// One logger per name for the whole process; the reference stays valid.
Logger& lazy_logger(const std::string& name);

// Application-wide set-up: debug level when `debug`; `file` adds a log file.
void setup_logging(const std::string& app_name, bool debug,
                   const std::optional<std::string>& file = std::nullopt);

bool debug_logging_enabled();

// Test support: while alive, every logger writes "<level>|<message>\n" into
// an in-memory buffer instead of standard error.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const;
    void clear();
};

}  // namespace brantel
