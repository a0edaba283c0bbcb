#pragma once
// Shared by the file, YAML and download sources; not part of the public API.
#include <string>
#include <string_view>
#include <vector>

#include "brantel/file_io.hpp"

namespace brantel::detail {

// A file written whole or not at all: the data goes to a temporary file in the
// target's folder, which replaces the target only on commit(). Dropping the
// object without commit() removes the temporary file and leaves the target as
// it was. A symbolic link is written through (its target is replaced).
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the parent folders and the temporary file; "" or the reason.
    std::string open(const std::string& path);
    // "" or the reason.
    std::string write(std::string_view data);
    // Flushes and renames into place; "" or the reason.
    std::string commit();
    void discard();

    const std::string& target() const { return target_; }

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    unsigned mode_ = 0644;
};

// Whole-file write through AtomicFile; "" or the reason.
std::string write_file_atomic(const std::string& path, std::string_view data);

// Reads a whole file; false with the reason when it cannot.
bool read_file(const std::string& path, std::string& out, std::string& reason);

// find_files_with_extensions that also skips folders, files and file stems
// named in `exclude_names`, at any depth.
FileList find_files_excluding_names(const std::string& folder, const FindOptions& options,
                                    const std::vector<std::string>& exclude_names);

// Asks `question` until the answer is numbers 1..count (commas or blanks
// between them) or empty; returns their 0-based indices in the order typed.
// End of input: Aborted.
std::vector<size_t> ask_numbers(size_t count, std::string_view question);
inline constexpr std::string_view kMultiQuestion = "💬 請輸入編號 (可用逗號或空白分隔多個，直接按 Enter 取消): ";

// The text of an errno value.
std::string errno_text(int err);

}  // namespace brantel::detail
