#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "brantel/file_io.hpp"
#include "brantel/paths.hpp"
#include "brantel/regex.hpp"
#include "brantel/scope_guard.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"
#include "velkor/rigwork/rigwork.hpp"
#include "velkor/sproutling/sproutling.hpp"

namespace velkor::sproutling {

namespace fs = std::filesystem;

namespace {

// The longest file or folder name the file systems we run on take.
constexpr size_t kMaxNameBytes = 255;

// Anything at the path, a dangling link included.
bool entry_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::optional<std::string> check_name_length(const std::string& name) {
    if (name.size() <= kMaxNameBytes) return std::nullopt;
    return "名稱過長：" + name + "（" + std::to_string(name.size()) + " 位元組，檔案與資料夾名稱最多 " +
           std::to_string(kMaxNameBytes) + " 位元組），請改用較短的名稱。";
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

// ---- links of the clone ------------------------------------------------------
// Every write, rename and removal of the run acts on the new project's own
// folder: a link of the template that leads out of it ends the run.

// Whether a relative target, read in a folder `depth` levels below the root,
// climbs above the root at some step. Checked on the text, so that a later
// rename of the root cannot make it point elsewhere.
bool climbs_out(int depth, const fs::path& target) {
    for (const fs::path& part : target) {
        if (part.empty() || part == ".") continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return true;
    }
    return false;
}

// The target of the link at `link` (`depth` folders below the root, which
// resolves to `real_root`) when it leads out of the root: an absolute target,
// one that climbs above the root, or one that resolves outside it through
// other links. A loop of links leads nowhere; any other failure to resolve
// counts as leading out.
std::optional<std::string> outside_target(const fs::path& link, int depth, const fs::path& real_root) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return ec.message();
    if (target.is_absolute() || climbs_out(depth, target)) return target.string();
    // Resolved from the link's folder: the links on the way are followed, a
    // missing end is taken as written.
    const fs::path real = fs::weakly_canonical(link.parent_path() / target, ec);
    if (ec == std::errc::too_many_symbolic_link_levels) return std::nullopt;
    if (ec || !brantel::path_inside(real.string(), real_root.string())) return target.string();
    return std::nullopt;
}

std::string link_refusal(const std::string& link, const std::string& target) {
    return "❌ 範本的符號連結 " + link + " 指向新專案資料夾之外（" + target + "），為避免寫到專案之外已停止。";
}

// The refusal for the first link below `root` that leads out of it; the
// clone's own .git is left out.
std::optional<std::string> refuse_links_out(const std::string& root) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return "❌ 無法檢查 " + root + "：" + ec.message();
    fs::recursive_directory_iterator it(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it.depth() == 0 && it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code lec;
        if (!it->is_symlink(lec)) continue;
        if (auto target = outside_target(it->path(), it.depth(), real_root)) {
            return link_refusal(it->path().string(), *target);
        }
    }
    if (ec) return "❌ 無法檢查 " + root + "：" + ec.message();
    return std::nullopt;
}

// ---- what the clone made -----------------------------------------------------

// The working folder's entries before the clone; an empty folder is left out,
// since git clones into one.
std::set<std::string> taken_entries() {
    std::set<std::string> taken;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code dec;
        if (!it->is_symlink(dec) && it->is_directory(dec) && fs::is_empty(it->path(), dec)) continue;
        taken.insert(it->path().filename().string());
    }
    return taken;
}

// The folders that the clone filled: real folders holding .git that were
// not taken before it.
std::vector<std::string> cloned_folders(const std::set<std::string>& taken) {
    std::vector<std::string> made;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code dec;
        if (taken.count(name) || it->is_symlink(dec) || !it->is_directory(dec)) continue;
        if (fs::is_directory(fs::symlink_status(it->path() / ".git", dec))) made.push_back(name);
    }
    std::sort(made.begin(), made.end());
    return made;
}

// Strips the clone at `root` and renames it to the user's names; `clone`
// follows it to the project folder.
brantel::Result shape_clone(const std::string& prj_name, const std::string& cli_name, const std::string& base_name,
                            const std::string& root, UnfinishedFolder& clone) {
    using brantel::Result;
    const std::string package = root + "/" + kTemplatePackage;
    const std::string pkg_name = brantel::to_lower(prj_name);

    log().info("✅ 開始執行專案初始化與檔案重新命名...");
    if (auto refused = refuse_links_out(root)) return Result::failure(*refused);
    brantel::remove_directory(root + "/.git");
    // "*.code-workspace" at any depth, a file named only ".code-workspace" included.
    for (const std::string& path : brantel::find_files_with_extensions(root, {}).paths) {
        if (brantel::path_name(path).ends_with(".code-workspace")) brantel::remove_file(path);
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
        // The renames may have given a link of the template a new way out.
        if (fs::is_symlink(fs::symlink_status(setup_py))) {
            if (auto target = outside_target(setup_py, 0, fs::canonical(root))) {
                return Result::failure(link_refusal(setup_py, *target));
            }
        }
        const std::string text = brantel::load_local_file_content(setup_py, "setup.py", &log());
        if (!text.empty()) {
            const brantel::Result saved = brantel::save_user_file_content(
                setup_py, rewrite_setup_py(text, prj_name, cli_name, pkg_name), "setup.py", &log());
            if (!saved.ok) log().error("❌ 無法儲存修改後的 setup.py: " + saved.message);
        }
    }

    if (auto refused = rename_if_present(package, root + "/" + pkg_name)) return Result::failure(*refused);
    if (auto refused = rename_if_present(root, prj_name)) return Result::failure(*refused);
    clone.moved_to(prj_name);
    if (brantel::get_path_type(prj_name) != brantel::PathType::Directory) {
        return Result::failure("❌ 找不到產生的專案資料夾「" + prj_name + "」。");
    }
    // The project under its own names, before the agent writes into it.
    if (auto refused = refuse_links_out(prj_name)) return Result::failure(*refused);

    return Result::success("專案「" + prj_name + "」初始化已順利完成！路徑: " +
                           brantel::path_join(brantel::current_dir(), prj_name));
}

}  // namespace

UnfinishedFolder::UnfinishedFolder(std::string folder, std::string made, std::string left)
    : folder_(std::move(folder)), made_(std::move(made)), left_(std::move(left)), guard_([this] {
          log().warning("⚠️ " + drop_now());
      }) {}

UnfinishedFolder::~UnfinishedFolder() = default;

void UnfinishedFolder::finish() { guard_.dismiss(); }

std::string UnfinishedFolder::drop() {
    guard_.dismiss();
    return drop_now();
}

std::string UnfinishedFolder::drop_now() const {
    if (brantel::remove_directory(folder_)) return "已移除本次" + made_ + "「" + folder_ + "」。";
    return "本次" + left_ + "留在「" + folder_ + "」，請自行檢查後移除。";
}

brantel::Result SproutlingApp::generate_project(const std::string& prj_name, const std::string& cli_name,
                                                const std::string& file_name) const {
    using brantel::Result;
    // Only a trailing ".py" is dropped.
    std::string base_name = file_name;
    if (base_name.size() >= 3 && base_name.compare(base_name.size() - 3, 3, ".py") == 0) {
        base_name.resize(base_name.size() - 3);
    }
    const std::string root = kTemplateFolder;
    const std::string pkg_name = brantel::to_lower(prj_name);

    // Everything is checked before anything is touched.
    if (auto bad = check_project_name(prj_name)) return Result::failure(*bad);
    if (auto bad = check_command_name("指令名稱", cli_name)) return Result::failure(*bad);
    if (auto bad = check_command_name("主模組名稱", base_name)) return Result::failure(*bad);
    if (auto bad = augurline::check_subcommand_name(base_name)) return Result::failure(*bad);
    for (const std::string& name :
         {prj_name, pkg_name, base_name + ".py", "data_" + base_name, "ui_" + base_name + ".py"}) {
        if (auto bad = check_name_length(name)) return Result::failure(*bad);
    }
    // git would read such an address as one of its options.
    if (!template_repo.empty() && template_repo.front() == '-') {
        return Result::failure("❌ 範本儲存庫位址不可以 - 開頭：" + template_repo);
    }

    // The clone takes the template's name and then the project's: both must be
    // free, and whatever holds them is the user's and stays untouched.
    for (const std::string& name : {root, prj_name}) {
        if (entry_exists(name)) {
            return Result::failure("❌ 目前資料夾已有「" + name +
                                   "」，為避免覆蓋既有內容已停止，請先移除或改名後再執行。");
        }
    }

    log().info("✅ 正在從 " + template_repo + " 下載專案範本...");
    const std::set<std::string> taken = taken_entries();
    // git's own output is neither shown nor logged; the exit status decides.
    if (rigwork::run_git({"clone", "--", template_repo}).status != 0) {
        return Result::failure("❌ Git clone 失敗，請確認網路連線或 Git 設定。");
    }
    if (brantel::get_path_type(root) != brantel::PathType::Directory) {
        std::string message = "❌ Git clone 完成後找不到範本資料夾「" + root + "」，請確認 template_repo 指向專案範本儲存庫。";
        if (const auto made = cloned_folders(taken); !made.empty()) {
            message += "下載的內容留在「" + brantel::join(made, "」、「") + "」。";
        }
        return Result::failure(message);
    }

    // Until it has become the project, the clone is this run's to remove: on a
    // failure, an error or a cancelled run.
    UnfinishedFolder clone(root, "下載的資料夾", "下載的內容");
    Result shaped;
    try {
        shaped = shape_clone(prj_name, cli_name, base_name, root, clone);
    } catch (const std::exception& e) {
        shaped = Result::failure(std::string("❌ 專案初始化失敗：") + e.what() + "。");
    }
    if (shaped.ok) {
        clone.finish();
        return shaped;
    }
    shaped.message += clone.drop();
    return shaped;
}

}  // namespace velkor::sproutling
