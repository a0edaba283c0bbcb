// Text typed in the user's editor, found and run the way git does it.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "brantel/file_io.hpp"
#include "brantel/process.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/text.hpp"
#include "file_internal.hpp"

namespace brantel {

namespace {

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string chosen_editor() {
    if (std::string v = env_value("VISUAL"); !v.empty()) return v;
    if (std::string e = env_value("EDITOR"); !e.empty()) return e;
    return "vi";
}

std::string without_comment_lines(std::string_view text) {
    std::vector<std::string> kept;
    for (auto& line : split(normalize_newlines(text), "\n")) {
        if (line.rfind('#', 0) == 0) continue;
        kept.push_back(std::move(line));
    }
    return trim(join(kept, "\n"));
}

// The shell line that runs the editor text with the file as its last
// argument. The shell execs the editor, so a SIGTERM or SIGHUP passed on
// reaches the editor itself (dash would wait for it and die alone, leaving
// the editor running). Variable settings before the command ("LANG=C vim")
// stay in front of exec, where the shell still takes them.
std::string editor_shell_line(const std::string& editor) {
    const std::string as_typed = editor + " \"$@\"";
    size_t pos = editor.find_first_not_of(" \t");
    if (pos == std::string::npos) return as_typed;
    for (;;) {
        size_t name_end = pos;
        while (name_end < editor.size() &&
               (std::isalnum(static_cast<unsigned char>(editor[name_end])) || editor[name_end] == '_'))
            ++name_end;
        if (name_end == pos || std::isdigit(static_cast<unsigned char>(editor[pos])) || name_end >= editor.size() ||
            editor[name_end] != '=')
            break;
        const size_t word_end = editor.find_first_of(" \t", name_end);
        if (word_end == std::string::npos) return as_typed;
        // A quoted value may hold blanks: such a line is run as it stands.
        if (editor.substr(name_end + 1, word_end - name_end - 1).find_first_of("'\"\\$`") != std::string::npos)
            return as_typed;
        pos = editor.find_first_not_of(" \t", word_end);
        if (pos == std::string::npos) return as_typed;
    }
    return editor.substr(0, pos) + "exec " + editor.substr(pos) + " \"$@\"";
}

}  // namespace

std::string get_user_input_via_editor(std::string_view initial_text, std::string_view label, const Logger* logger) {
    const std::string what = label.empty() ? std::string("內容") : std::string(label);
    auto warn = [&](const std::string& msg) {
        if (logger) logger->warning(msg);
    };

    std::string dir = env_value("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string pattern = dir + "/velkor-edit-XXXXXX.md";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemps(buf.data(), 3);
    if (fd < 0) throw std::runtime_error("無法建立編輯用的暫存檔 (" + dir + "): " + detail::errno_text(errno));
    const std::string temp_path = buf.data();
    // Gone however this ends: the editor's answer, an error, Ctrl+C.
    ScopeGuard remove_temp([&temp_path] { ::unlink(temp_path.c_str()); });
    const char* p = initial_text.data();
    size_t left = initial_text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("無法寫入編輯用的暫存檔: " + detail::errno_text(err));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);

    const std::string editor = chosen_editor();
    if (logger) logger->info("📝 請在編輯器中輸入" + what + " (" + editor + ")，存檔並關閉以繼續...");

    ProcessSpec spec;
    // As git runs it, the editor text may carry its own arguments.
    spec.argv = {"/bin/sh", "-c", editor_shell_line(editor), editor, temp_path};
    spec.in = Stream::Inherit;
    spec.out = Stream::Inherit;
    spec.err = Stream::Inherit;
    ProcessResult result;
    try {
        result = run_process(spec);
    } catch (const SpawnError& e) {
        throw std::runtime_error("無法啟動編輯器 " + editor + ": " + e.what());
    }
    // The shell's own statuses: nothing found, or nothing it could run.
    if (result.status == 126 || result.status == 127)
        throw std::runtime_error("無法啟動編輯器 " + editor + " (Exit Code: " + std::to_string(result.status) + ")");
    if (result.status != 0) {
        warn("⚠️ 編輯器 " + editor + " 結束異常 (Exit Code: " + std::to_string(result.status) + ")，未取得" + what);
        return "";
    }

    std::string saved;
    std::string reason;
    if (!detail::read_file(temp_path, saved, reason)) throw std::runtime_error("無法讀取編輯結果: " + reason);
    return without_comment_lines(saved);
}

}  // namespace brantel
