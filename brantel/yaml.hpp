#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "brantel/app_logging.hpp"
#include "brantel/result.hpp"

namespace brantel {

// A configuration that exists but cannot be used: missing, unreadable, not
// YAML, a folder. what() is a reason fit to show after "❌ Error: ".
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parsed document, or nothing for an empty document or a null one.
// Text that is not valid YAML, or holds more than one document, throws
// ConfigError naming `label`. A key given twice keeps its first place and
// takes its last value, as Python's loader does.
std::optional<YAML::Node> load_yaml_string(std::string_view text, std::string_view label = "");

// The same for a file. Missing, unreadable, a folder or not YAML: ConfigError.
std::optional<YAML::Node> load_yaml_config(const std::string& path);

// Writes `content` unchanged, byte for byte, to `file_name` (relative to the
// current folder) through a temporary file and a rename, and returns the
// written file's absolute path. Throws std::runtime_error when it cannot be
// written, so a failure is never reported as success.
std::string save_yaml_template(std::string_view content, const std::string& file_name);

// Writes the node back as UTF-8 YAML (no \u escapes), keys in their order,
// through a temporary file and a rename. A text value that would read back as
// another type (true, 1.0, null, 2024-01-01, ...) is quoted, and so is every
// value that was quoted in the source; plain values keep their type.
Result save_yaml_config(const std::string& path, const YAML::Node& node, const Logger* logger = nullptr);

// Serialises as save_yaml_config does, without writing. Ends with a line break.
std::string dump_yaml(const YAML::Node& node);

// ---- scalar helpers -------------------------------------------------------
// yaml-cpp keeps scalars untyped: a plain scalar's Tag() is "?", a quoted (or
// block) one's "!", one made in code has "", and an explicit tag is kept in
// full ("tag:yaml.org,2002:str" for !!str).

// What Python's YAML 1.1 loader would make of the node.
enum class YamlKind { Undefined, Null, Bool, Int, Float, Timestamp, Text, Sequence, Map, Other };
YamlKind yaml_kind(const YAML::Node& node);

bool is_quoted_scalar(const YAML::Node& node);
// True for a scalar that loads as text: quoted, made in code, tagged !!str, or
// plain and not read as null/bool/int/float/timestamp.
bool yaml_plain_is_text(const YAML::Node& node);
inline bool yaml_is_text(const YAML::Node& node) { return node.IsScalar() && yaml_plain_is_text(node); }
// Python truthiness of a loaded value: null, "", false, 0, empty list/map are false.
bool yaml_truthy(const YAML::Node& node);

// A scalar written without quotes, so that it reads back with its YAML type:
// yaml_plain("false") is the boolean false, yaml_plain("3") the number 3.
// (A scalar made in code from text is written as text, quoted when needed.)
YAML::Node yaml_plain(std::string_view text);

}  // namespace brantel
