#include <algorithm>
#include <array>
#include <filesystem>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

#include "brantel/console.hpp"
#include "brantel/file_io.hpp"
#include "brantel/text.hpp"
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

// Text made here: the empty tag, so that the writer quotes it as text.
YAML::Node text_node(const std::string& value) {
    YAML::Node n(value);
    n.SetTag("");
    return n;
}

// What the run changes in the document list, put in with one pass over its
// pairs: yaml-cpp finds a key by walking the whole mapping, so one lookup per
// document would grow with the square of the list.
class ListRewrite {
public:
    // An added document: its keys take the values in place, or go last.
    void add_document(const BigNumber& n, const YAML::Node& title, const YAML::Node& file,
                      const YAML::Node& description) {
        Doc& d = doc(n);
        d.added = true;
        d.values = {Value(title), Value(file), Value(description)};
    }
    // A document that stays, and the value of its file key when it has one.
    void keep_document(const BigNumber& n, const std::optional<Value>& file) {
        Doc& d = doc(n);
        if (!d.added && file) d.values[kFile] = *file;
    }
    void set_download_link(const YAML::Node& value) { link_ = Value(value); }

    // Puts the changes into the mapping `config` refers to (the handler's
    // too): the keys of documents that do not stay go, those of the others
    // that exist (in the written form "document<N>_<field>") take their new
    // values in place, the missing ones go last. Whether anything changed;
    // `page` receives the values of the page's own keys as put back.
    bool apply(YAML::Node& config, PageSettings& page) {
        bool changed = false;
        auto replace = [&](YAML::Node& value, const Value& by) {
            if (!same_value(value, by)) changed = true;
            value.reset(by.node());
        };
        std::vector<std::pair<YAML::Node, YAML::Node>> kept;
        kept.reserve(config.size());
        // One dereference per pair: each `it->` makes the pair anew.
        for (const auto& kv : config) {
            YAML::Node value = kv.second;
            if (kv.first.IsScalar()) {
                const std::string& key = kv.first.Scalar();
                if (key == "download_link") {
                    if (link_) replace(value, *link_);
                } else if (const auto m = match_doc_key(key)) {
                    const auto it = docs_.find(m->first.str());
                    if (it == docs_.end()) {
                        changed = true;
                        continue;
                    }
                    const size_t f = field_index(m->second);
                    Doc& d = it->second;
                    if (written_form(key, m->first, m->second)) {
                        d.seen[f] = true;
                        if (d.values[f]) replace(value, *d.values[f]);
                    }
                }
            }
            if (kv.first.IsScalar()) page.take(kv.first.Scalar(), value);
            kept.emplace_back(kv.first, value);
        }

        // Emptied rather than replaced, so that the mapping keeps its node
        // store and each pair joins it as it is: a new mapping would copy it.
        YAML::Node emptied(YAML::NodeType::Map);
        if (!config.Tag().empty()) emptied.SetTag(config.Tag());
        config = emptied;
        for (const auto& [key, value] : kept) config.force_insert(key, value);

        // Added documents' new keys first, then the others' missing file keys.
        for (const bool added : {true, false}) {
            for (const auto& n : order_) {
                Doc& d = docs_.at(n.str());
                if (d.added != added) continue;
                for (size_t f = 0; f < 3; ++f) {
                    if (d.seen[f] || !d.values[f]) continue;
                    config.force_insert(doc_key_text(n, kFields[f]), d.values[f]->node());
                    changed = true;
                }
            }
        }
        return changed;
    }

private:
    static constexpr std::array<std::string_view, 3> kFields = {"title", "file", "description"};
    static constexpr size_t kFile = 1;
    struct Doc {
        std::array<std::optional<Value>, 3> values;  // by field, when set
        std::array<bool, 3> seen{};                  // its key exists in the written form
        bool added = false;
    };

    Doc& doc(const BigNumber& n) {
        const auto [it, fresh] = docs_.try_emplace(n.str());
        if (fresh) order_.push_back(n);
        return it->second;
    }
    static size_t field_index(std::string_view field) {
        return static_cast<size_t>(std::find(kFields.begin(), kFields.end(), field) - kFields.begin());
    }
    // "document<N>_<field>" exactly, N without leading zeros, for a key
    // that the document-key pattern matched as (n, field).
    static bool written_form(std::string_view key, const BigNumber& n, std::string_view field) {
        const std::string& digits = n.str();
        return key.size() == 8 + digits.size() + 1 + field.size() && key.compare(8, digits.size(), digits) == 0;
    }
    static std::string doc_key_text(const BigNumber& n, std::string_view field) {
        return "document" + n.str() + "_" + std::string(field);
    }
    // The writer puts a scalar down by its text and tag alone.
    static bool same_value(const YAML::Node& a, const YAML::Node& b) {
        return a.is(b) || (a.IsScalar() && b.IsScalar() && a.Scalar() == b.Scalar() && a.Tag() == b.Tag());
    }

    std::unordered_map<std::string, Doc> docs_;  // by number
    std::vector<BigNumber> order_;               // numbers, in the order told
    std::optional<Value> link_;
};

bool is_existing_file(const std::optional<std::string>& path) {
    return path && !path->empty() && brantel::get_path_type(*path) == brantel::PathType::File;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// Begins as every zip archive does (local header, or the end record of an
// empty archive).
bool starts_as_zip(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[4] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    const std::string_view h(head, n > 0 ? static_cast<size_t>(n) : 0);
    return h == std::string_view("PK\x03\x04", 4) || h == std::string_view("PK\x05\x06", 4);
}

// Why the archive may not be written under `zip_name` in the current folder,
// or nothing: the link names the page, the document list or a name without
// .zip, or a file that is no zip archive already lies there.
std::optional<std::string> archive_name_refusal(const std::string& link, const std::string& zip_name,
                                                const std::optional<std::string>& config_path) {
    const std::string archive_path = "./" + zip_name;
    if (zip_name == "index.html" || same_file(archive_path, "./index.html"))
        return "download_link 不可指向索引頁 index.html：" + link;
    if (config_path && !config_path->empty() && same_file(archive_path, *config_path))
        return "download_link 不可指向文件清單本身：" + link;
    const std::string lower = brantel::to_lower(zip_name);
    if (lower.size() <= 4 || !lower.ends_with(".zip")) return "download_link 的壓縮檔名稱必須以 .zip 結尾：" + link;
    // A link there is replaced, not written through: what it points to stays.
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(archive_path, ec)) &&
        !starts_as_zip(archive_path))
        return "壓縮檔 " + zip_name + " 已存在但不是 zip 壓縮檔，拒絕覆寫。";
    return std::nullopt;
}

}  // namespace

brantel::Result ShelfmarkApp::run() {
    log().info("✅ 開始 HTML 索引生成程序。");
    if (!config.IsMap()) return brantel::Result::failure("文件清單必須是 YAML 對應表 (mapping)。");
    // Reads go through a const view: a non-const lookup would add the key.
    const YAML::Node& cfg = config;
    const bool write_back = is_existing_file(config_path);

    // Looked up once: yaml-cpp walks the whole mapping for every lookup.
    const YAML::Node link = cfg["download_link"];

    // The archive is named after the last component of the download link.
    std::string link_value = "package.zip";
    if (link.IsDefined()) {
        const auto text = scalar_text(link);
        link_value = (!brantel::yaml_truthy(link) || !text || *text == "#") ? "package.zip" : *text;
    }
    std::string link_path = link_value;
    while (link_path.size() > 1 && link_path.back() == '/') link_path.pop_back();
    const std::string zip_name = base_name(link_path);
    // Checked before anything is written: the archive never replaces another file.
    if (const auto refusal = archive_name_refusal(link_value, zip_name, config_path))
        return brantel::Result::failure(*refusal);

    auto [docs, actual_files] = extract_docs_and_find_actual_files(config);

    // A failure does not stop the run: the list and the page are still brought
    // up to date, and the run then ends as a failure.
    std::vector<std::string> failures;
    std::string zip_error;
    const auto archive = zip_latest_version_files(actual_files, zip_name, "./", &zip_error);
    if (!zip_error.empty()) failures.push_back("打包壓縮檔失敗: " + zip_error);
    // An archive of an earlier run is listed already: it stays one file.
    if (archive && !archive->empty() &&
        std::none_of(actual_files.begin(), actual_files.end(),
                     [&](const std::string& f) { return base_name(f) == base_name(*archive); }))
        actual_files.push_back(*archive);

    const auto [unlisted_files] = update_docs_to_latest_versions(docs, actual_files);

    ListRewrite rewrite;
    if (!unlisted_files.empty()) {
        log().info("💬 偵測到未在 YAML 中記載且非最新版的檔案列表：" + printed_list(unlisted_files));
        if (write_back) {
            brantel::echo("\n--- 💬 偵測到未被記載的實體檔案，您可以選擇將其加入索引（可輸入多個編號並依序加入，例如: 2,1） ---");
            std::vector<std::string> names;
            for (const auto& f : unlisted_files) names.push_back(base_name(f));
            const brantel::Selection chosen = brantel::interactive_select_files(unlisted_files, names, "");

            // One past the greatest number listed; gaps stay.
            std::optional<BigNumber> greatest;
            for (const auto& e : docs)
                if (!e.key.download && (!greatest || *greatest < e.key.number)) greatest = e.key.number;
            for (const auto& [path, name] : chosen) {
                brantel::echo("\n💬 正在為 [" + name + "] 設定索引資訊：");
                const std::string title = brantel::prompt("請輸入顯示標題 (document_title)");
                const std::string description = brantel::prompt("請輸入描述 (document_description)");

                const BigNumber next_idx = greatest ? greatest->next() : BigNumber::from_u64(1);
                greatest = next_idx;
                rewrite.add_document(next_idx, text_node(title), text_node(path), text_node(description));
                docs.push_back(DocEntry{EntryKey{false, next_idx}, YAML::Node(title), YAML::Node(path),
                                        YAML::Node(description)});
            }
        }
    }

    const auto link_entry =
        std::find_if(docs.begin(), docs.end(), [](const DocEntry& e) { return e.key.download; });
    if (link_entry != docs.end()) {
        const auto updated = link_entry->file ? scalar_text(*link_entry->file) : std::nullopt;
        const auto current = link.IsDefined() ? scalar_text(link) : std::nullopt;
        if (updated && updated != current) rewrite.set_download_link(text_node(*updated));
        docs.erase(link_entry);
    } else if (link.IsDefined() && brantel::yaml_truthy(link)) {
        rewrite.set_download_link(text_node(""));
    }

    for (const auto& e : docs) rewrite.keep_document(e.key.number, e.file);
    PageSettings page_values;
    const bool list_changed = rewrite.apply(config, page_values);

    // Written back through a temporary file, and only when the list changed:
    // an unchanged file keeps its own layout and comments.
    if (write_back) {
        if (list_changed) {
            const std::string text = brantel::dump_yaml(config);
            const brantel::Result saved = brantel::save_user_file_content(*config_path, text, "YAML", &log());
            if (!saved.ok) failures.push_back("Failed to write document list: " + saved.message);
        }
    }

    // No download button for an archive that this run failed to write.
    const std::string page = build_page(docs, page_values, zip_error.empty());
    const std::string index_path = brantel::setup_output_file("./", "index.html");
    const brantel::Result saved = brantel::save_local_file_content(index_path, page, "HTML 索引", &log());
    if (!saved.ok) failures.push_back("Failed to generate index file: " + saved.message);
    if (!failures.empty()) return brantel::Result::failure(brantel::join(failures, "; "));
    return brantel::Result::success("Successfully generated HTML index at: " + index_path);
}

}  // namespace velkor::shelfmark
