/*
 * Reads the document entries of a shelfmark configuration and matches them against the files in
 * the working directory. extract_docs_and_find_actual_files gathers the documentN_title,
 * documentN_file and documentN_description keys into one entry per number, lists the candidate
 * files, and appends download_link as a final download entry. update_docs_to_latest_versions then
 * points each entry's file at the newest file of its clean-name group and drops entries with no
 * match. It also returns the files that no entry names.
 */
#include <algorithm>
#include <unordered_map>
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

// Example: "/a//./b" gives root "/" and parts a and b; "" gives neither.
PathParts path_parts(std::string_view path) {
    PathParts p;
    if (!path.empty() && path.front() == '/') p.root = "/";
    for (auto& part : brantel::split(path, "/"))
        if (!part.empty() && part != ".") p.parts.push_back(std::move(part));
    return p;
}

// Gives "" for "" or "/"; "docs/guide.html/" gives "guide.html".
std::string last_component(std::string_view path) {
    const PathParts p = path_parts(path);
    return p.parts.empty() ? std::string() : p.parts.back();
}

bool is_web_link(std::string_view s) {
    return s.starts_with("http://") || s.starts_with("https://");
}

// Compares case-insensitively. A name with no dot, a dot only at its start, or a trailing dot is
// not excluded, so ".yaml" itself is kept.
bool excluded_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
    const std::string ext = brantel::to_lower(name.substr(dot));
    return ext == ".yaml" || ext == ".yml";
}

}  // namespace

std::optional<std::string> scalar_text(const YAML::Node& node) {
    if (!node.IsDefined() || !node.IsScalar()) return std::nullopt;
    return node.Scalar();
}

// Example: "document3_file" ends its digits at 3, finds '_' and gives (3, "file"). The field only
// has to begin the rest, so "document3_filename" gives the same. "document_title" has no digits
// and gives nullopt.
std::optional<std::pair<BigNumber, std::string>> match_doc_key(std::string_view key) {
    constexpr std::string_view prefix = "document";
    if (!key.starts_with(prefix)) return std::nullopt;
    // ASCII digits read here; digits of other scripts are left to the pattern.
    size_t end = prefix.size();
    while (end < key.size() && key[end] >= '0' && key[end] <= '9') ++end;
    // Digits that end at the key's end or at an ASCII byte are decided here without the regex; a
    // non-ASCII byte after them sends the key to the pattern.
    if (end == key.size() || static_cast<unsigned char>(key[end]) < 0x80) {
        if (end == prefix.size() || end == key.size() || key[end] != '_') return std::nullopt;
        const std::string_view rest = key.substr(end + 1);
        for (const std::string_view field : {"title", "file", "description"})
            if (rest.starts_with(field))
                return std::make_pair(BigNumber::from_digits(key.substr(prefix.size(), end - prefix.size())),
                                      std::string(field));
        return std::nullopt;
    }
    if (!brantel::utf8_valid(key)) return std::nullopt;
    // Anchored only at the start, like the fast path, so trailing text is allowed.
    static const brantel::Regex re(R"(\Adocument(\d+)_(title|file|description))");
    const auto m = re.search(key);
    if (!m) return std::nullopt;
    return std::make_pair(BigNumber::from_digits(m->view(1)), m->str(2));
}

ExtractResult extract_docs_and_find_actual_files(const YAML::Node& config) {
    ExtractResult r;
    if (config.IsMap()) {
        // Entry of each document number, so that a long list is read in one pass.
        std::unordered_map<std::string, size_t> entry_of;
        // Sized for about three keys per document.
        entry_of.reserve(config.size() / 3 + 1);
        // One dereference per pair: each `it->` makes the pair anew.
        for (const auto& kv : config) {
            if (!kv.first.IsScalar()) continue;
            const auto m = match_doc_key(kv.first.Scalar());
            if (!m) continue;
            // Keyed by the number's text, so the title, file and description of one number fill
            // one entry. If the same field repeats, the later value wins.
            const auto [slot, fresh] = entry_of.try_emplace(m->first.str(), r.docs.size());
            if (fresh) r.docs.push_back(DocEntry{EntryKey{false, m->first}, {}, {}, {}});
            // The loaded value itself: the run never writes into the list's
            // nodes (it builds the changed list anew), so sharing is safe.
            DocEntry& e = r.docs[slot->second];
            if (m->second == "title") e.title = kv.second;
            else if (m->second == "file") e.file = kv.second;
            else e.description = kv.second;
        }
    }

    // A failed listing is logged and leaves no actual files, so every local file name then finds
    // no match.
    try {
        brantel::FindOptions opts;
        opts.recursive = false;
        opts.exclude_paths = {"index.html"};
        opts.logger = &log();
        const brantel::FileList listed = brantel::find_files_with_extensions("./", opts);
        for (const auto& path : listed.paths) {
            const std::string name = base_name(path);
            // A temporary file of a write (ours or another run's) is never a document.
            if (!excluded_extension(name) && !brantel::is_write_temp_name(name)) r.actual_files.push_back(path);
        }
    } catch (const std::exception& e) {
        log().warning(std::string("⚠️ 尋找實體檔案失敗: ") + e.what());
        r.actual_files.clear();
    }

    // Added after the numbered entries, and only when its value is truthy. The link sits in the
    // file slot, so it is version-matched like a document file.
    if (config.IsMap()) {
        const YAML::Node link = config["download_link"];
        if (link.IsDefined() && brantel::yaml_truthy(link))
            r.docs.push_back(DocEntry{EntryKey{true, {}}, std::nullopt, link, std::nullopt});
    }
    return r;
}

// First records the clean names of all named files, then groups the actual files by clean name.
// After entries are rewritten or removed, it reports each actual file whose clean name no entry
// named and that was not chosen as a newest file.
UpdateResult update_docs_to_latest_versions(Entries& docs, const std::vector<std::string>& actual_files) {
    std::unordered_set<std::string> entry_clean_names;
    entry_clean_names.reserve(docs.size());
    for (const auto& e : docs) {
        if (!e.file) continue;
        const auto file = scalar_text(*e.file);
        // Empty and "#" mean no file, so they add no clean name.
        if (file && !file->empty() && *file != "#") entry_clean_names.insert(clean_version(last_component(*file)));
    }

    // Actual files by clean name, each group in listing order, its newest
    // file found once however many entries name the document.
    struct Group {
        std::vector<size_t> members;  // indices into actual_files
        std::optional<size_t> newest;
    };
    std::vector<std::string> actual_clean;
    actual_clean.reserve(actual_files.size());
    std::unordered_map<std::string, Group> groups;
    groups.reserve(actual_files.size());
    for (size_t i = 0; i < actual_files.size(); ++i) {
        actual_clean.push_back(clean_version(base_name(actual_files[i])));
        groups[actual_clean.back()].members.push_back(i);
    }

    std::vector<bool> used_newest(actual_files.size(), false);
    auto find_best_matching_file = [&](const std::string& original,
                                       std::string_view label) -> std::optional<std::string> {
        // Empty values, "#" and http(s) links pass through unchanged and are never removed.
        if (original.empty() || original == "#" || is_web_link(original)) return original;
        const auto group = groups.find(clean_version(last_component(original)));
        if (group == groups.end()) {
            log().warning("⚠️ 找不到與 " + original + " 匹配的實體檔案，將其自索引中移除。");
            return std::nullopt;
        }
        Group& g = group->second;
        // newest_index runs once per group, on the first lookup, over the group's paths in listing
        // order.
        if (!g.newest) {
            std::vector<std::string> paths;
            paths.reserve(g.members.size());
            for (const size_t i : g.members) paths.push_back(actual_files[i]);
            g.newest = g.members[newest_index(paths)];
        }
        used_newest[*g.newest] = true;
        const std::string& newest = actual_files[*g.newest];

        // The entry's folder part stays; the newest file's name replaces its name.
        const PathParts p = path_parts(original);
        std::string value;
        // The folder part is kept when the path has more than one component, counting the root.
        // Example: "docs/old/a.html" becomes "docs/old/b.html" when b.html is its group's newest
        // file, "/a.html" becomes "/b.html", and a bare name becomes just the newest base name.
        // "./x/a.html" loses its "./", so it counts as changed and is logged.
        if (p.parts.size() + (p.root.empty() ? 0 : 1) > 1) {
            value = p.root;
            for (size_t i = 0; i + 1 < p.parts.size(); ++i) value += p.parts[i] + "/";
        }
        value += base_name(newest);
        if (value != original)
            log().info("✅ 自動匹配" + std::string(label) + "：將 " + original + " 更新為最新版本 " + value);
        return value;
    };

    std::vector<bool> removed(docs.size(), false);
    for (size_t i = 0; i < docs.size(); ++i) {
        DocEntry& e = docs[i];
        if (!e.file) continue;
        const auto file = scalar_text(*e.file);
        // File values that are not scalars, or are empty, are left as they are.
        if (!file || file->empty()) continue;
        const auto best = find_best_matching_file(*file, e.key.download ? "下載檔案" : "檔案");
        // Unmatched entries are only marked here. A changed name gets a fresh node, so the loaded
        // node is never written into.
        if (!best) removed[i] = true;
        else if (*best != *file) e.file = YAML::Node(*best);
    }
    // Compacts in place and keeps the kept entries in their order.
    size_t kept = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        if (removed[i]) continue;
        if (kept != i) docs[kept] = std::move(docs[i]);
        ++kept;
    }
    docs.erase(docs.begin() + static_cast<std::ptrdiff_t>(kept), docs.end());

    UpdateResult r;
    for (size_t i = 0; i < actual_files.size(); ++i)
        if (!entry_clean_names.contains(actual_clean[i]) && !used_newest[i])
            r.unlisted_files.push_back(actual_files[i]);
    return r;
}

}  // namespace velkor::shelfmark
