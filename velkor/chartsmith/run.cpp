/*
 * Runs one diagram job: check the output folder, pick a style, make sure the goal, skill and
 * template files are present, pick source files, collect extra requirements, then ask the agent
 * and save its answer. run drives these steps in order and returns early with the Result of any
 * step that ends the job. template_path is a member set during run and cleared when no template
 * can be fetched, so build_prompt says there is none. The agent's answer comes back through a
 * hand-back file, which is settled only after the save.
 */
#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/settings.hpp"
#include "brantel/signals.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/chartsmith/chartsmith.hpp"

namespace velkor::chartsmith {

namespace {

// Plain helpers over string_view; a prefix longer than s never matches, because substr then
// returns all of s.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string wrap_document(std::string_view answer) {
    std::string_view content = answer;
    // Only the beginning and the end are looked at: each pass takes off one
    // outer wrapper, from the first ">" to the last "</div>". The passes move
    // the two ends inwards and copy nothing, so thousands of wrappers cost no
    // more than reading them once.
    while (starts_with(content, kOpenTag) && ends_with(content, kCloseTag)) {
        brantel::throw_if_cancelled();
        // kOpenTag holds no ">" before its end, so start is the opening tag's length.
        const size_t start = content.find('>') + 1;
        const size_t end = content.size() - kCloseTag.size();
        // E.g. an answer of the open tag, "\nX\n" and "</div>" leaves "X"; an answer that is just
        // the open tag followed by the close tag leaves nothing.
        content = end > start ? brantel::trim_view(content.substr(start, end - start)) : std::string_view();
    }
    // The result always has exactly one wrapper, with a blank line on each side of the content.
    return std::string(kOpenTag) + "\n\n" + std::string(content) + "\n\n" + std::string(kCloseTag);
}

std::string build_prompt(const DiagramInputs& in) {
    // Without a template, the prompt names "無" in place of a path.
    const std::string template_text = in.template_path.empty() ? "無" : brantel::absolute_path(in.template_path);
    std::string p;
    p += "根據 @[" + brantel::absolute_path(in.goal_path) + "] 裡的 `mermaid-chart-gen` 指示與 @[" +
         brantel::absolute_path(in.skill_path) + "] 技能：\n";
    p += "請仔細解析並繪製對應的 Mermaid 圖表：\n\n";
    p += "【特定任務設定】:\n";
    p += "- 目標模組 (module_name)：" + in.module_name + "\n";
    p += "- 參考 Mermaid 範本路徑 (template_path，請自行使用工具讀取內容)：@[" + template_text + "]\n\n";
    if (!in.sources.empty()) {
        std::vector<std::string> refs;
        // Only the path of each pair is used, made absolute.
        for (const auto& [path, name] : in.sources) refs.push_back("- @[" + brantel::absolute_path(path) + "]");
        p += "- 參考原始碼清單 (file_refs，請自行使用工具讀取其內容並進行分析)：\n" + brantel::join(refs, "\n") + "\n\n";
    }
    if (!in.user_req.empty()) p += "- 額外繪圖需求 (custom_requirements)：\n" + in.user_req + "\n\n";
    // Appends augurline's hand-back instruction, naming the absolute path of kHandBackPath.
    p += augurline::hand_back_instruction(" Mermaid 圖表內容", brantel::absolute_path(kHandBackPath));
    return p;
}

brantel::Result ChartsmithApp::run() {
    log().info("✅ 🚀 開始 Chartsmith 生成程序。輸出目錄：" + output_dir);
    // Checked before anything is asked or made: the diagrams go there.
    if (auto refused = augurline::check_output_folder_before_job(output_dir, "Mermaid 圖表", log())) return *refused;
    brantel::setup_output_dir(output_dir, &log());

    // Diagram style; an answer that names no style takes the first.
    const std::vector<MmdConfig> configs = mmd_configs();
    std::vector<std::string> options;
    for (const auto& c : configs) options.push_back(c.menu);
    const std::string choice = brantel::select_option("💬 請輸入編號", options, "1", "💬 請選擇輸出 Mermaid 圖表類型");
    const MmdConfig* selected_cfg = &configs.front();
    for (const auto& c : configs)
        if (c.menu == choice) selected_cfg = &c;
    // A relative path under the working directory, which the fetch below fills when it is missing.
    template_path = "template/mmd/" + selected_cfg->template_name;

    // Goal, skill and template files, fetched when missing.
    if (auto missing = augurline::ensure_goal_and_skill(goal_path, skill_path, log())) return *missing;
    const std::string template_name = brantel::path_name(template_path);
    // When no template can be fetched, template_path is cleared rather than failing the job.
    if (augurline::fetch_optional_template(template_path, brantel::template_base_url() + "mmd/" + template_name,
                                           "手冊範本", log())) {
        log().info("✅ 輸出範本已就緒：" + template_name);
    } else {
        template_path.clear();
    }

    // Sources; the first one picked names the module.
    brantel::ScanOptions scan;
    scan.extensions = {".c", ".h", ".cpp", ".py", ".md"};
    scan.exclude_names = {"__init__"};
    scan.exclude_paths = {".venv", "build", "dist", "__pycache__", ".agents"};
    scan.label = "目標原始碼檔案";
    scan.logger = &log();
    DiagramInputs in;
    in.sources = brantel::scan_and_select_files("./", scan);
    if (in.sources.empty()) {
        log().warning("⚠️ 未選取任何檔案，將改為僅依據生成需求生成圖表。");
        in.module_name = "Custom";
    } else {
        // The module name is the second member of the first selected pair.
        in.module_name = in.sources.front().second;
        log().debug("🔍 偵測到的模組名稱 module_name: " + in.module_name);
    }

    // E.g. the PPT style with module "parser" gives "Flowchart_PPTStyle_parser.md".
    const std::string save_filename = brantel::replace_all(selected_cfg->save_fmt, "{module_name}", in.module_name);
    const std::string out_path = brantel::setup_output_file(output_dir, save_filename, &log());
    log().info("🆕 將進入生成模式。預計產出：" + out_path);

    if (auto ended = ask_requirements(choice, !in.sources.empty(), in.user_req)) return *ended;

    in.goal_path = goal_path;
    in.skill_path = skill_path;
    in.template_path = template_path;
    return draw_and_save(in, out_path);
}

std::optional<brantel::Result> ChartsmithApp::ask_requirements(const std::string& choice, bool has_sources,
                                                               std::string& user_req) {
    // Cleared first, so every path that returns nullopt leaves either the typed text or nothing.
    user_req.clear();
    // Without the editor, sources are required: with them the default rules apply; without them
    // the job fails.
    if (skip_editor) {
        if (has_sources) {
            log().info("✅ 跳過編輯器，將使用預設規則生成。");
            return std::nullopt;
        }
        log().error("❌ 未選取檔案且設定了跳過編輯器，程式已結束。");
        return brantel::Result::failure("❌ 未選取檔案且跳過編輯器（無法填寫需求），已跳出程式。");
    }

    // The editor text says whether a blank answer is allowed: with sources it is optional, without
    // them leaving it blank ends the job.
    const std::string initial =
        has_sources ? "# 請在此輸入 " + choice + " 生成需求 (例如: 著重說明特定模組，直接按 Enter 留空即可)。存檔並關閉編輯器以繼續。\n"
                    : "# 由於您未選取任何原始碼檔案，您必須在此輸入 " + choice + " 生成需求。\n" +
                          "# 若未輸入任何需求（即留空），程式將直接結束。\n" + "# 存檔並關閉編輯器以繼續。\n";
    // Trimmed, so an answer of only whitespace counts as blank.
    user_req = brantel::trim(brantel::get_user_input_via_editor(initial, choice + " 生成需求", &log()));
    if (!user_req.empty()) {
        log().info("✅ 已輸入生成需求：" + user_req);
        return std::nullopt;
    }
    if (has_sources) {
        log().info("✅ 未輸入額外需求，將使用預設規則生成。");
        return std::nullopt;
    }
    log().error("❌ 未選取檔案且未輸入任何生成需求，程式已結束。");
    return brantel::Result::failure("❌ 未選取檔案且未填寫生成需求，已跳出程式。");
}

brantel::Result ChartsmithApp::draw_and_save(const DiagramInputs& in, const std::string& out_path) {
    // Created before the agent runs; settle below is told whether the save succeeded.
    augurline::HandBackFile handback(kHandBackPath);
    augurline::AgyRequest request;
    // Only the first selected source becomes the request's file; the rest reach the agent through
    // the prompt.
    if (!in.sources.empty()) request.file_path = in.sources.front().first;
    request.prompt = build_prompt(in);
    request.goal_path = goal_path;
    request.skill_path = skill_path;
    request.default_model = default_model;
    request.output_dir = brantel::path_text(output_dir);
    request.add_dot_dir = true;
    const brantel::Result answer = handback.run_agent(request, "AI 產出的圖表內容", &log());
    if (!answer.ok) return answer;
    // A successful run with an empty answer still fails the job.
    if (answer.message.empty()) return brantel::Result::failure("❌ AI 生成 Mermaid 圖表失敗，請檢查設定。");
    const std::string doc_content = wrap_document(answer.message);

    // The save may offer to overwrite or pick another path, so the path actually written is the
    // one reported.
    const auto [saved, final_out_path] =
        augurline::save_output_offering_overwrite(out_path, output_dir, doc_content, "Mermaid 圖表", log());
    // The hand-back file is settled only after the save, and settling can itself fail the job.
    if (auto failed = handback.settle(saved)) return *failed;
    log().info("🎉 成功完成處理！檔案已儲存：" + final_out_path);
    return brantel::Result::success("成功產出: " + brantel::path_name(final_out_path));
}

}  // namespace velkor::chartsmith
