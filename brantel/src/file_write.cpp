#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "brantel/paths.hpp"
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

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// What a path that is neither a regular file nor a folder is, for messages.
std::string kind_name(mode_t mode) {
    if (S_ISFIFO(mode)) return "具名管道 FIFO";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "裝置";
    return "特殊檔案";
}

// "" when the stat result is a regular file, else why it cannot be used.
std::string kind_refusal(const std::string& path, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return "";
    if (S_ISDIR(st.st_mode)) return quoted(path) + " 是資料夾";
    return quoted(path) + " 不是一般檔案 (" + kind_name(st.st_mode) + ")";
}

bool in_group(gid_t gid) {
    if (gid == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<size_t>(i)] == gid) return true;
    }
    return false;
}

// Whether the user may write the existing file, as a shell redirection would
// decide. The mode bits decide even for root: a file without any write bit
// was made read-only on purpose and is not replaced behind the user's back.
bool may_write(const std::string& path, const struct stat& st) {
    const uid_t uid = ::geteuid();
    if (uid == 0) return (st.st_mode & 0222) != 0;
    mode_t bit = S_IWOTH;
    if (st.st_uid == uid) {
        bit = S_IWUSR;
    } else if (in_group(st.st_gid)) {
        bit = S_IWGRP;
    }
    if ((st.st_mode & bit) == 0) return false;
    // Access lists and read-only mounts.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
}

// Without "." components or a trailing separator.
fs::path tidy(const fs::path& p) {
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool inside(const fs::path& path, const fs::path& root) { return path_inside(path.string(), root.string()); }

}  // namespace

std::string project_root(std::string& error) {
    std::error_code ec;
    const fs::path root = fs::canonical(fs::current_path(ec), ec);
    if (ec) {
        error = "無法取得目前資料夾: " + ec.message();
        return "";
    }
    return root.string();
}

std::string escaping_folder(const std::string& path, const std::string& project) {
    const fs::path given(path);
    const fs::path folder = given.has_parent_path() ? given.parent_path() : fs::path(".");
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return "";
    // A path the caller gave outside the project is taken as given.
    if (!inside(tidy(cwd / folder), project)) return "";
    const fs::path real = fs::weakly_canonical(cwd / folder, ec);
    if (ec || inside(tidy(real), project)) return "";
    return tidy(real).string();
}

WriteTarget resolve_write_target(const std::string& path, Owner owner) {
    WriteTarget t;
    auto refuse = [&](std::string why) {
        t.refusal = std::move(why);
        return t;
    };
    if (path.empty()) return refuse("路徑是空的");
    const fs::path given(path);
    const std::string name = given.filename().string();
    if (name.empty() || name == "." || name == "..") return refuse(quoted(path) + " 是資料夾");
    const fs::path folder = given.has_parent_path() ? given.parent_path() : fs::path(".");

    std::string error;
    const std::string project = project_root(error);
    if (project.empty()) return refuse(error);
    if (const std::string out = escaping_folder(path, project); !out.empty()) {
        return refuse(quoted(path) + " 所在的資料夾經由符號連結指向專案資料夾之外的 '" + out + "'，拒絕寫入");
    }

    t.path = path;
    t.folder = folder.string();
    t.mode = 0666 & ~current_umask();

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        // Missing (or under a missing folder): a new file.
        if (err == ENOENT || err == ENOTDIR) return t;
        return refuse(quoted(path) + ": " + errno_text(err));
    }
    if (S_ISLNK(st.st_mode)) {
        // The tool's own file: the rename replaces the link itself.
        if (owner == Owner::Tool) return t;
        std::error_code ec;
        const fs::path real = fs::canonical(given, ec);
        if (ec == std::errc::no_such_file_or_directory) {
            return refuse(quoted(path) + " 是指向不存在目標的符號連結，不會取代它");
        }
        if (ec) return refuse(quoted(path) + ": " + ec.message());
        if (!inside(real, project)) {
            return refuse(quoted(path) + " 是符號連結，指向專案資料夾之外的 '" + real.string() + "'，拒絕寫入");
        }
        t.path = real.string();
        t.folder = real.parent_path().string();
        if (::stat(t.path.c_str(), &st) != 0) return refuse(quoted(path) + ": " + errno_text(errno));
    }
    if (std::string why = kind_refusal(path, st); !why.empty()) return refuse(why);
    if (!may_write(t.path, st)) return refuse("無法寫入 " + quoted(path) + ": " + errno_text(EACCES));
    // Keep the mode of the file being replaced, and for root its owner, as
    // writing into it would.
    t.mode = st.st_mode & 07777;
    t.replaces = true;
    t.uid = st.st_uid;
    t.gid = st.st_gid;
    return t;
}

std::string source_refusal(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return quoted(path) + ": " + errno_text(errno);
    if (S_ISLNK(st.st_mode)) {
        std::string error;
        const std::string project = project_root(error);
        if (project.empty()) return error;
        std::error_code ec;
        const fs::path real = fs::canonical(path, ec);
        if (ec == std::errc::no_such_file_or_directory) return quoted(path) + " 是指向不存在目標的符號連結";
        if (ec) return quoted(path) + ": " + ec.message();
        if (!inside(real, project)) {
            return quoted(path) + " 是符號連結，指向專案資料夾之外的 '" + real.string() + "'，不予讀取";
        }
        if (::stat(path.c_str(), &st) != 0) return quoted(path) + ": " + errno_text(errno);
    }
    return kind_refusal(path, st);
}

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

std::string AtomicFile::open(const std::string& path, Owner owner, std::optional<unsigned> mode) {
    discard();
    const WriteTarget where = resolve_write_target(path, owner);
    if (!where.refusal.empty()) return where.refusal;
    const fs::path target(where.path);
    const fs::path parent(where.folder);

    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return "無法建立資料夾 '" + parent.string() + "': " + ec.message();
    if (!fs::is_directory(parent, ec)) return "'" + parent.string() + "' 不是資料夾";
    mode_ = mode ? (*mode & 07777) : where.mode;

    // mkstemp creates with O_EXCL: never through a link, never an existing file.
    std::string name = target.filename().string();
    if (name.size() > 200) name = "velkor";
    std::string pattern = (parent / ("." + name + ".tmp-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // A death by signal before commit or discard still removes it: no cancel
    // signal lands between its making and its registration.
    sigset_t cancel, old;
    sigemptyset(&cancel);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&cancel, sig);
    pthread_sigmask(SIG_BLOCK, &cancel, &old);
    const int fd = ::mkstemp(buf.data());
    const int err = errno;
    if (fd >= 0) {
        fd_ = fd;
        temp_ = buf.data();
        register_temp_file(temp_.c_str());
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) return "無法建立暫存檔於 '" + parent.string() + "': " + errno_text(err);
    target_ = target.string();
    if (::fchmod(fd_, mode_) != 0) {
        const int err = errno;
        discard();
        return "無法設定暫存檔權限: " + errno_text(err);
    }
    if (where.replaces && ::geteuid() == 0 && ::fchown(fd_, where.uid, where.gid) != 0) {
        const int err = errno;
        discard();
        return "無法設定暫存檔擁有者: " + errno_text(err);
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
    // The last moment at which a cancelled run still leaves the target as it
    // was: a save is either not done at all or done whole, never done and
    // then reported as cancelled.
    if (cancel_signal() != 0) {
        discard();
        throw_if_cancelled();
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

std::string write_file_atomic(const std::string& path, std::string_view data, Owner owner,
                              std::optional<unsigned> mode) {
    AtomicFile file;
    if (std::string err = file.open(path, owner, mode); !err.empty()) return err;
    // In pieces, so that Ctrl+C during a large save ends it soon.
    constexpr size_t kPiece = size_t{8} << 20;
    for (size_t at = 0; at < data.size(); at += kPiece) {
        throw_if_cancelled();
        if (std::string err = file.write(data.substr(at, kPiece)); !err.empty()) return err;
    }
    return file.commit();
}

}  // namespace brantel::detail

namespace brantel {

class AtomicFileHolder : public detail::AtomicFile {};

OwnedFileWriter::OwnedFileWriter() : file_(std::make_unique<AtomicFileHolder>()) {}
OwnedFileWriter::~OwnedFileWriter() = default;
std::string OwnedFileWriter::open(const std::string& path) { return file_->open(path, detail::Owner::Tool); }
int OwnedFileWriter::fd() const { return file_->fd(); }
std::string OwnedFileWriter::commit() { return file_->commit(); }

}  // namespace brantel

namespace brantel::detail {

bool read_file(const std::string& path, std::string& out, std::string& reason, int* error_number) {
    out.clear();
    if (error_number) *error_number = 0;
    auto fail = [&](int err, std::string why) {
        if (error_number) *error_number = err;
        reason = std::move(why);
        out.clear();
        return false;
    };
    // The kind is checked before opening: opening a FIFO for reading would
    // wait for a writer, and opening a device can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        return fail(err, errno_text(err));
    }
    if (std::string why = kind_refusal(path, st); !why.empty()) return fail(S_ISDIR(st.st_mode) ? EISDIR : 0, why);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        return fail(err, errno_text(err));
    }
    // Checked again on what was opened, in case the path changed meanwhile.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err, errno_text(err));
    }
    if (std::string why = kind_refusal(path, st); !why.empty()) {
        ::close(fd);
        return fail(0, why);
    }
    // Read straight into the string, sized from the file: large pages would
    // otherwise be copied and regrown many times.
    const size_t expected = static_cast<size_t>(st.st_size);
    out.resize(expected + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == out.size()) out.resize(out.size() * 2 + 65536);
        const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(err, errno_text(err));
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    out.resize(filled);
    ::close(fd);
    return true;
}

}  // namespace brantel::detail
