#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "brantel/signals.hpp"
#include "file_internal.hpp"

namespace fs = std::filesystem;

namespace brantel::detail {

namespace {

// The process umask, read without changing it where the system allows.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            } catch (...) {
                break;
            }
        }
    }
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        unregister_temp_file(temp_.c_str());
        temp_.clear();
    }
}

std::string AtomicFile::open(const std::string& path) {
    discard();
    if (path.empty()) return "路徑是空的";
    std::error_code ec;
    fs::path target(path);

    // Write through a link so that the link itself stays in place.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
        ec.clear();
    }

    const fs::file_status st = fs::status(target, ec);
    if (fs::is_directory(st)) return "'" + path + "' 是資料夾";

    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    fs::create_directories(parent, ec);
    if (ec) return "無法建立資料夾 '" + parent.string() + "': " + ec.message();
    if (!fs::is_directory(parent, ec)) return "'" + parent.string() + "' 不是資料夾";

    // Keep the mode of the file being replaced; a new file gets the usual one.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode_ = old.st_mode & 07777;
    } else {
        mode_ = 0666 & ~current_umask();
    }

    std::string name = target.filename().string();
    if (name.size() > 200) name = "velkor";
    std::string pattern = (parent / ("." + name + ".tmp-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) return "無法建立暫存檔於 '" + parent.string() + "': " + errno_text(errno);
    fd_ = fd;
    temp_ = buf.data();
    // A death by signal before commit or discard still removes it.
    register_temp_file(temp_.c_str());
    target_ = target.string();
    if (::fchmod(fd_, mode_) != 0) {
        const int err = errno;
        discard();
        return "無法設定暫存檔權限: " + errno_text(err);
    }
    return "";
}

std::string AtomicFile::write(std::string_view data) {
    if (fd_ < 0) return "檔案未開啟";
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_text(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return "";
}

std::string AtomicFile::commit() {
    if (fd_ < 0) return "檔案未開啟";
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        const int err = errno;
        discard();
        return errno_text(err);
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        const int err = errno;
        discard();
        return errno_text(err);
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        discard();
        return errno_text(err);
    }
    unregister_temp_file(temp_.c_str());
    temp_.clear();
    return "";
}

std::string write_file_atomic(const std::string& path, std::string_view data) {
    AtomicFile file;
    if (std::string err = file.open(path); !err.empty()) return err;
    if (std::string err = file.write(data); !err.empty()) return err;
    return file.commit();
}

bool read_file(const std::string& path, std::string& out, std::string& reason) {
    out.clear();
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        reason = "'" + path + "' 是資料夾";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = errno_text(errno);
        return false;
    }
    // Read straight into the string, sized from the file: large pages would
    // otherwise be copied and regrown many times.
    struct stat st {};
    size_t expected = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) expected = static_cast<size_t>(st.st_size);
    out.resize(expected + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == out.size()) out.resize(out.size() * 2 + 65536);
        const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = errno_text(errno);
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    out.resize(filled);
    ::close(fd);
    return true;
}

}  // namespace brantel::detail
