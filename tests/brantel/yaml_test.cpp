/*
 * Tests the YAML layer, which loads text or files into an optional YAML::Node, writes nodes back
 * out and classifies scalars. Loading gives no value for empty or null documents, and throws
 * ConfigError, prefixed with the label or file path, for invalid YAML, several documents, alias
 * expansion past a limit or self-referencing aliases. dump_yaml is expected to write block style,
 * to remember whether a loaded scalar was quoted, and to quote text built in code whenever its
 * plain form would read as another type. The save helpers write into the current folder that
 * ScratchDir provides.
 */
#include "brantel/yaml.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace {

using brantel::ConfigError;
using brantel::YamlKind;
using brantel_test::ScratchDir;

// ---- loading --------------------------------------------------------------

TEST(LoadYamlString, NothingOnlyForEmptyOrNullDocuments) {
    struct Case {
        const char* text;
        bool absent;
    };
    // A comment-only text, a lone ~ or null, and a bare --- marker all count as no document. A
    // quoted 'null', empty collections, false, and a key with a null value are all present.
    const Case cases[] = {
        {"", true},          {"# only a comment\n", true}, {"~\n", true},     {"null", true},
        {"---\n", true},     {"'null'", false},            {"{}", false},     {"[]", false},
        {"false", false},    {"config:\n", false},         {"a: 1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(!brantel::load_yaml_string(c.text, "預設設定").has_value(), c.absent);
    }
}

TEST(LoadYamlString, InvalidTextNamesTheLabelAndPosition) {
    try {
        brantel::load_yaml_string("config:\n  a: [1, 2\n", "預設設定");
        FAIL() << "no error";
    } catch (const ConfigError& e) {
        const std::string what = e.what();
        // Only the label and the start of the position part are fixed; the exact line and column
        // are left to the parser.
        EXPECT_NE(what.find("預設設定 不是有效的 YAML (第 "), std::string::npos) << what;
    }
}

TEST(LoadYamlString, MoreThanOneDocumentIsAnError) {
    EXPECT_THROW(brantel::load_yaml_string("a: 1\n---\nb: 2\n"), ConfigError);
}

TEST(LoadYamlString, DuplicateKeyKeepsFirstPlaceAndLastValue) {
    // Key a reappears after b. The expected dump keeps a in its first place with its last value 3,
    // and the nested x likewise ends as new.
    const auto doc = brantel::load_yaml_string("a: 1\nb: 2\na: 3\nnested:\n  x: old\n  x: new\n");
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["a"].Scalar(), "3");
    EXPECT_EQ((*doc)["nested"]["x"].Scalar(), "new");
    EXPECT_EQ(brantel::dump_yaml(*doc), "a: 3\nb: 2\nnested:\n  x: new\n");
}

TEST(LoadYamlConfig, FileThatCannotBeUsedThrowsWithReason) {
    ScratchDir dir;
    dir.write("bad.yaml", "config:\n  a: [1,\n");
    dir.write("two.yaml", "a: 1\n---\nb: 2\n");
    std::filesystem::create_directory("folder.yaml");
    struct Case {
        const char* path;
        const char* reason;
    };
    // These are the four ways a file can fail: absent, a folder, invalid YAML, and two documents.
    // Each message starts with the quoted path and its reason.
    const Case cases[] = {
        {"missing.yaml", "找不到設定檔 'missing.yaml'"},
        {"folder.yaml", "'folder.yaml' 是資料夾，不是設定檔"},
        {"bad.yaml", "設定檔 'bad.yaml' 不是有效的 YAML"},
        {"two.yaml", "設定檔 'two.yaml' 含有多份 YAML 文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            brantel::load_yaml_config(c.path);
            ADD_FAILURE() << "no error";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
        }
    }
}

TEST(LoadYamlConfig, EmptyFileIsNothingAndMappingIsLoaded) {
    ScratchDir dir;
    dir.write("empty.yaml", "");
    dir.write("comments.yaml", "# nothing yet\n");
    // The file begins with the UTF-8 byte-order mark, which the loader is expected to skip so that
    // the first key is still config.
    dir.write("config.yaml", "\xEF\xBB\xBF" "config:\n  output_dir: ./out\n");
    EXPECT_FALSE(brantel::load_yaml_config("empty.yaml"));
    EXPECT_FALSE(brantel::load_yaml_config("comments.yaml"));
    const auto cfg = brantel::load_yaml_config("config.yaml");
    ASSERT_TRUE(cfg);
    EXPECT_EQ((*cfg)["config"]["output_dir"].Scalar(), "./out");
}

// ---- aliases ----------------------------------------------------------------

// `levels` anchored lists, each holding `width` aliases of the one before:
// a few hundred bytes that expand to width^levels nodes.
std::string alias_bomb(int levels, int width = 10) {
    auto name = [](int level) { return std::string(1, static_cast<char>('a' + level)); };
    // The base list holds ten x scalars, and each later level holds width aliases of the previous
    // anchor. With width 10, the last of levels lines expands to 10^levels scalars, so
    // alias_bomb(3) gives 1000.
    std::string text = "a: &a [x,x,x,x,x,x,x,x,x,x]\n";
    for (int i = 1; i < levels; ++i) {
        text += name(i) + ": &" + name(i) + " [";
        for (int j = 0; j < width; ++j) text += (j ? ",*" : "*") + name(i - 1);
        text += "]\n";
    }
    return text;
}

TEST(LoadYamlAliases, ExpansionBombsAndSelfReferenceAreRefusedWithoutExpanding) {
    ScratchDir dir;
    dir.write("bomb.yaml", alias_bomb(8));
    // The eight-level text is 294 bytes, 28 for the base line plus 38 for each of the seven alias
    // lines, yet it stands for 10^8 scalars.
    ASSERT_LT(alias_bomb(8).size(), 400u);
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // Both bombs must fail with the expansion-limit message, and the two self-references with
    // their own message. Each message starts with the label passed in.
    const Case cases[] = {
        {"eight levels of ten", alias_bomb(8), "清單 的 YAML 別名 (alias) 展開後超過 "},
        {"twenty levels of ten", alias_bomb(20), "清單 的 YAML 別名 (alias) 展開後超過 "},
        {"a list holding itself", "a: &a [1, *a]\n", "清單 的 YAML 別名 (alias) 指向自己所在的節點，無法載入"},
        {"a map holding itself", "a: &a {b: *a}\n", "清單 的 YAML 別名 (alias) 指向自己所在的節點，無法載入"},
    };
    // Expanded, the deepest of these would never finish.
    const brantel_test::Watchdog watchdog(120);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            brantel::load_yaml_string(c.text, "清單");
            ADD_FAILURE() << "loaded";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
        }
    }
    // Through the file loader, the same limit error is prefixed with the file path instead of a
    // label.
    try {
        brantel::load_yaml_config("bomb.yaml");
        ADD_FAILURE() << "loaded";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("設定檔 'bomb.yaml' 的 YAML 別名 (alias) 展開後超過 ", 0), 0u)
            << e.what();
    }
}

TEST(LoadYamlAliases, OrdinaryAnchorsStillLoad) {
    // One anchor used twice yields few nodes and must load. The title shows that asterisks inside
    // a quoted string are text, not aliases.
    const auto shared = brantel::load_yaml_string(
        "defaults: &d\n  model: fast\n  retries: 2\nprod: *d\ntest: *d\ntitle: '**Author:** *x*'\n");
    ASSERT_TRUE(shared);
    EXPECT_EQ((*shared)["test"]["model"].Scalar(), "fast");
    EXPECT_EQ((*shared)["title"].Scalar(), "**Author:** *x*");
    // Written back, each use is written out in full.
    EXPECT_EQ(brantel::dump_yaml(*shared),
              "defaults:\n  model: fast\n  retries: 2\nprod:\n  model: fast\n  retries: 2\n"
              "test:\n  model: fast\n  retries: 2\ntitle: \"**Author:** *x*\"\n");
    // A thousand nodes from a short text is still an ordinary document.
    const auto wide = brantel::load_yaml_string(alias_bomb(3));
    ASSERT_TRUE(wide);
    const YAML::Node& top = *wide;
    EXPECT_EQ(top["c"][9][9][9].Scalar(), "x");
}

// ---- writing --------------------------------------------------------------

TEST(SaveYamlTemplate, WritesContentByteForByteAndReturnsAbsolutePath) {
    ScratchDir dir;
    dir.write("config_demo_template.yaml", "old\n");
    // Carriage returns, a comment, a blank line and the missing final line break must all reach
    // the file unchanged, so the content is written as given rather than parsed and dumped.
    const std::string content = "config:\r\n  name: \"中文\"  # keep\n\n  x: 1";  // no final line break
    const std::string path = brantel::save_yaml_template(content, "config_demo_template.yaml");
    EXPECT_EQ(path, dir.root() + "/config_demo_template.yaml");
    EXPECT_EQ(ScratchDir::read("config_demo_template.yaml"), content);
    // The earlier file is overwritten in place and no other file remains in the folder.
    EXPECT_EQ(ScratchDir::listing(), std::vector<std::string>{"config_demo_template.yaml"});
}

TEST(SaveYamlTemplate, FailureIsAnErrorNotASuccess) {
    ScratchDir dir;
    dir.write("blocker", "a file where a folder should be");
    // blocker is a plain file, so no folder named blocker can hold the template, and the save must
    // throw instead of returning a path.
    EXPECT_THROW(brantel::save_yaml_template("a: 1\n", "blocker/config_template.yaml"), std::runtime_error);
}

TEST(DumpYaml, ConfigurationRoundTripsUnchanged) {
    const std::string text =
        "config:\n"
        "  sub_cli_name: \"\"\n"
        "  feature_desc: \"功能維持不變\"\n"
        "  goal_path: \"_agy/goal/dezez-feature.yaml\"\n"
        "  default_model: \"gemini-3.5-flash-m\"\n"
        "  backup_model:\n"
        "    - \"gemini-3.5-flash-l\"\n"
        "  debug: false\n"
        "  retries: 3\n"
        "  ratio: 0.5\n"
        "  plain: some words\n"
        "  quoted_bool: 'true'\n"
        "  quoted_number: \"42\"\n"
        "  nothing: ~\n";
    const auto doc = brantel::load_yaml_string(text);
    ASSERT_TRUE(doc);
    // Loaded scalars keep their quoting: double-quoted values stay double-quoted, plain ones stay
    // plain, single quotes come back as double quotes, and ~ is written as null.
    const std::string expected =
        "config:\n"
        "  sub_cli_name: \"\"\n"
        "  feature_desc: \"功能維持不變\"\n"
        "  goal_path: \"_agy/goal/dezez-feature.yaml\"\n"
        "  default_model: \"gemini-3.5-flash-m\"\n"
        "  backup_model:\n"
        "    - \"gemini-3.5-flash-l\"\n"
        "  debug: false\n"
        "  retries: 3\n"
        "  ratio: 0.5\n"
        "  plain: some words\n"
        "  quoted_bool: \"true\"\n"
        "  quoted_number: \"42\"\n"
        "  nothing: null\n";
    EXPECT_EQ(brantel::dump_yaml(*doc), expected);
}

TEST(DumpYaml, TextMadeInCodeIsQuotedWhenItWouldReadAsAnotherType) {
    struct Case {
        const char* value;
        const char* line;
    };
    // A string assigned from code is quoted when its plain form would read as a boolean, null,
    // number, date or merge key, starts with an indicator, or has edge spaces, a ": " or " #".
    // "-x", a URL, "a,b [c]" and inner quotes or backslashes stay plain, while "- item" and a
    // leading quote are quoted. A tab forces double quotes with \t.
    const Case cases[] = {
        {"true", "v: \"true\""},           {"Yes", "v: \"Yes\""},
        {"off", "v: \"off\""},             {"y", "v: \"y\""},
        {"null", "v: \"null\""},           {"~", "v: \"~\""},
        {"", "v: \"\""},                   {"123", "v: \"123\""},
        {"-5", "v: \"-5\""},               {"0x1F", "v: \"0x1F\""},
        {"1_000", "v: \"1_000\""},         {"1.5", "v: \"1.5\""},
        {"1e3", "v: \"1e3\""},             {".inf", "v: \".inf\""},
        {"2024-01-01", "v: \"2024-01-01\""}, {"<<", "v: \"<<\""},
        {" lead", "v: \" lead\""},         {"trail ", "v: \"trail \""},
        {"a: b", "v: \"a: b\""},           {"key:", "v: \"key:\""},
        {"#tag", "v: \"#tag\""},           {"x #y", "v: \"x #y\""},
        {"- item", "v: \"- item\""},       {"[x]", "v: \"[x]\""},
        {"@at", "v: \"@at\""},             {"*ref", "v: \"*ref\""},
        {"say \"hi\"\\", "v: say \"hi\"\\"},  {"\"quoted\"", "v: \"\\\"quoted\\\"\""},
        {"tab\there", "v: \"tab\\there\""},
        {"plain words", "v: plain words"}, {"中文說明", "v: 中文說明"},
        {"-x", "v: -x"},                   {"http://a.b/c?d=1", "v: http://a.b/c?d=1"},
        {"a,b [c]", "v: a,b [c]"},         {"v1.2.3", "v: v1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        YAML::Node m(YAML::NodeType::Map);
        m["v"] = std::string(c.value);
        EXPECT_EQ(brantel::dump_yaml(m), std::string(c.line) + "\n");
    }
}

TEST(DumpYaml, TextMadeInCodeReadsBackUnchanged) {
    // These values include line breaks at the ends, leading blank lines and indentation, control
    // characters, Unicode line separators, document markers and indicator characters. Only the
    // reloaded value is checked, not the written form.
    const std::string values[] = {
        "true",          "0o17",          "1:30",         "line1\nline2",     "trail\n",
        "two\n\n",       "\nfirst empty", " indented\nx", "a\n  deeper\nb\n", "ctrl\x01\x1b",
        "cr\r\nlf",      "it's",          "sep\u2028x",   "nel\u0085x",       "bom\uFEFF",
        "---",           "...",           "? q",          ": c",              "中文\n第二行\n",
        "tab\n\tstart",  "end space \n",  "%YAML",        "!bang",            "|pipe",
        "&anchor",       "a\\b",          "\"q\"",
    };
    YAML::Node m(YAML::NodeType::Map);
    for (size_t i = 0; i < std::size(values); ++i) m["k" + std::to_string(i)] = values[i];
    const std::string text = brantel::dump_yaml(m);
    const auto back = brantel::load_yaml_string(text);
    ASSERT_TRUE(back) << text;
    for (size_t i = 0; i < std::size(values); ++i) {
        const YAML::Node v = (*back)["k" + std::to_string(i)];
        EXPECT_EQ(v.Scalar(), values[i]) << text;
        // After reload, each value must also classify as text, so none was written in a form that
        // reads back as another type.
        EXPECT_TRUE(brantel::yaml_plain_is_text(v)) << values[i];
    }
    EXPECT_EQ(text.find("\\u4E2D"), std::string::npos);
}

TEST(DumpYaml, MultiLineTextUsesALiteralBlock) {
    YAML::Node m(YAML::NodeType::Map);
    m["prompt"] = std::string("第一行\n  縮排\n");
    m["list"].push_back(std::string("a\nb"));
    // The value ending in a line break uses | and keeps that break. "a\nb" has none, so it uses
    // |-, and the extra two spaces of the inner line stay inside the block.
    EXPECT_EQ(brantel::dump_yaml(m), "prompt: |\n  第一行\n    縮排\nlist:\n  - |-\n    a\n    b\n");
}

TEST(DumpYaml, NestedCollectionsAndEmptyOnes) {
    const auto doc = brantel::load_yaml_string(
        "list:\n  - a: 1\n    b: [x, 'y']\n  - [1, 2]\n  - {}\nempty_list: []\nempty_map: {}\n");
    ASSERT_TRUE(doc);
    // Flow collections from the input become block style, and a list inside a list opens on the
    // same dash line. Empty collections stay as [] and {}, and the single-quoted 'y' comes back
    // double-quoted.
    EXPECT_EQ(brantel::dump_yaml(*doc),
              "list:\n"
              "  - a: 1\n"
              "    b:\n"
              "      - x\n"
              "      - \"y\"\n"
              "  - - 1\n"
              "    - 2\n"
              "  - {}\n"
              "empty_list: []\n"
              "empty_map: {}\n");
}

TEST(DumpYaml, PlainScalarMadeInCodeKeepsItsType) {
    YAML::Node m(YAML::NodeType::Map);
    // yaml_plain marks a scalar to be written unquoted, so it reloads as Bool and Int. A
    // std::string assignment, as the quoting test shows, is quoted instead.
    m["debug"] = brantel::yaml_plain("false");
    m["count"] = brantel::yaml_plain("3");
    const auto back = brantel::load_yaml_string(brantel::dump_yaml(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(brantel::yaml_kind((*back)["debug"]), YamlKind::Bool);
    EXPECT_EQ(brantel::yaml_kind((*back)["count"]), YamlKind::Int);
}

TEST(SaveYamlConfig, WritesTheChangedListBackInItsKeyOrder) {
    ScratchDir dir;
    dir.write("config.yaml",
              "document_title: \"[Project] Documentation\"\n"
              "download_link: \"package.zip\"\n\n"
              "document1_title: \"Guide\"\n"
              "document1_file: \"guide_v1.pdf\"\n"
              "document3_title: \"Notes\"\n"
              "extra: keep me  # comment\n");
    auto cfg = brantel::load_yaml_config("config.yaml");
    ASSERT_TRUE(cfg);
    (*cfg)["document1_file"] = std::string("guide_v2.pdf");
    cfg->remove("document3_title");
    (*cfg)["document4_title"] = std::string("yes");
    (*cfg)["document4_file"] = std::string("extra.pdf");
    // LogCapture collects log lines as level|message while it lives, and the logger passed in
    // receives the success message.
    brantel::LogCapture logs;
    const brantel::Logger logger("Test");
    const brantel::Result r = brantel::save_yaml_config("config.yaml", *cfg, &logger);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "✅ 已儲存 YAML 設定檔: config.yaml");
    EXPECT_EQ(logs.text(), "info|✅ 已儲存 YAML 設定檔: config.yaml\n");
    // In the expected file, the blank line and the trailing comment are gone, and the removed key
    // leaves no trace. The new keys come last; "yes" is quoted because it would read as a boolean,
    // while extra.pdf stays plain.
    EXPECT_EQ(ScratchDir::read("config.yaml"),
              "document_title: \"[Project] Documentation\"\n"
              "download_link: \"package.zip\"\n"
              "document1_title: \"Guide\"\n"
              "document1_file: \"guide_v2.pdf\"\n"  // the slot was quoted
              "extra: keep me\n"
              "document4_title: \"yes\"\n"
              "document4_file: extra.pdf\n");
    EXPECT_EQ(ScratchDir::listing(), std::vector<std::string>{"config.yaml"});
}

TEST(SaveYamlConfig, FailedWriteIsAFailureAndLeavesNoFile) {
    ScratchDir dir;
    dir.write("blocker", "x");
    YAML::Node m(YAML::NodeType::Map);
    m["a"] = std::string("b");
    // No logger is passed here. The failure comes back in the Result, with the path and a reason
    // after the fixed prefix, rather than as an exception.
    const brantel::Result r = brantel::save_yaml_config("blocker/config.yaml", m);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("❌ 儲存 YAML 設定檔失敗: blocker/config.yaml: ", 0), 0u) << r.message;
    EXPECT_EQ(ScratchDir::read("blocker"), "x");
}

// ---- scalar helpers -------------------------------------------------------

TEST(YamlScalars, KindAndTruthinessAsPythonReadsThem) {
    struct Case {
        const char* value;
        YamlKind kind;
        bool truthy;
    };
    // On, No and OFF are booleans whatever their letter case, and 0, -0 and 0x0 are falsy
    // integers. 0o7 and 1e3 stay text. An explicit !!str or !!int tag overrides the plain or
    // quoted form. Empty collections are falsy, while non-empty ones are truthy.
    const Case cases[] = {
        {"~", YamlKind::Null, false},        {"", YamlKind::Null, false},
        {"true", YamlKind::Bool, true},      {"No", YamlKind::Bool, false},
        {"OFF", YamlKind::Bool, false},      {"on", YamlKind::Bool, true},
        {"'no'", YamlKind::Text, true},      {"''", YamlKind::Text, false},
        {"0", YamlKind::Int, false},         {"-0", YamlKind::Int, false},
        {"0x0", YamlKind::Int, false},       {"017", YamlKind::Int, true},
        {"1_000", YamlKind::Int, true},      {"0.0", YamlKind::Float, false},
        {"1.5", YamlKind::Float, true},      {".nan", YamlKind::Float, true},
        {"-.inf", YamlKind::Float, true},    {"0o7", YamlKind::Text, true},
        {"1e3", YamlKind::Text, true},       {"2024-01-31", YamlKind::Timestamp, true},
        {"gemini", YamlKind::Text, true},    {"!!str 5", YamlKind::Text, true},
        {"!!int '5'", YamlKind::Int, true},  {"[]", YamlKind::Sequence, false},
        {"[0]", YamlKind::Sequence, true},   {"{}", YamlKind::Map, false},
        {"{a: 1}", YamlKind::Map, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto doc = brantel::load_yaml_string(std::string("v: ") + c.value);
        ASSERT_TRUE(doc);
        const YAML::Node v = (*doc)["v"];
        EXPECT_EQ(brantel::yaml_kind(v), c.kind);
        EXPECT_EQ(brantel::yaml_truthy(v), c.truthy);
        EXPECT_EQ(brantel::yaml_plain_is_text(v), c.kind == YamlKind::Text);
    }
    // Indexing a key on an empty node gives an undefined node, which classifies as Undefined and
    // is not truthy.
    EXPECT_EQ(brantel::yaml_kind(YAML::Node()["missing"]), YamlKind::Undefined);
    EXPECT_FALSE(brantel::yaml_truthy(YAML::Node()["missing"]));
}

TEST(YamlScalars, QuotedTellsQuotedFromPlain) {
    const auto doc = brantel::load_yaml_string("a: 'x'\nb: x\nc: |\n  x\n");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(brantel::is_quoted_scalar((*doc)["a"]));
    EXPECT_FALSE(brantel::is_quoted_scalar((*doc)["b"]));
    EXPECT_TRUE(brantel::is_quoted_scalar((*doc)["c"]));
    // A node built from a std::string counts as text even when its content is true, unlike the
    // plain true loaded from text above.
    EXPECT_TRUE(brantel::yaml_plain_is_text(YAML::Node(std::string("true"))));  // made in code: text
}

}  // namespace
