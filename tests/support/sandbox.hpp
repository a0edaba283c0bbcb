#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkor::testing {

// Today's local date as the tools write it, "%Y-%m-%d".
std::string today();

// Paths of the built programs.
std::string velkor_binary();
// The program that runs `velkor <command>` by itself ("velkor-<command>"),
// built beside velkor.
std::string standalone_binary(const std::string& command);
std::string fake_agy_dir();    // folder holding the fake `agy`
std::string fake_editor();     // path of the fake editor
// Runs its arguments as a program to which pidfd_open and the other pidfd
// calls are refused with EPERM, as under a seccomp profile older than them.
std::string no_pidfd_launcher();
// Prints what each pidfd call gives it ("pidfd_open: EPERM").
std::string pidfd_probe();
// A process that records every signal it gets (see signal_recorder.cpp).
std::string signal_recorder();
// Thousands of processes at once, each recording the signals it gets (see swarm.cpp).
std::string swarm();

struct RunResult {
    int status = 0;
    std::string out;
    std::string err;
};

// One recorded call of the fake agy.
struct AgyCall {
    std::vector<std::string> argv;  // argv[0] excluded
    std::string cwd;
    std::optional<std::string> dezez_debug;  // DEZEZ_DEBUG, when set
    bool stdin_tty = false;                  // standard input was a terminal
    long pgrp = 0;                           // its process group
    long parent_pgrp = 0;                    // its parent's process group
    std::optional<long> foreground_pgrp;     // the terminal's foreground group (a terminal only)
    std::string prompt() const;              // the value after --print
    std::string model() const;               // the value after --model
    std::vector<std::string> add_dirs() const;
};

// Path and content of every file below `dir` (links as "-> target", folders
// as "name/"): a whole picture to compare before and after a run that must
// touch nothing.
std::map<std::string, std::string> snapshot_of(const std::string& dir);

// The display name of the model the commands run with unless told otherwise.
inline const std::string kMedium = "Gemini 3.5 Flash (Medium)";

// The argument list (argv[0] excluded) of a non-interactive agy run: each
// folder after --add-dir, then the model, the permission flag and the prompt.
std::vector<std::string> agy_argv(const std::vector<std::string>& add_dirs, const std::string& model,
                                  const std::string& prompt);

// What the fake agy does on one call.
struct AgyReply {
    std::optional<std::string> answer{};  // written to the hand-back path named in the prompt
    std::string stdout_text{};
    std::string stderr_text{};
    int status = 0;
    int sleep_seconds = 0;  // waits this long first (a slow agent to interrupt)
    // Instead of an answer, the hand-back path becomes a symbolic link to
    // this path, or a FIFO (what a tricked agent or a racing program leaves).
    std::optional<std::string> hand_back_link{};
    bool hand_back_fifo = false;
    // Instead of an answer, only what describes the file already at the
    // hand-back path changes: its times (as touch does), its mode (the
    // owner's execute bit flipped) or its links (a hard link to it is added
    // beside it, named with ".link" after it). Its content stays.
    enum class Touch { None, Times, Mode, HardLink };
    Touch hand_back_touch = Touch::None;
    // First of all, a tool left running in the background: it ignores every
    // cancel signal and, after `child_delay_seconds`, appends a line to this
    // project file.
    std::optional<std::string> child_writes{};
    int child_delay_seconds = 0;
    // Then bash code run as one of its tools, in its folder, and waited for;
    // its input is /dev/null and its output is kept aside (agy_script_log).
    std::optional<std::string> script{};
};

// A temporary project folder with its own HOME, PATH (fake agy first),
// EDITOR (the fake editor) and download base; removed when destroyed.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }        // holds project/, home/, agy/, ...
    const std::string& project() const { return project_; }  // the current folder of runs
    const std::string& home() const { return home_; }
    std::string path(const std::string& rel) const;           // project/rel

    // Files in the project.
    void write(const std::string& rel, const std::string& content) const;
    std::string read(const std::string& rel) const;
    bool exists(const std::string& rel) const;
    void remove(const std::string& rel) const;
    // The permission bits of a file (0 when missing) and the sorted names in
    // a folder (empty when missing).
    unsigned mode(const std::string& rel) const;
    std::vector<std::string> listing(const std::string& rel) const;

    // Environment of runs (on top of a minimal inherited one).
    void setenv(const std::string& name, const std::string& value) { env_[name] = value; }
    void unsetenv(const std::string& name) { env_.erase(name); }
    std::map<std::string, std::string>& env() { return env_; }

    // Runs the built velkor in the project folder with `stdin_text` as its input
    // (end of input after it).
    RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "") const;
    // Puts a folder first on PATH for the following runs.
    void prepend_path(const std::string& dir) { extra_path_.insert(extra_path_.begin(), dir); }

    // Runs any program in the project folder with the sandbox environment.
    RunResult exec(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                   const std::string& cwd = "") const;
    // That environment: NAME=value entries; PATH holds the folders put first,
    // then the fake agy (unless hidden), then the system's.
    std::vector<std::string> environment() const;

    // ~/.bashrc alias lines (name='command').
    void add_bash_alias(const std::string& name, const std::string& command);
    // Removes `agy` from PATH for the following runs.
    void hide_agy();
    // From now on each agent run (from call `from_call` on) is followed by
    // turning the project's `rel` into a folder, so that the next save of
    // that file fails although it was fine before the job; or, with
    // `into_file`, into an empty file, so that nothing can be saved in a
    // folder of that name.
    void break_after_agent_run(const std::string& rel, int from_call = 1, bool into_file = false);

    // git: a repository in the project with user name and e-mail set, an
    // initial commit of `initial_files`, and a bare repository as `origin`
    // holding that commit (upstream set). Returns the bare path.
    std::string init_git(const std::map<std::string, std::string>& initial_files = {{"README.md", "# demo\n"}},
                         bool with_origin = true);
    RunResult git(const std::vector<std::string>& args, const std::string& cwd = "") const;  // must succeed
    std::string git_out(const std::vector<std::string>& args, const std::string& cwd = "") const;

    // Fake agy: replies for calls 1, 2, ... in order; calls beyond the list
    // use the default reply (status 0, nothing written).
    void agy_replies(const std::vector<AgyReply>& replies);
    void agy_default(const AgyReply& reply);
    std::vector<AgyCall> agy_calls() const;
    // Every following call, after its reply, waits for Ctrl+C: it exits
    // with `status` when it catches SIGINT, or dies of it when `die` is set.
    void agy_hold_until_interrupt(int status, bool die = false);
    // A holding call is waiting.
    bool agy_holding() const;
    // The process id of the fake agy's call n (1, 2, ...), once it has started.
    std::optional<int> agy_pid(int call = 1) const;
    // The process id of the tool that call n left running (child_writes).
    std::optional<int> agy_child_pid(int call = 1) const;
    // What the script of call n printed, and its exit status once it ended.
    std::string agy_script_log(int call = 1) const;
    std::optional<int> agy_script_status(int call = 1) const;

    // Fake editor: the text it saves (replacing the file); without it the file
    // is left as it was. Each call is recorded with the initial content.
    void editor_text(const std::string& text);
    std::vector<std::string> editor_inputs() const;
    // The fake editor waits this long before it saves (an editor to interrupt).
    void editor_sleep(int seconds);
    // The file that the editor's call n was given, once that call has started.
    std::optional<std::string> editor_file(int call = 1) const;
    // The process id of the editor's call n, once that call has started.
    std::optional<int> editor_pid(int call = 1) const;
    // The editor's call n saved its text (editor_text).
    bool editor_saved(int call = 1) const;

    // Processes still running (zombies aside) whose environment is this
    // sandbox's: whatever a run started and left behind.
    std::vector<int> running_processes() const;

    // Download base: a folder served as file:// (VELKOR_REPO_BASE points here).
    std::string download_root() const;  // root/downloads/
    void serve(const std::string& rel, const std::string& content) const;
    // Takes a served file away: fetching it fails.
    void unserve(const std::string& rel) const;

private:
    std::optional<int> recorded_pid(const std::string& name) const;  // the fake agy's pids/<name>

    std::string root_, project_, home_, agy_dir_, editor_dir_;
    std::map<std::string, std::string> env_;
    bool agy_hidden_ = false;
    std::vector<std::string> extra_path_;
};

}  // namespace velkor::testing
