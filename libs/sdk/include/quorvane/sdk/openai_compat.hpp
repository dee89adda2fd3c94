#pragma once
// The provider for any chat endpoint that follows the OpenAI chat-completions
// wire form: POST {base_url}/chat/completions with a bearer key and a JSON
// body, answered with one JSON object or, streamed, with server-sent events.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/llm_core/manager.hpp"
#include "quorvane/llm_core/provider.hpp"

namespace quorvane::net {
class HttpClient;
}

namespace quorvane::sdk {

using llm_core::EventSender;
using llm_core::LlmRequest;
using llm_core::LlmResponse;

class OpenAiCompatProvider final : public llm_core::LlmProvider {
public:
    OpenAiCompatProvider(std::string name, std::string base_url, std::string api_key);
    ~OpenAiCompatProvider() override;

    std::string name() const override { return name_; }
    const std::string& base_url() const { return base_url_; }

    // Status 200 with a JSON body gives the answer; any other status the API
    // error form with the body text; a transport failure, a key that is not a
    // valid header value or a 200 body that is not JSON the HTTP failure form.
    Result<LlmResponse> complete(const LlmRequest& request, std::stop_token stop = {}) const override;
    // Streams with `stream` forced on (300-second limit for the whole answer).
    // Before the answer: a failure returns without events. A status other than
    // 200 sends Error with the body text, then returns the API error form. A
    // read failure or an over-long line sends Error with the HTTP failure text
    // and returns that form. A stop request aborts the transfer and sends nothing more.
    Status stream(const LlmRequest& request, EventSender sink, std::stop_token stop = {}) const override;

private:
    std::string name_;
    std::string base_url_;
    std::string api_key_;
    std::shared_ptr<net::HttpClient> client_;
};

// A model connection as configured: `model_id` is not used for registering.
struct ProviderConnection {
    std::string name;
    std::string base_url;
    std::string api_key;
    std::string model_id;
};

// Builds the provider from the connection and registers it under its name,
// replacing a provider already registered under that name.
void register_openai_compat_provider(llm_core::LlmManager& manager, ProviderConnection connection);

// Every trailing '/' of the base removed, then "/chat/completions".
std::string openai_compat_endpoint(std::string_view base_url);

// The request body: keys in ascending order (max_tokens, messages, model,
// stream, stream_options when streaming, temperature widened to 64 bits,
// tools when the request carries a list), written compact by the caller.
nlohmann::json openrouter_request_body(const LlmRequest& request);

// Reads a plain answer: choices[0].message's content, reasoning and tool
// calls (unreadable calls dropped), the answer's usage, the request's model.
LlmResponse parse_completion_response(const nlohmann::json& answer, const std::string& model);

// True when every byte of the key is a tab or visible ASCII (a valid header value).
bool api_key_is_header_safe(std::string_view key);

// A non-200 body as text, decoded in the charset that `content_type` names
// (UTF-8 when none or unknown), undecodable bytes as U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace quorvane::sdk
