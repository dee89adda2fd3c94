/*
 * Translates between chat-completions JSON and the agent runner's request form. On the way in, a
 * body is read through the RecordForm tables into a ChatRequest, a selection is parsed into a
 * BridgeModel, and bridge_messages_to_prompt folds the two into one JSON object. On the way out, a
 * BridgeCompletion supplies the id, model and time that every reply or chunk of one answer
 * repeats. The streaming functions wrap the same JSON objects as event-stream frames, and the
 * completion remembers whether the role has been sent.
 */
#include "quorvane/llm_core/model_bridge.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::llm_core {

namespace {

using Ordered = nlohmann::ordered_json;
using Json = nlohmann::json;

constexpr std::string_view kContentMismatch = "data did not match any variant of untagged enum Content";

std::string_view trim(std::string_view text) { return base::trim_unicode_whitespace(text); }

// Reads one element of a content array. `type` must be a string but may hold any word; `text` and
// `image_url` count as absent when null. An `image_url` has to be an object, so a bare URL string
// in its place is refused.
Result<ContentPart> read_part(const Ordered& value) {
    if (!value.is_object()) return fail(Error::Kind::InvalidInput, std::string(kContentMismatch));
    ContentPart part;
    auto type = base::required_string(value, "type");
    if (!type) return fail(Error::Kind::InvalidInput, std::string(kContentMismatch));
    part.type = std::move(*type);
    if (auto it = value.find("text"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) return fail(Error::Kind::InvalidInput, std::string(kContentMismatch));
        part.text = it->get<std::string>();
    }
    if (auto it = value.find("image_url"); it != value.end() && !it->is_null()) {
        if (!it->is_object()) return fail(Error::Kind::InvalidInput, std::string(kContentMismatch));
        ImageUrl image;
        // A missing `url` leaves the string empty. The part is still accepted here, and
        // bridge_messages_to_prompt refuses it later because an empty URL is no inline image.
        if (auto url = it->find("url"); url != it->end()) {
            if (!url->is_string()) return fail(Error::Kind::InvalidInput, std::string(kContentMismatch));
            image.url = url->get<std::string>();
        }
        part.image_url = std::move(image);
    }
    return part;
}

// Content that fits none of its shapes is refused as a whole, at the content
// value ("messages[0].content: data did not match …"); absent or null is no
// content, and a repeated member keeps its last value.
Result<MessageContent> read_content(const Ordered& message, std::string_view key) {
    auto it = message.find(std::string(key));
    if (it == message.end() || it->is_null()) return MessageContent{};
    if (it->is_string()) return MessageContent{it->get<std::string>()};
    // Places the error at the content value itself, using the path of `key` within the message.
    const auto mismatch = [&] {
        return std::unexpected(
            base::json_value_error(*it, base::json_member_path(message, key), std::string(kContentMismatch)));
    };
    if (!it->is_array()) return mismatch();
    std::vector<ContentPart> parts;
    for (const auto& item : *it) {
        auto part = read_part(item);
        // The part's own error is dropped, so the refusal names the whole content and not the
        // element that failed.
        if (!part) return mismatch();
        parts.push_back(std::move(*part));
    }
    return MessageContent{std::move(parts)};
}

// A request is only read; this gives the message's table the writer its
// content has none of.
Ordered write_content(const MessageContent& content) {
    if (const auto* text = std::get_if<std::string>(&content)) return *text;
    const auto* parts = std::get_if<std::vector<ContentPart>>(&content);
    // Neither text nor parts means the empty alternative, written as JSON null.
    if (!parts) return nullptr;
    Ordered out = Ordered::array();
    for (const auto& part : *parts) {
        Ordered one{{"type", part.type}};
        if (part.text) one["text"] = *part.text;
        if (part.image_url) one["image_url"] = Ordered{{"url", part.image_url->url}};
        out.push_back(std::move(one));
    }
    return out;
}

// Declared ahead because the ChatRequest table below names it, while its body reads ChatMessage
// records and so has to come after that type's table is specialized.
Result<std::vector<ChatMessage>> read_messages(const Ordered& body, std::string_view key);

// The media type of an inline base64 image data URL; none for any other URL.
std::optional<std::string_view> inline_image_type(std::string_view url, std::string_view& data) {
    // Example: "data:image/png;base64,AAAA" loses its 5-character prefix, splits at the comma into
    // "image/png;base64" and "AAAA", and after the 7 characters of ";base64" are cut gives the
    // type "image/png". The match is case-sensitive, and the payload is not checked to be valid
    // base64. Both results are views into `url`, which must outlive them.
    if (!url.starts_with("data:")) return std::nullopt;
    const std::string_view rest = url.substr(5);
    const auto comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view header = rest.substr(0, comma);
    if (!header.ends_with(";base64")) return std::nullopt;
    const std::string_view media = header.substr(0, header.size() - 7);
    if (!media.starts_with("image/")) return std::nullopt;
    data = rest.substr(comma + 1);
    if (data.empty()) return std::nullopt;
    return media;
}

// The compact dump escapes line breaks inside strings, so the JSON stays on one "data:" line and
// the blank line after it ends the event. The replace handler swaps invalid UTF-8 for U+FFFD; the
// default handler would throw in the middle of a stream.
std::string frame(const Json& value) {
    return "data: " + value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

}  // namespace
}  // namespace quorvane::llm_core

namespace quorvane::base::form {

template <>
struct RecordForm<llm_core::ChatMessage> {
    using M = llm_core::ChatMessage;
    static constexpr std::string_view expecting = "struct Message";
    // Content is a variant of three shapes, so it names its own reader and writer functions; role
    // needs none.
    static constexpr std::array fields{
        field<&M::role>("role", Req),
        field<&M::content, llm_core::read_content, llm_core::write_content>("content", Opt),
    };
};

template <>
struct RecordForm<llm_core::ChatRequest> {
    using M = llm_core::ChatRequest;
    static constexpr std::string_view expecting = "struct ChatRequest";
    // `messages` names only a reader, as requests are not written back.
    static constexpr std::array fields{
        field<&M::model>("model", Req),
        field<&M::messages, llm_core::read_messages>("messages", Opt),
        field<&M::stream>("stream", Opt),
    };
};

template <>
struct RecordForm<llm_core::BridgeTarget> {
    using M = llm_core::BridgeTarget;
    static constexpr std::string_view expecting = "struct BridgeTarget";
    static constexpr std::array fields{
        field<&M::base_url>("base_url", Req),
        field<&M::api_key>("api_key", Req),
        field<&M::model_id>("model_id", Req),
    };
};

template <>
struct RecordForm<llm_core::BridgeUsage> {
    using M = llm_core::BridgeUsage;
    static constexpr std::string_view expecting = "struct BridgeUsage";
    static constexpr std::array fields{
        field<&M::prompt_tokens>("prompt_tokens", Req),
        field<&M::completion_tokens>("completion_tokens", Req),
        field<&M::total_tokens>("total_tokens", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::llm_core {

namespace {

// Absent or null is no message; another value than an array is refused by
// the value alone, an element that is not an object as "struct Message".
Result<std::vector<ChatMessage>> read_messages(const Ordered& body, std::string_view key) {
    std::vector<ChatMessage> messages;
    auto it = body.find(std::string(key));
    if (it == body.end() || it->is_null()) return messages;
    if (!it->is_array()) return std::unexpected(base::invalid_type(*it, "a sequence"));
    for (const auto& item : *it) messages.push_back(QV_TRY(base::form::read_record_object<ChatMessage>(item)));
    return messages;
}

}  // namespace

Result<ChatRequest> read_chat_request(const Ordered& body) { return base::form::read_record_object<ChatRequest>(body); }

// Surrounding whitespace is dropped first. Only the first separator splits, so "acp:codex/a/b"
// gives the model "a/b"; an agent name can therefore hold neither "/" nor ":", which is what lets
// model_id() be parsed back to the same pair.
std::optional<BridgeModel> parse_bridge_model(std::string_view selection) {
    const std::string_view text = trim(selection);
    if (text.empty()) return std::nullopt;
    // Tested before the general split, which would cut "acp:codex/gpt-5" at its first ":" and
    // refuse the prefix "acp".
    if (text.starts_with("acp:")) {
        const std::string_view rest = text.substr(4);
        const auto separator = rest.find_first_of("/:");
        // An agent alone, as in "acp:codex", selects no model.
        if (separator == std::string_view::npos) return std::nullopt;
        const std::string_view agent = trim(rest.substr(0, separator));
        const std::string_view model = trim(rest.substr(separator + 1));
        if (agent.empty() || model.empty()) return std::nullopt;
        return BridgeModel{"acp:" + std::string(agent), std::string(model)};
    }
    const auto separator = text.find_first_of(":/");
    // A bare name without a separator is taken whole as a claude_code model, whatever it says.
    if (separator == std::string_view::npos) return BridgeModel{"claude_code", std::string(text)};
    // The prefix must match exactly, so "claude_code :sonnet", with a space before the colon, is
    // no bridge model.
    if (text.substr(0, separator) != "claude_code") return std::nullopt;
    const std::string_view model = trim(text.substr(separator + 1));
    if (model.empty()) return std::nullopt;
    return BridgeModel{"claude_code", std::string(model)};
}

Ordered BridgeTarget::to_json() const { return base::form::to_ordered_json(*this); }

std::optional<BridgeTarget> bridge_target(std::string_view selection, std::string_view server_base_url,
                                          std::string_view local_token) {
    auto model = parse_bridge_model(selection);
    if (!model) return std::nullopt;
    while (!server_base_url.empty() && server_base_url.back() == '/') server_base_url.remove_suffix(1);
    // The trailing slashes are gone by now, so the path joins with exactly one. The id is rebuilt
    // from the parsed pair: the selection " sonnet " is handed out as "claude_code/sonnet".
    return BridgeTarget{std::string(server_base_url) + "/api/bridge/v1", std::string(local_token), model->model_id()};
}

std::string message_text(const ChatMessage& message) {
    if (const auto* text = std::get_if<std::string>(&message.content)) return *text;
    std::string out;
    if (const auto* parts = std::get_if<std::vector<ContentPart>>(&message.content)) {
        // A flag and not a test for empty output, so an empty first part still gets its separator:
        // the parts "" and "a" give "\na".
        bool first = true;
        for (const auto& part : *parts) {
            if (part.type != "text" || !part.text) continue;
            if (!first) out += '\n';
            out += *part.text;
            first = false;
        }
    }
    return out;
}

std::string render_transcript_entry(const ChatMessage& message, std::uint32_t& pictures) {
    // Any role besides "assistant" and "tool" is shown as the user's. System and developer
    // messages are taken out by bridge_messages_to_prompt before it calls this.
    const char* label = message.role == "assistant" ? "Assistant" : message.role == "tool" ? "Tool" : "User";
    std::string entry = std::string(label) + ": " + message_text(message);
    if (const auto* parts = std::get_if<std::vector<ContentPart>>(&message.content)) {
        for (const auto& part : *parts) {
            // Markers follow the message's whole text, wherever the pictures stood among the
            // parts. Counting starts at 1.
            if (part.type == "image_url") entry += " [picture " + std::to_string(++pictures) + "]";
        }
    }
    return entry;
}

Result<Json> bridge_messages_to_prompt(const ChatRequest& request, const BridgeModel& model) {
    // Pointers into request.messages, which stays unchanged for the whole call.
    std::vector<const ChatMessage*> conversation;
    std::string system;
    bool has_system = false;
    for (const auto& message : request.messages) {
        // System texts are gathered from anywhere in the conversation, in order, and joined by a
        // blank line. They do not count as turns below.
        if (message.role == "system" || message.role == "developer") {
            std::string text = message_text(message);
            // Blank texts are skipped, so a request with nothing else keeps a null system_prompt.
            // The trim only decides this; a kept text goes in untrimmed.
            if (trim(text).empty()) continue;
            if (has_system) system += "\n\n";
            system += text;
            has_system = true;
        } else {
            conversation.push_back(&message);
        }
    }

    // Pictures are collected in the same message and part order in which the transcript numbers
    // them, so "[picture 3]" refers to images[2].
    Json images = Json::array();
    for (const ChatMessage* message : conversation) {
        const auto* parts = std::get_if<std::vector<ContentPart>>(&message->content);
        if (!parts) continue;
        for (const auto& part : *parts) {
            if (part.type != "image_url") continue;
            // A local copy that `media` and `data` point into; both are copied into strings before
            // it goes out of scope.
            const std::string url = part.image_url ? part.image_url->url : std::string();
            std::string_view data;
            auto media = inline_image_type(url, data);
            if (!media) {
                // Length is counted in characters, not bytes. A 61-character URL is quoted as its
                // first 60 plus an ellipsis, a 60-character one in full, which keeps a long URL
                // out of the error text.
                const std::string_view quoted = base::truncate_chars(url, 60);
                const bool cut = base::char_count(url) > 60;
                return fail(Error::Kind::InvalidInput,
                            "the model bridge takes pictures inline as base64 data: URLs, not " + std::string(quoted) +
                                (cut ? "\u2026" : ""));
            }
            images.push_back(Json{{"data", std::string(data)}, {"mime_type", std::string(*media)}});
        }
    }

    std::string prompt;
    // A lone message is passed as plain text without label or picture markers. Several become a
    // transcript, such as "User: Hi", "Assistant: Hello", "User: Bye" with blank lines between,
    // and none leaves the prompt empty.
    if (conversation.size() == 1) {
        prompt = message_text(*conversation.front());
    } else if (conversation.size() > 1) {
        std::uint32_t pictures = 0;
        for (std::size_t i = 0; i < conversation.size(); ++i) {
            if (i > 0) prompt += "\n\n";
            prompt += render_transcript_entry(*conversation[i], pictures);
        }
    }

    Json line{{"mode", "ask"},
              {"model", model.model},
              {"prompt", std::move(prompt)},
              {"provider", model.provider},
              {"system_prompt", has_system ? Json(std::move(system)) : Json(nullptr)}};
    // The key is left out, not sent as an empty array, when there are no pictures.
    if (!images.empty()) line["images"] = std::move(images);
    return line;
}

BridgeCompletion new_bridge_completion(std::string model) {
    static std::atomic<std::uint64_t> counter{0};
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before the epoch gives 0 here; casting the negative count would wrap to a huge
    // number.
    const std::uint64_t created = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    // The atomic increment gives concurrent calls different numbers, starting at 1. The process id
    // in the id string separates processes that start counting in the same second.
    const std::uint64_t n = ++counter;
    BridgeCompletion completion;
    completion.id =
        "chatcmpl-bridge-" + std::to_string(created) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    completion.model = std::move(model);
    completion.created = created;
    return completion;
}

// An object of sorted keys, as the replies around it.
Json bridge_usage_json(const BridgeUsage& usage) { return base::to_json_value(base::form::to_ordered_json(usage)); }

Json bridge_completion_json(const BridgeCompletion& completion, std::string_view answer, std::string_view reasoning,
                            const std::optional<BridgeUsage>& usage) {
    Json message{{"content", std::string(answer)}, {"role", "assistant"}};
    // Reasoning and usage are left out when there is none, not written as empty or null.
    if (!reasoning.empty()) message["reasoning_content"] = std::string(reasoning);
    Json out{{"choices", Json::array({Json{{"finish_reason", "stop"}, {"index", 0}, {"message", std::move(message)}}})},
             {"created", completion.created},
             {"id", completion.id},
             {"model", completion.model},
             {"object", "chat.completion"}};
    if (usage) out["usage"] = bridge_usage_json(*usage);
    return out;
}

Json bridge_chunk_json(const BridgeCompletion& completion, Json choices, const std::optional<BridgeUsage>& usage) {
    Json out{{"choices", std::move(choices)},
             {"created", completion.created},
             {"id", completion.id},
             {"model", completion.model},
             {"object", "chat.completion.chunk"}};
    if (usage) out["usage"] = bridge_usage_json(*usage);
    return out;
}

Json bridge_error_json(std::string_view message) {
    return Json{{"error", Json{{"code", "bridge_error"}, {"message", std::string(message)}, {"type", "server_error"}}}};
}

// The first delta of either sort takes the role and marks the completion, so one stream must pass
// the same object each time. A reasoning piece "Hm" then a content piece "Hi" send
// {"reasoning_content":"Hm","role":"assistant"} and {"content":"Hi"}.
std::string bridge_delta_chunk(BridgeCompletion& completion, std::string_view piece, bool reasoning) {
    Json delta{{reasoning ? "reasoning_content" : "content", std::string(piece)}};
    if (!completion.role_sent) {
        delta["role"] = "assistant";
        completion.role_sent = true;
    }
    Json choice{{"delta", std::move(delta)}, {"finish_reason", nullptr}, {"index", 0}};
    // Usage is not given with a delta; bridge_final_chunk is the one that can carry it.
    return frame(bridge_chunk_json(completion, Json::array({std::move(choice)}), std::nullopt));
}

std::string bridge_error_chunk(std::string_view message) { return frame(bridge_error_json(message)); }

std::string bridge_final_chunk(const BridgeCompletion& completion, const std::optional<BridgeUsage>& usage) {
    // An empty delta with finish_reason "stop" closes the choice. The kBridgeStreamEnd line is not
    // part of this frame.
    Json choice{{"delta", Json::object()}, {"finish_reason", "stop"}, {"index", 0}};
    return frame(bridge_chunk_json(completion, Json::array({std::move(choice)}), usage));
}

}  // namespace quorvane::llm_core
