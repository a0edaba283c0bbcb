/*
 * Builds throwaway test environments and reports on what ran in them. A Sandbox makes a temporary
 * root holding project, home, fake agy, editor and download folders, writes a git config and an
 * empty bashrc, and fills env_. Every run goes through exec, which writes the input to a file and
 * gives brantel::run_process the argv, the working folder and environment(). The fake agy and
 * editor are steered and watched only through files below agy_dir_ and editor_dir_: replies go in
 * as folders, and calls, pids and logs are read back.
 */
#include "tests/support/sandbox.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "brantel/process.hpp"
#include "brantel/text.hpp"

namespace fs = std::filesystem;

namespace velkor::testing {

// These paths come from preprocessor macros that must be defined when this file is compiled.
std::string velkor_binary() { return VELKOR_BIN; }
std::string standalone_binary(const std::string& command) {
    // With VELKOR_BIN at /b/velkor and command "init", this gives /b/velkor-init.
    return (fs::path(VELKOR_BIN).parent_path() / ("velkor-" + command)).string();
}
std::string fake_agy_dir() { return FAKE_AGY_DIR; }
std::string fake_editor() { return FAKE_EDITOR; }
std::string no_pidfd_launcher() { return NO_PIDFD; }
std::string pidfd_probe() { return PIDFD_PROBE; }
std::string signal_recorder() { return SIGNAL_RECORDER; }
std::string swarm() { return SWARM; }

std::string today() { return brantel::local_date(); }

namespace {

// Reads the whole file as bytes and throws if it cannot be opened.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates missing parent folders and truncates, so an existing file is replaced whole.
void spill(const fs::path& p, const std::string& text) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out << text;
}

// Returns the first match only; a flag in last place has no value and gives "", as does a missing
// flag.
std::string value_after(const std::vector<std::string>& argv, const std::string& flag) {
    for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == flag) return argv[i + 1];
    return "";
}

}  // namespace

// Keys are paths relative to dir. Folders get a trailing "/" so empty ones still show, and links
// are not followed, so a link to a folder lists as "-> target" without its contents. A missing dir
// throws.
std::map<std::string, std::string> snapshot_of(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel + "/"] = "";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

std::string AgyCall::prompt() const { return value_after(argv, "--print"); }
std::string AgyCall::model() const { return value_after(argv, "--model"); }

// Collects every occurrence in order, unlike prompt and model, which take the first.
std::vector<std::string> AgyCall::add_dirs() const {
    std::vector<std::string> dirs;
    for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == "--add-dir") dirs.push_back(argv[i + 1]);
    return dirs;
}

// Given add_dirs {"/a"}, model m and prompt p, this yields --add-dir /a --model m
// --dangerously-skip-permissions --print p.
std::vector<std::string> agy_argv(const std::vector<std::string>& add_dirs, const std::string& model,
                                  const std::string& prompt) {
    std::vector<std::string> argv;
    for (const auto& d : add_dirs) {
        argv.push_back("--add-dir");
        argv.push_back(d);
    }
    for (const std::string& a : {std::string("--model"), model, std::string("--dangerously-skip-permissions"),
                                 std::string("--print"), prompt})
        argv.push_back(a);
    return argv;
}

Sandbox::Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "velkor-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside tmpl's own buffer, so tmpl then names the created folder.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so paths compare equal to what the programs print.
    root_ = fs::canonical(tmpl).string();
    project_ = root_ + "/project";
    home_ = root_ + "/home";
    agy_dir_ = root_ + "/agy";
    editor_dir_ = root_ + "/editor";
    for (const auto& d : {project_, home_, agy_dir_, editor_dir_, root_ + "/downloads"}) fs::create_directories(d);

    spill(home_ + "/.gitconfig",
          "[user]\n\tname = Velkor Test\n\temail = test@example.com\n"
          "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
    spill(home_ + "/.bashrc", "");

    env_["HOME"] = home_;
    env_["LANG"] = "C.UTF-8";
    env_["LC_ALL"] = "C.UTF-8";
    env_["TERM"] = "dumb";
    // With HOME pointing at home_, git takes user settings only from the .gitconfig written above,
    // so commits have a name and e-mail.
    env_["GIT_CONFIG_NOSYSTEM"] = "1";
    env_["VELKOR_FAKE_AGY_DIR"] = agy_dir_;
    env_["VELKOR_FAKE_EDITOR_DIR"] = editor_dir_;
    env_["EDITOR"] = fake_editor();
    env_["VELKOR_REPO_BASE"] = "file://" + download_root();
}

Sandbox::~Sandbox() {
    // Any value, even an empty one, keeps the folder for inspection.
    if (std::getenv("VELKOR_KEEP_SANDBOX")) return;
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(root_, ec);
}

std::string Sandbox::path(const std::string& rel) const { return project_ + "/" + rel; }
void Sandbox::write(const std::string& rel, const std::string& content) const { spill(path(rel), content); }
std::string Sandbox::read(const std::string& rel) const { return slurp(path(rel)); }
// symlink_status makes a dangling link count as existing.
bool Sandbox::exists(const std::string& rel) const { return fs::exists(fs::symlink_status(path(rel))); }
void Sandbox::remove(const std::string& rel) const { fs::remove_all(path(rel)); }

// Follows links and keeps the setuid, setgid and sticky bits too; a regular 0755 file gives 0755,
// and a missing file or an error gives 0.
unsigned Sandbox::mode(const std::string& rel) const {
    std::error_code ec;
    const fs::file_status st = fs::status(path(rel), ec);
    if (ec || !fs::exists(st)) return 0;
    return static_cast<unsigned>(st.permissions()) & 07777u;
}

std::vector<std::string> Sandbox::listing(const std::string& rel) const {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(path(rel), ec)) return names;
    // directory_iterator gives no fixed order, hence the sort.
    for (const auto& e : fs::directory_iterator(path(rel))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

RunResult Sandbox::exec(const std::vector<std::string>& argv, const std::string& stdin_text,
                        const std::string& cwd) const {
    // The counter is shared by every Sandbox in the process, so each call within it gets its own
    // stdin file name.
    static int counter = 0;
    const std::string in_path = root_ + "/stdin-" + std::to_string(++counter);
    spill(in_path, stdin_text);

    brantel::ProcessSpec spec;
    spec.argv = argv;
    spec.in_file = in_path;
    spec.cwd = cwd.empty() ? project_ : cwd;
    spec.env = environment();
    const brantel::ProcessResult r = brantel::run_process(spec);
    fs::remove(in_path);
    return {r.status, r.out, r.err};
}

std::vector<std::string> Sandbox::environment() const {
    std::vector<std::string> env;
    std::string path_var = "/usr/local/bin:/usr/bin:/bin";
    if (!agy_hidden_) path_var = fake_agy_dir() + ":" + path_var;
    // Walking backwards while prepending keeps extra_path_ order: {"/x","/y"} gives "/x:/y:<fake
    // agy>:/usr/local/bin:...". Because prepend_path inserts at the front, the folder added last
    // comes first.
    for (auto it = extra_path_.rbegin(); it != extra_path_.rend(); ++it) path_var = *it + ":" + path_var;
    env.push_back("PATH=" + path_var);
    for (const auto& [k, v] : env_) env.push_back(k + "=" + v);
    return env;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& stdin_text) const {
    std::vector<std::string> argv{velkor_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return exec(argv, stdin_text);
}

void Sandbox::add_bash_alias(const std::string& name, const std::string& command) {
    std::ofstream out(home_ + "/.bashrc", std::ios::app);
    std::string quoted;
    // Each ' becomes '"'"' (close the quote, a double-quoted ', reopen): command a'b gives alias
    // name='a'"'"'b'.
    for (char c : command) {
        if (c == '\'')
            quoted += "'\"'\"'";
        else
            quoted.push_back(c);
    }
    out << "alias " << name << "='" << quoted << "'\n";
}

void Sandbox::hide_agy() { agy_hidden_ = true; }

void Sandbox::break_after_agent_run(const std::string& rel, int from_call, bool into_file) {
    const std::string dir = root() + "/agywrap";
    fs::create_directories(dir);
    // Does nothing when the path is already of the wanted kind; otherwise it removes what is there
    // and makes it.
    const std::string make = into_file ? "[ -f \"$BREAK_PATH\" ] || { rm -rf \"$BREAK_PATH\"; : > \"$BREAK_PATH\"; }"
                                       : "[ -d \"$BREAK_PATH\" ] || { rm -f \"$BREAK_PATH\"; mkdir \"$BREAK_PATH\"; }";
    // The wrapper runs the real fake agy, then breaks the path once the number in
    // $VELKOR_FAKE_AGY_DIR/count is not below BREAK_FROM_CALL, and exits with agy's status. With
    // from_call 2, call 1 leaves the path alone.
    std::ofstream(dir + "/agy") << "#!/bin/sh\n\"$REAL_AGY\" \"$@\"\nstatus=$?\n"
                                   "[ \"$(cat \"$VELKOR_FAKE_AGY_DIR/count\")\" -lt \"$BREAK_FROM_CALL\" ] || " +
                                       make + "\nexit $status\n";
    fs::permissions(dir + "/agy", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    // This setenv is the member one, so the values go into env_ for the following runs, not into
    // this process.
    setenv("REAL_AGY", fake_agy_dir() + "/agy");
    setenv("BREAK_PATH", path(rel));
    setenv("BREAK_FROM_CALL", std::to_string(from_call));
    // Put first on PATH, the wrapper's agy shadows the fake one.
    prepend_path(dir);
}

RunResult Sandbox::git(const std::vector<std::string>& args, const std::string& cwd) const {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = exec(argv, "", cwd);
    if (r.status != 0) {
        std::string cmd;
        for (const auto& a : argv) cmd += a + " ";
        // The message carries the whole command line and both outputs of the failed git call.
        throw std::runtime_error("git failed: " + cmd + "\n" + r.out + r.err);
    }
    return r;
}

std::string Sandbox::git_out(const std::vector<std::string>& args, const std::string& cwd) const {
    std::string out = git(args, cwd).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string Sandbox::init_git(const std::map<std::string, std::string>& initial_files, bool with_origin) {
    git({"init", "-q", "-b", "main"});
    for (const auto& [rel, content] : initial_files) write(rel, content);
    // Without files there is no commit, and further down no push, so origin stays empty.
    if (!initial_files.empty()) {
        git({"add", "-A"});
        git({"commit", "-q", "-m", "initial"});
    }
    if (!with_origin) return "";
    const std::string bare = root_ + "/origin.git";
    // The bare repository lies in root_, outside the project's working tree.
    git({"init", "-q", "--bare", bare}, root_);
    git({"remote", "add", "origin", bare});
    if (!initial_files.empty()) git({"push", "-q", "-u", "origin", "main"});
    return bare;
}

namespace {

// One reply as the fake agy reads it: a folder of small files.
void write_reply(const std::string& d, const AgyReply& r) {
    // Clearing the folder first keeps files from an earlier reply from lingering.
    fs::remove_all(d);
    fs::create_directories(d);
    if (r.answer) spill(d + "/answer", *r.answer);
    spill(d + "/stdout", r.stdout_text);
    spill(d + "/stderr", r.stderr_text);
    spill(d + "/status", std::to_string(r.status));
    if (r.sleep_seconds > 0) spill(d + "/sleep", std::to_string(r.sleep_seconds));
    if (r.hand_back_link) spill(d + "/link", *r.hand_back_link);
    if (r.hand_back_fifo) spill(d + "/fifo", "");
    const char* touch[] = {nullptr, "times", "mode", "link"};
    // The array is indexed by the enum's value, so it follows the order None, Times, Mode,
    // HardLink; None maps to nullptr and writes no file.
    if (const char* what = touch[static_cast<int>(r.hand_back_touch)]) spill(d + "/touch", what);
    // The file holds "<delay> <path>": a 3-second delay writing notes.txt gives "3 notes.txt".
    if (r.child_writes) spill(d + "/child", std::to_string(r.child_delay_seconds) + " " + *r.child_writes);
    if (r.script) spill(d + "/script", *r.script);
}

}  // namespace

void Sandbox::agy_replies(const std::vector<AgyReply>& replies) {
    // Clearing the whole folder keeps a shorter list from leaving higher-numbered replies from an
    // earlier one.
    fs::remove_all(agy_dir_ + "/replies");
    for (size_t i = 0; i < replies.size(); ++i) write_reply(agy_dir_ + "/replies/" + std::to_string(i + 1), replies[i]);
}

void Sandbox::agy_default(const AgyReply& r) { write_reply(agy_dir_ + "/default", r); }

std::optional<int> Sandbox::agy_pid(int call) const { return recorded_pid(std::to_string(call)); }

std::optional<int> Sandbox::agy_child_pid(int call) const { return recorded_pid(std::to_string(call) + "-child"); }

std::string Sandbox::agy_script_log(int call) const {
    const fs::path p = fs::path(agy_dir_) / "scripts" / (std::to_string(call) + ".log");
    return fs::exists(p) ? slurp(p) : "";
}

std::optional<int> Sandbox::agy_script_status(int call) const {
    const fs::path p = fs::path(agy_dir_) / "scripts" / (std::to_string(call) + ".status");
    if (!fs::exists(p)) return std::nullopt;
    const std::string text = slurp(p);
    // Only a text ending in a newline counts as fully written; stoi throws on a non-number.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return std::stoi(text);
}

std::optional<int> Sandbox::recorded_pid(const std::string& name) const {
    const fs::path p = fs::path(agy_dir_) / "pids" / name;
    if (!fs::exists(p)) return std::nullopt;
    const std::string text = slurp(p);
    // Written whole by the fake before it does anything else; a partial read waits.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return std::stoi(text);
}

std::vector<AgyCall> Sandbox::agy_calls() const {
    std::vector<AgyCall> calls;
    // Reads calls/1.json, 2.json, ... and stops at the first missing number.
    for (int n = 1;; ++n) {
        const fs::path p = fs::path(agy_dir_) / "calls" / (std::to_string(n) + ".json");
        if (!fs::exists(p)) break;
        const auto j = nlohmann::json::parse(slurp(p));
        AgyCall c;
        for (const auto& a : j["argv"]) c.argv.push_back(a.get<std::string>());
        c.cwd = j["cwd"].get<std::string>();
        if (!j["dezez_debug"].is_null()) c.dezez_debug = j["dezez_debug"].get<std::string>();
        // Missing keys fall back to false or 0 through value().
        c.stdin_tty = j.value("stdin_tty", false);
        c.pgrp = j.value("pgrp", 0L);
        c.parent_pgrp = j.value("parent_pgrp", 0L);
        if (j.contains("foreground_pgrp") && !j["foreground_pgrp"].is_null())
            c.foreground_pgrp = j["foreground_pgrp"].get<long>();
        calls.push_back(std::move(c));
    }
    return calls;
}

void Sandbox::agy_hold_until_interrupt(int status, bool die) {
    // The hold file holds either "die" or the status number.
    spill(agy_dir_ + "/hold", die ? std::string("die") : std::to_string(status));
}

// The fake agy marks that it is waiting by creating the ready file.
bool Sandbox::agy_holding() const { return fs::exists(agy_dir_ + "/ready"); }

void Sandbox::editor_text(const std::string& text) { spill(editor_dir_ + "/text", text); }

void Sandbox::editor_sleep(int seconds) { spill(editor_dir_ + "/sleep", std::to_string(seconds)); }

std::optional<std::string> Sandbox::editor_file(int call) const {
    const fs::path p = fs::path(editor_dir_) / ("started-" + std::to_string(call));
    if (!fs::exists(p)) return std::nullopt;
    std::string text = slurp(p);
    // A file without a trailing newline is still being written; the newline is stripped from a
    // finished one.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    text.pop_back();
    return text;
}

std::optional<int> Sandbox::editor_pid(int call) const {
    if (!editor_file(call)) return std::nullopt;  // the pid is written before
    return std::stoi(slurp(fs::path(editor_dir_) / ("pid-" + std::to_string(call))));
}

bool Sandbox::editor_saved(int call) const {
    return fs::exists(fs::path(editor_dir_) / ("saved-" + std::to_string(call)));
}

std::vector<std::string> Sandbox::editor_inputs() const {
    std::vector<std::string> inputs;
    for (int n = 1;; ++n) {
        const fs::path p = fs::path(editor_dir_) / "inputs" / (std::to_string(n) + ".txt");
        if (!fs::exists(p)) break;
        inputs.push_back(slurp(p));
    }
    return inputs;
}

std::vector<int> Sandbox::running_processes() const {
    // The HOME entry is unique to this sandbox because its root comes from mkdtemp.
    const std::string mark = std::string("HOME=") + home_;
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A zombie's environment cannot be read: only running processes match.
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string var;
        // Entries are NUL-separated; if environ cannot be opened, the read fails at once and
        // nothing matches.
        while (std::getline(environ, var, '\0')) {
            if (var == mark) {
                found.push_back(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

std::string Sandbox::download_root() const { return root_ + "/downloads/"; }

// Subfolders of rel are created on the way.
void Sandbox::serve(const std::string& rel, const std::string& content) const { spill(download_root() + rel, content); }

// Removes only that one file; a file that is already missing is not an error.
void Sandbox::unserve(const std::string& rel) const { fs::remove(download_root() + rel); }

}  // namespace velkor::testing
