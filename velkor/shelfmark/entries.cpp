#include <algorithm>
#include <unordered_set>

#include "brantel/file_io.hpp"
#include "brantel/regex.hpp"
#include "brantel/text.hpp"
#include "brantel/yaml.hpp"
#include "velkor/shelfmark/shelfmark.hpp"

namespace velkor::shelfmark {

namespace {

struct PathParts {
    std::string root;                // "/" for an absolute path
    std::vector<std::string> parts;  // without empty and "." components
};

PathParts path_parts(std::string_view path) {
    PathParts p;
    if (!path.empty() && path.front() == '/') p.root = "/";
    for (auto& part : brantel::split(path, "/"))
        if (!part.empty() && part != ".") p.parts.push_back(std::move(part));
    return p;
}

std::string last_component(std::string_view path) {
    const PathParts p = path_parts(path);
    return p.parts.empty() ? std::string() : p.parts.back();
}

bool is_web_link(std::string_view s) {
    return s.starts_with("http://") || s.starts_with("https://");
}

bool excluded_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
    const std::string ext = brantel::to_lower(name.substr(dot));
    return ext == ".yaml" || ext == ".yml";
}

DocEntry& entry_for(Entries& docs, const EntryKey& key) {
    for (auto& e : docs)
        if (e.key == key) return e;
    docs.push_back(DocEntry{key, {}, {}, {}});
    return docs.back();
}

}  // namespace

std::optional<std::string> scalar_text(const YAML::Node& node) {
    if (!node.IsDefined() || !node.IsScalar()) return std::nullopt;
    return node.Scalar();
}

std::optional<std::pair<BigNumber, std::string>> match_doc_key(std::string_view key) {
    static const brantel::Regex re(R"(\Adocument(\d+)_(title|file|description))");
    const auto m = re.search(key);
    if (!m) return std::nullopt;
    return std::make_pair(BigNumber::from_digits(m->view(1)), m->str(2));
}

ExtractResult extract_docs_and_find_actual_files(const YAML::Node& config) {
    ExtractResult r;
    if (config.IsMap()) {
        for (auto it = config.begin(); it != config.end(); ++it) {
            if (!it->first.IsScalar()) continue;
            const auto m = match_doc_key(it->first.Scalar());
            if (!m) continue;
            DocEntry& e = entry_for(r.docs, EntryKey{false, m->first});
            // A copy: the list itself is rewritten later and must not alias entries.
            YAML::Node value = YAML::Clone(it->second);
            if (m->second == "title") e.title = value;
            else if (m->second == "file") e.file = value;
            else e.description = value;
        }
    }

    try {
        brantel::FindOptions opts;
        opts.recursive = false;
        opts.exclude_paths = {"index.html"};
        opts.logger = &log();
        const brantel::FileList listed = brantel::find_files_with_extensions("./", opts);
        for (const auto& path : listed.paths)
            if (!excluded_extension(base_name(path))) r.actual_files.push_back(path);
    } catch (const std::exception& e) {
        log().warning(std::string("⚠️ 尋找實體檔案失敗: ") + e.what());
        r.actual_files.clear();
    }

    if (config.IsMap()) {
        const YAML::Node link = config["download_link"];
        if (link.IsDefined() && brantel::yaml_truthy(link)) {
            DocEntry& e = entry_for(r.docs, EntryKey{true, {}});
            e.file = YAML::Clone(link);
        }
    }
    return r;
}

UpdateResult update_docs_to_latest_versions(Entries& docs, const std::vector<std::string>& actual_files) {
    std::unordered_set<std::string> entry_clean_names;
    for (const auto& e : docs) {
        if (!e.file) continue;
        const auto file = scalar_text(*e.file);
        if (file && !file->empty() && *file != "#") entry_clean_names.insert(clean_version(last_component(*file)));
    }

    std::vector<std::string> actual_clean;
    actual_clean.reserve(actual_files.size());
    for (const auto& f : actual_files) actual_clean.push_back(clean_version(base_name(f)));

    std::unordered_set<std::string> used_newest;
    auto find_best_matching_file = [&](const std::string& original,
                                       std::string_view label) -> std::optional<std::string> {
        if (original.empty() || original == "#" || is_web_link(original)) return original;
        const std::string target = clean_version(last_component(original));
        std::vector<std::string> candidates;
        for (size_t i = 0; i < actual_files.size(); ++i)
            if (actual_clean[i] == target) candidates.push_back(actual_files[i]);
        if (candidates.empty()) {
            log().warning("⚠️ 找不到與 " + original + " 匹配的實體檔案，將其自索引中移除。");
            return std::nullopt;
        }
        const std::string& newest = candidates[newest_index(candidates)];
        used_newest.insert(newest);

        // The entry's folder part stays; the newest file's name replaces its name.
        const PathParts p = path_parts(original);
        std::string value;
        if (p.parts.size() + (p.root.empty() ? 0 : 1) > 1) {
            value = p.root;
            for (size_t i = 0; i + 1 < p.parts.size(); ++i) value += p.parts[i] + "/";
        }
        value += base_name(newest);
        if (value != original)
            log().info("✅ 自動匹配" + std::string(label) + "：將 " + original + " 更新為最新版本 " + value);
        return value;
    };

    std::vector<EntryKey> to_remove;
    for (auto& e : docs) {
        if (!e.file) continue;
        const auto file = scalar_text(*e.file);
        if (!file || file->empty()) continue;
        const auto best = find_best_matching_file(*file, e.key.download ? "下載檔案" : "檔案");
        if (!best) to_remove.push_back(e.key);
        else if (*best != *file) e.file = YAML::Node(*best);
    }
    for (const auto& key : to_remove)
        docs.erase(std::find_if(docs.begin(), docs.end(), [&](const DocEntry& e) { return e.key == key; }));

    UpdateResult r;
    for (size_t i = 0; i < actual_files.size(); ++i)
        if (!entry_clean_names.contains(actual_clean[i]) && !used_newest.contains(actual_files[i]))
            r.unlisted_files.push_back(actual_files[i]);
    return r;
}

}  // namespace velkor::shelfmark
