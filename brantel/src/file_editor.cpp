// Text typed in the user's editor, found and run the way git does it.
#include <unistd.h>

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

}  // namespace

std::string get_user_input_via_editor(std::string_view initial_text, std::string_view label, const Logger* logger) {
    const std::string what = label.empty() ? std::string("內容") : std::string(label);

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
    // As git runs it: the line may be any shell line, the file comes last.
    // A cancel ends whatever the line started (run_process).
    spec.argv = {"/bin/sh", "-c", editor + " \"$@\"", editor, temp_path};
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
    // Whatever was saved may be half done: as with git, no text to go on with.
    if (result.status != 0)
        throw std::runtime_error("編輯器 " + editor + " 結束異常 (Exit Code: " + std::to_string(result.status) +
                                 ")，未取得" + what);

    std::string saved;
    std::string reason;
    if (!detail::read_file(temp_path, saved, reason)) throw std::runtime_error("無法讀取編輯結果: " + reason);
    return without_comment_lines(saved);
}

}  // namespace brantel
