// GraftlingApp's configuration and the naming forms of a subcommand.
#include <gtest/gtest.h>

#include <stdexcept>

#include "brantel/yaml.hpp"
#include "velkor/graftling/graftling.hpp"

namespace velkor::graftling {
namespace {

// Parses test text into a node; the load result is dereferenced without a check, so each text
// given here must parse.
YAML::Node yaml(const std::string& text) { return *brantel::load_yaml_string(text); }

TEST(GraftlingConfig, BuiltInTextAndAMissingSectionGiveTheSameValues) {
    // The built-in text, a document without a config key and an empty config mapping must all
    // produce the same defaults.
    for (const std::string& text : {std::string(DEFAULT_YAML_CONTENT), std::string("other: 1\n"),
                                   std::string("config: {}\n")}) {
        const GraftlingApp app(yaml(text));
        EXPECT_EQ(app.sub_cli_name, "") << text;
        EXPECT_EQ(app.class_name, "");
        EXPECT_EQ(app.file_name, "");
        EXPECT_EQ(app.cmd_name, "");
        EXPECT_EQ(app.feature_desc, "功能維持不變");
        EXPECT_EQ(app.goal_path, "_agy/goal/dezez-feature.yaml");
        EXPECT_EQ(app.skill_path, "_agy/skill/dezez-expert.yaml");
        EXPECT_EQ(app.default_model, "Gemini 3.5 Flash (Medium)");
        // The built-in backup model is a list, unlike the single string that a configuration may
        // give.
        ASSERT_TRUE(app.backup_model.IsSequence());
        EXPECT_EQ(app.backup_model[0].as<std::string>(), "Gemini 3.5 Flash (Low)");
        EXPECT_FALSE(app.prj_folder.has_value());
    }
}

TEST(GraftlingConfig, ConfiguredValuesAreTakenAsTheyCome) {
    // Only sub_cli_name is trimmed; feature_desc keeps its blanks, and the three naming forms come
    // from the trimmed name at construction.
    const GraftlingApp app(yaml("config:\n  sub_cli_name: '  csv-report  '\n  feature_desc: '  keep blanks  '\n"
                                "  default_model: Gemini 3.1 Pro (Low)\n  backup_model: gpt-oss-120b-m\n"
                                "  debug: true\n"));
    EXPECT_EQ(app.sub_cli_name, "csv-report");
    EXPECT_EQ(app.class_name, "CsvReport");
    EXPECT_EQ(app.file_name, "csv_report.py");
    EXPECT_EQ(app.cmd_name, "csv_report");
    EXPECT_EQ(app.feature_desc, "  keep blanks  ");
    EXPECT_EQ(app.default_model, "Gemini 3.1 Pro (Low)");
    // The short model name given is turned into its display name, while a display name given for
    // default_model is kept as it is.
    EXPECT_EQ(app.backup_model.as<std::string>(), "GPT-OSS 120B (Medium)");
}

TEST(GraftlingConfig, ValuesOfTheWrongKindAreRefused) {
    // Refused: a top-level list, a config that is not a mapping, and a sub_cli_name or skill_path
    // that is a number, null or list.
    for (const char* text : {"- a\n", "config: 3\n", "config:\n  sub_cli_name: 12\n", "config:\n  sub_cli_name: ~\n",
                             "config:\n  sub_cli_name: [a]\n", "config:\n  skill_path: ~\n"}) {
        EXPECT_THROW(GraftlingApp{yaml(text)}, std::invalid_argument) << text;
    }
}

struct NamingCase {
    const char* name;
    const char* class_name;
    const char* file_name;
    const char* cmd_name;
};

// Only hyphens split words for the class name. Each part gets its first letter upper-cased and the
// rest lower-cased, and empty parts vanish. Spaces, underscores and non-ASCII letters go through
// the same rule, so "ärger-ÉCOLE" gives ÄrgerÉcole. File and command names only swap hyphens for
// underscores and keep their case.
TEST(GraftlingNaming, FormsOfASubcommandName) {
    const NamingCase cases[] = {
        {"my-feature", "MyFeature", "my_feature.py", "my_feature"},
        {"csv-report-tool", "CsvReportTool", "csv_report_tool.py", "csv_report_tool"},
        {"MY-feature", "MyFeature", "MY_feature.py", "MY_feature"},
        {"myFeature", "Myfeature", "myFeature.py", "myFeature"},
        {"my--feature", "MyFeature", "my__feature.py", "my__feature"},
        {"2fa-login", "2faLogin", "2fa_login.py", "2fa_login"},
        {"-my-feature-", "MyFeature", "_my_feature_.py", "_my_feature_"},
        {"---", "", "___.py", "___"},
        {"my feature", "My feature", "my feature.py", "my feature"},
        {"my-API-tool", "MyApiTool", "my_API_tool.py", "my_API_tool"},
        {"report_gen", "Report_gen", "report_gen.py", "report_gen"},
        {"-x", "X", "_x.py", "_x"},
        {"ärger-ÉCOLE", "ÄrgerÉcole", "ärger_ÉCOLE.py", "ärger_ÉCOLE"},
    };
    for (const NamingCase& c : cases) {
        // A fresh app per case, built from an empty config, so names derived in an earlier case
        // cannot leak into this one.
        GraftlingApp app(yaml("config: {}\n"));
        app.sub_cli_name = c.name;
        app.update_naming_vars();
        EXPECT_EQ(app.class_name, c.class_name) << c.name;
        EXPECT_EQ(app.file_name, c.file_name) << c.name;
        EXPECT_EQ(app.cmd_name, c.cmd_name) << c.name;
    }

    // An empty name changes nothing.
    GraftlingApp app(yaml("config:\n  sub_cli_name: a-b\n"));
    // The forms were derived from a-b at construction; clearing the name and updating must keep
    // AB.
    app.sub_cli_name = "";
    app.update_naming_vars();
    EXPECT_EQ(app.class_name, "AB");
}

}  // namespace
}  // namespace velkor::graftling
