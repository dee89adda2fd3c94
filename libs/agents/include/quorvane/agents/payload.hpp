#pragma once
// What flow nodes hand each other: the text a node produced, the results of
// the tools it ran and the images that go with it; plus the conversions built
// on it (the user message of a model call, the text a payload stands for, the
// context text of a pipeline step's read keys).
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::agents {

struct ImageRef {
    std::string url;
    std::optional<std::string> detail;
    bool operator==(const ImageRef&) const = default;
};

struct ToolResultEntry {
    std::string tool_id;
    std::string tool_name;
    std::string output;
    bool success = false;
    bool operator==(const ToolResultEntry&) const = default;
};

struct AgentPayload {
    std::string text;
    std::vector<ToolResultEntry> tool_results;
    std::vector<ImageRef> images;
    bool operator==(const AgentPayload&) const = default;
};

// The variables of a run: output key -> payload. "_input" holds the payload a
// run was started with.
using FlowVariables = std::map<std::string, AgentPayload, std::less<>>;

// JSON forms (keys in byte order): an image without detail has only "url";
// a payload leaves out "tool_results" and "images" when they are empty.
nlohmann::json to_json(const ImageRef& image);
nlohmann::json to_json(const ToolResultEntry& result);
nlohmann::json to_json(const AgentPayload& payload);

// Reads the JSON form leniently: unknown keys skipped; "text" required;
// "tool_results" and "images" default to empty; "detail" may be null.
Result<AgentPayload> read_agent_payload(const nlohmann::json& value);
Result<ImageRef> read_image_ref(const nlohmann::json& value);
Result<ToolResultEntry> read_tool_result_entry(const nlohmann::json& value);

// The content of the user message of a model call: the text as a JSON string
// when there are no images; otherwise an array of a text part (only when the
// text is not empty) and one image_url part per image.
nlohmann::json payload_to_user_message(std::string_view text, std::span<const ImageRef> images);

struct PayloadText {
    std::string text;
    bool from_tool_results = false;
    bool operator==(const PayloadText&) const = default;
};

// The payload's trimmed text; when that is empty, the outputs of the
// successful, non-blank tool results joined by a blank line.
PayloadText payload_text(const AgentPayload& payload);

// One key: the text under it (empty when missing). Several keys: a
// "key: text" line for every key whose payload has a non-empty text, joined
// by "\n".
std::string context_text_for_reads(const FlowVariables& variables, std::span<const std::string> keys);

// The images of the payloads under `keys`, key by key; missing keys give none.
std::vector<ImageRef> images_of_keys(const FlowVariables& variables, std::span<const std::string> keys);

}  // namespace quorvane::agents
