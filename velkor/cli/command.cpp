#include "velkor/cli/command.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

#include "brantel/app_logging.hpp"
#include "brantel/console.hpp"
#include "brantel/process.hpp"
#include "brantel/signals.hpp"
#include "brantel/text.hpp"

namespace velkor::cli {

std::optional<std::string> Args::value(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool Args::flag(const std::string& key) const {
    auto it = flags_.find(key);
    return it != flags_.end() && it->second;
}

std::vector<std::string> rewrite_bare_options(const std::vector<std::string>& argv,
                                              const std::vector<std::string>& options) {
    std::vector<std::string> out;
    out.reserve(argv.size() + 2);
    for (size_t i = 0; i < argv.size(); ++i) {
        out.push_back(argv[i]);
        if (std::find(options.begin(), options.end(), argv[i]) == options.end()) continue;
        if (i + 1 >= argv.size() || (!argv[i + 1].empty() && argv[i + 1][0] == '-')) out.emplace_back();
    }
    return out;
}

namespace {

std::string key_of(const Option& o) {
    std::string k = o.long_name;
    k.erase(0, k.find_first_not_of('-'));
    return k;
}

std::string names_of(const Option& o) {
    if (o.short_name.empty()) return o.long_name;
    return o.short_name + "," + o.long_name;
}

// A line holding only a backspace keeps its paragraph as written. The mark
// that opens a paragraph is not shown; one further down shows as an empty line.
std::string epilog_text(const std::string& epilog) {
    std::vector<std::string> lines;
    bool paragraph_start = true;
    for (auto& line : brantel::split(epilog, "\n")) {
        const bool opens_paragraph = paragraph_start;
        paragraph_start = line.empty();
        if (line == "\b") {
            if (!opens_paragraph) lines.emplace_back();
            continue;
        }
        lines.push_back(std::move(line));
    }
    std::string text = brantel::join(lines, "\n");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The help's option column: names as typed, without CLI11's "{false}" after
// the off name of a flag pair (which reads as "off by default").
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
        if (is_positional) return CLI::Formatter::make_option_name(opt, is_positional);
        std::vector<std::string> names;
        for (const auto& s : opt->get_snames()) names.push_back("-" + s);
        for (const auto& l : opt->get_lnames()) names.push_back("--" + l);
        return brantel::join(names, ",");
    }
};

constexpr const char* kHelpFlag = "-h,--help";
constexpr const char* kHelpText = "Print this help message and exit";

struct Bound {
    const Command* command = nullptr;
    CLI::App* app = nullptr;
    std::vector<std::pair<const Option*, CLI::Option*>> options;
    std::vector<std::unique_ptr<std::string>> values;
    std::vector<std::unique_ptr<bool>> flags;
};

// Declares the command's options on `app`, the help option last. A bare
// optional-value option gives "" when `bare_is_empty`; otherwise its value is
// required like any other.
std::unique_ptr<Bound> bind(CLI::App* app, const Command& c, bool bare_is_empty) {
    auto b = std::make_unique<Bound>();
    b->command = &c;
    b->app = app;
    if (!c.epilog.empty()) app->footer(epilog_text(c.epilog));
    for (const auto& o : c.options) {
        CLI::Option* opt = nullptr;
        if (o.kind == OptionKind::Flag) {
            b->flags.push_back(std::make_unique<bool>(false));
            opt = app->add_flag(names_of(o), *b->flags.back(), o.help);
        } else if (o.kind == OptionKind::FlagPair) {
            b->flags.push_back(std::make_unique<bool>(true));
            opt = app->add_flag(names_of(o) + ",!--no-" + key_of(o), *b->flags.back(), o.help);
        } else {
            b->values.push_back(std::make_unique<std::string>());
            opt = app->add_option(names_of(o), *b->values.back(), o.help);
            // A bare option (last, or before another option) is the empty value.
            if (o.kind == OptionKind::OptionalText && bare_is_empty) opt->expected(0, 1);
            if (o.kind == OptionKind::ExistingFile) opt->check(CLI::ExistingFile);
            if (!o.choices.empty()) opt->check(CLI::IsMember(o.choices));
        }
        b->options.emplace_back(&o, opt);
    }
    // Declared again so that it is listed after the command's own options.
    app->set_help_flag(kHelpFlag, kHelpText);
    return b;
}

Args parsed_args(const Bound& b) {
    Args args;
    size_t vi = 0;
    size_t fi = 0;
    for (const auto& [o, opt] : b.options) {
        if (o->kind == OptionKind::Flag || o->kind == OptionKind::FlagPair) {
            args.set_flag(key_of(*o), *b.flags[fi++]);
        } else {
            const std::string& v = *b.values[vi++];
            if (opt->count() > 0) args.set_value(key_of(*o), v);
        }
    }
    return args;
}

// Parses argv into `app`: nothing when the parse went through, else the exit
// status (help shown, or a usage error reported with a hint to `where`).
std::optional<int> parse(CLI::App& app, std::vector<std::string>& argv, const std::function<std::string()>& where) {
    std::vector<char*> raw;
    raw.reserve(argv.size());
    for (auto& a : argv) raw.push_back(a.data());
    try {
        app.parse(static_cast<int>(raw.size()), raw.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        brantel::echo("Error: " + std::string(e.what()), true);
        brantel::echo("Try '" + where() + " --help' for help.", true);
        return 2;
    }
    return std::nullopt;
}

int run_handler(const Command& command, const Args& args) {
    try {
        // A signal that comes once the handler has reported its outcome
        // ("Done:", "Error:") changes nothing: a run has one outcome. Saves
        // and every wait are check points, so one that came earlier has
        // already ended the run there.
        return command.handler(args);
    } catch (const brantel::Aborted&) {
        brantel::echo("Aborted!", true);
        // What an earlier child left running (a tool the agent started) ends
        // with the run, whatever cancelled it (the end of input too).
        const int sig = brantel::cancel_signal();
        brantel::end_child_processes(sig != 0 ? sig : SIGINT);
        return 1;
    } catch (const brantel::Terminated& t) {
        // Our output closed (SIGPIPE) ends what we started as SIGTERM does.
        brantel::end_child_processes(t.signal_number == SIGPIPE ? SIGTERM : t.signal_number);
        // The clean-up has run; end as the signal would have ended us.
        brantel::end_by_signal(t.signal_number);
    } catch (const brantel::ExitRequest& e) {
        return e.status;
    } catch (const std::exception& e) {
        brantel::echo(std::string("❌ Error: ") + e.what(), true);
        return 1;
    } catch (...) {
        brantel::echo("❌ Error: unexpected failure", true);
        return 1;
    }
}

// Output that never reached standard output (a full disk, a closed pipe)
// fails the run.
int with_output_checked(int status) {
    std::cout.flush();
    std::fflush(stdout);
    // Closed under us after the last check point: we end as a shell expects.
    if (brantel::output_closed()) brantel::end_by_signal(SIGPIPE);
    if (std::cout.good() && !std::ferror(stdout)) return status;
    brantel::echo("❌ Error: cannot write to standard output.", true);
    return status == 0 ? 1 : status;
}

int dispatch(const std::string& program, const std::string& group_help, const std::vector<Command>& commands,
             std::vector<std::string> argv) {
    // Each module's bare-option rewrite runs before anything is parsed, so it
    // holds for every subcommand.
    for (const auto& c : commands)
        if (!c.bare_value_options.empty()) argv = rewrite_bare_options(argv, c.bare_value_options);

    CLI::App app{group_help, program};
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag(kHelpFlag, kHelpText);
    app.require_subcommand(0, 1);
    app.fallthrough(false);

    std::vector<std::unique_ptr<Bound>> bound;
    for (const auto& c : commands) bound.push_back(bind(app.add_subcommand(c.name, c.help), c, true));

    auto where = [&] {
        std::string w = program;
        for (const auto& b : bound)
            if (b->app->parsed()) w += " " + b->command->name;
        return w;
    };
    if (auto status = parse(app, argv, where)) return *status;

    for (const auto& b : bound)
        if (b->app->parsed()) return run_handler(*b->command, parsed_args(*b));

    // No subcommand: the group's help.
    std::cout << app.help();
    return 0;
}

}  // namespace

int run_group(const std::string& program, const std::string& group_help, const std::vector<Command>& commands,
              std::vector<std::string> argv) {
    brantel::install_cancel_handlers();
    brantel::adopt_orphans();
    return with_output_checked(dispatch(program, group_help, commands, std::move(argv)));
}

int run_standalone(const std::string& program, const Command& command, std::vector<std::string> argv) {
    brantel::install_cancel_handlers();
    brantel::adopt_orphans();
    brantel::setup_logging("Velkor", false);
    // Named as under the group, so both help pages read the same.
    CLI::App app{command.help, "velkor " + command.name};
    app.formatter(std::make_shared<HelpFormatter>());
    const std::unique_ptr<Bound> bound = bind(&app, command, false);
    if (auto status = parse(app, argv, [&] { return program; })) return with_output_checked(*status);
    return with_output_checked(run_handler(command, parsed_args(*bound)));
}

}  // namespace velkor::cli
