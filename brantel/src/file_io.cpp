// Text files, removal, path kinds, output places and folder listings.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/text.hpp"
#include "file_internal.hpp"

namespace fs = std::filesystem;

namespace brantel {

namespace {

// Labels such as "HTML 頁面:" end in their own colon; ours adds one.
std::string label_text(std::string_view label) {
    // Trailing ASCII colons and full-width "：" (three bytes in UTF-8) are stripped in any mix,
    // with the blanks trimmed after each. For example, "HTML 頁面: ：" becomes "HTML 頁面". A label
    // made only of colons or blanks falls back to "檔案".
    std::string s = trim(label);
    for (;;) {
        if (!s.empty() && s.back() == ':') {
            s.pop_back();
        } else if (s.size() >= 3 && s.compare(s.size() - 3, 3, "：") == 0) {
            s.resize(s.size() - 3);
        } else {
            break;
        }
        s = trim_right(s);
    }
    return s.empty() ? "檔案" : s;
}

// substr clamps to the length of s, so an s shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Which entries a listing leaves out.
class Exclusions {
public:
    // Whether an entry of `paths` is a bare name or a path prefix depends on its raw text. An
    // entry without '/' is a name matched at any depth, such as "build". An entry with '/' is a
    // prefix covering that path and everything below it, such as "out/tmp". Entries of `names`
    // also match a file's stem.
    Exclusions(const std::string& folder, const std::vector<std::string>& paths,
               const std::vector<std::string>& names)
        : folder_(folder) {
        for (const auto& raw : paths) {
            const std::string e = path_text(raw);
            // "." or "" would leave out everything, which is never meant.
            if (e.empty() || e == ".") continue;
            if (raw.find('/') == std::string::npos) {
                names_.push_back(e);
            } else {
                paths_.push_back(e);
            }
        }
        for (const auto& n : names) {
            if (!n.empty()) stem_names_.push_back(n);
        }
    }

    // `rel` is relative to the searched folder, with "/" between components.
    bool excluded(const std::string& rel, const std::string& name, bool is_dir) const {
        // Bare names match folders and files alike, by the whole entry name.
        for (const auto& n : names_) {
            if (n == name) return true;
        }
        for (const auto& n : stem_names_) {
            if (n == name) return true;
            // Stems are compared only for files, so "notes" leaves out "notes.md", but a folder
            // counts only when its whole name is "notes".
            if (!is_dir && n == path_stem(name)) return true;
        }
        if (paths_.empty()) return false;
        // Each path prefix is tried against the relative path, against the path joined with the
        // searched folder, and (when it starts with '/') against the absolute form. Searching
        // "docs" with the exclusion "docs/old" misses "old/a.md" but matches "docs/old/a.md".
        const std::string joined = path_text(path_join(folder_, rel));
        for (const auto& p : paths_) {
            if (under(rel, p) || under(joined, p)) return true;
            if (!p.empty() && p.front() == '/' && under(absolute_path(joined), p)) return true;
        }
        return false;
    }

private:
    // The match is exact or is followed by a '/', so "out" covers "out/x" but not "output".
    static bool under(const std::string& path, const std::string& prefix) {
        return path == prefix || starts_with(path, prefix + "/");
    }

    std::string folder_;
    std::vector<std::string> names_;
    std::vector<std::string> paths_;
    std::vector<std::string> stem_names_;
};

// Keeps a listed path with its shown name, so that sorting by path keeps the two together.
struct Found {
    std::string path;
    std::string name;
};

// The extension that `file_name` ends with (the longest of the list), or
// nothing. A file named only by the extension does not count.
std::optional<std::string> matched_extension(const std::string& file_name, const std::vector<std::string>& exts) {
    // The longest matching extension wins. With ".gz" and ".tar.gz", "a.tar.gz" matches ".tar.gz"
    // and shows as "a". A file named exactly ".gz" fails the size test and is not listed.
    std::optional<std::string> best;
    for (const auto& ext : exts) {
        if (file_name.size() > ext.size() && ends_with(file_name, ext)) {
            if (!best || ext.size() > best->size()) best = ext;
        }
    }
    return best;
}

void walk(const std::string& folder, const std::string& rel_dir, const FindOptions& options,
          const Exclusions& exclusions, std::vector<Found>& out) {
    std::error_code ec;
    const fs::path dir = rel_dir.empty() ? fs::path(folder) : fs::path(folder) / rel_dir;
    // A folder that cannot be opened ends only that branch, silently; unreadable subfolders are
    // skipped by the iterator.
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        const std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
        std::error_code sec;
        // is_symlink looks at the entry itself, while is_directory follows the link. A link to a
        // folder is therefore both, and is skipped below, whereas a link to a regular file is
        // listed.
        const bool link = entry.is_symlink(sec);
        const bool is_dir = entry.is_directory(sec);
        if (is_dir) {
            // Links to folders are not followed: no loops, no double listing.
            if (link || !options.recursive) continue;
            // Private and excluded folders are pruned before descent, so nothing under them is
            // ever visited.
            if (detail::is_private_folder(name) || exclusions.excluded(rel, name, true)) continue;
            walk(folder, rel, options, exclusions, out);
            continue;
        }
        // FIFOs, sockets, devices and broken links fail this test and are never listed.
        if (!entry.is_regular_file(sec)) continue;
        if (exclusions.excluded(rel, name, false)) continue;
        // Prefixes are tested against the file name only, not against the relative path.
        if (!options.prefixes.empty() &&
            std::none_of(options.prefixes.begin(), options.prefixes.end(),
                         [&](const std::string& p) { return starts_with(name, p); })) {
            continue;
        }
        std::string shown;
        // With no extension list, the shown name is the stem. Otherwise it is the name with the
        // matched extension cut off, and a file without a match is skipped.
        if (options.extensions.empty()) {
            shown = path_stem(name);
        } else {
            const auto ext = matched_extension(name, options.extensions);
            if (!ext) continue;
            shown = name.substr(0, name.size() - ext->size());
        }
        out.push_back({path_text(path_join(folder, rel)), shown});
    }
}

// A missing folder gives an empty list, logged at debug level only. An empty `folder` means ".".
// The walk's results are sorted by full path, so the order does not depend on the directory
// iteration order, and names stay aligned with paths by index.
FileList find_files(const std::string& folder, const FindOptions& options,
                    const std::vector<std::string>& exclude_names) {
    FileList result;
    std::error_code ec;
    if (!fs::is_directory(folder.empty() ? "." : folder, ec)) {
        if (options.logger) options.logger->debug("🔍 找不到資料夾: " + folder);
        return result;
    }
    const std::string base = folder.empty() ? "." : folder;
    Exclusions exclusions(base, options.exclude_paths, exclude_names);
    std::vector<Found> found;
    walk(base, "", options, exclusions, found);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    for (auto& f : found) {
        result.paths.push_back(std::move(f.path));
        result.names.push_back(std::move(f.name));
    }
    if (options.logger) {
        options.logger->debug("🔍 在 " + base + " 中找到 " + std::to_string(result.paths.size()) + " 個檔案");
    }
    return result;
}

}  // namespace

// The only entry point that passes extra excluded names to the shared listing.
FileList detail::find_files_excluding_names(const std::string& folder, const FindOptions& options,
                                            const std::vector<std::string>& exclude_names) {
    return find_files(folder, options, exclude_names);
}

// ---- text files -----------------------------------------------------------

std::string load_local_file_content(const std::string& path, std::string_view label, const Logger* logger) {
    // An empty string is returned for a missing file, an unreadable one or an empty one alike;
    // only the log tells them apart. An error in the existence test counts as missing, and any
    // thrown exception becomes a warning.
    try {
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            if (logger) logger->warning("⚠️ 找不到 " + label_text(label) + ": " + path);
            return "";
        }
        std::string text;
        std::string reason;
        if (!detail::read_file(path, text, reason)) {
            if (logger) logger->warning("⚠️ 無法讀取 " + label_text(label) + ": " + path + " (" + reason + ")");
            return "";
        }
        if (logger) logger->debug("🔍 已讀取 " + label_text(label) + ": " + path);
        return text;
    } catch (const std::exception& e) {
        if (logger) logger->warning("⚠️ 無法讀取 " + label_text(label) + ": " + path + " (" + e.what() + ")");
        return "";
    }
}

namespace {

// Any std::exception thrown by the atomic write becomes the failure reason. Both outcomes are
// logged, at error or info level, with the same message the Result carries.
Result save_file_content(const std::string& path, std::string_view text, std::string_view label,
                         const Logger* logger, detail::Owner owner, std::optional<unsigned> mode = std::nullopt) {
    std::string err;
    try {
        err = detail::write_file_atomic(path, text, owner, mode);
    } catch (const std::exception& e) {
        err = e.what();
    }
    if (!err.empty()) {
        Result r = Result::failure("❌ 儲存 " + label_text(label) + " 失敗: " + err);
        if (logger) logger->error(r.message);
        return r;
    }
    Result r = Result::success("✅ 已儲存 " + label_text(label) + ": " + path);
    if (logger) logger->info(r.message);
    return r;
}

}  // namespace

// With the Tool owner, a link at `path` is replaced instead of written through, and `mode` is
// passed on unchanged.
Result save_local_file_content(const std::string& path, std::string_view text, std::string_view label,
                               const Logger* logger, std::optional<unsigned> mode) {
    return save_file_content(path, text, label, logger, detail::Owner::Tool, mode);
}

// With the User owner, a link whose target lies inside the project is written through. No mode is
// given, so the replaced file's mode or the umask decides.
Result save_user_file_content(const std::string& path, std::string_view text, std::string_view label,
                              const Logger* logger) {
    return save_file_content(path, text, label, logger, detail::Owner::User);
}

// Only runs the resolution and writes nothing; "" means the write would be allowed.
std::string check_user_file_target(const std::string& path) {
    return detail::resolve_write_target(path, detail::Owner::User).refusal;
}

std::string check_owned_file_target(const std::string& path) {
    return detail::resolve_write_target(path, detail::Owner::Tool).refusal;
}

std::string check_file_source(const std::string& path) { return detail::source_refusal(path); }

// The dummy component "x" makes the folder itself the folder part that escaping_folder judges. An
// empty `folder` is checked as ".". When the project root cannot be resolved, that error is
// returned.
std::string check_output_folder(const std::string& folder) {
    std::string error;
    const std::string project = detail::project_root(error);
    if (project.empty()) return error;
    const std::string given = folder.empty() ? std::string(".") : folder;
    const std::string out = detail::escaping_folder(path_join(given, "x"), project);
    if (out.empty()) return "";
    return "資料夾 '" + given + "' 經由符號連結指向專案資料夾之外的 '" + out + "'，拒絕寫入";
}

bool remove_file(const std::string& path) {
    // A folder of the project that leads out of it is not the tool's to clean.
    std::string error;
    // When the project cannot be resolved, the escape check is skipped and the removal goes ahead.
    const std::string project = detail::project_root(error);
    if (!project.empty() && !detail::escaping_folder(path, project).empty()) return false;
    std::error_code ec;
    // symlink_status is used, so a link is removed itself and never its target. A missing path
    // counts as removed, and a folder is refused.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (!fs::exists(st)) return true;
    if (fs::is_directory(st)) return false;
    fs::remove(path, ec);
    return !ec;
}

// Unlike remove_file, this performs no project check. A link is unlinked without touching what it
// points to, a missing path counts as success, and a non-folder gives false.
bool remove_directory(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (!fs::exists(st)) return true;
    if (fs::is_symlink(st)) {
        fs::remove(path, ec);
        return !ec;
    }
    if (!fs::is_directory(st)) return false;
    fs::remove_all(path, ec);
    return !ec;
}

// status follows links, so a link to a file reports File and a broken link reports Missing. A
// failing status also reads as Missing, and FIFOs, sockets and devices are Other.
PathType get_path_type(const std::string& path, const Logger* logger) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    PathType type = PathType::Other;
    if (!fs::exists(st)) {
        type = PathType::Missing;
    } else if (fs::is_regular_file(st)) {
        type = PathType::File;
    } else if (fs::is_directory(st)) {
        type = PathType::Directory;
    }
    if (logger && type == PathType::Missing) logger->debug("🔍 路徑不存在: " + path);
    return type;
}

// ---- listing --------------------------------------------------------------

FileList find_files_with_extensions(const std::string& folder, const FindOptions& options) {
    return find_files(folder, options, {});
}

// Lists only the immediate subfolders of the root; links to folders count, since is_directory
// follows them. Each name is dropped on a matching prefix, exact name or suffix, and the rest are
// sorted by name and joined with the root.
FileList get_directory_list(const DirectoryListOptions& options) {
    FileList result;
    const std::string root = options.root_path.empty() ? "." : options.root_path;
    std::error_code ec;
    fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return result;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : it) {
        std::error_code sec;
        if (!entry.is_directory(sec)) continue;
        const std::string name = entry.path().filename().string();
        auto any = [&](const std::vector<std::string>& list, auto pred) {
            return std::any_of(list.begin(), list.end(), pred);
        };
        if (any(options.exclude_prefixes, [&](const std::string& p) { return starts_with(name, p); })) continue;
        if (any(options.exclude_names, [&](const std::string& n) { return name == n; })) continue;
        if (any(options.exclude_suffixes, [&](const std::string& s) { return ends_with(name, s); })) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        result.paths.push_back(path_text(path_join(root, name)));
        result.names.push_back(name);
    }
    return result;
}

// ---- output places --------------------------------------------------------

std::string setup_output_dir(const std::string& folder, const Logger* logger) {
    // Returns `folder` exactly as given (possibly ""), not the "." used for the checks. A plain
    // file at the path makes creation fail, which is logged and then thrown.
    const std::string dir = folder.empty() ? "." : folder;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return folder;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        const std::string reason = ec ? ec.message() : "已有同名的檔案";
        if (logger) logger->error("❌ 無法建立資料夾 " + dir + ": " + reason);
        throw std::runtime_error("無法建立資料夾 '" + dir + "': " + reason);
    }
    if (logger) logger->info("📁 已建立資料夾: " + dir);
    return folder;
}

// Creates the folder first, so the returned path's parent exists; a creation failure propagates as
// the exception.
std::string setup_output_file(const std::string& folder, const std::string& file_name, const Logger* logger) {
    setup_output_dir(folder, logger);
    return path_text(path_join(folder.empty() ? "." : folder, file_name));
}

// symlink_status makes even a dangling link count as taken. If "report.md" exists, the next
// candidates are "report_1.md", then "report_2.md". The free name is not reserved.
std::string get_unique_path(const std::string& folder, const std::string& stem, const std::string& ext) {
    const std::string dir = folder.empty() ? "." : folder;
    auto taken = [](const std::string& p) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(p, ec));
    };
    std::string candidate = path_text(path_join(dir, stem + ext));
    for (unsigned n = 1; taken(candidate); ++n) {
        candidate = path_text(path_join(dir, stem + "_" + std::to_string(n) + ext));
    }
    return candidate;
}

}  // namespace brantel

namespace brantel {

// Missing, not-a-folder, looping and over-long paths answer false, and any other error, such as
// EACCES, throws. Links are followed, so a broken link is false.
bool path_exists(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) {
        const int v = ec.value();
        if (v == ENOENT || v == ENOTDIR || v == ELOOP || v == ENAMETOOLONG) return false;
        throw fs::filesystem_error("cannot test path", path, ec);
    }
    return fs::exists(st);
}

// A failed system call throws "[Errno N] <strerror>: 'path'". A refused kind, which leaves the
// number at 0, throws read_file's reason instead.
std::string read_file_bytes(const std::string& path) {
    std::string text;
    std::string reason;
    int err = 0;
    if (!detail::read_file(path, text, reason, &err)) {
        if (err != 0) {
            throw std::runtime_error("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'");
        }
        throw std::runtime_error(reason);
    }
    return text;
}

}  // namespace brantel
