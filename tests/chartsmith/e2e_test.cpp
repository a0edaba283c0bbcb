// `velkor chartsmith` through the built binary: a project of sources, a fake
// agy, a fake editor and file:// downloads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/live_run.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Paths relative to the project. Goal, skill and template are fetched into the project by the run;
// kHandBack is where the prompt tells the agent to write its answer.
const char* kGoal = "_agy/goal/mermaid-chart.yaml";
const char* kSkill = "_agy/skill/mermaid-chart-expert.yaml";
const char* kOneBlockTemplate = "template/mmd/flowchart_one_block_template.md";
const char* kHandBack = "_agy/generated-mmd.md";
const char* kOut = "chartsmith/Flowchart_OneBlock_gen_map.md";
// The one wrapper a saved diagram gets. wrapped("X") is kOpen + "\n\nX\n\n</div>", the exact form
// every saved output is compared against.
const std::string kOpen = R"(<div style="margin: 0px 60px; width: 40%;" markdown="1">)";
const std::string kDiagram = "```mermaid\nflowchart TD\n  A-->B\n```";

std::string wrapped(const std::string& inner) { return kOpen + "\n\n" + inner + "\n\n</div>"; }

// Goal, skill and the One Block template can be fetched; the other
// templates cannot. Sources in several folders, some of them left out of
// the pick.
class ChartSandbox : public Sandbox {
public:
    // Only these three are served, so fetching any other template fails and the run goes on
    // without one, as the State Logic case shows.
    ChartSandbox() {
        serve(kGoal, "goal: mermaid\n");
        serve(kSkill, "skill: mermaid\n");
        serve(kOneBlockTemplate, "# one block\n");
    }
    // Kept out of the constructor so the config cases can write a single source of their own. Of
    // these, build/, .venv/ and pkg/__init__.py are never offered for picking.
    void sources() const {
        write("src/engine.c", "int main(void) { return 0; }\n");
        write("src/engine.h", "int main(void);\n");
        write("tools/gen_map.py", "def gen():\n    pass\n");
        write("docs/notes.md", "# notes\n");
        write("build/gen.c", "\n");
        write(".venv/lib/site.py", "\n");
        write("pkg/__init__.py", "\n");
    }
};

// The expected start of the prompt: p is the project's absolute path, and tpl is either a
// template's absolute path or "無" when no template could be fetched.
std::string prompt_head(const std::string& p, const std::string& module, const std::string& tpl) {
    return "根據 @[" + p + "/_agy/goal/mermaid-chart.yaml] 裡的 `mermaid-chart-gen` 指示與 @[" + p +
           "/_agy/skill/mermaid-chart-expert.yaml] 技能：\n" +
           "請仔細解析並繪製對應的 Mermaid 圖表：\n" +
           "\n" +
           "【特定任務設定】:\n" +
           "- 目標模組 (module_name)：" + module + "\n" +
           "- 參考 Mermaid 範本路徑 (template_path，請自行使用工具讀取內容)：@[" + tpl + "]\n" +
           "\n";
}

// The expected end of the prompt; the absolute path it names is the project's kHandBack.
std::string prompt_tail(const std::string& p) {
    return "【輸出要求】：\n"
           "請務必使用 `write_to_file` 工具，將生成的 Mermaid 圖表內容\n"
           "直接寫入到絕對路徑：`" + p + "/_agy/generated-mmd.md` 檔案中。\n";
}

// Default style, the fifth source then the second (notes.md, engine.c,
// engine.h, the fetched template, gen_map.py).
const std::string kRoadInput = "\n5 2\n";

// Enter takes the default style, then "5 2" picks gen_map.py before engine.c. The prompt lists
// them in the order typed, and the output is named after the first pick, so the file is kOut with
// gen_map in its name.
TEST(ChartsmithRoad, DrawsTheChosenSourcesAndWrapsTheAnswerOnce) {
    ChartSandbox sb;
    sb.sources();
    sb.editor_text("著重資料流\n");
    // Wrapped twice by the agent, with white space around the wrappers.
    sb.agy_replies({{"\n" + kOpen + "\n  " + kOpen + "\n" + kDiagram + "\n</div>\n \n</div>\n\n", "", "", 0}});

    // Runs the built binary in the project with this standard input and collects status, out and
    // err.
    const RunResult r = sb.run({"chartsmith"}, kRoadInput);

    // ASSERT rather than EXPECT so a failed run stops before reading an output that may not exist.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, ::testing::EndsWith("Done: 成功產出: Flowchart_OneBlock_gen_map.md\n"));
    EXPECT_EQ(sb.read(kOut), wrapped(kDiagram));
    // A saved answer takes its hand-back file with it.
    EXPECT_FALSE(sb.exists(kHandBack));

    const std::string p = sb.project();
    const std::string prompt = prompt_head(p, "gen_map", p + "/" + kOneBlockTemplate) +
                               "- 參考原始碼清單 (file_refs，請自行使用工具讀取其內容並進行分析)：\n" +
                               "- @[" + p + "/tools/gen_map.py]\n" +
                               "- @[" + p + "/src/engine.c]\n" +
                               "\n" +
                               "- 額外繪圖需求 (custom_requirements)：\n" +
                               "著重資料流\n" +
                               "\n" + prompt_tail(p);
    // Each start of the fake agy is recorded, so the count proves one agent run.
    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 1u);
    // Only the first source's folder is opened to the agent.
    EXPECT_EQ(calls[0].argv, agy_argv({"_agy/goal", "_agy/skill", "chartsmith", "tools", "."}, kMedium, prompt));

    // The editor was opened once, on a file holding only this instruction line; the typed
    // requirement came back from it.
    EXPECT_EQ(sb.editor_inputs(),
              std::vector<std::string>{"# 請在此輸入 單一模塊流程圖 (Flowchart One Block) 生成需求 (例如: "
                                       "著重說明特定模組，直接按 Enter 留空即可)。存檔並關閉編輯器以繼續。\n"});
    EXPECT_THAT(r.out, HasSubstr("💬 請選擇輸出 Mermaid 圖表類型\n"
                                 "  1. 單一模塊流程圖 (Flowchart One Block)\n"
                                 "  2. PPT 風格雙欄流程圖 (Flowchart PPT Style)\n"
                                 "  3. 軟體分層架構圖 (Software Layer Flowchart)\n"
                                 "  4. 狀態機/狀態轉移圖 (State Logic Diagram)\n"
                                 "💬 請輸入編號 [1]: "));
    // Folders such as build/ and .venv/ and __init__ files are not offered.
    EXPECT_THAT(r.out, HasSubstr("💬 請選擇目標原始碼檔案 (共 5 個):\n  1. notes.md\n  2. engine.c\n  3. engine.h\n"
                                 "  4. flowchart_one_block_template.md\n  5. gen_map.py\n"));
    // Each progress line must appear somewhere in standard error, in any order.
    for (const std::string line :
         {"✅ 🚀 開始 Chartsmith 生成程序。輸出目錄：./chartsmith\n",
          "✅ 輸出範本已就緒：flowchart_one_block_template.md\n",
          "🆕 將進入生成模式。預計產出：chartsmith/Flowchart_OneBlock_gen_map.md\n",
          "✅ 已輸入生成需求：著重資料流\n",
          "🎉 成功完成處理！檔案已儲存：chartsmith/Flowchart_OneBlock_gen_map.md\n"}) {
        EXPECT_THAT(r.err, HasSubstr(line));
    }
}

// Style 4 has no served template and the empty pick selects no source, so the module becomes
// "Custom" and the run relies on the editor's text alone.
TEST(ChartsmithRoad, NoTemplateAndNoSourcesDrawsFromTheRequirementsAlone) {
    ChartSandbox sb;
    sb.sources();
    sb.editor_text("畫出連線狀態機\n");
    sb.agy_replies({{"stateDiagram-v2\n  [*] --> Idle\n", "", "", 0}});

    // The State Logic style, whose template cannot be fetched; no source.
    const RunResult r = sb.run({"chartsmith"}, "4\n\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Done: 成功產出: State_Logic_Custom.md\n"));
    // The trailing newline of the agent's answer is dropped before wrapping.
    EXPECT_EQ(sb.read("chartsmith/State_Logic_Custom.md"), wrapped("stateDiagram-v2\n  [*] --> Idle"));

    const std::string p = sb.project();
    const std::string prompt = prompt_head(p, "Custom", "無") + "- 額外繪圖需求 (custom_requirements)：\n" +
                               "畫出連線狀態機\n" + "\n" + prompt_tail(p);
    // The add-dirs hold no source folder here, since nothing was picked.
    const auto calls = sb.agy_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, agy_argv({"_agy/goal", "_agy/skill", "chartsmith", "."}, kMedium, prompt));

    EXPECT_EQ(sb.editor_inputs(),
              std::vector<std::string>{"# 由於您未選取任何原始碼檔案，您必須在此輸入 狀態機/狀態轉移圖 (State Logic "
                                       "Diagram) 生成需求。\n"
                                       "# 若未輸入任何需求（即留空），程式將直接結束。\n"
                                       "# 存檔並關閉編輯器以繼續。\n"});
    EXPECT_THAT(r.err, HasSubstr("⚠️ 無法取得範本檔案 state_logic_template.mmd，將繼續執行但不套用範本。\n"));
    EXPECT_THAT(r.err, HasSubstr("⚠️ 未選取任何檔案，將改為僅依據生成需求生成圖表。\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("輸出範本已就緒")));
    // A failed fetch leaves no partial template file behind.
    EXPECT_FALSE(sb.exists("template/mmd/state_logic_template.mmd"));
}

// The agent's answer inside `depth` copies of the wrapper, with Unicode white
// space (ideographic space, no-break space, line separator) between them.
std::string nested(const std::string& inner, int depth) {
    std::string open, close;
    const char* spaces[] = {"\n", " \t", "\u3000", "\u00a0\n", "\u2028"};
    for (int i = 0; i < depth; ++i) {
        open += kOpen + spaces[i % 5];
        close = std::string(spaces[(i + 2) % 5]) + "</div>" + close;
    }
    return open + inner + close;
}

// 30000 levels must all come off, leaving exactly one wrapper; -s skips the editor, and "\n5\n"
// picks the default style and gen_map.py.
TEST(ChartsmithRoad, DeeplyNestedWrappersComeOffToOne) {
    ChartSandbox sb;
    sb.sources();
    sb.agy_replies({{nested(kDiagram, 30000) + "\n", "", "", 0}});

    const RunResult r = sb.run({"chartsmith", "-s"}, "\n5\n");

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sb.read(kOut), wrapped(kDiagram));
    EXPECT_FALSE(sb.exists(kHandBack));
}

// ---- an output that exists already ----------------------------------------

struct OverwriteCase {
    const char* name;
    // What is typed at the overwrite question; empty means standard input ends there.
    std::string answer;  // to the overwrite question
    int status;
    // Text expected in out and err together.
    std::string out;
    // Case-specific checks run after the shared ones.
    std::function<void(const ChartSandbox&, const RunResult&)> check;
};
void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class ChartsmithOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

// The _1 name is taken beforehand, so a run told not to overwrite must go on to _2.
const char* kUnique1 = "chartsmith/Flowchart_OneBlock_gen_map_1.md";
const char* kUnique2 = "chartsmith/Flowchart_OneBlock_gen_map_2.md";

TEST_P(ChartsmithOverwrite, AsksFirst) {
    const auto& c = GetParam();
    ChartSandbox sb;
    sb.sources();
    sb.write(kOut, "old diagram\n");
    sb.write(kUnique1, "older copy\n");
    sb.agy_replies({{kDiagram + "\n", "", "", 0}});

    // The two outputs are offered as sources too: gen_map.py is now the seventh.
    const RunResult r = sb.run({"chartsmith"}, "\n7\n" + c.answer);

    // Every answer leaves the earlier _1 copy alone and removes the hand-back file.
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("💬 檔案 Flowchart_OneBlock_gen_map.md 已存在，是否直接蓋寫？ [Y/n]: "));
    EXPECT_THAT(r.out + r.err, HasSubstr(c.out));
    EXPECT_EQ(sb.read(kUnique1), "older copy\n");
    EXPECT_FALSE(sb.exists(kHandBack));
    c.check(sb, r);
}

// Enter accepts the default Y and overwrites; "n" saves beside it under the first free number; no
// answer at all cancels with status 1.
INSTANTIATE_TEST_SUITE_P(
    Chartsmith, ChartsmithOverwrite,
    ::testing::Values(
        OverwriteCase{"enter_overwrites", "\n", 0, "Done: 成功產出: Flowchart_OneBlock_gen_map.md\n",
                      [](const ChartSandbox& sb, const RunResult& r) {
                          EXPECT_EQ(sb.read(kOut), wrapped(kDiagram));
                          EXPECT_FALSE(sb.exists(kUnique2));
                          EXPECT_THAT(r.err, Not(HasSubstr("另存新檔")));
                      }},
        OverwriteCase{"no_saves_under_a_new_name", "n\n", 0, "Done: 成功產出: Flowchart_OneBlock_gen_map_2.md\n",
                      [](const ChartSandbox& sb, const RunResult& r) {
                          EXPECT_EQ(sb.read(kOut), "old diagram\n");
                          EXPECT_EQ(sb.read(kUnique2), wrapped(kDiagram));
                          EXPECT_THAT(r.err, HasSubstr("✅ 將改為另存新檔：Flowchart_OneBlock_gen_map_2.md\n"));
                          EXPECT_THAT(r.err, HasSubstr("🎉 成功完成處理！檔案已儲存：" + std::string(kUnique2)));
                      }},
        // Cancelled: nothing written, the exchange file cleaned up.
        OverwriteCase{"end_of_input_cancels", "", 1, "Aborted!\n",
                      [](const ChartSandbox& sb, const RunResult&) {
                          EXPECT_EQ(sb.read(kOut), "old diagram\n");
                          EXPECT_FALSE(sb.exists(kUnique2));
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder stands where the diagram must be saved, so the save fails after the agent answered. The
// raw answer stays in the hand-back file, and the error's last line names it.
TEST(ChartsmithOverwrite, FailedSaveKeepsTheAnswerAndSaysWhere) {
    ChartSandbox sb;
    sb.sources();
    fs::create_directories(sb.path(kOut));  // a folder where the document goes
    sb.agy_replies({{kDiagram + "\n", "", "", 0}});

    const RunResult r = sb.run({"chartsmith"}, kRoadInput + "y\n");

    // A failed save is an error (status 1), not a cancel.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("Error: ❌ 儲存 "));
    EXPECT_THAT(r.err, ::testing::EndsWith("（AI 產出的內容保留於 _agy/generated-mmd.md）\n"));
    EXPECT_EQ(sb.read(kHandBack), kDiagram + "\n");
}

// ---- the ends of the run --------------------------------------------------

struct EndCase {
    // The fields: args for the command line, setup as an optional change to the project before the
    // run, replies as what the fake agy answers in turn, input as standard input, err as text
    // expected somewhere in standard error, editor_runs and agy_runs as exact counts, and check as
    // optional extra checks.
    const char* name;
    std::vector<std::string> args;
    std::function<void(ChartSandbox&)> setup;
    std::vector<AgyReply> replies;
    std::string input;
    int status;
    std::string err;  // expected in standard error
    size_t editor_runs;
    size_t agy_runs;
    std::function<void(const ChartSandbox&, const RunResult&)> check;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ChartsmithEnds : public ::testing::TestWithParam<EndCase> {};

// Every source is written before setup, so a setup can overwrite or remove them.
TEST_P(ChartsmithEnds, EndsWithItsMessage) {
    const auto& c = GetParam();
    ChartSandbox sb;
    sb.sources();
    if (c.setup) c.setup(sb);
    sb.agy_replies(c.replies);

    const RunResult r = sb.run(c.args, c.input);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_EQ(sb.editor_inputs().size(), c.editor_runs);
    EXPECT_EQ(sb.agy_calls().size(), c.agy_runs);
    // Whatever a run that failed or was cancelled did, it never writes the output.
    if (c.status != 0) { EXPECT_FALSE(sb.exists(kOut)); }
    if (c.check) c.check(sb, r);
}

// A hand-back file left from an earlier run, to show it is removed rather than taken as the
// answer.
void stale_answer(ChartSandbox& sb) { sb.write(kHandBack, "stale diagram\n"); }
// Only white space and blank lines count as no requirement.
void blank_editor(ChartSandbox& sb) { sb.editor_text(" \n\n"); }

// The prompt goes straight from the sources to the output request.
void no_requirements_block(const ChartSandbox& sb, const RunResult&) {
    // With no requirement, the last source reference is followed by one blank line and then the
    // output request.
    const std::string prompt = sb.agy_calls().at(0).prompt();
    EXPECT_THAT(prompt, Not(HasSubstr("額外繪圖需求")));
    EXPECT_THAT(prompt, HasSubstr("/src/engine.c]\n\n【輸出要求】：\n"));
}

// Each case ends the run at a different point: before the editor, after a blank editor, when the
// goal cannot be fetched (the skill is fetched and the output folder made, but the template is
// not), on an agent that fails or writes nothing, or successfully without a requirements block.
INSTANTIATE_TEST_SUITE_P(
    Chartsmith, ChartsmithEnds,
    ::testing::Values(
        EndCase{"skip_editor_without_sources", {"chartsmith", "-s"}, nullptr, {}, "\n\n", 1,
                "❌ 未選取檔案且設定了跳過編輯器，程式已結束。\n"
                "Error: ❌ 未選取檔案且跳過編輯器（無法填寫需求），已跳出程式。\n",
                0, 0, nullptr},
        EndCase{"no_sources_and_blank_requirements", {"chartsmith"}, blank_editor, {}, "\n\n", 1,
                "❌ 未選取檔案且未輸入任何生成需求，程式已結束。\nError: ❌ 未選取檔案且未填寫生成需求，已跳出程式。\n", 1,
                0, nullptr},
        EndCase{"goal_not_fetchable", {"chartsmith"},
                [](ChartSandbox& sb) { sb.unserve(kGoal); }, {}, "\n", 1,
                "❌ 錯誤：找不到必要的 Goal 或 Skill 設定檔，停止生成。\nError: ❌ 缺少必要的 Goal 或 Skill 設定檔\n", 0, 0,
                [](const ChartSandbox& sb, const RunResult&) {
                    EXPECT_TRUE(sb.exists(kSkill));
                    EXPECT_FALSE(sb.exists(kOneBlockTemplate));
                    EXPECT_TRUE(sb.exists("chartsmith"));
                }},
        // The answer the agent left behind stays for the user to look at.
        EndCase{"agent_fails", {"chartsmith"}, nullptr, {{"half", "", "quota exceeded\n", 1}}, kRoadInput, 1,
                "Error: quota exceeded\n", 1, 1,
                [](const ChartSandbox& sb, const RunResult&) { EXPECT_EQ(sb.read(kHandBack), "half"); }},
        // A stale answer from an earlier run is removed first, never read.
        EndCase{"agent_writes_nothing", {"chartsmith"}, stale_answer, {{std::nullopt, "", "", 0}}, kRoadInput, 1,
                "Error: ❌ AI 生成 Mermaid 圖表失敗，請檢查設定。\n", 1, 1,
                [](const ChartSandbox& sb, const RunResult&) { EXPECT_FALSE(sb.exists(kHandBack)); }},
        EndCase{"sources_and_skip_editor", {"chartsmith", "--skip-editor"}, nullptr, {{kDiagram, "", "", 0}},
                "\n2\n", 0, "✅ 跳過編輯器，將使用預設規則生成。\n", 0, 1, no_requirements_block},
        EndCase{"sources_and_blank_requirements", {"chartsmith"}, blank_editor, {{kDiagram, "", "", 0}}, "\n2\n", 0,
                "✅ 未輸入額外需求，將使用預設規則生成。\n", 1, 1, no_requirements_block}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs on a pseudo-terminal so that Ctrl+C is the byte 0x03 the terminal turns into SIGINT.
TEST(ChartsmithEnds, CtrlCWhileTheAgentWorksWritesNothingAndRemovesTheHalfAnswer) {
    ChartSandbox sb;
    sb.sources();
    sb.write(kOut, "old diagram\n");
    sb.agy_replies({{"half a diagram\n", "", "", 0}});
    // The fake agy writes its half answer, then waits; agy_holding below reports that it has
    // reached that wait.
    sb.agy_hold_until_interrupt(0, true);

    PtyProcess p({velkor_binary(), "chartsmith", "-s"}, sb.environment(), sb.project());
    p.send("\n6\n");  // the default style, gen_map.py (after the existing output)
    ASSERT_TRUE(p.wait_until([&] { return sb.agy_holding(); }));
    // The half answer exists at the moment of the interrupt, so its absence afterwards shows the
    // run removed it.
    ASSERT_TRUE(sb.exists(kHandBack));
    p.send("\x03");
    const PtyResult r = p.finish();

    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Aborted!\n"));
    // The run never got as far as the overwrite question for the existing output.
    EXPECT_THAT(r.output, Not(HasSubstr("已存在")));
    EXPECT_EQ(sb.read(kOut), "old diagram\n");
    // The only file in the output folder is the old one: no numbered copy, no leftover temporary.
    EXPECT_EQ(sb.listing("chartsmith"), std::vector<std::string>{"Flowchart_OneBlock_gen_map.md"});
    EXPECT_FALSE(sb.exists(kHandBack));
}

// A 2 MB answer of nested wrappers: the run stops at once, not after them.
TEST(ChartsmithEnds, CtrlCWhileTheWrappersComeOffWritesNothing) {
    // An existing output, so a cancelled run must leave it as it was.
    ChartSandbox sb;
    sb.sources();
    sb.write(kOut, "old diagram\n");
    // 35000 levels of nested wrappers make the answer large enough that removing them takes a
    // noticeable time.
    sb.agy_replies({{nested(kDiagram, 35000), "", "", 0}});

    LiveRun run(sb, {velkor_binary(), "chartsmith", "-s"});
    run.type("\n6\n");  // the default style, gen_map.py (after the existing output)
    // Once the fake agy's process has ended, its answer is handed back and velkor is working on
    // the wrappers.
    ASSERT_TRUE(run.wait_until([&] { return sb.agy_pid() && !process_alive(*sb.agy_pid()); })) << run.err();
    // SIGINT to the whole group, as a terminal's Ctrl+C would send it.
    const RunResult r = run.end_with(SIGINT, true, 5);

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Aborted!\n"));
    EXPECT_EQ(sb.read(kOut), "old diagram\n");
    EXPECT_EQ(sb.listing("chartsmith"), std::vector<std::string>{"Flowchart_OneBlock_gen_map.md"});
    EXPECT_FALSE(sb.exists(kHandBack));
}

// _agy a link, made on purpose, to a folder another project shares: the
// diagram its run left there is not this run's answer, whether the agent
// leaves it alone or only touches its times, its mode or its links.
TEST(ChartsmithEnds, AnAnswerAnotherRunLeftInASharedAgyIsNotDrawn) {
    using Touch = AgyReply::Touch;
    // One fresh project per kind of touch; SCOPED_TRACE tags failures with the touch's number.
    for (const Touch touch : {Touch::None, Touch::Times, Touch::Mode, Touch::HardLink}) {
        SCOPED_TRACE(static_cast<int>(touch));
        ChartSandbox sb;
        sb.sources();
        const std::string shared = sb.root() + "/shared";
        fs::create_directories(shared + "/goal");
        fs::create_directories(shared + "/skill");
        std::ofstream(shared + "/goal/mermaid-chart.yaml") << "goal: mermaid\n";
        std::ofstream(shared + "/skill/mermaid-chart-expert.yaml") << "skill: mermaid\n";
        // The diagram another project's run left in the shared folder.
        std::ofstream(shared + "/generated-mmd.md") << "project A's diagram\n";
        // The project's _agy is a link to the shared folder, so the stale diagram sits exactly
        // where this run's answer is expected.
        fs::create_symlink(shared, sb.path("_agy"));
        // A reply that sets only hand_back_touch, applied to the file already in place.
        AgyReply reply;
        reply.hand_back_touch = touch;
        sb.agy_replies({reply});

        const RunResult r = sb.run({"chartsmith", "-s"}, "\n2\n");

        // The file the agent only touched is still taken as no answer.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_THAT(r.err, EndsWith("Error: ❌ AI 生成 Mermaid 圖表失敗，請檢查設定。\n"));
        // The output folder exists but is empty.
        EXPECT_EQ(sb.listing("chartsmith"), std::vector<std::string>{});
        std::ifstream left(shared + "/generated-mmd.md");
        // The other project's file is neither removed nor changed.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), "project A's diagram\n");
    }
}

// A signal that comes while the diagram is being saved: the save is not done,
// the run ends as cancelled, and nothing says "Done:". The answer is large so
// that the save is still writing when the signal comes.
TEST(ChartsmithEnds, SignalDuringTheSaveLeavesNoDiagramAndOneOutcome) {
    // 16 << 20 is 16,777,216 '%' characters after the diagram, so the save is still writing when
    // the signal arrives.
    const std::string big = kDiagram + "\n" + std::string(16 << 20, '%') + "\n";
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ChartSandbox sb;
        sb.sources();
        // A file already in the output folder, to check the run removes only what it made.
        sb.write("chartsmith/old.txt", "old\n");
        sb.agy_replies({{big, "", "", 0}});
        LiveRun run(sb, {velkor_binary(), "chartsmith", "-s"});
        // Watches the output folder for new entries from the moment before the input is typed.
        NewFileWatch watch(sb.path("chartsmith"));
        run.type("\n2\n");  // the default style, engine.c

        // The save first writes a temporary file whose name contains ".tmp-"; its appearance marks
        // the save as under way.
        ASSERT_TRUE(watch.wait(".tmp-"));
        // SIGINT goes to the whole group as from a terminal; SIGTERM goes to velkor alone.
        const RunResult r = run.end_with(sig, sig == SIGINT);

        // Ctrl+C reports status 1 with "Aborted!"; SIGTERM reports 128 + 15 = 143 as a shell shows
        // it.
        EXPECT_EQ(r.status, sig == SIGINT ? 1 : 128 + sig) << r.err;
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("Done:")));
        EXPECT_THAT(r.err, Not(HasSubstr("已儲存")));
        if (sig == SIGINT) {
            EXPECT_THAT(r.err, EndsWith("Aborted!\n"));
        }
        // The temporary file is gone and no diagram was left.
        EXPECT_EQ(sb.listing("chartsmith"), std::vector<std::string>{"old.txt"});
    }
}

// ---- configuration --------------------------------------------------------

const std::string kTemplate =
    "config:\n"
    "  output_dir: \"./chartsmith\"\n"
    "  goal_path: \"_agy/goal/mermaid-chart.yaml\"\n"
    "  skill_path: \"_agy/skill/mermaid-chart-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

// --generate-config writes the template and nothing else, even with a missing -c file, a model no
// one knows, an output folder and -s given alongside it.
TEST(ChartsmithConfig, GenerateConfigWritesOnlyTheTemplate) {
    ChartSandbox sb;
    const RunResult r =
        sb.run({"chartsmith", "--generate-config", "-c", "missing.yaml", "-m", "nope", "-o", "out", "-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Written to the project folder under a fixed name.
    EXPECT_EQ(sb.read("config_chartsmith_template.yaml"), kTemplate);
    EXPECT_EQ(r.out, "✅ Success! Template file created at: " + sb.path("config_chartsmith_template.yaml") + "\n");
    // The -o folder is not created in this mode.
    EXPECT_FALSE(sb.exists("out"));
}

struct ConfigCase {
    const char* name;
    std::vector<std::string> args;
    // Files written into the project before the run, as relative path and text.
    std::map<std::string, std::string> files;
    std::string input;
    int status;
    // The add-dirs of the one agent run; an empty list means no run is expected.
    std::vector<std::string> add_dirs;  // of the one agent run; empty: no run
    // The model as the agent was given it, in display form.
    std::string model;
    size_t editor_runs;
    // Text expected somewhere in standard error.
    std::string err;
    // Text that must not be in standard error; by default the note that an option was given by
    // hand, so cases that give one set it to "".
    std::string not_err = "已手動指定";
    // The run must print nothing to either stream.
    bool silent = false;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ChartsmithConfig : public ::testing::TestWithParam<ConfigCase> {};

// One source; the agent fails, so each run ends after its one call.
TEST_P(ChartsmithConfig, LoadsOverridesAndRuns) {
    const auto& c = GetParam();
    ChartSandbox sb;
    sb.write("src/engine.c", "int x;\n");
    for (const auto& [rel, text] : c.files) sb.write(rel, text);
    sb.agy_replies({{std::nullopt, "", "stop here\n", 1}});

    const RunResult r = sb.run(c.args, c.input);

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    if (!c.not_err.empty()) { EXPECT_THAT(r.err, Not(HasSubstr(c.not_err))); }
    if (c.silent) { EXPECT_EQ(r.out + r.err, ""); }
    EXPECT_EQ(sb.editor_inputs().size(), c.editor_runs);
    const auto calls = sb.agy_calls();
    // Every case makes either no agent call or exactly one.
    ASSERT_EQ(calls.size(), c.add_dirs.empty() ? 0u : 1u);
    if (calls.empty()) return;
    EXPECT_EQ(calls[0].add_dirs(), c.add_dirs);
    EXPECT_EQ(calls[0].model(), c.model);
}

// The default add-dirs: goal, skill, the output folder chartsmith, the source's folder src, and
// the project.
const std::vector<std::string> kDirs{"_agy/goal", "_agy/skill", "chartsmith", "src", "."};
const std::string kStop = "Error: stop here\n";
// The default style and the first source, engine.c, the only one written.
const std::string kUpToAgent = "\n1\n";  // the default style, engine.c

// A config.yaml in the project is not read without -c. -o and -m override the file, and model
// codes reach the agent in display form. An output folder equal to the source's or the project's
// appears once in the add-dirs, with "./" becoming "." and a trailing slash dropped. Empty -o and
// -m count as not given. With a bare -c, "2" picks the second config listed and the "1" after it
// is ignored. An empty file ends the run at once with status 0 and no output.
INSTANTIATE_TEST_SUITE_P(
    Chartsmith, ChartsmithConfig,
    ::testing::Values(
        ConfigCase{"built_in", {"chartsmith"}, {{"config.yaml", "config:\n  output_dir: elsewhere\n"}}, kUpToAgent, 1,
                   kDirs, kMedium, 1, kStop},
        ConfigCase{"model_then_output_folder_into_file_without_config_key",
                   {"chartsmith", "-c", "plain.yaml", "-o", "./my-outputs", "-m", "gemini-3.1-pro-h"},
                   {{"plain.yaml", "other: 1\n"}}, kUpToAgent, 1,
                   {"_agy/goal", "_agy/skill", "my-outputs", "src", "."}, "Gemini 3.1 Pro (High)", 1,
                   "✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)\n✅ 已手動指定輸出目錄：./my-outputs\n", ""},
        ConfigCase{"output_option_over_the_file", {"chartsmith", "-c", "c.yaml", "--output-dir", "diagrams"},
                   {{"c.yaml", "config:\n  output_dir: ./from-file/\n  default_model: claude-opus-4.6-t\n"}},
                   kUpToAgent, 1, {"_agy/goal", "_agy/skill", "diagrams", "src", "."}, "Claude Opus 4.6 (Thinking)",
                   1, "✅ 已手動指定輸出目錄：diagrams\n", ""},
        // The output folder reaches the agent made a path, once.
        ConfigCase{"output_folder_of_the_source", {"chartsmith", "-o", "./src"}, {}, kUpToAgent, 1,
                   {"_agy/goal", "_agy/skill", "src", "."}, kMedium, 1, "✅ 已手動指定輸出目錄：./src\n", ""},
        ConfigCase{"output_folder_is_the_project", {"chartsmith", "-o", "./"}, {}, kUpToAgent, 1,
                   {"_agy/goal", "_agy/skill", ".", "src"}, kMedium, 1, "✅ 已手動指定輸出目錄：./\n", ""},
        ConfigCase{"output_folder_from_the_file_with_a_slash", {"chartsmith", "-c", "c.yaml"},
                   {{"c.yaml", "config:\n  output_dir: ./from-file/\n"}}, kUpToAgent, 1,
                   {"_agy/goal", "_agy/skill", "from-file", "src", "."}, kMedium, 1, kStop},
        ConfigCase{"empty_options_are_not_given", {"chartsmith", "-o", "", "-m", ""}, {}, kUpToAgent, 1, kDirs,
                   kMedium, 1, kStop},
        ConfigCase{"skip_editor", {"chartsmith", "-s"}, {}, kUpToAgent, 1, kDirs, kMedium, 0, kStop},
        ConfigCase{"bare_c_first_number_typed_wins", {"chartsmith", "-c"},
                   {{"config-a.yaml", "config:\n  default_model: gemini-3.1-pro-l\n"},
                    {"config-b.yml", "config:\n  default_model: gemini-3.1-pro-h\n"}},
                   "2 1\n" + kUpToAgent, 1, kDirs, "Gemini 3.1 Pro (High)", 1, kStop},
        ConfigCase{"bare_c_enter_only", {"chartsmith", "-c"}, {{"config.yaml", "config: {}\n"}}, "\n", 1, {}, "", 0,
                   "❌ Error: No configuration file selected or found.\n"},
        ConfigCase{"missing_file", {"chartsmith", "-c", "missing.yaml"}, {}, "", 1, {}, "", 0,
                   "❌ Error: Config file 'missing.yaml' does not exist.\n"},
        ConfigCase{"empty_file_ends_silently", {"chartsmith", "-c", "empty.yaml", "-m", "gemini-3.1-pro-h", "-o", "x"},
                   {{"empty.yaml", ""}}, "", 0, {}, "", 0, "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// With --debug the agent call carries dezez_debug set to "1", and the module name comes from the
// picked source: engine.c gives engine.
TEST(ChartsmithConfig, DebugShowsTheModuleName) {
    ChartSandbox sb;
    sb.write("src/engine.c", "int x;\n");
    sb.agy_replies({{std::nullopt, "", "stop here\n", 1}});
    const RunResult r = sb.run({"chartsmith", "--debug"}, kUpToAgent);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(sb.agy_calls().size(), 1u);
    EXPECT_EQ(sb.agy_calls()[0].dezez_debug, "1");
    EXPECT_THAT(r.err, HasSubstr("🔍 偵測到的模組名稱 module_name: engine\n"));
}

// The help begins with the description; the loop then checks that each option's help text appears
// in this order, each one found at or after where the previous one began.
TEST(ChartsmithHelp, ShowsHelpOptionsAndEpilogAsWritten) {
    ChartSandbox sb;
    const RunResult r = sb.run({"chartsmith", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("CLI application generated from template.\n"));
    size_t at = 0;
    for (const char* help : {"Specify the YAML config file path. If -c is provided without arguments, it will "
                             "trigger interactive config selection.",
                             "Generate config_chartsmith_template.yaml", "Enable debug mode",
                             "Specify the Gemini model to use", "Specify the output directory for generated files.",
                             "Skip the editor prompt for custom requirements."}) {
        const size_t next = r.out.find(help, at);
        ASSERT_NE(next, std::string::npos) << help;
        at = next;
    }
    EXPECT_THAT(r.out, HasSubstr("Examples:\n"
                                 "  1. Generate config template:\n"
                                 "     velkor chartsmith --generate-config\n"
                                 "\n"
                                 "  2. Run with configuration:\n"
                                 "     velkor chartsmith -c config.yaml\n"
                                 "\n"
                                 "  3. Run with default settings (Default mode):\n"
                                 "     velkor chartsmith\n"
                                 "\n"
                                 "  4. Run with default settings and specify a model:\n"
                                 "     velkor chartsmith --model \"Gemini 3.5 Flash (Medium)\"\n"
                                 "\n"
                                 "  5. Interactive config selection (when -c is provided without arguments):\n"
                                 "     velkor chartsmith -c\n"
                                 "\n"
                                 "  6. Specify the output directory:\n"
                                 "     velkor chartsmith -o ./my-outputs\n"
                                 "\n"
                                 "  7. Skip editor prompts for custom requirements (Run automatically):\n"
                                 "     velkor chartsmith -s\n"
                                 "\n"
                                 "Features: CLI application generated from template.\n"
                                 "  - Automatically loads and downloads goals and skills from remote repository.\n"
                                 "  - Supports custom model selection.\n"
                                 "  - Supports Agy goals and skill configurations.\n"));
}

}  // namespace
}  // namespace velkor::testing
