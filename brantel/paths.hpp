#pragma once
#include <string>
#include <string_view>

namespace brantel {

// The text form of a path as the tools print it: no "." components, no doubled
// or trailing separators, "." for the empty path. ".." is kept as written.
std::string path_text(std::string_view path);

// The folder of a path ("." for a single component) and its last component.
std::string path_parent(std::string_view path);
std::string path_name(std::string_view path);
// The last component without its extension, and the extension with its dot
// (from the last dot that is neither first nor last in the name).
std::string path_stem(std::string_view path);
std::string path_suffix(std::string_view path);

// Joins with "/" (an absolute `b` replaces `a`).
std::string path_join(std::string_view a, std::string_view b);

// Absolute, forward slashes, without "." components; ".." and links are kept:
// the form in which paths are shown to the agent.
std::string absolute_path(std::string_view path);

std::string current_dir();

// Whether `path` is `root` or lies below it, judged on the text of two paths
// in the same form (absolute and resolved, say): "/a/bc" is not below "/a/b".
bool path_inside(std::string_view path, std::string_view root);

}  // namespace brantel
