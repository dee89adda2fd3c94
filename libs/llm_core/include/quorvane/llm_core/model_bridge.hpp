#pragma once
// The model bridge's request and reply forms: OpenAI chat-completions
// requests read into the one runner request line that the agent runner
// takes ("ask" mode), and the runner's answer written back as a whole
// "chat.completion" or as "chat.completion.chunk" frames of an event stream.
//
// Bridge model selections:
//   "sonnet", " claude_code:sonnet ", "claude_code/sonnet"  -> claude_code / sonnet
//   "acp:codex/gpt-5", "acp: codex :gpt-5"                  -> acp:codex / gpt-5
//   anything else (a built-in provider's key before "/" included) is no bridge model.
//
// Every JSON object built here is written compact with its keys in ascending
// byte order (nlohmann::json keeps its keys sorted).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::llm_core {

struct ImageUrl {
    std::string url;
};

struct ContentPart {
    std::string type;  // "text" and "image_url" are used; others carried along
    std::optional<std::string> text;
    std::optional<ImageUrl> image_url;
};

// null (or absent), a text, or an array of parts.
using MessageContent = std::variant<std::monostate, std::string, std::vector<ContentPart>>;

struct ChatMessage {
    std::string role;
    MessageContent content;
};

struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    bool stream = false;
};

// Reads a chat-completions body (unknown keys ignored). Refusals are
// Error::Kind::InvalidInput with the reader's sentence: "missing field `model`",
// "data did not match any variant of untagged enum Content", "invalid type: ...".
Result<ChatRequest> read_chat_request(const nlohmann::ordered_json& body);

struct BridgeModel {
    std::string provider;  // "claude_code" or "acp:<agent>"
    std::string model;     // never empty

    // "<provider>/<model>": parse_bridge_model reads it back to the same pair.
    std::string model_id() const { return provider + "/" + model; }
    bool operator==(const BridgeModel&) const = default;
};

std::optional<BridgeModel> parse_bridge_model(std::string_view selection);

// What another program needs to call the bridge for one model.
struct BridgeTarget {
    std::string base_url;  // the server's base URL + "/api/bridge/v1"
    std::string api_key;   // the server's per-boot local token
    std::string model_id;

    // {"base_url":..,"api_key":..,"model_id":..} in this order.
    nlohmann::ordered_json to_json() const;
};

// None exactly when `selection` is no bridge model. `local_token` is the
// server's per-boot token (never a built-in placeholder).
std::optional<BridgeTarget> bridge_target(std::string_view selection, std::string_view server_base_url,
                                          std::string_view local_token);

// The plain text of a message: a text as it is, the `text` of every "text"
// part joined with "\n", nothing for null.
std::string message_text(const ChatMessage& message);
// "User: ...", "Assistant: ...", "Tool: ..." with " [picture N]" for each
// picture part; `pictures` counts across the whole conversation.
std::string render_transcript_entry(const ChatMessage& message, std::uint32_t& pictures);

// The runner request object: images?, mode "ask", model, prompt, provider,
// system_prompt (text or null). A picture that is not an inline base64 image
// data URL refuses the whole request (Error::Kind::InvalidInput) with
// "the model bridge takes pictures inline as base64 data: URLs, not <first 60 characters>[…]".
Result<nlohmann::json> bridge_messages_to_prompt(const ChatRequest& request, const BridgeModel& model);

// The identity of one bridged completion.
struct BridgeCompletion {
    std::string id;     // "chatcmpl-bridge-<secs>-<pid>-<n>"
    std::string model;  // "<provider>/<model>"
    std::uint64_t created = 0;
    bool role_sent = false;
};

// `n` is a process-wide counter, so no two completions share an id.
BridgeCompletion new_bridge_completion(std::string model);

struct BridgeUsage {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t total_tokens = 0;
    bool operator==(const BridgeUsage&) const = default;
};

inline constexpr std::string_view kBridgeStreamEnd = "data: [DONE]\n\n";
inline constexpr std::string_view kRunnerStoppedEarly =
    "The model runner stopped before it finished; the answer above is incomplete.";

nlohmann::json bridge_usage_json(const BridgeUsage& usage);
// The whole reply ("chat.completion"); `reasoning_content` only when not empty.
nlohmann::json bridge_completion_json(const BridgeCompletion& completion, std::string_view answer,
                                      std::string_view reasoning, const std::optional<BridgeUsage>& usage);
nlohmann::json bridge_chunk_json(const BridgeCompletion& completion, nlohmann::json choices,
                                 const std::optional<BridgeUsage>& usage);
// {"error":{"code":"bridge_error","message":..,"type":"server_error"}}
nlohmann::json bridge_error_json(std::string_view message);

// Frames "data: <json>\n\n". A delta carries `role` only in the first one of a completion.
std::string bridge_delta_chunk(BridgeCompletion& completion, std::string_view piece, bool reasoning);
std::string bridge_error_chunk(std::string_view message);
std::string bridge_final_chunk(const BridgeCompletion& completion, const std::optional<BridgeUsage>& usage);

}  // namespace quorvane::llm_core
