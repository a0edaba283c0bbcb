#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/regex.hpp"
#include "brantel/text.hpp"
#include "velkor/rigwork/rigwork.hpp"
#include "velkor/sproutling/sproutling.hpp"

namespace velkor::sproutling {

namespace fs = std::filesystem;

namespace {

// Anything at the path, a dangling link included.
bool entry_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The template's three setup.py entries; the user's names go in literally.
std::string rewrite_setup_py(const std::string& text, const std::string& prj_name, const std::string& cli_name,
                             const std::string& pkg_name) {
    static const brantel::Regex name_entry(R"(name=["']ashgrove["'])");
    static const brantel::Regex description_entry(R"(description=["']AshGrove CLI Application["'])");
    static const brantel::Regex script_entry(R"(['"]ash-cli=ashgrove\.cli:main['"])");
    std::string out = name_entry.replace_literal(text, "name=\"" + pkg_name + "\"");
    out = description_entry.replace_literal(out, "description=\"" + prj_name + " CLI Application\"");
    return script_entry.replace_literal(out, "'" + cli_name + "=" + pkg_name + ".cli:main'");
}

// A rename in place that never replaces what is there; a missing source is
// skipped. The failure message, or nothing.
std::optional<std::string> rename_if_present(const std::string& from, const std::string& to) {
    if (!entry_exists(from) || from == to) return std::nullopt;
    if (brantel::rename_no_replace(from, to)) return std::nullopt;
    return "❌ 無法將 " + from + " 重新命名為 " + to + "：目標已存在，未做任何覆蓋。";
}

}  // namespace

brantel::Result SproutlingApp::generate_project(const std::string& prj_name, const std::string& cli_name,
                                                const std::string& file_name) const {
    using brantel::Result;
    // Only a trailing ".py" is dropped.
    std::string base_name = file_name;
    if (base_name.size() >= 3 && base_name.compare(base_name.size() - 3, 3, ".py") == 0) {
        base_name.resize(base_name.size() - 3);
    }

    // Everything is checked before anything is touched.
    if (auto bad = check_project_name(prj_name)) return Result::failure(*bad);
    if (auto bad = check_command_name("指令名稱", cli_name)) return Result::failure(*bad);
    if (auto bad = check_command_name("主模組名稱", base_name)) return Result::failure(*bad);
    if (auto bad = check_module_stem(base_name)) return Result::failure(*bad);
    // git would read such an address as one of its options.
    if (!template_repo.empty() && template_repo.front() == '-') {
        return Result::failure("❌ 範本儲存庫位址不可以 - 開頭：" + template_repo);
    }

    const std::string root = kTemplateFolder;
    const std::string package = root + "/" + kTemplatePackage;
    const std::string pkg_name = brantel::to_lower(prj_name);

    // The clone takes the template's name and then the project's: both must be
    // free, and whatever holds them is the user's and stays untouched.
    for (const std::string& name : {root, prj_name}) {
        if (entry_exists(name)) {
            return Result::failure("❌ 目前資料夾已有「" + name +
                                   "」，為避免覆蓋既有內容已停止，請先移除或改名後再執行。");
        }
    }

    log().info("✅ 正在從 " + template_repo + " 下載專案範本...");
    // git's own output is neither shown nor logged; the exit status decides.
    if (rigwork::run_git({"clone", "--", template_repo}).status != 0) {
        return Result::failure("❌ Git clone 失敗，請確認網路連線或 Git 設定。");
    }
    if (brantel::get_path_type(root) != brantel::PathType::Directory) {
        return Result::failure("❌ Git clone 完成後找不到範本資料夾「" + root +
                               "」，請確認 template_repo 指向專案範本儲存庫。");
    }

    log().info("✅ 開始執行專案初始化與檔案重新命名...");
    brantel::remove_directory(root + "/.git");
    brantel::FindOptions workspaces;
    workspaces.extensions = {".code-workspace"};
    for (const std::string& path : brantel::find_files_with_extensions(root, workspaces).paths) {
        brantel::remove_file(path);
    }
    brantel::remove_file(root + "/config_ashgrove_template.yaml");

    const std::vector<std::pair<std::string, std::string>> rename_map = {
        {package + "/ash_grove.py", package + "/" + base_name + ".py"},
        {root + "/data_ashgrove", root + "/data_" + base_name},
        {package + "/web_ui/ui_ashgrove.py", package + "/web_ui/ui_" + base_name + ".py"},
    };
    for (const auto& [from, to] : rename_map) {
        if (auto refused = rename_if_present(from, to)) return Result::failure(*refused);
    }

    const std::string setup_py = root + "/setup.py";
    if (entry_exists(setup_py)) {
        const std::string text = brantel::load_local_file_content(setup_py, "setup.py", &log());
        if (!text.empty()) {
            const brantel::Result saved = brantel::save_user_file_content(
                setup_py, rewrite_setup_py(text, prj_name, cli_name, pkg_name), "setup.py", &log());
            if (!saved.ok) log().error("❌ 無法儲存修改後的 setup.py: " + saved.message);
        }
    }

    if (auto refused = rename_if_present(package, root + "/" + pkg_name)) return Result::failure(*refused);
    if (auto refused = rename_if_present(root, prj_name)) return Result::failure(*refused);
    if (brantel::get_path_type(prj_name) != brantel::PathType::Directory) {
        return Result::failure("❌ 找不到產生的專案資料夾「" + prj_name + "」。");
    }

    return Result::success("專案「" + prj_name + "」初始化已順利完成！路徑: " +
                           brantel::path_join(brantel::current_dir(), prj_name));
}

}  // namespace velkor::sproutling
