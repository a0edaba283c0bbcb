// Whether a file got new content since a moment: its content's fingerprint,
// and on Linux the writes seen in its folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "file_internal.hpp"

namespace brantel {

namespace {

// Hashed piece by piece, so that a file read in pieces and a text held whole
// give the same fingerprint.
constexpr size_t kPiece = size_t{1} << 20;

class Fingerprint {
public:
    void add_piece(std::string_view piece) {
        value_ = (value_ ^ std::hash<std::string_view>{}(piece)) * 0x100000001b3ULL;
        size_ += piece.size();
    }
    void add_text(std::string_view text) {
        for (size_t at = 0; at < text.size(); at += kPiece) add_piece(text.substr(at, kPiece));
    }
    unsigned long long value() const { return value_; }
    unsigned long long size() const { return size_; }

private:
    unsigned long long value_ = 0xcbf29ce484222325ULL;
    unsigned long long size_ = 0;
};

// The fingerprint of what the path holds, read in pieces; false when it is
// not a file the project may read (a link out of it, a FIFO, a device, ...),
// which is never opened for this.
bool fingerprint_file(const std::string& path, Fingerprint& out) {
    if (!detail::source_refusal(path).empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::vector<char> buffer(kPiece);
    for (;;) {
        size_t filled = 0;
        while (filled < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ::close(fd);
                return false;
            }
            if (n == 0) break;
            filled += static_cast<size_t>(n);
        }
        if (filled > 0) out.add_piece(std::string_view(buffer.data(), filled));
        if (filled < buffer.size()) break;
    }
    ::close(fd);
    return true;
}

std::string folder_of(const std::string& path) {
    const std::string folder = path_parent(path);
    return folder.empty() ? "." : folder;
}

}  // namespace

ContentWatch::ContentWatch(std::string path) : path_(std::move(path)) {
#ifdef __linux__
    // Watched before the content is read: a write in between is seen.
    struct stat folder {};
    if (::stat(folder_of(path_).c_str(), &folder) == 0) {
        events_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (events_ >= 0 && ::inotify_add_watch(events_, folder_of(path_).c_str(),
                                                IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF |
                                                    IN_MOVE_SELF | IN_ONLYDIR) < 0) {
            ::close(events_);
            events_ = -1;
        }
        folder_device_ = folder.st_dev;
        folder_inode_ = folder.st_ino;
    }
#endif
    Fingerprint print;
    had_content_ = fingerprint_file(path_, print);
    size_ = print.size();
    fingerprint_ = print.value();
}

ContentWatch::~ContentWatch() {
    if (events_ >= 0) ::close(events_);
}

bool ContentWatch::written_since(std::string_view now) {
    if (!had_content_) return true;
    Fingerprint print;
    print.add_text(now);
    if (print.size() != size_ || print.value() != fingerprint_) return true;
    return write_seen();
}

bool ContentWatch::write_seen() {
#ifdef __linux__
    if (events_ < 0) return false;
    const std::string name = path_name(path_);
    bool seen = false;
    bool folder_left = false;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(events_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) folder_left = true;
            if (event->len > 0 && (event->mask & (IN_MODIFY | IN_CREATE | IN_MOVED_TO)) && name == event->name) {
                seen = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // What was seen happened in the watched folder; it tells nothing of a
    // path that now leads to another one.
    struct stat folder {};
    if (folder_left || ::stat(folder_of(path_).c_str(), &folder) != 0 || folder.st_dev != folder_device_ ||
        folder.st_ino != folder_inode_) {
        return false;
    }
    return seen;
#else
    return false;
#endif
}

}  // namespace brantel
