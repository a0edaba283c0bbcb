/*
 * Named loggers that write through spdlog, sharing one process-wide state: a plain stderr sink, an
 * optional log file sink, a debug switch and an optional capture buffer. lazy_logger creates each
 * Logger on first use and keeps it, so every call with the same name gets the same object.
 * setup_logging may run before or after loggers exist: earlier loggers get the file sink attached,
 * later ones pick it up when constructed. While a LogCapture lives, every message goes to a text
 * buffer as "level|message" lines instead of the sinks. Debug messages are dropped unless some
 * setup_logging call turned debug on.
 */
#include "brantel/app_logging.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <map>
#include <mutex>
#include <sstream>

namespace brantel {

namespace {

// The map owns each Logger through unique_ptr, so a reference handed out by lazy_logger stays
// valid when more names are added.
struct State {
    std::mutex mu;
    std::map<std::string, std::unique_ptr<Logger>> loggers;
    bool debug = false;
    std::shared_ptr<spdlog::sinks::sink> stderr_sink;
    std::shared_ptr<spdlog::sinks::sink> file_sink;
    std::ostringstream* capture = nullptr;
};

State& state() {
    static State s;
    return s;
}

// One stderr sink serves every logger, created on first use; "%v" prints only the message, with no
// time or level on the terminal.
std::shared_ptr<spdlog::sinks::sink> stderr_sink() {
    auto& s = state();
    if (!s.stderr_sink) {
        s.stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_st>();
        s.stderr_sink->set_pattern("%v");
    }
    return s.stderr_sink;
}

// Debug filtering happens before the capture check, so captured text holds debug lines only when
// debug is on; any level other than debug, info or warn is captured as "error". Each message is
// flushed at once, so log lines and echo output keep their order.
void emit(const std::shared_ptr<spdlog::logger>& impl, spdlog::level::level_enum level, std::string_view msg) {
    auto& s = state();
    if (level == spdlog::level::debug && !s.debug) return;
    if (s.capture) {
        const char* name = level == spdlog::level::debug  ? "debug"
                           : level == spdlog::level::info ? "info"
                           : level == spdlog::level::warn ? "warning"
                                                          : "error";
        *s.capture << name << '|' << msg << '\n';
        return;
    }
    impl->log(level, "{}", msg);
    impl->flush();
}

}  // namespace

Logger::Logger(std::string name) : name_(std::move(name)) {
    impl_ = std::make_shared<spdlog::logger>(name_, stderr_sink());
    // The logger passes every level; emit does the filtering.
    impl_->set_level(spdlog::level::trace);
    // A file sink from an earlier setup_logging call joins this logger too.
    if (state().file_sink) impl_->sinks().push_back(state().file_sink);
}

void Logger::attach(std::shared_ptr<spdlog::sinks::sink> sink) { impl_->sinks().push_back(std::move(sink)); }

void Logger::debug(std::string_view msg) const { emit(impl_, spdlog::level::debug, msg); }
void Logger::info(std::string_view msg) const { emit(impl_, spdlog::level::info, msg); }
void Logger::warning(std::string_view msg) const { emit(impl_, spdlog::level::warn, msg); }
void Logger::error(std::string_view msg) const { emit(impl_, spdlog::level::err, msg); }

// Inside a catch block this adds the exception's type name and what() at debug level, shown only
// with debug on; exceptions not derived from std::exception add nothing.
void Logger::exception(std::string_view msg) const {
    emit(impl_, spdlog::level::err, msg);
    if (auto ep = std::current_exception()) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            emit(impl_, spdlog::level::debug, std::string("🔍 ") + typeid(e).name() + ": " + e.what());
        } catch (...) {
        }
    }
}

Logger& lazy_logger(const std::string& name) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    auto& slot = s.loggers[name];
    if (!slot) slot = std::make_unique<Logger>(name);
    return *slot;
}

void setup_logging(const std::string& app_name, bool debug, const std::optional<std::string>& file) {
    auto& s = state();
    // Debug can only be switched on here; a later call with false keeps it on.
    s.debug = s.debug || debug;
    // The file sink is made once: a later call naming another file changes nothing, and an empty
    // name means no file.
    if (file && !file->empty() && !s.file_sink) {
        // A log file keeps time, name and level; the terminal stays plain.
        s.file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(*file);
        s.file_sink->set_pattern("%Y-%m-%d %H:%M:%S [" + app_name + "] %n %l: %v");
        for (auto& [name, logger] : s.loggers) logger->attach(s.file_sink);
    }
}

bool debug_logging_enabled() { return state().debug; }

namespace {
std::ostringstream& capture_buffer() {
    static std::ostringstream buf;
    return buf;
}
}  // namespace

// Starts with an empty buffer and diverts all logging; the destructor sends it back to the sinks.
LogCapture::LogCapture() {
    capture_buffer().str("");
    state().capture = &capture_buffer();
}

LogCapture::~LogCapture() { state().capture = nullptr; }

std::string LogCapture::text() const { return capture_buffer().str(); }
void LogCapture::clear() { capture_buffer().str(""); }

}  // namespace brantel
