#pragma once
// Shared by the file, YAML and download sources; not part of the public API.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brantel/file_io.hpp"
#include "brantel/transfer.hpp"

namespace brantel::detail {

// Whose file is being written; decides how a symbolic link is treated.
enum class Owner {
    Tool,  // a link at the path is replaced by the new file, never written through
    User,  // a link is written through when its final target lies inside the project
};

// A file written whole or not at all: the data goes to a temporary file
// ".<name>.tmp-XXXXXX" in the target's folder, which replaces the target only
// on commit(). Dropping the object without commit() removes the temporary file
// and leaves the target as it was. open() refuses, with the reason, a folder,
// a FIFO, socket or device, an existing file the user may not write, a folder
// part that leads out of the project through a link, and the links that
// `owner` does not allow.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Checks the target, creates the parent folders and the temporary file;
    // "" or the reason. The temporary file gets `mode` when given (exactly,
    // the umask does not apply), so the file has it the moment the rename
    // makes it appear; else the mode of the file it replaces, or what the
    // umask leaves of 0666.
    std::string open(const std::string& path, Owner owner = Owner::Tool,
                     std::optional<unsigned> mode = std::nullopt);
    // "" or the reason.
    std::string write(std::string_view data);
    // Flushes and renames into place; "" or the reason.
    std::string commit();
    void discard();

    const std::string& target() const { return target_; }
    int fd() const { return fd_; }

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    unsigned mode_ = 0644;
};

// Where a write of `path` lands and with which mode, once the rules of
// `owner` are applied; the reason in `refusal` when it may not be written.
struct WriteTarget {
    std::string path;    // the file renamed over: the path itself, or a link's resolved target
    std::string folder;  // where the temporary file goes (created when missing)
    unsigned mode = 0644;
    bool replaces = false;  // an existing file, whose owner is then uid:gid
    unsigned uid = 0;
    unsigned gid = 0;
    std::string refusal;
};
WriteTarget resolve_write_target(const std::string& path, Owner owner);

// The current folder, resolved: the project of the run. "" with `error` set
// when it cannot be resolved.
std::string project_root(std::string& error);

// When the folder part of `path` lies in `project` as written but leads out of
// it through a symbolic link: where it really is. Else "".
std::string escaping_folder(const std::string& path, const std::string& project);

// "" when `path` may be read as a file of the project (see check_file_source),
// else the reason.
std::string source_refusal(const std::string& path);

// Whole-file write through AtomicFile (`mode` as AtomicFile::open takes it);
// "" or the reason. A cancelled run (brantel/signals.hpp) throws before the
// target is replaced.
std::string write_file_atomic(const std::string& path, std::string_view data, Owner owner = Owner::Tool,
                              std::optional<unsigned> mode = std::nullopt);

// Reads a whole regular file; false with the reason when it cannot. A folder,
// FIFO, socket or device is refused at once, never opened for a blocking read.
// `error_number` gets the errno of a failed system call (0 for a refused kind).
bool read_file(const std::string& path, std::string& out, std::string& reason, int* error_number = nullptr);

// find_files_with_extensions that also skips folders, files and file stems
// named in `exclude_names`, at any depth.
FileList find_files_excluding_names(const std::string& folder, const FindOptions& options,
                                    const std::vector<std::string>& exclude_names);

// git's internals and the tool's exchange folder (the agent's answers, kept or
// left from an earlier run): no listing enters them and no picker offers a
// path through them.
bool is_private_folder(std::string_view name);
bool is_private_path(std::string_view path);

// Asks `question` until the answer is numbers 1..count (commas or blanks
// between them) or empty; returns their 0-based indices in the order typed.
// End of input: Aborted.
std::vector<size_t> ask_numbers(size_t count, std::string_view question);
inline constexpr std::string_view kMultiQuestion = "💬 請輸入編號 (可用逗號或空白分隔多個，直接按 Enter 取消): ";

// How long a download may wait; tests shorten them.
using TransferLimits = brantel::TransferLimits;
TransferLimits& transfer_limits();

// The text of an errno value.
std::string errno_text(int err);

}  // namespace brantel::detail
