#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"

namespace brantel {

// (path, name) pairs in the order the user typed their numbers.
using Selection = std::vector<std::pair<std::string, std::string>>;

// Two parallel lists: paths first, display names second.
struct FileList {
    std::vector<std::string> paths;
    std::vector<std::string> names;
    bool empty() const { return paths.empty(); }
};

// ---- text files -----------------------------------------------------------

// The file's text, byte for byte; "" when missing or unreadable (a warning
// through the logger). A folder, FIFO, socket or device is refused at once,
// never waited on. Never throws.
std::string load_local_file_content(const std::string& path, std::string_view label = "",
                                    const Logger* logger = nullptr);

// A file the tool owns (anything under _agy/, temp files, generated pages,
// index pages, archives, outputs written under a unique name): created or
// overwritten with exactly `text`, through a temporary file
// ".<name>.tmp-XXXXXX" in the same folder and a rename, so a failure leaves
// the old file intact; parent folders are created, the mode of a replaced file
// is kept (and, for root, its owner). Never written through a symbolic link: a link at the path is
// replaced by the new file, what it points to is not touched. Refused: a
// folder, FIFO, socket or device at the path, an existing file the user may
// not write (no write bit applies to root too), and a folder part inside the
// project that leads out of it through a link. The message is fit to show the
// user: "✅ 已儲存 <label>: <path>" or "❌ 儲存 <label> 失敗: <reason>" (logged at
// info or error level when a logger is given). A cancelled run
// (brantel/signals.hpp) that reaches the save before its rename throws
// Aborted or Terminated, the target left as it was: a save is done whole or
// not at all, never done and then cancelled. With `mode` the file has exactly
// those permission bits (the umask does not apply) from the moment it
// appears: the temporary file gets them before the rename.
Result save_local_file_content(const std::string& path, std::string_view text, std::string_view label = "",
                               const Logger* logger = nullptr, std::optional<unsigned> mode = std::nullopt);

// A file the user owns and the tool updates (README.md, setup.py, cli.py, a
// refactored source, a document list, an output the user agreed to
// overwrite): as save_local_file_content, but a symbolic link is written
// through (the link stays, its target is replaced) when its final target lies
// inside the project (the current folder of the run) and refused otherwise; a
// dangling link is refused, never replaced or deleted.
Result save_user_file_content(const std::string& path, std::string_view text, std::string_view label = "",
                              const Logger* logger = nullptr);

// For a file the user owns that a run reads first and rewrites at its end
// (README.md): "" when save_user_file_content would write it, else the reason
// it would give (a link leading out of the project or to nothing, a folder,
// FIFO, socket or device, a file the user may not write). A missing file
// passes. Checked before the file is read, a link's target outside the project
// is never read at all.
std::string check_user_file_target(const std::string& path);

// For code that makes a file the tool owns by other means (the zip library)
// and renames it over `path`: "" when that may be done, else the reason, as
// save_local_file_content would refuse. A symbolic link at the path passes:
// the rename replaces the link, never what it points to.
std::string check_owned_file_target(const std::string& path);

// A file the tool owns, written whole or not at all by code that needs its
// descriptor (the zip library writes and seeks in it): open() makes the
// temporary file ".<name>.tmp-XXXXXX" beside `path`, registered for removal
// should a signal end the run, and refuses what save_local_file_content
// refuses; commit() renames it over `path` (a link there is replaced, never
// written through) and throws Aborted or Terminated, the target left as it
// was, when the run was cancelled. Dropped without commit(), the temporary
// file is removed.
class AtomicFileHolder;
class OwnedFileWriter {
public:
    OwnedFileWriter();
    ~OwnedFileWriter();
    OwnedFileWriter(const OwnedFileWriter&) = delete;
    OwnedFileWriter& operator=(const OwnedFileWriter&) = delete;

    // "" or the reason.
    std::string open(const std::string& path);
    // The temporary file, open for reading and writing; -1 before open().
    int fd() const;
    // "" or the reason.
    std::string commit();

private:
    std::unique_ptr<AtomicFileHolder> file_;
};

// For a file the tool reads back from a place that a repository or a program
// can plant (the agent's answer): "" when `path` is a regular file, or a
// symbolic link whose final target lies inside the project and is one; else
// why it is not read (a link leading out of the project or to nothing, a
// folder, FIFO, socket or device, nothing there). Only the final component is
// judged: a folder that the user linked on purpose is taken as it is.
std::string check_file_source(const std::string& path);

// For a command that knows where its output goes before its long work (the
// agent's job): "" when files the tool saves in `folder` are not refused for
// where the folder leads, else the reason: the folder, as written inside the
// project, leads out of it through a symbolic link. Nothing is created.
std::string check_output_folder(const std::string& folder);

// What a file holds at one moment, to tell afterwards whether something put
// new content there meanwhile. Metadata is not content: a change of the
// file's times, its mode or its links alone never counts. It counts when
// nothing readable (see check_file_source) was at the path at the start, when
// the content differs (kept as a fingerprint: memory stays small whatever the
// size), or, where the system reports it (Linux), when a write into the file
// or a file made or moved in at the path was seen meanwhile, so that the same
// bytes written again count as written.
class ContentWatch {
public:
    explicit ContentWatch(std::string path);
    ~ContentWatch();
    ContentWatch(const ContentWatch&) = delete;
    ContentWatch& operator=(const ContentWatch&) = delete;

    // Whether `now`, the content just read from the path, was put there since
    // the start.
    bool written_since(std::string_view now);

private:
    bool write_seen();

    std::string path_;
    bool had_content_ = false;
    unsigned long long size_ = 0;
    unsigned long long fingerprint_ = 0;
    int events_ = -1;
    unsigned long long folder_device_ = 0;
    unsigned long long folder_inode_ = 0;
};

// Gone afterwards; a missing one is no error. False only when removal failed
// (remove_file refuses a folder, remove_directory a file, remove_file a file
// whose folder in the project leads out of it through a link). A link is
// removed, never what it points to.
bool remove_file(const std::string& path);
bool remove_directory(const std::string& path);

// Renames a file, folder or link (the link itself) without ever replacing
// what is at `to`: false, with nothing moved, when anything is there. Any
// other failure throws std::filesystem::filesystem_error.
bool rename_no_replace(const std::string& from, const std::string& to);

enum class PathType { Missing, File, Directory, Other };
PathType get_path_type(const std::string& path, const Logger* logger = nullptr);

// Whether anything exists at the path: absence is false; any other failure of
// the test (denied access, ...) throws std::filesystem::filesystem_error.
bool path_exists(const std::string& path);

// The whole file as bytes; a folder, FIFO, socket or device (refused at once)
// or an unreadable file throws std::runtime_error with the reason and the path.
std::string read_file_bytes(const std::string& path);

// Whether a file name (final component) is the temporary file of a write in
// progress or cut short: ".<name>.tmp-XXXXXX" as the save functions make it,
// or that name with ".XXXXXX" added, the temporary file that a library
// writing to such a file puts beside it. Listings of files to publish leave
// these out.
bool is_write_temp_name(std::string_view file_name);

// ---- listing and picking --------------------------------------------------
// Paths come in the form "folder/name" without "." components ("./" and
// "a.txt" give "a.txt"), sorted by path. git's internals and the tool's
// exchange folder hold no file of the project: no listing enters a folder
// named ".git" or "_agy", and no picker offers a path through one, whoever
// made the list.

struct FindOptions {
    std::vector<std::string> extensions;     // with their dot, case-sensitive; empty: any
    bool recursive = true;
    std::vector<std::string> prefixes;       // the file name must begin with one; empty: any
    // Left out: a bare name ("build") is a folder or file of that name at any
    // depth; a path ("./_ref", "docs/old") is taken below the searched folder
    // or as given relative to the current folder.
    std::vector<std::string> exclude_paths;
    const Logger* logger = nullptr;
};

// Files below `folder` (directly in it when not recursive), sorted by path.
// Names are the file names without the matched extension (without the last
// extension when no extension filter is given), ready to be shown followed by
// the extension. A missing folder gives two empty lists. Links to folders are
// not followed.
FileList find_files_with_extensions(const std::string& folder, const FindOptions& options);

// Numbered menu (from 1, in the order given) of the names, each followed by
// `extension`; the answer is numbers separated by commas or blanks, kept in
// the order typed (a number typed twice counts once); Enter alone picks
// nothing. Anything else that is not a number in range is reported and the
// question is asked again. End of input: Aborted. No candidates: nothing is
// asked and the selection is empty.
Selection interactive_select_files(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                                   std::string_view extension = "");

struct ScanOptions {
    std::vector<std::string> extensions;
    std::vector<std::string> exclude_names;  // folder names, file names or file stems ("__init__") skipped anywhere
    std::vector<std::string> exclude_paths;  // as FindOptions::exclude_paths
    std::string label;                       // what is being picked, for the messages
    const Logger* logger = nullptr;
    bool auto_select_single = false;
};

// Finds files under `folder` (recursive, sorted) and lets the user pick;
// names are the file names without their extension. Nothing found: a warning
// and an empty selection.
Selection scan_and_select_files(const std::string& folder, const ScanOptions& options);

// A numbered menu of option texts, under an optional title; Enter alone takes
// `default_number` (asked again when that is no option). Returns the chosen
// option's text; "" when there are no options.
std::string select_option(std::string_view prompt, const std::vector<std::string>& options,
                          std::string_view default_number = "1", std::string_view title = "");

struct DirectoryListOptions {
    std::string root_path = ".";
    std::vector<std::string> exclude_prefixes;
    std::vector<std::string> exclude_names;
    std::vector<std::string> exclude_suffixes;
};

// Folders directly under the root, sorted by name, less the excluded ones.
FileList get_directory_list(const DirectoryListOptions& options);

// ---- output places --------------------------------------------------------

// Creates the folder (and parents) when missing; returns it as given. Throws
// std::runtime_error when it cannot be created.
std::string setup_output_dir(const std::string& folder, const Logger* logger = nullptr);
// The folder (created when missing) joined with the file name; the file is
// not created.
std::string setup_output_file(const std::string& folder, const std::string& file_name,
                              const Logger* logger = nullptr);
// folder/stem+ext when nothing is there, else folder/stem_1+ext, stem_2+ext, ...
std::string get_unique_path(const std::string& folder, const std::string& stem, const std::string& ext);

// ---- editor ---------------------------------------------------------------

// Opens $VISUAL, else $EDITOR, else vi on a temporary file holding
// `initial_text`, as git does: the setting is a shell line, run as
// sh -c '<line> "$@"' with the file as its argument and the terminal
// inherited. Returns what was saved, without the lines that begin with "#",
// trimmed; empty when nothing was written. When no text can be had
// (no usable temporary folder, no program to start, an editor that ends with
// an error status or dies, a file that cannot be read back),
// std::runtime_error: the caller never goes on without the user's text. A
// cancel throws Aborted or Terminated, as for every child, once the editor
// and whatever its line started have ended.
std::string get_user_input_via_editor(std::string_view initial_text, std::string_view label = "",
                                      const Logger* logger = nullptr);

// ---- downloads ------------------------------------------------------------
// Only https:// and file:// addresses are fetched; redirects are followed to
// https only. Only a complete 2xx answer (a complete read for file://) is kept.
// A server that does not accept the connection within 15 s, or sends less than
// 1 KiB/s over 30 s, is abandoned. Test hook: VELKOR_ALLOW_HTTP_FOR_TESTS=1
// also allows http:// to the host 127.0.0.1, as libcurl's URL parser reads it.

// When `local_path` does not exist, fetches `url` into it through a temporary
// file and a rename: an error page or a cut transfer leaves no file. Returns
// the local file's text, "" when it is still missing. Never throws.
std::string load_or_download_content(const std::string& local_path, const std::string& url,
                                     std::string_view label = "", const Logger* logger = nullptr);

// Fetches a URL into memory. Failure: nothing, with the reason in `error`.
std::optional<std::string> download_text(const std::string& url, std::string* error = nullptr);

struct RegistryEntry {
    std::string display;
    std::string url;
};

// Offers the entries as a numbered menu (several numbers allowed, Enter alone
// picks none) and saves each chosen one into output_dir, replacing an older
// copy only when the new one arrived whole. The file is named after the
// address's last component when that ends in ".md", else after the display
// text plus ".md". Returns the paths written.
std::vector<std::string> download_and_save_from_registry(const std::vector<RegistryEntry>& registry,
                                                         const std::string& output_dir, std::string_view title,
                                                         std::string_view label_prefix,
                                                         const Logger* logger = nullptr);

// ---- setup.py (read as text, never run) -----------------------------------

struct PackageInfo {
    std::string name = "unknown";
    std::string version = "unknown";
    std::optional<std::string> author;
};
// The name=, version= and author= arguments of the setup(...) call, given as
// string literals or as names of module-level string assignments.
PackageInfo get_package_name_version(const std::string& setup_path = "setup.py");

// The first console_scripts entry's command name ("cmd = pkg.module:func"
// gives "cmd"), else `default_name`.
std::string get_cli_name(const std::string& setup_path, std::string_view default_name);

}  // namespace brantel
