#pragma once
// The documentation index builder: version-aware names, the newest-version
// archive, document entries, the index page and the build run.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"

namespace velkor::shelfmark {

brantel::Logger& log();

// ---- built-in texts and settings -------------------------------------------

extern const std::string_view kDefaultYamlContent;

// The documentation site's base address (no trailing slash) and the footer line.
std::string docs_site_base();
std::string page_footer();

// ---- version-aware names ---------------------------------------------------

// A decimal number of any length, held without leading zeros ("0" for zero).
class BigNumber {
public:
    BigNumber() = default;
    // Digits of any script (Unicode decimal digits), read by their values.
    static BigNumber from_digits(std::string_view utf8_digits);
    static BigNumber from_u64(unsigned long long v);
    const std::string& str() const { return digits_; }
    BigNumber next() const;
    auto operator<=>(const BigNumber& o) const {
        if (auto c = digits_.size() <=> o.digits_.size(); c != 0) return c;
        return digits_ <=> o.digits_;
    }
    bool operator==(const BigNumber&) const = default;

private:
    std::string digits_ = "0";
};

using VersionKey = std::vector<BigNumber>;

std::string clean_version(std::string_view name);
VersionKey get_version_key(std::string_view name);

// Last path component ("/" separated); "" for a path ending in "/".
std::string base_name(std::string_view path);

// Index of the newest of `paths` (greatest key of the final component, the
// first among equals). `paths` must not be empty.
size_t newest_index(const std::vector<std::string>& paths);

// ---- archive ---------------------------------------------------------------

// Packs the newest file of each clean-name group into output_dir/<name of
// zip_name>, written to a temporary file and renamed into place when complete.
// The archive's path, or nothing when nothing was left to pack or packing
// failed; on failure `error` receives the reason and the old archive stays.
// Files up to `pooled_limit` bytes are compressed on worker threads, larger
// ones by libzip itself, which keeps memory bounded.
std::optional<std::string> zip_latest_version_files(const std::vector<std::string>& actual_files,
                                                    std::string_view zip_name, std::string_view output_dir = "./",
                                                    std::string* error = nullptr,
                                                    unsigned long long pooled_limit = 64ull << 20);

// ---- document entries ------------------------------------------------------

struct EntryKey {
    bool download = false;  // the download-link entry
    BigNumber number;       // the document number otherwise
    bool operator==(const EntryKey&) const = default;
};

// A loaded value. YAML::Node's own assignment writes through to the node it
// refers to (entries shifted inside a vector would overwrite each other's
// values); this handle rebinds instead.
class Value {
public:
    Value(YAML::Node n) { node_.emplace(std::move(n)); }  // NOLINT: implicit on purpose
    Value(const Value& o) { node_.emplace(*o.node_); }
    Value& operator=(const Value& o) {
        if (this != &o) node_.emplace(*o.node_);
        return *this;
    }
    const YAML::Node& node() const { return *node_; }
    operator const YAML::Node&() const { return *node_; }  // NOLINT: implicit on purpose

private:
    std::optional<YAML::Node> node_;
};

struct DocEntry {
    EntryKey key;
    std::optional<Value> title, file, description;
};

// Insertion-ordered entries.
using Entries = std::vector<DocEntry>;

// Text of a loaded scalar; nothing for null, sequences and mappings.
std::optional<std::string> scalar_text(const YAML::Node& node);

// document<N>_<field> at the start of a key: (N, field).
std::optional<std::pair<BigNumber, std::string>> match_doc_key(std::string_view key);

struct ExtractResult {
    Entries docs;
    std::vector<std::string> actual_files;
};
ExtractResult extract_docs_and_find_actual_files(const YAML::Node& config);

struct UpdateResult {
    std::vector<std::string> unlisted_files;
};
// Moves every entry of `docs` (changed in place) to its newest file.
UpdateResult update_docs_to_latest_versions(Entries& docs, const std::vector<std::string>& actual_files);

// ---- page ------------------------------------------------------------------

// An href for a value: "#" stays, http(s) addresses keep their syntax, other
// values are paths whose every byte but unreserved ones and "/" is encoded.
std::string href_for(std::string_view value);

std::string choose_icon(std::string_view title, std::string_view description, std::string_view file);

// The card's address for a file value, seen from `cwd` (absolute, "/" separated).
std::string card_address(std::string_view file, std::string_view cwd, std::string_view site_base);

// The document list's values that the page shows.
struct PageSettings {
    std::optional<Value> title, description, download_link;
    // Keeps the value when `key` is one of them (the first one seen counts).
    void take(const std::string& key, const YAML::Node& value);
};
// Found in one pass: yaml-cpp walks the whole mapping for every lookup.
PageSettings page_settings(const YAML::Node& config);

// Cards of the numbered entries in ascending order, and the whole page
// (without the download section unless `with_download`).
std::string build_cards(const Entries& docs);
std::string build_page(const Entries& docs, const YAML::Node& config, bool with_download = true);
std::string build_page(const Entries& docs, const PageSettings& settings, bool with_download = true);

// ---- the run ---------------------------------------------------------------

class ShelfmarkApp {
public:
    ShelfmarkApp(YAML::Node config_dict, std::optional<std::string> config_path = std::nullopt)
        : config(std::move(config_dict)), config_path(std::move(config_path)) {}
    brantel::Result run();

    YAML::Node config;
    std::optional<std::string> config_path;
};

}  // namespace velkor::shelfmark
