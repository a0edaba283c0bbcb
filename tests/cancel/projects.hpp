#pragma once
// Projects and process lookups shared by the cases that follow a run's
// processes: what it adopted, what it must leave alone, what it must end.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/live_run.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {

// A pid a process wrote to `path`, once written whole (with its newline).
inline std::optional<int> pid_in(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!std::getline(in, text) || in.eof()) return std::nullopt;
    return std::stoi(text);
}

// The pids a job wrote, one a line.
inline std::vector<int> pids_in(const std::string& path) {
    std::ifstream in(path);
    std::vector<int> pids;
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

inline std::string text_of(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline const std::string kDiagram = "```mermaid\nflowchart TD\n  A-->B\n```\n";
inline const char* kChartOut = "chartsmith/Flowchart_OneBlock_engine.md";
// The default style and the first source, engine.c.
inline const char* kPickEngine = "\n1\n";
inline const std::string kChartQuestion = "💬 請輸入編號";
inline const std::string kSendwellQuestion = "💬 請輸入是否要進行 commit & push (y/n)";

// The time a cancelled run gives what it started before it kills it.
constexpr double kGraceSeconds = 3;

inline double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// How velkor finds what it started: from each thread's children file, or,
// on a kernel built without them, from all of /proc.
enum class Look { Walk, Scan };
inline const char* name_of(Look look) { return look == Look::Walk ? "walking_children" : "scanning_proc"; }

inline void set_look(Sandbox& sb, Look look) {
    if (look == Look::Walk) return;
    sb.setenv("LD_PRELOAD", NO_CHILDREN);
    sb.setenv("ASAN_OPTIONS", "verify_asan_link_order=0");
}

// Sources to draw, the goal, skill and template to fetch, and a temporary
// folder of its own for the editor's file.
class ChartProject : public Sandbox {
public:
    ChartProject() {
        serve("_agy/goal/mermaid-chart.yaml", "goal: mermaid\n");
        serve("_agy/skill/mermaid-chart-expert.yaml", "skill: mermaid\n");
        serve("template/mmd/flowchart_one_block_template.md", "# one block\n");
        write("src/engine.c", "int main(void) { return 0; }\n");
        write("tools/gen_map.py", "def gen():\n    pass\n");
        std::filesystem::create_directories(temp_folder());
        setenv("TMPDIR", temp_folder());
    }
    std::string temp_folder() const { return root() + "/tmp"; }
};

// A repository with one commit on origin and one changed tracked file.
class SendwellProject : public Sandbox {
public:
    SendwellProject() {
        serve("_agy/goal/sendwell-goal.yaml", "goal: sendwell\n");
        serve("_agy/skill/sendwell-expert.yaml", "skill: sendwell\n");
        init_git({{"app.txt", "one\n"}, {".gitignore", "_agy/\n"}});
        write("app.txt", "two\n");
    }
    std::string head_message() const { return git_out({"log", "-1", "--format=%B"}); }
    // The diff and the agent's answer are gone: the run has cleaned up.
    bool exchange_files_gone() const {
        return !exists("_agy/current-diff.txt") && !exists("_agy/generated-commit.txt");
    }
};

// The largest number of zombies below `root` seen while `until` is false.
inline int most_zombies_below(pid_t root, const std::function<bool()>& until, double seconds) {
    int most = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!until() && std::chrono::steady_clock::now() < deadline) {
        most = std::max(most, zombies_below(root));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return most;
}

// The paths that differ between two snapshots (snapshot_of): added,
// removed or changed.
inline std::vector<std::string> changes_between(const std::map<std::string, std::string>& before,
                                                const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, content] : before) {
        const auto it = after.find(path);
        if (it == after.end() || it->second != content) changed.push_back(path);
    }
    for (const auto& [path, content] : after)
        if (!before.count(path)) changed.push_back(path);
    return changed;
}

// Whether a child of this process has ended (a zombie until it is reaped),
// without reaping it.
inline bool has_ended(pid_t child) {
    const auto st = proc_stat(child);
    return !st || st->state == 'Z';
}

// Kills processes a test started itself (by pid) when it goes out of scope.
class KillOnExit {
public:
    void add(int pid) { pids_.push_back(pid); }
    ~KillOnExit() {
        for (int pid : pids_)
            if (pid > 0) ::kill(pid, SIGKILL);
    }

private:
    std::vector<int> pids_;
};

// Ends every pid of a list (pids_in) when it goes out of scope.
class KillListed {
public:
    explicit KillListed(std::string list) : list_(std::move(list)) {}
    ~KillListed() {
        for (int pid : pids_in(list_))
            if (pid > 0) ::kill(pid, SIGKILL);
    }

private:
    std::string list_;
};

}  // namespace velkor::testing
