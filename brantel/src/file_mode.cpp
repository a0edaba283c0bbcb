/*
 * Sets the permission bits of a single regular file through a descriptor opened without following
 * a link, and throws with the path and the error text when it cannot.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "brantel/file_io.hpp"
#include "file_internal.hpp"

namespace brantel {

void set_file_mode(const std::string& path, unsigned mode) {
    // Opened without following a link, so the bits land on this file only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error(path + ": " + detail::errno_text(errno));
    struct stat st {};
    int rc = ::fstat(fd, &st);
    // O_NONBLOCK keeps the open from blocking on a FIFO, which this check then refuses as not a
    // regular file.
    if (rc == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path + ": 不是一般檔案");
    }
    // Only the low 07777 bits are applied, so any file-type bits passed in `mode` are dropped.
    if (rc == 0) rc = ::fchmod(fd, static_cast<mode_t>(mode & 07777));
    // errno is saved before close(), which may overwrite it.
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw std::runtime_error(path + ": " + detail::errno_text(err));
}

}  // namespace brantel
