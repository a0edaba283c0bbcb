#include <algorithm>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/yaml.hpp"
#include "velkor/shelfmark/shelfmark.hpp"

namespace velkor::shelfmark {

namespace {

// The list as Python prints it: ['a', 'b'].
std::string printed_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        const std::string& s = items[i];
        const char quote = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
        out += quote;
        for (const char c : s) {
            if (c == '\\' || c == quote) out += '\\';
            if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\r') out += "\\r";
            else out += c;
        }
        out += quote;
    }
    return out + "]";
}

// Assignment keeps an existing node's tag; the empty tag marks text made here.
void set_text(YAML::Node& config, const std::string& key, const std::string& value) {
    config[key] = value;
    config[key].SetTag("");
}

std::string doc_key(const BigNumber& n, const char* field) {
    return "document" + n.str() + "_" + field;
}

bool is_existing_file(const std::optional<std::string>& path) {
    return path && !path->empty() && brantel::get_path_type(*path) == brantel::PathType::File;
}

}  // namespace

brantel::Result ShelfmarkApp::run() {
    log().info("✅ 開始 HTML 索引生成程序。");
    if (!config.IsMap()) return brantel::Result::failure("文件清單必須是 YAML 對應表 (mapping)。");
    // Reads go through a const view: a non-const lookup would add the key.
    const YAML::Node& cfg = config;
    // The list as loaded, to tell whether the run changed anything in it.
    const bool write_back = is_existing_file(config_path);
    const std::string loaded_text = write_back ? brantel::dump_yaml(config) : std::string();

    auto [docs, actual_files] = extract_docs_and_find_actual_files(config);

    // The archive is named after the last component of the download link.
    std::string link_value = "package.zip";
    if (cfg["download_link"].IsDefined()) {
        const YAML::Node link = cfg["download_link"];
        const auto text = scalar_text(link);
        link_value = (!brantel::yaml_truthy(link) || !text || *text == "#") ? "package.zip" : *text;
    }
    while (link_value.size() > 1 && link_value.back() == '/') link_value.pop_back();
    const std::string zip_name = base_name(link_value);

    std::string zip_error;
    const auto archive = zip_latest_version_files(actual_files, zip_name, "./", &zip_error);
    if (!zip_error.empty()) return brantel::Result::failure("打包壓縮檔失敗: " + zip_error);
    if (archive && !archive->empty()) actual_files.push_back(*archive);

    const auto [unlisted_files] = update_docs_to_latest_versions(docs, actual_files);

    if (!unlisted_files.empty()) {
        log().info("💬 偵測到未在 YAML 中記載且非最新版的檔案列表：" + printed_list(unlisted_files));
        if (write_back) {
            brantel::echo("\n--- 💬 偵測到未被記載的實體檔案，您可以選擇將其加入索引（可輸入多個編號並依序加入，例如: 2,1） ---");
            std::vector<std::string> names;
            for (const auto& f : unlisted_files) names.push_back(base_name(f));
            const brantel::Selection chosen = brantel::interactive_select_files(unlisted_files, names, "");
            for (const auto& [path, name] : chosen) {
                brantel::echo("\n💬 正在為 [" + name + "] 設定索引資訊：");
                const std::string title = brantel::prompt("請輸入顯示標題 (document_title)");
                const std::string description = brantel::prompt("請輸入描述 (document_description)");

                // One past the greatest number now listed; gaps stay.
                BigNumber next_idx = BigNumber::from_u64(1);
                bool any = false;
                for (const auto& e : docs) {
                    if (e.key.download) continue;
                    if (!any || next_idx <= e.key.number) next_idx = e.key.number.next();
                    any = true;
                }
                set_text(config, doc_key(next_idx, "title"), title);
                set_text(config, doc_key(next_idx, "file"), path);
                set_text(config, doc_key(next_idx, "description"), description);
                docs.push_back(DocEntry{EntryKey{false, next_idx}, YAML::Node(title), YAML::Node(path),
                                        YAML::Node(description)});
            }
        }
    }

    const auto link_entry =
        std::find_if(docs.begin(), docs.end(), [](const DocEntry& e) { return e.key.download; });
    if (link_entry != docs.end()) {
        const auto updated = link_entry->file ? scalar_text(*link_entry->file) : std::nullopt;
        const auto current = cfg["download_link"].IsDefined() ? scalar_text(cfg["download_link"]) : std::nullopt;
        if (updated && updated != current) set_text(config, "download_link", *updated);
        docs.erase(link_entry);
    } else if (cfg["download_link"].IsDefined() && brantel::yaml_truthy(cfg["download_link"])) {
        set_text(config, "download_link", "");
    }

    for (const auto& e : docs)
        if (!e.key.download && e.file) config[doc_key(e.key.number, "file")] = e.file->node();

    // Keys of documents that are gone, the ones after the field name included.
    std::vector<std::string> stale;
    for (auto it = cfg.begin(); it != cfg.end(); ++it) {
        if (!it->first.IsScalar()) continue;
        const auto m = match_doc_key(it->first.Scalar());
        if (!m) continue;
        const bool listed = std::any_of(docs.begin(), docs.end(),
                                        [&](const DocEntry& e) { return !e.key.download && e.key.number == m->first; });
        if (!listed) stale.push_back(it->first.Scalar());
    }
    for (const auto& key : stale) config.remove(key);

    // Written back through a temporary file, and only when the list changed:
    // an unchanged file keeps its own layout and comments.
    if (write_back) {
        const std::string text = brantel::dump_yaml(config);
        if (text != loaded_text) {
            const brantel::Result saved = brantel::save_user_file_content(*config_path, text, "YAML", &log());
            if (!saved.ok) return brantel::Result::failure("Failed to write document list: " + saved.message);
        }
    }

    const std::string page = build_page(docs, config);
    const std::string index_path = brantel::setup_output_file("./", "index.html");
    const brantel::Result saved = brantel::save_local_file_content(index_path, page, "HTML 索引", &log());
    if (saved.ok) return brantel::Result::success("Successfully generated HTML index at: " + index_path);
    return brantel::Result::failure("Failed to generate index file: " + saved.message);
}

}  // namespace velkor::shelfmark
