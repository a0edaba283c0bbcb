/*
 * Maps model names given by users to display names from a fixed table of short ids and display
 * names. Input is trimmed and lowercased before lookup, and an unknown name logs a warning and
 * falls back to kFallbackModel. The YAML overload applies the same mapping to a text scalar, or to
 * each text item of a sequence, and leaves other nodes as they are.
 */
#include <map>

#include "brantel/text.hpp"
#include "brantel/yaml.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

const std::vector<ModelEntry>& model_map() {
    // A function-local static, built once on first use.
    static const std::vector<ModelEntry> table{
        {"gemini-3.5-flash-m", "Gemini 3.5 Flash (Medium)"},
        {"gemini-3.5-flash-l", "Gemini 3.5 Flash (Low)"},
        {"gemini-3.5-flash-h", "Gemini 3.5 Flash (High)"},
        {"gemini-3.1-pro-l", "Gemini 3.1 Pro (Low)"},
        {"gemini-3.1-pro-h", "Gemini 3.1 Pro (High)"},
        {"claude-sonnet-4.6-t", "Claude Sonnet 4.6 (Thinking)"},
        {"claude-opus-4.6-t", "Claude Opus 4.6 (Thinking)"},
        {"gpt-oss-120b-m", "GPT-OSS 120B (Medium)"},
    };
    return table;
}

namespace {

std::string resolve_single(std::string_view name) {
    // Built once. Keys are the short ids and the lowercased, trimmed display names, and both map
    // to the display name. std::less<> allows lookup without building a key string.
    static const auto index = [] {
        std::map<std::string, std::string, std::less<>> by_key;
        for (const auto& entry : model_map()) by_key.emplace(entry.short_id, entry.display_name);
        // Short ids win over display names should the two ever collide.
        for (const auto& entry : model_map()) {
            by_key.emplace(brantel::to_lower(brantel::trim(entry.display_name)), entry.display_name);
        }
        return by_key;
    }();

    // For example, "  GEMINI-3.1-PRO-H " is cleaned to "gemini-3.1-pro-h" and found as a short id.
    const std::string cleaned = brantel::to_lower(brantel::trim(name));
    if (auto it = index.find(cleaned); it != index.end()) return it->second;
    log().warning("⚠️ 無法識別的模型名稱：'" + std::string(name) + "'，已自動變更為 'Gemini 3.5 Flash (Medium)'");
    return kFallbackModel;
}

// A scalar counts as text when it is quoted or when yaml_plain_is_text accepts its plain form;
// other scalars pass through unmapped.
bool is_text(const YAML::Node& node) {
    return node.IsScalar() && (brantel::is_quoted_scalar(node) || brantel::yaml_plain_is_text(node));
}

}  // namespace

std::string resolve_model_name(std::string_view name) {
    // An empty name returns "" without a warning or the fallback.
    if (name.empty()) return "";
    return resolve_single(name);
}

YAML::Node resolve_model_name(const YAML::Node& value) {
    // Undefined or falsy values come back as the same node. A sequence is rebuilt, with non-text
    // items cloned so the result shares no nodes with the input; maps are returned unchanged.
    if (!value.IsDefined() || !brantel::yaml_truthy(value)) return value;
    if (value.IsSequence()) {
        YAML::Node out(YAML::NodeType::Sequence);
        for (const auto& item : value) {
            if (is_text(item)) {
                out.push_back(YAML::Node(resolve_single(item.Scalar())));
            } else {
                out.push_back(YAML::Clone(item));
            }
        }
        return out;
    }
    if (is_text(value)) return YAML::Node(resolve_single(value.Scalar()));
    return value;
}

}  // namespace velkor::augurline
