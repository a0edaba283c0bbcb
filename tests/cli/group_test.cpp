// The group in-process: what a handler receives for each way of writing options.
#include <gtest/gtest.h>

#include <stdexcept>

#include "brantel/console.hpp"
#include "velkor/cli/command.hpp"

using namespace velkor::cli;

namespace {

struct Seen {
    std::optional<std::string> config, model;
    bool debug = false;
};

// Builds a one-command group "x" with an optional-value --config, a --debug flag and a --model
// that needs a value. It puts the program name in front as argv[0] and returns run_group's status;
// body decides how the handler ends.
int run(const std::vector<std::string>& argv, Seen& seen, std::function<int()> body = [] { return 0; }) {
    Command c;
    c.name = "x";
    c.options = {{"--config", "-c", OptionKind::OptionalText, "cfg", {}},
                 {"--debug", "", OptionKind::Flag, "dbg", {}},
                 {"--model", "-m", OptionKind::Text, "model", {}}};
    // The handler only records what parsing produced, so each case can compare it afterwards.
    c.handler = [&](const Args& a) {
        seen.config = a.value("config");
        seen.model = a.value("model");
        seen.debug = a.flag("debug");
        return body();
    };
    std::vector<std::string> full{"velkor"};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_group("velkor", "help", {c}, full);
}

TEST(CommandGroupParsing, OptionalValueForms) {
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> config;
        bool debug;
    };
    // A -c followed by nothing or by another option still counts as given, with an empty value;
    // only leaving it out gives nullopt.
    const std::vector<Case> cases = {
        {{"x"}, std::nullopt, false},
        {{"x", "-c"}, "", false},
        {{"x", "--config"}, "", false},
        {{"x", "-c", "--debug"}, "", true},
        {{"x", "-c", "a.yaml"}, "a.yaml", false},
        {{"x", "--config=a.yaml", "--debug"}, "a.yaml", true},
        {{"x", "-c", ""}, "", false},
    };
    for (const auto& c : cases) {
        Seen seen;
        // Stderr is captured and thrown away because its text is not checked in this test.
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.argv, seen), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen.config, c.config) << c.argv.back();
        EXPECT_EQ(seen.debug, c.debug) << c.argv.back();
    }
}

TEST(CommandGroupParsing, HandlerEndingsBecomeStatuses) {
    Seen seen;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"x"}, seen, []() -> int { throw brantel::Aborted(); }), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Aborted!\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"x"}, seen, []() -> int { throw std::runtime_error("boom"); }), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "❌ Error: boom\n");

    // The exit request's code comes back unchanged as the status.
    EXPECT_EQ(run({"x"}, seen, []() -> int { throw brantel::ExitRequest(7); }), 7);

    testing::internal::CaptureStderr();
    // Here --model takes a value, so a bare -m is a usage error with status 2, and the error names
    // the command's help.
    EXPECT_EQ(run({"x", "-m"}, seen), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Try 'velkor x --help' for help."), std::string::npos) << err;
}

}  // namespace
