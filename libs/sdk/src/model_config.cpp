/*
 * Builds a ModelConfig from JSON text or from a parsed value, and forms the id that names a model
 * together with its provider. Each field goes through read_required or read_optional, which look
 * up the key, run a typed reader and put the key in front of its error. Nested objects use the
 * same two helpers, so an error deep inside reads like a path, as in "parameters: top_k: invalid
 * type: …". Unknown keys are ignored, and the first field that fails ends the read.
 */
#include "quorvane/sdk/model_config.hpp"

#include "json_fields.hpp"
#include "quorvane/base/json.hpp"

namespace quorvane::sdk {

using namespace detail;
using nlohmann::json;

// The alias takes the place of the model id when it is set: provider "p" with model "m1" gives
// "p:m1", and with alias "fast" it gives "p:fast".
std::string unified_model_id(const ModelConfig& config) {
    return config.provider + ":" + (config.alias.empty() ? config.model_id : config.alias);
}

namespace {

// Reads an optional field: absent leaves `out` as it is; `null_ok` lets null
// count as absent.
template <typename T, typename Read>
Status read_optional(const json& object, std::string_view key, bool null_ok, std::optional<T>& out, Read read) {
    const json* v = member(object, key);
    // Without `null_ok`, a null goes on to the reader and is refused as a wrong type, so "alias":
    // null is an error while a missing alias is not.
    if (!v || (null_ok && v->is_null())) return ok();
    auto value = read(*v);
    if (!value) return std::unexpected(in_field(key, value.error()));
    out = std::move(*value);
    return ok();
}

// Null does not count as missing here; it reaches the reader and fails there. The missing-field
// sentence already names the key, so only reader errors get it added.
template <typename T, typename Read>
Result<T> read_required(const json& object, std::string_view key, Read read) {
    const json* v = member(object, key);
    if (!v) return missing_field(key);
    auto value = read(*v);
    if (!value) return std::unexpected(in_field(key, value.error()));
    return std::move(*value);
}

Result<ReasoningFormat> read_reasoning_format(const json& v) {
    auto i = QV_TRY(read_variant(v, {"think_tags", "reasoning_content", "none"}));
    // Indexed by the position of the matched word, so this table must keep the order of the words
    // above.
    static constexpr ReasoningFormat kFormats[] = {ReasoningFormat::ThinkTags, ReasoningFormat::ReasoningContent,
                                                   ReasoningFormat::None};
    return kFormats[i];
}

Result<ModelType> read_model_type(const json& v) {
    auto i = QV_TRY(read_variant(v, {"chat", "image_gen"}));
    return i == 0 ? ModelType::Chat : ModelType::ImageGen;
}

Result<std::vector<std::string>> read_string_list(const json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<std::string> out;
    // One element that is not a string fails the whole list; an empty array gives an empty list.
    for (const auto& item : v) out.push_back(QV_TRY(read_string(item)));
    return out;
}

// `enabled` has no default: an empty object fails, whereas leaving out `reasoning` altogether is
// accepted.
Result<ReasoningCapability> read_reasoning(const json& v) {
    if (!v.is_object()) return invalid_type(v, "struct ReasoningCapability");
    return ReasoningCapability{QV_TRY(read_required<bool>(v, "enabled", read_bool))};
}

// Every member may be absent or null, so an empty object gives parameters that are present with
// nothing set, which differs from an absent `parameters`.
Result<ModelParameters> read_parameters(const json& v) {
    if (!v.is_object()) return invalid_type(v, "struct ModelParameters");
    ModelParameters p;
    QV_TRY(read_optional(v, "max_tokens", true, p.max_tokens, read_u32));
    QV_TRY(read_optional(v, "temperature", true, p.temperature, read_f32));
    QV_TRY(read_optional(v, "top_p", true, p.top_p, read_f32));
    QV_TRY(read_optional(v, "top_k", true, p.top_k, read_u32));
    return p;
}

}  // namespace

Result<ModelConfig> model_config_from_json(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct ModelConfig");
    ModelConfig c;
    c.model_id = QV_TRY(read_required<std::string>(value, "model_id", read_string));
    c.model_name = QV_TRY(read_required<std::string>(value, "model_name", read_string));
    c.provider = QV_TRY(read_required<std::string>(value, "provider", read_string));
    // alias, model_type and capabilities are plain members with a default, so they are read into a
    // local optional first. Null is refused for these three.
    std::optional<std::string> alias;
    QV_TRY(read_optional(value, "alias", false, alias, read_string));
    c.alias = alias.value_or("");
    std::optional<ModelType> type;
    QV_TRY(read_optional(value, "model_type", false, type, read_model_type));
    c.model_type = type.value_or(ModelType::Chat);
    c.reasoning_format = QV_TRY(read_required<ReasoningFormat>(value, "reasoning_format", read_reasoning_format));
    std::optional<std::vector<std::string>> capabilities;
    QV_TRY(read_optional(value, "capabilities", false, capabilities, read_string_list));
    c.capabilities = capabilities.value_or(std::vector<std::string>{});
    // For the remaining four fields null means the same as absent, and the member stays unset.
    QV_TRY(read_optional(value, "context_window", true, c.context_window, read_u32));
    QV_TRY(read_optional(value, "max_output", true, c.max_output, read_u32));
    QV_TRY(read_optional(value, "reasoning", true, c.reasoning, read_reasoning));
    QV_TRY(read_optional(value, "parameters", true, c.parameters, read_parameters));
    return c;
}

Result<ModelConfig> parse_model_config(std::string_view text) {
    base::JsonReadOptions options;
    // Words the error for a repeated key in the style of the field errors; the braces are
    // placeholders for the parser to fill.
    options.messages.duplicate_key = "duplicate field `{key}` at line {line} column {column}";
    auto document = QV_TRY(base::parse_json_strict(text, options));
    return model_config_from_json(document);
}

}  // namespace quorvane::sdk
