/*
 * Converts agent payloads to and from JSON and draws from them the text and images that the next
 * model call gets. The JSON functions hand the work to shared form helpers, while the rest choose
 * what to show: the text of a payload or else its tool results, and the variables named by a list
 * of keys. Nothing here keeps state.
 */
#include "quorvane/agents/payload.hpp"

#include "flow_forms.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::agents {

using Json = nlohmann::json;

namespace {

bool is_blank(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

}  // namespace

Json to_json(const ImageRef& image) { return base::form::write_json_value(image); }
Json to_json(const ToolResultEntry& result) { return base::form::write_json_value(result); }
Json to_json(const AgentPayload& payload) { return base::form::write_json_value(payload); }

Result<ImageRef> read_image_ref(const Json& value) { return base::form::read_lenient<ImageRef>(value); }
Result<ToolResultEntry> read_tool_result_entry(const Json& value) {
    return base::form::read_lenient<ToolResultEntry>(value);
}
Result<AgentPayload> read_agent_payload(const Json& value) { return base::form::read_lenient<AgentPayload>(value); }

Json payload_to_user_message(std::string_view text, std::span<const ImageRef> images) {
    // Without images the content is a plain string; with images it is a list of parts. Empty text
    // adds no part, so "" with one image gives a list of one.
    if (images.empty()) return Json(std::string(text));
    Json parts = Json::array();
    if (!text.empty()) parts.push_back(Json{{"type", "text"}, {"text", std::string(text)}});
    for (const ImageRef& image : images) {
        Json url{{"url", image.url}};
        if (image.detail) url["detail"] = *image.detail;
        parts.push_back(Json{{"type", "image_url"}, {"image_url", std::move(url)}});
    }
    return parts;
}

// The payload's own text comes first, and tool output is used only when that text is blank. The
// flag tells the caller which it was: blank text with a failed result "a" and good results "b" and
// "c" gives "b", an empty line, "c", and true.
PayloadText payload_text(const AgentPayload& payload) {
    const std::string_view trimmed = base::trim_unicode_whitespace(payload.text);
    if (!trimmed.empty()) return PayloadText{std::string(trimmed), false};
    std::string joined;
    for (const ToolResultEntry& result : payload.tool_results) {
        if (!result.success || is_blank(result.output)) continue;
        if (!joined.empty()) joined += "\n\n";
        joined += result.output;
    }
    if (!joined.empty()) return PayloadText{std::move(joined), true};
    return PayloadText{};
}

std::string context_text_for_reads(const FlowVariables& variables, std::span<const std::string> keys) {
    if (keys.empty()) return {};
    // A single key gives the bare text, without a label. With two or more, each line starts with
    // its key, even if just one has text: "b: x".
    if (keys.size() == 1) {
        const auto found = variables.find(keys.front());
        return found == variables.end() ? std::string() : found->second.text;
    }
    std::string out;
    for (const std::string& key : keys) {
        const auto found = variables.find(key);
        // Unknown keys and empty texts are skipped, so they leave no bare label behind.
        if (found == variables.end() || found->second.text.empty()) continue;
        if (!out.empty()) out += '\n';
        out += key + ": " + found->second.text;
    }
    return out;
}

// Images follow the order of the keys, and a key named twice adds its images twice.
std::vector<ImageRef> images_of_keys(const FlowVariables& variables, std::span<const std::string> keys) {
    std::vector<ImageRef> images;
    for (const std::string& key : keys) {
        const auto found = variables.find(key);
        if (found == variables.end()) continue;
        images.insert(images.end(), found->second.images.begin(), found->second.images.end());
    }
    return images;
}

}  // namespace quorvane::agents
