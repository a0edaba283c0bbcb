#pragma once
// Small fixtures for the brantel tests: a scratch folder that is also the
// current folder, standard input fed from a text, standard output captured,
// and environment variables set for one test.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brantel_test {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "brantel-test-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        old_cwd_ = fs::current_path();
        fs::current_path(root_);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::current_path(old_cwd_, ec);
        fs::remove_all(root_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    void write(const std::string& rel, const std::string& content) const {
        const fs::path p(rel);
        if (p.has_parent_path()) fs::create_directories(p.parent_path());
        std::ofstream(rel, std::ios::binary) << content;
    }
    static std::string read(const std::string& rel) {
        std::ifstream in(rel, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool exists(const std::string& rel) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(rel, ec));
    }
    // Names in a folder, for checking that no temporary file was left.
    static std::vector<std::string> listing(const std::string& rel = ".") {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(rel)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string root_;
    fs::path old_cwd_;
};

// std::cin reads `text`, then meets end of input.
class StdinFeed {
public:
    explicit StdinFeed(const std::string& text) : buffer_(text), old_(std::cin.rdbuf(buffer_.rdbuf())) {
        std::cin.clear();
    }
    ~StdinFeed() {
        std::cin.rdbuf(old_);
        std::cin.clear();
    }
    // What was not read.
    std::string rest() {
        std::ostringstream ss;
        ss << buffer_.rdbuf();
        return ss.str();
    }

private:
    std::istringstream buffer_;
    std::streambuf* old_;
};

class StdoutCapture {
public:
    StdoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~StdoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

class EnvVar {
public:
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline void make_executable(const std::string& path, const std::string& script) {
    const fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << script;
    ::chmod(path.c_str(), 0755);
}

// Ends the test binary with SIGALRM (a failure, never a blocked ctest) when
// the code under test hangs.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
    ~Watchdog() { ::alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

inline unsigned file_mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace brantel_test
