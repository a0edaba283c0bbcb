// The shared configured-command handler, end to end through a test-only command.
#include <gtest/gtest.h>

#include "tests/support/sandbox.hpp"

using velkor::testing::RunResult;
using velkor::testing::Sandbox;

namespace {

// Must match kProbeYaml in probe_main.cpp byte for byte, because GenerateConfig compares the
// written template with this text.
const std::string kProbeYaml =
    "config:\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  note: \"built-in\"\n";

// Prepends the probe binary and the subcommand word, so {"-c", "x.yaml"} runs as {VELKOR_PROBE,
// "probe", "-c", "x.yaml"}, and feeds input to standard input.
RunResult probe(const Sandbox& sb, std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {VELKOR_PROBE, "probe"});
    return sb.exec(args, input);
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(ConfiguredHandler, GenerateConfigWritesTemplateAndIgnoresTheRest) {
    Sandbox sb;
    // --generate-config takes precedence over the rest of the line: here -c names a file that does
    // not exist and -m an id nobody knows, yet the run must succeed without touching either.
    const RunResult r = probe(sb, {"--generate-config", "-c", "other.yaml", "-m", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The template name comes from generate_config_option("probe") in probe_main.cpp, and its
    // contents come from the command's default_yaml.
    EXPECT_EQ(sb.read("config_probe_template.yaml"), kProbeYaml);
    EXPECT_TRUE(contains(r.out, "✅ Success! Template file created at: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "config_probe_template.yaml\n"));
    EXPECT_FALSE(contains(r.out, "RUN"));
    EXPECT_FALSE(contains(r.err, "無法識別"));  // the model was not resolved
}

TEST(ConfiguredHandler, BuiltInConfigurationWithoutOptions) {
    Sandbox sb;
    sb.write("config.yaml", "config:\n  note: file\n");  // never looked at without -c
    // With no options the source has no path and prints as <built-in>. The dump is kProbeYaml's,
    // which is why "built-in" appears in the output.
    const RunResult r = probe(sb, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "RUN source=<built-in> debug=<unset>\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "built-in")) << r.out;
    EXPECT_TRUE(contains(r.out, "Done: probe finished\n"));
}

TEST(ConfiguredHandler, DebugSwitch) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> env;
        std::string expect;
    };
    // --debug shows up to run as DEZEZ_DEBUG=1, because the probe reads only the environment. An
    // inherited value reaches run untouched, so " 1" prints "debug= 1", and an unset variable
    // prints <unset>.
    const std::vector<Case> cases = {
        {{"--debug"}, std::nullopt, "debug=1"},
        {{}, "1", "debug=1"},
        {{}, "true", "debug=true"},
        {{}, " 1", "debug= 1"},
        {{}, std::nullopt, "debug=<unset>"},
    };
    for (const auto& c : cases) {
        // A fresh sandbox for each case keeps an environment value set for one case out of the
        // next.
        Sandbox sb;
        if (c.env) sb.setenv("DEZEZ_DEBUG", *c.env);
        const RunResult r = probe(sb, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.out, c.expect)) << c.expect << "\n" << r.out;
    }
}

TEST(ConfiguredHandler, BareConfigWithoutCandidates) {
    Sandbox sb;
    sb.write("sub/config.yaml", "config: {}\n");
    sb.write("myconfig.yaml", "config: {}\n");
    const RunResult r = probe(sb, {"-c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "❌ Error: No configuration file selected or found.\n");
    EXPECT_FALSE(contains(r.out, "偵測到現有設定檔"));
}

TEST(ConfiguredHandler, BareConfigOffersOnlyTopLevelConfigFiles) {
    Sandbox sb;
    sb.write("config.yaml", "config:\n  note: plain\n");
    sb.write("config-dev.yml", "config:\n  note: dev\n");
    sb.write("myconfig.yaml", "config:\n  note: mine\n");
    sb.write("config.json", "{}");
    sb.write("sub/config.yaml", "config:\n  note: sub\n");

    // Sorted: 1 config-dev.yml, 2 config.yaml; the first number typed wins.
    const RunResult r = probe(sb, {"-c"}, "2,1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "1. config-dev")) << r.out;
    EXPECT_FALSE(contains(r.out, "myconfig"));
    EXPECT_FALSE(contains(r.out, "config.json"));
    // "note: plain" proves that config.yaml, entry 2, was loaded and that the later 1 was ignored.
    EXPECT_TRUE(contains(r.out, "note: plain")) << r.out;

    // Enter alone cancels the picker, which counts as no file chosen. --config behaves the same as
    // -c.
    const RunResult enter = probe(sb, {"--config"}, "\n");
    EXPECT_EQ(enter.status, 1);
    EXPECT_EQ(enter.err, "❌ Error: No configuration file selected or found.\n");

    // End of input differs from an empty reply: the run aborts and never reaches run.
    const RunResult eof = probe(sb, {"-c"}, "");
    EXPECT_EQ(eof.status, 1);
    EXPECT_TRUE(contains(eof.err, "Aborted!\n")) << eof.err;
    EXPECT_FALSE(contains(eof.out, "RUN"));
}

TEST(ConfiguredHandler, ConfigPathErrors) {
    Sandbox sb;
    // A named path that does not exist fails before loading, and the path is quoted as typed.
    const RunResult missing = probe(sb, {"-c", "missing.yaml"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "❌ Error: Config file 'missing.yaml' does not exist.\n");

    // A folder passes the existence test but is no configuration.
    sb.write("folder/x", "");
    const RunResult folder = probe(sb, {"-c", "folder"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_TRUE(contains(folder.err, "❌ Error: ")) << folder.err;
    EXPECT_FALSE(contains(folder.out, "RUN"));

    // An unclosed flow sequence is a parse error, reported as a ❌ failure before run is called.
    sb.write("broken.yaml", "config: [unclosed\n");
    const RunResult broken = probe(sb, {"-c", "broken.yaml"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(contains(broken.err, "❌ Error: ")) << broken.err;
    EXPECT_FALSE(contains(broken.out, "RUN"));
}

TEST(ConfiguredHandler, EmptyOrNullConfigurationEndsSilently) {
    // Each of these texts parses to no document: empty, an explicit null, a comment only. The run
    // then ends with status 0 and prints nothing, not even the -m notice, so neither the override
    // nor run takes place.
    for (const std::string text : {"", "~\n", "# only a comment\n"}) {
        Sandbox sb;
        sb.write("empty.yaml", text);
        const RunResult r = probe(sb, {"-c", "empty.yaml", "-m", "gemini-3.1-pro-h"});
        EXPECT_EQ(r.status, 0) << text;
        EXPECT_EQ(r.out, "") << text;
        EXPECT_EQ(r.err, "") << text;
    }
    // An empty mapping is a configuration: the run goes on.
    Sandbox sb;
    sb.write("map.yaml", "{}\n");
    // The source prints as the path typed on the command line, not as a resolved path.
    const RunResult r = probe(sb, {"-c", "map.yaml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "RUN source=map.yaml"));
}

TEST(ConfiguredHandler, ModelOverride) {
    Sandbox sb;
    // -m maps a model id to its display name. It replaces config.default_model in the dump and
    // announces the name on standard error.
    const RunResult r = probe(sb, {"-m", "gemini-3.1-pro-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "default_model: \"Gemini 3.1 Pro (High)\"")) << r.out;
    EXPECT_TRUE(contains(r.err, "✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)\n")) << r.err;

    // An empty -m value counts as no override: the built-in id stays and no notice is printed.
    const RunResult empty = probe(sb, {"-m", ""});
    EXPECT_TRUE(contains(empty.out, "gemini-3.5-flash-m")) << empty.out;
    EXPECT_FALSE(contains(empty.err, "已手動指定"));

    sb.write("config-nokey.yaml", "other: 1\n");
    // With no config key, the override adds a config mapping after the existing keys. The dump
    // shows the display name without quotes.
    const RunResult nokey = probe(sb, {"-c", "config-nokey.yaml", "-m", "claude-opus-4.6-t"});
    EXPECT_EQ(nokey.status, 0);
    EXPECT_TRUE(contains(nokey.out, "other: 1\nconfig:\n  default_model: Claude Opus 4.6 (Thinking)")) << nokey.out;

    // A `config:` line with nothing under it cannot take the override.
    sb.write("config-null.yaml", "config:\n");
    // A config key whose value is null cannot hold default_model, so the override fails with
    // status 1 before run is called.
    const RunResult null_section = probe(sb, {"-c", "config-null.yaml", "-m", "gemini-3.5-flash-l"});
    EXPECT_EQ(null_section.status, 1);
    EXPECT_TRUE(contains(null_section.err, "❌ Error: ")) << null_section.err;
    EXPECT_FALSE(contains(null_section.out, "RUN"));
}

TEST(ConfiguredHandler, ResultReport) {
    Sandbox sb;
    sb.write("fail.yaml", "config:\n  fail: \"壞了\"\n");
    // A failure Result prints "Error: " and its message, without the ❌ mark, and exits with status
    // 1.
    const RunResult fail = probe(sb, {"-c", "fail.yaml"});
    EXPECT_EQ(fail.status, 1);
    EXPECT_EQ(fail.err, "Error: 壞了\n");

    sb.write("throw.yaml", "config:\n  throw: yes\n");
    // An exception thrown from run is caught and reported as "❌ Error: " plus its what() text,
    // with status 1.
    const RunResult boom = probe(sb, {"-c", "throw.yaml"});
    EXPECT_EQ(boom.status, 1);
    EXPECT_EQ(boom.err, "❌ Error: probe exploded\n");
}

// A run has one outcome: "Done:" is never followed by "Aborted!".
TEST(ConfiguredHandler, SignalAfterTheOutcomeChangesNothing) {
    // 2 is SIGINT and 15 is SIGTERM. Each is raised inside run while a scope guard is pending,
    // after the outcome is already settled, so the run must still finish as a success with no
    // error text.
    for (const int sig : {2, 15}) {
        SCOPED_TRACE(sig);
        Sandbox sb;
        sb.write("signal.yaml", "config:\n  signal: " + std::to_string(sig) + "\n");
        const RunResult r = probe(sb, {"-c", "signal.yaml"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "Done: probe finished\n")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandGroup, HelpAndUsageErrors) {
    Sandbox sb;
    // The group help lists the app's commands and the probe, which main appends to all_commands().
    const RunResult help = sb.exec({VELKOR_PROBE, "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* name : {"sendwell", "frontleaf", "pagewright", "shelfmark", "probe"})
        EXPECT_TRUE(contains(help.out, name)) << name;

    const RunResult sub = sb.exec({VELKOR_PROBE, "probe", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_TRUE(contains(sub.out, "Specify the Gemini model to use"));
    // The epilog as written; a backspace-only line shows as an empty line.
    EXPECT_TRUE(contains(sub.out,
                         "\nExamples:\n  1. Probe:\n     velkor probe\n\n  2. Probe with configuration:\n"
                         "     velkor probe -c config.yaml\n"))
        << sub.out;
    // Each "\b\n" line of the epilog shows as an empty line, and the backspace byte itself must
    // never be printed.
    EXPECT_FALSE(contains(sub.out, "\b"));

    // Unknown options are usage errors: status 2, plus a hint naming the subcommand's help.
    const RunResult unknown = sb.exec({VELKOR_PROBE, "probe", "--nope"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(contains(unknown.err, "Error: ")) << unknown.err;
    EXPECT_TRUE(contains(unknown.err, "velkor probe --help")) << unknown.err;

    // A bare -m is a usage error with status 2, unlike the bare -c above, which opens the picker.
    const RunResult no_value = sb.exec({VELKOR_PROBE, "probe", "-m"});
    EXPECT_EQ(no_value.status, 2);

    // An unknown subcommand only has to fail; its exact status is left open.
    const RunResult bad_command = sb.exec({VELKOR_PROBE, "nosuch"});
    EXPECT_NE(bad_command.status, 0);
}

// Output that never reached standard output is a failure, whatever the
// command thought of its work.
TEST(CommandGroup, StandardOutputThatCannotBeWrittenFails) {
    // Each case runs velkor under /bin/sh with standard output sent to /dev/full, where every
    // write fails with ENOSPC.
    const struct {
        const char* title;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"a run that succeeded", {"probe"}, 1},
        {"a template written", {"probe", "--generate-config"}, 1},
        {"the group's help", {"--help"}, 1},
        {"a run that failed keeps its status", {"probe", "-c", "missing.yaml"}, 1},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        std::string line = "exec \"$0\"";
        // Builds exec "$0" "$1" … "$n", one word per argument. For {"probe", "-c", "missing.yaml"}
        // it is exec "$0" "$1" "$2" "$3", with $0 being VELKOR_PROBE, so each argument arrives
        // unsplit.
        for (size_t i = 0; i < c.args.size(); ++i) line += " \"$" + std::to_string(i + 1) + "\"";
        std::vector<std::string> argv{"/bin/sh", "-c", line + " > /dev/full", VELKOR_PROBE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = sb.exec(argv);
        EXPECT_EQ(r.status, c.status) << c.title << "\n" << r.err;
        // Only the runs with fewer than three arguments are checked for the write message. The
        // missing-config case is checked for its status alone.
        if (c.args.size() < 3) {
            EXPECT_TRUE(contains(r.err, "❌ Error: cannot write to standard output.\n")) << c.title << "\n" << r.err;
        }
    }
}

}  // namespace
