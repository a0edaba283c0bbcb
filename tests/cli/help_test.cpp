// Help pages of the built velkor and of the programs that run one command by
// themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brantel/text.hpp"
#include "tests/support/sandbox.hpp"

using velkor::testing::RunResult;
using velkor::testing::Sandbox;

namespace {

// The lines of a help section ("Options:", "Subcommands:") up to its empty line.
std::vector<std::string> section(const std::string& help, const std::string& title) {
    std::vector<std::string> lines;
    // Turns true on the line that equals title exactly, and that line is skipped. If the title
    // never appears, the result is empty.
    bool in = false;
    for (const auto& line : brantel::split(help, "\n")) {
        if (!in) {
            in = line == title;
            continue;
        }
        if (line.empty()) break;
        lines.push_back(line);
    }
    return lines;
}

// The names listed under "Subcommands:" of the group's help.
std::vector<std::string> subcommands(const std::string& group_help) {
    std::vector<std::string> names;
    for (const auto& line : section(group_help, "Subcommands:")) {
        // An entry line is an indent, the name, then its description. Trimming and cutting at the
        // first space keeps the name; a line with no space keeps the whole trimmed text, because
        // find returns npos.
        const std::string name = brantel::trim(line).substr(0, brantel::trim(line).find(' '));
        names.push_back(name);
    }
    return names;
}

TEST(HelpLayout, TheHelpOptionComesLastOnEveryPage) {
    Sandbox sb;
    const RunResult group = sb.run({"--help"});
    ASSERT_EQ(group.status, 0) << group.err;
    const std::vector<std::string> names = subcommands(group.out);
    // The built velkor must list exactly 13 subcommands, so adding or removing a command means
    // changing this count.
    ASSERT_EQ(names.size(), 13u) << group.out;

    // The group page, then one page for each listed subcommand, each checked the same way.
    std::vector<std::vector<std::string>> pages{{"--help"}};
    for (const auto& name : names) pages.push_back({name, "--help"});
    for (const auto& args : pages) {
        SCOPED_TRACE(args.front());
        const RunResult r = sb.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> options = section(r.out, "Options:");
        ASSERT_FALSE(options.empty()) << r.out;
        EXPECT_EQ(options.back(), "  -h,--help                   Print this help message and exit");
        // --help may appear on the last option line only.
        for (size_t i = 0; i + 1 < options.size(); ++i) EXPECT_EQ(options[i].find("--help"), std::string::npos);
        // A flag's names carry no value mark.
        EXPECT_EQ(r.out.find('{'), std::string::npos) << r.out;
    }
}

TEST(HelpLayout, StartShowsItsFlagPairWithoutAValueMark) {
    Sandbox sb;
    const RunResult r = sb.run({"start", "--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The flag pair is too wide for the name column, so its description wraps onto its own line,
    // aligned at the description column.
    EXPECT_EQ(section(r.out, "Options:"),
              (std::vector<std::string>{
                  "  --debug                     Enable debug mode",
                  "  -m,--model TEXT             Specify the Gemini model to use",
                  "  --skip-permissions,--no-skip-permissions",
                  "                              Skip permissions",
                  "  -h,--help                   Print this help message and exit",
              }));
}

const char* const kStandalone[] = {"tomewright", "sproutling", "graftling"};

TEST(Standalone, PrintsTheHelpOfTheSubcommand) {
    Sandbox sb;
    for (const char* name : kStandalone) {
        SCOPED_TRACE(name);
        // Each standalone program's help, given with -h or with --help, must equal the output of
        // `velkor <name> --help`, with nothing on standard error.
        const RunResult sub = sb.run({name, "--help"});
        const RunResult own = sb.exec({velkor::testing::standalone_binary(name), "--help"});
        EXPECT_EQ(own.status, 0) << own.err;
        EXPECT_EQ(own.out, sub.out);
        EXPECT_EQ(own.err, "");
        const RunResult short_form = sb.exec({velkor::testing::standalone_binary(name), "-h"});
        EXPECT_EQ(short_form.out, sub.out);
    }
}

// No argument rewrite runs there: a bare -c is a missing value, and the
// command takes no subcommand word.
TEST(Standalone, UsageErrorsNameTheProgram) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"-c"}, "Error: --config: 1 required TEXT missing\n"},
        {{"--nope"}, "Error: The following argument was not expected: --nope\n"},
    };
    for (const char* name : kStandalone) {
        std::vector<Case> all = cases;
        // The program's own name given as an argument must be rejected like any other stray word.
        all.push_back({{name}, std::string("Error: The following argument was not expected: ") + name + "\n"});
        for (const auto& c : all) {
            SCOPED_TRACE(std::string(name) + " " + brantel::join(c.args, " "));
            Sandbox sb;
            std::vector<std::string> argv{velkor::testing::standalone_binary(name)};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const RunResult r = sb.exec(argv);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            // The hint names the standalone binary as velkor-<name>, not the group.
            EXPECT_EQ(r.err, c.error + "Try 'velkor-" + name + " --help' for help.\n");
            EXPECT_TRUE(sb.listing(".").empty());  // nothing ran
        }
    }
}

}  // namespace
