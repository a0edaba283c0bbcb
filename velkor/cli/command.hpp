#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkor::cli {

enum class OptionKind {
    Flag,          // on when given
    Text,          // takes a value; a missing value is a usage error
    OptionalText,  // takes a value; a bare option (last, or before "-...") gives ""
    ExistingFile,  // takes a value that must name an existing file, not a folder
    FlagPair,      // on by default; "--name" turns it on, "--no-name" off (the last one given wins)
};

struct Option {
    std::string long_name;   // "--config"
    std::string short_name;  // "-c", or ""
    OptionKind kind = OptionKind::Flag;
    std::string help;
    std::vector<std::string> choices;  // when not empty the value must be one of them
};

// The parsed values, keyed by long name without dashes ("config").
class Args {
public:
    // Nothing when the option was not given.
    std::optional<std::string> value(const std::string& key) const;
    bool flag(const std::string& key) const;

    void set_value(const std::string& key, std::string v) { values_[key] = std::move(v); }
    void set_flag(const std::string& key, bool on) { flags_[key] = on; }

private:
    std::map<std::string, std::string> values_;
    std::map<std::string, bool> flags_;
};

// What a command module offers the group.
struct Command {
    std::string name;
    std::string help;
    std::string epilog;  // printed line by line as written
    std::vector<Option> options;
    // Options that a bare occurrence turns into the empty value; applied to the
    // argument list before any parsing, for every subcommand.
    std::vector<std::string> bare_value_options;
    // Returns the process exit status.
    std::function<int(const Args&)> handler;
};

// Inserts an empty argument after each listed option that is the last
// argument or is followed by one beginning with "-". argv[0] included.
std::vector<std::string> rewrite_bare_options(const std::vector<std::string>& argv,
                                              const std::vector<std::string>& options);

// Parses argv for the group made of `commands` and runs the chosen handler.
// Usage errors print a message and give status 2; an uncaught error prints one
// line and gives 1; end of input at a question prints "Aborted!" and gives 1.
int run_group(const std::string& program, const std::string& group_help, const std::vector<Command>& commands,
              std::vector<std::string> argv);

// Runs one command as a program of its own (`program`, such as
// "velkor-tomewright"): argv holds its options with no subcommand word. Its
// help is the help of "velkor <name>". No bare-option rewrite applies, so a
// bare optional-value option is a missing value. Statuses as run_group.
int run_standalone(const std::string& program, const Command& command, std::vector<std::string> argv);

}  // namespace velkor::cli
