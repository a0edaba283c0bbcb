// Renames that never replace: renameat2(RENAME_NOREPLACE) where the file
// system has it, else a test right before the rename.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "brantel/file_io.hpp"

namespace fs = std::filesystem;

namespace brantel {

bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int err = errno;
    if (err == EEXIST) return false;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
        throw fs::filesystem_error("cannot rename", from, to, std::error_code(err, std::generic_category()));
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return false;
    fs::rename(from, to);
    return true;
}

}  // namespace brantel
