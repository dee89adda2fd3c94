#include "quorvane/agents/payload.hpp"

#include <array>

#include "lenient_reader.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::agents {

using lenient::Field;
using lenient::Json;

namespace {

constexpr std::array kImageFields{
    Field{.key = "url", .required = true, .positional_default = false},
    Field{.key = "detail"},
};

constexpr std::array kToolResultFields{
    Field{.key = "tool_id", .required = true, .positional_default = false},
    Field{.key = "tool_name", .required = true, .positional_default = false},
    Field{.key = "output", .required = true, .positional_default = false},
    Field{.key = "success", .required = true, .positional_default = false},
};

constexpr std::array kPayloadFields{
    Field{.key = "text", .required = true, .positional_default = false},
    Field{.key = "tool_results"},
    Field{.key = "images"},
};

bool is_blank(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

}  // namespace

Json to_json(const ImageRef& image) {
    Json out{{"url", image.url}};
    if (image.detail) out["detail"] = *image.detail;
    return out;
}

Json to_json(const ToolResultEntry& result) {
    return Json{{"tool_id", result.tool_id},
                {"tool_name", result.tool_name},
                {"output", result.output},
                {"success", result.success}};
}

Json to_json(const AgentPayload& payload) {
    Json out{{"text", payload.text}};
    if (!payload.tool_results.empty()) {
        Json results = Json::array();
        for (const auto& result : payload.tool_results) results.push_back(to_json(result));
        out["tool_results"] = std::move(results);
    }
    if (!payload.images.empty()) {
        Json images = Json::array();
        for (const auto& image : payload.images) images.push_back(to_json(image));
        out["images"] = std::move(images);
    }
    return out;
}

Result<ImageRef> read_image_ref(const Json& value) {
    ImageRef image;
    QV_TRY(lenient::read_record(value, "ImageRef", kImageFields, [&](std::size_t i, const Json& v) -> Status {
        if (i == 0)
            image.url = QV_TRY(lenient::read_string(v));
        else
            image.detail = QV_TRY(lenient::read_optional_string(v));
        return ok();
    }));
    return image;
}

Result<ToolResultEntry> read_tool_result_entry(const Json& value) {
    ToolResultEntry result;
    QV_TRY(
        lenient::read_record(value, "ToolResultEntry", kToolResultFields, [&](std::size_t i, const Json& v) -> Status {
            switch (i) {
                case 0: result.tool_id = QV_TRY(lenient::read_string(v)); break;
                case 1: result.tool_name = QV_TRY(lenient::read_string(v)); break;
                case 2: result.output = QV_TRY(lenient::read_string(v)); break;
                default: result.success = QV_TRY(lenient::read_bool(v)); break;
            }
            return ok();
        }));
    return result;
}

Result<AgentPayload> read_agent_payload(const Json& value) {
    AgentPayload payload;
    QV_TRY(lenient::read_record(value, "AgentPayload", kPayloadFields, [&](std::size_t i, const Json& v) -> Status {
        switch (i) {
            case 0: payload.text = QV_TRY(lenient::read_string(v)); break;
            case 1:
                payload.tool_results = QV_TRY(lenient::read_list<ToolResultEntry>(v, read_tool_result_entry));
                break;
            default: payload.images = QV_TRY(lenient::read_list<ImageRef>(v, read_image_ref)); break;
        }
        return ok();
    }));
    return payload;
}

Json payload_to_user_message(std::string_view text, std::span<const ImageRef> images) {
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
    if (keys.size() == 1) {
        const auto found = variables.find(keys.front());
        return found == variables.end() ? std::string() : found->second.text;
    }
    std::string out;
    for (const std::string& key : keys) {
        const auto found = variables.find(key);
        if (found == variables.end() || found->second.text.empty()) continue;
        if (!out.empty()) out += '\n';
        out += key + ": " + found->second.text;
    }
    return out;
}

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
