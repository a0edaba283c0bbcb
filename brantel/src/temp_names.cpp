#include <string_view>

#include "brantel/file_io.hpp"

namespace brantel {

namespace {

// What mkstemp puts in place of "XXXXXX".
bool temp_suffix(std::string_view s) {
    if (s.size() != 6) return false;
    for (const char c : s) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

// ".<name>.tmp-XXXXXX" with a name of at least one character.
bool save_temp(std::string_view name) {
    constexpr std::string_view marker = ".tmp-";
    if (name.size() < 2 + marker.size() + 6 || name.front() != '.') return false;
    const std::string_view head = name.substr(0, name.size() - 6);
    return head.size() > 1 + marker.size() && head.ends_with(marker) && temp_suffix(name.substr(name.size() - 6));
}

}  // namespace

bool is_write_temp_name(std::string_view file_name) {
    if (save_temp(file_name)) return true;
    // A library's own temporary file beside ours: "<ours>.XXXXXX".
    return file_name.size() > 7 && file_name[file_name.size() - 7] == '.' &&
           temp_suffix(file_name.substr(file_name.size() - 6)) && save_temp(file_name.substr(0, file_name.size() - 7));
}

}  // namespace brantel
