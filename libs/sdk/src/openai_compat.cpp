#include "quorvane/sdk/openai_compat.hpp"

#include <chrono>
#include <cstdio>

#include "quorvane/base/text.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/sdk/sse_raw_log.hpp"
#include "quorvane/sdk/stream_parser.hpp"
#include "quorvane/sdk/usage.hpp"
#include "quorvane/sdk/wire.hpp"

namespace quorvane::sdk {

using nlohmann::json;
using namespace std::chrono_literals;
namespace ev = llm_core::stream_event;
using llm_core::api_error;
using llm_core::http_error;
using llm_core::json_error;

namespace {

constexpr std::chrono::milliseconds kConnectTimeout = 10s;
constexpr std::chrono::milliseconds kRequestTimeout = 120s;
constexpr std::chrono::milliseconds kStreamTimeout = 300s;
// The most of an error answer's body that is kept for its message.
constexpr std::size_t kMaxErrorBodyBytes = kMaxSseLineBytes;
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

net::ClientOptions client_options() {
    net::ClientOptions options;
    options.timeouts.connect = kConnectTimeout;
    options.timeouts.total = kRequestTimeout;
    // A redirect would turn the POST into a GET and might carry the key elsewhere.
    options.follow_redirects = false;
    // A whole answer is read into memory: one far beyond any completion is
    // refused rather than held.
    options.max_body_bytes = kMaxAnswerBytes;
    return options;
}

// The POST of a chat request; fails (HTTP failure form) before anything is sent.
Result<net::ClientRequest> chat_request(std::string_view base_url, std::string_view api_key,
                                        const LlmRequest& request) {
    if (!api_key_is_header_safe(api_key))
        return fail(http_error("the API key is not a valid HTTP header value (only tab and visible ASCII)"));
    net::ClientRequest out;
    out.method = "POST";
    out.url = openai_compat_endpoint(base_url);
    out.headers.set("Content-Type", "application/json");
    out.headers.set("Authorization", "Bearer " + std::string(api_key));
    try {
        out.body = openrouter_request_body(request).dump();
    } catch (const json::exception& e) {
        return fail(json_error(e.what()));
    }
    return out;
}

void warn(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// An error answer's text with the key it was sent replaced by "[key]": an
// endpoint that quotes the key back must not carry it into the turn's
// failure, its Error event or a log line. Keys under 6 characters stay.
std::string without_key(std::string text, std::string_view api_key) {
    return base::without_secret(std::move(text), api_key);
}

}  // namespace

bool api_key_is_header_safe(std::string_view key) {
    for (unsigned char c : key)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

std::string openai_compat_endpoint(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url) + "/chat/completions";
}

json openrouter_request_body(const LlmRequest& request) {
    json body = json::object();
    body["model"] = request.model;
    body["messages"] = messages_to_wire(request.messages);
    body["stream"] = request.stream;
    if (request.stream) body["stream_options"] = json{{"include_usage", true}};
    // Widened to 64 bits first: 0.7f goes out as 0.699999988079071. The
    // writer puts null for a value that is not finite.
    if (request.temperature) body["temperature"] = static_cast<double>(*request.temperature);
    if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
    if (request.tools) body["tools"] = *request.tools;
    return body;
}

LlmResponse parse_completion_response(const json& answer, const std::string& model) {
    LlmResponse response;
    response.model = model;
    static const json kNull;
    const json* message = &kNull;
    if (answer.is_object()) {
        if (auto choices = answer.find("choices");
            choices != answer.end() && choices->is_array() && !choices->empty()) {
            const json& first = choices->front();
            if (first.is_object())
                if (auto m = first.find("message"); m != first.end()) message = &*m;
        }
        if (auto usage = answer.find("usage"); usage != answer.end()) response.usage = usage_from_json(*usage);
    }
    if (message->is_object()) {
        if (auto c = message->find("content"); c != message->end() && c->is_string())
            response.content = c->get<std::string>();
        if (auto r = message->find("reasoning"); r != message->end() && r->is_string())
            response.reasoning = r->get<std::string>();
        if (auto calls = message->find("tool_calls"); calls != message->end() && calls->is_array()) {
            std::vector<llm_core::ToolCall> list;
            for (const auto& c : *calls)
                if (auto call = tool_call_from_wire(c)) list.push_back(std::move(*call));
            if (!list.empty()) response.tool_calls = std::move(list);
        }
    }
    return response;
}

OpenAiCompatProvider::OpenAiCompatProvider(std::string name, std::string base_url, std::string api_key)
    : name_(std::move(name)),
      base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      client_(std::make_shared<net::HttpClient>(client_options())) {}

OpenAiCompatProvider::~OpenAiCompatProvider() = default;

Result<LlmResponse> OpenAiCompatProvider::complete(const LlmRequest& request, std::stop_token stop) const {
    net::ClientRequest http = QV_TRY(chat_request(base_url_, api_key_, request));
    net::CancelToken cancel;
    std::stop_callback on_stop(stop, [&cancel] { cancel.cancel(); });
    auto answer = client_->send(http, &cancel);
    if (!answer) return fail(http_error(answer.error()));
    if (answer->status != 200) {
        return fail(api_error(
            static_cast<std::uint16_t>(answer->status),
            without_key(decode_body_text(answer->body, answer->headers.value_or("Content-Type", "")), api_key_)));
    }
    auto document = answer->json();
    if (!document) return fail(http_error(document.error()));
    return parse_completion_response(*document, request.model);
}

Status OpenAiCompatProvider::stream(const LlmRequest& request, EventSender sink, std::stop_token stop) const {
    LlmRequest streamed = request;
    streamed.stream = true;
    net::ClientRequest http = QV_TRY(chat_request(base_url_, api_key_, streamed));
    http.headers.set("Accept", "text/event-stream");
    http.timeouts = net::Timeouts{kConnectTimeout, kStreamTimeout, 0ms};

    // Once the call is abandoned nothing more reaches the reader.
    auto emit = [&sink, &stop](StreamEvent event) {
        if (!stop.stop_requested()) (void)sink.send(std::move(event));
    };

    int status = 0;
    std::string content_type;
    std::string error_body;
    std::optional<SseRawLog> raw_log;
    std::optional<StreamAssembler> assembler;
    bool line_too_long = false;

    auto on_head = [&](int code, const net::Headers& headers) {
        status = code;
        content_type = std::string(headers.value_or("Content-Type", ""));
        if (code != 200) return;
        raw_log = sse_raw_log(request.model, request.reasoning_format);
        assembler.emplace(request.reasoning_format, request.model, emit, raw_log ? &*raw_log : nullptr);
    };
    auto on_chunk = [&](std::string_view bytes) {
        if (stop.stop_requested()) return false;
        if (status != 200) {
            error_body.append(bytes.substr(0, kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, error_body.size())));
            return error_body.size() < kMaxErrorBodyBytes;
        }
        // The client holds back a character split between chunks, so only
        // bytes that are really invalid become U+FFFD here.
        switch (assembler->push_bytes(bytes)) {
            case StreamAssembler::Progress::Reading: return true;
            case StreamAssembler::Progress::Finished: return false;  // [DONE]: the rest is not read
            case StreamAssembler::Progress::LineTooLong: line_too_long = true; return false;
        }
        return false;
    };

    net::CancelToken cancel;
    std::stop_callback on_stop(stop, [&cancel] { cancel.cancel(); });
    auto transfer = client_->stream(http, on_chunk, on_head, &cancel);

    if (stop.stop_requested()) return fail(http_error("the stream was abandoned"));
    if (assembler && assembler->finished()) return {};
    if (line_too_long) {
        auto error = http_error("a server-sent event line is longer than " +
                                std::to_string(kMaxSseLineBytes / (1024 * 1024)) + " MiB");
        emit(ev::Failed{error.display()});
        return fail(std::move(error));
    }
    if (status == 0) {
        // No answer came: nothing was sent to the reader.
        return fail(transfer ? http_error("the server sent no answer") : http_error(transfer.error()));
    }
    if (status != 200) {
        // An error body cut short by a read failure counts as unreadable.
        std::string text = transfer || error_body.size() >= kMaxErrorBodyBytes
                               ? without_key(decode_body_text(error_body, content_type), api_key_)
                               : std::string();
        emit(ev::Failed{text});
        return fail(api_error(static_cast<std::uint16_t>(status), std::move(text)));
    }
    if (!transfer) {
        auto error = http_error(transfer.error());
        emit(ev::Failed{error.display()});
        return fail(std::move(error));
    }
    if (!assembler->end_of_body())
        warn("warning: the stream of model " + base::escape_control_chars(request.model) + " ended without [DONE]");
    return {};
}

void register_openai_compat_provider(llm_core::LlmManager& manager, ProviderConnection connection) {
    manager.register_provider(std::make_shared<OpenAiCompatProvider>(
        std::move(connection.name), std::move(connection.base_url), std::move(connection.api_key)));
}

}  // namespace quorvane::sdk
