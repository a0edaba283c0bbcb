/*
 * Handles path text lexically: components splits a path into its parts and assemble rebuilds it,
 * and the name, parent, suffix and stem helpers build on that pair without touching the file
 * system. ".." stays a plain part and is never resolved. Only current_dir and absolute_path read
 * the working directory.
 */
#include "brantel/paths.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace brantel {

namespace {

// Empty parts and "." are dropped, so "a//./b/" gives {"a", "b"}. Looping while start <= size
// reads the last part even without a trailing slash.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t at = path.find('/', start);
        if (at == std::string_view::npos) at = path.size();
        std::string_view part = path.substr(start, at - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = at + 1;
    }
    return parts;
}

std::string assemble(bool absolute, const std::vector<std::string_view>& parts) {
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back('/');
        out.append(parts[i]);
    }
    // A relative path with no parts left becomes ".", while an absolute one stays "/".
    if (out.empty()) out = ".";
    return out;
}

}  // namespace

std::string path_text(std::string_view path) {
    return assemble(!path.empty() && path.front() == '/', components(path));
}

std::string path_parent(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    auto parts = components(path);
    // "/" is its own parent, and "" has "." as its parent.
    if (parts.empty()) return absolute ? "/" : ".";
    parts.pop_back();
    return assemble(absolute, parts);
}

std::string path_name(std::string_view path) {
    auto parts = components(path);
    return parts.empty() ? std::string() : std::string(parts.back());
}

std::string path_suffix(std::string_view path) {
    const std::string name = path_name(path);
    const size_t dot = name.rfind('.');
    // A leading dot (".bashrc") or a trailing one ("a.") gives no suffix, and "x.tar.gz" gives
    // ".gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

std::string path_stem(std::string_view path) {
    const std::string name = path_name(path);
    const std::string suffix = path_suffix(path);
    return name.substr(0, name.size() - suffix.size());
}

std::string path_join(std::string_view a, std::string_view b) {
    // An absolute b replaces a outright.
    if (!b.empty() && b.front() == '/') return std::string(b);
    if (a.empty()) return std::string(b);
    std::string out(a);
    if (out.back() != '/') out.push_back('/');
    out.append(b);
    return out;
}

std::string current_dir() {
    std::string buf(4096, '\0');
    // ERANGE means the buffer was too small, so it is doubled and tried again; any other error
    // throws.
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) throw std::system_error(errno, std::generic_category(), "getcwd");
        buf.resize(buf.size() * 2);
    }
    buf.resize(buf.find('\0'));
    return buf;
}

std::string absolute_path(std::string_view path) {
    if (!path.empty() && path.front() == '/') return path_text(path);
    return path_text(path_join(current_dir(), path));
}

bool path_inside(std::string_view path, std::string_view root) {
    if (root == "/") return !path.empty() && path.front() == '/';
    // The match must end at a component boundary: "/a/b/c" is inside "/a/b", but "/a/bc" is not.
    // Both arguments are compared as given, without normalizing.
    return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace brantel
