#include "quorvane/relay/stream_client.hpp"

#include <atomic>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "line_feed.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/relay/clip.hpp"
#include "quorvane/relay/memory.hpp"

namespace quorvane::relay {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRefusedBodyBytes = 65536;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

std::uint64_t millis_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::optional<std::int64_t> int_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return static_cast<std::int64_t>(it->get<std::uint64_t>());
    return it->get<std::int64_t>();
}

std::uint64_t count_member(const nlohmann::json& object, const char* key) {
    auto value = int_member(object, key).value_or(0);
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

std::optional<std::uint64_t> optional_count(const nlohmann::json& object, const char* key) {
    auto value = int_member(object, key);
    if (!value) return std::nullopt;
    return *value < 0 ? 0 : static_cast<std::uint64_t>(*value);
}

std::string text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

net::ClientRequest post_json(std::string path, const std::string& token, const nlohmann::json& body) {
    net::ClientRequest request;
    request.method = "POST";
    request.url = core::api_url(path);
    request.headers.set("Authorization", "Bearer " + token);
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    request.body = body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return request;
}

// The message of a refused request: the body's "error", else its "detail"
// (a string as it is, anything else as compact JSON), else the whole body.
std::string refusal_text(const std::string& body) {
    auto parsed = base::parse_json(body);
    if (parsed && parsed->is_object()) {
        for (const char* key : {"error", "detail"}) {
            auto it = parsed->find(key);
            if (it == parsed->end()) continue;
            return it->is_string() ? it->get<std::string>() : it->dump();
        }
    }
    return body;
}

// The state of one run as the stream's events arrive.
class StreamRun {
public:
    StreamRun(const net::HttpClient& client, const std::string& token, const ToolHost& host,
              ServerRunObserver& observer, const ServerRunOptions& options, const net::CancelToken& deliveries)
        : client_(client),
          token_(token),
          host_(host),
          observer_(observer),
          options_(options),
          deliveries_(deliveries) {}

    void begin() {
        observer_.leg_started(0);
        leg_start_ = Clock::now();
    }

    // True when the run is complete.
    std::optional<Result<ServerRunOutcome>> line(std::string_view line) {
        if (!line.starts_with("data: ")) return std::nullopt;
        auto payload = base::parse_json(line.substr(6));
        if (!payload || !payload->is_object()) return std::nullopt;
        auto type = payload->find("type");
        if (type != payload->end() && type->is_string() && type->get<std::string>() == "Error") {
            auto message = payload->find("message");
            return fail(
                Error::Kind::Upstream,
                "server run failed: " + (message != payload->end() && message->is_string() ? message->get<std::string>()
                                                                                           : std::string("unknown")));
        }
        auto event = payload->find("event");
        if (event == payload->end() || !event->is_string()) return std::nullopt;
        const std::string& name = event->get_ref<const std::string&>();
        if (name == "delta")
            on_delta(*payload);
        else if (name == "usage")
            on_usage(*payload);
        else if (name == "memory")
            outcome_.memory_lines.push_back(format_memory_changes(*payload));
        else if (name == "tool_start")
            on_tool_start(*payload);
        else if (name == "tool_result")
            on_tool_result(*payload);
        else if (name == "run_complete") {
            finish_leg();
            return Result<ServerRunOutcome>(std::move(outcome_));
        }
        return std::nullopt;
    }

    ServerRunOutcome& outcome() { return outcome_; }

private:
    void next_leg() {
        finish_leg();
        ++step_;
        observer_.leg_started(step_);
    }

    void finish_leg() {
        leg_.step = step_;
        leg_.duration_ms = millis_since(leg_start_);
        observer_.leg_finished(leg_);
        leg_ = LegRecord{};
        usage_seen_ = false;
        leg_start_ = Clock::now();
    }

    void on_delta(const nlohmann::json& payload) {
        auto content = payload.find("content");
        if (content == payload.end() || !content->is_string()) return;
        auto kind = payload.find("stream_type");
        const std::string stream_type =
            kind != payload.end() && kind->is_string() ? kind->get<std::string>() : std::string("message");
        const std::string& text = content->get_ref<const std::string&>();
        if (stream_type == "message") outcome_.answer += text;
        if (usage_seen_) next_leg();
        (stream_type == "reasoning" ? leg_.reasoning : leg_.text) += text;
        observer_.stream_delta(stream_type, text);
    }

    void on_usage(const nlohmann::json& payload) {
        auto model = payload.find("model");
        const bool has_model = model != payload.end() && model->is_string();
        if (has_model) outcome_.model = model->get<std::string>();
        outcome_.input_tokens += count_member(payload, "input_tokens");
        outcome_.output_tokens += count_member(payload, "output_tokens");
        outcome_.cache_read_input_tokens += count_member(payload, "cache_read_input_tokens");
        ++outcome_.usage_events;
        auto cost = payload.find("total_cost_usd");
        const bool has_cost = cost != payload.end() && cost->is_number();
        if (has_cost) {
            outcome_.total_cost_usd += cost->get<double>();
            ++outcome_.costed_events;
        }
        if (usage_seen_) next_leg();
        usage_seen_ = true;
        if (has_model) leg_.model = model->get<std::string>();
        leg_.input_tokens = count_member(payload, "input_tokens");
        leg_.output_tokens = count_member(payload, "output_tokens");
        leg_.total_tokens = optional_count(payload, "total_tokens");
        leg_.reasoning_tokens = optional_count(payload, "reasoning_tokens");
        leg_.cache_read_input_tokens = optional_count(payload, "cache_read_input_tokens");
        if (has_cost) leg_.total_cost_usd = cost->get<double>();
    }

    void on_tool_start(const nlohmann::json& payload) {
        ++leg_.tool_count;
        const std::string tool_id = text_member(payload, "tool_id");
        const std::string name = text_member(payload, "name");
        const std::string ran_on = text_member(payload, "ran_on");
        auto found = payload.find("input");
        const nlohmann::json input = found == payload.end() ? nlohmann::json() : *found;
        const std::string input_text = input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        observer_.tool_started(tool_id, name, input_text);
        if (ran_on == "server") {
            pending_[tool_id] = Pending{name, input, Clock::now()};
            return;
        }
        if (options_.stop_tool && *options_.stop_tool == name) {
            outcome_.stopped = true;
            outcome_.tool_lines.push_back("⏹ " + name + " " + clip_json(input));
            const std::string output = "Feedback loop stop signal sent.";
            observer_.tool_finished(tool_id, name, output, false, 0);
            deliver_tool_result(client_, token_, tool_id, output, false, outcome_, &deliveries_);
            return;
        }
        const auto started = Clock::now();
        std::string output;
        bool is_error = false;
        if (host_) {
            auto result = host_->execute(name, input);
            if (result)
                output = result->is_string() ? result->get<std::string>()
                                             : result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            else {
                output = result.error().display();
                is_error = true;
            }
        } else {
            output = fmt::format("tool \"{}\" is not available in this host", name);
            is_error = true;
        }
        outcome_.tool_lines.push_back(fmt::format("{} {} {}", is_error ? "✗" : "✓", name, clip_json(input)));
        observer_.tool_finished(tool_id, name, output, is_error, millis_since(started));
        deliver_tool_result(client_, token_, tool_id, output, is_error, outcome_, &deliveries_);
    }

    void on_tool_result(const nlohmann::json& payload) {
        if (text_member(payload, "ran_on") != "server") return;
        const std::string tool_id = text_member(payload, "tool_id");
        auto it = pending_.find(tool_id);
        if (it == pending_.end()) return;
        Pending kept = std::move(it->second);
        pending_.erase(it);
        const bool is_error = bool_member(payload, "is_error");
        outcome_.tool_lines.push_back(fmt::format("{} {} {}", is_error ? "✗" : "✓", kept.name, clip_json(kept.input)));
        observer_.tool_finished(tool_id, kept.name, text_member(payload, "output"), is_error,
                                millis_since(kept.started));
    }

    struct Pending {
        std::string name;
        nlohmann::json input;
        Clock::time_point started;
    };

    const net::HttpClient& client_;
    const std::string& token_;
    const ToolHost& host_;
    ServerRunObserver& observer_;
    const ServerRunOptions& options_;
    const net::CancelToken& deliveries_;
    ServerRunOutcome outcome_;
    LegRecord leg_;
    std::uint32_t step_ = 0;
    bool usage_seen_ = false;
    Clock::time_point leg_start_ = Clock::now();
    std::map<std::string, Pending> pending_;
};

// Reads the reply on the calling (reader) thread into the feed.
void read_reply(const net::HttpClient& client, const net::ClientRequest& request, net::CancelToken& cancel,
                LineFeed& feed) {
    int status = 0;
    bool head_seen = false;
    bool line_too_long = false;
    std::string pending;
    std::string refused_body;
    auto on_head = [&](int code, const net::Headers&) {
        status = code;
        head_seen = true;
        if (code >= 200 && code < 300) feed.push({FeedItem::Kind::Head, code, {}, {}});
    };
    auto on_chunk = [&](std::string_view chunk) {
        if (feed.stopped()) return false;
        if (status < 200 || status >= 300) {
            refused_body.append(chunk.substr(0, kRefusedBodyBytes - std::min(kRefusedBodyBytes, refused_body.size())));
            return true;
        }
        pending.append(chunk);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (end - start > kStreamLineMaxBytes) {
                line_too_long = true;
                return false;
            }
            std::string line = pending.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!feed.push({FeedItem::Kind::Line, status, std::move(line), {}})) return false;
        }
        pending.erase(0, start);
        if (pending.size() > kStreamLineMaxBytes) {
            line_too_long = true;
            return false;
        }
        return true;
    };
    auto result = client.stream(request, on_chunk, on_head, &cancel);
    if (line_too_long) {
        feed.push({FeedItem::Kind::Failed, status,
                   fmt::format("a stream line is longer than {} bytes", kStreamLineMaxBytes), Error::Kind::Io});
        return;
    }
    if (!result) {
        FeedItem item{FeedItem::Kind::Failed, head_seen ? status : 0, result.error().message, result.error().kind};
        feed.push(std::move(item));
        return;
    }
    if (status < 200 || status >= 300) {
        feed.push({FeedItem::Kind::Refused, status, std::move(refused_body), {}});
        return;
    }
    if (!pending.empty()) {
        if (!pending.empty() && pending.back() == '\r') pending.pop_back();
        feed.push({FeedItem::Kind::Line, status, std::move(pending), {}});
    }
    feed.push({FeedItem::Kind::End, status, {}, {}});
}

}  // namespace

std::optional<std::string> refuse_plain_http_base() {
    const std::string& base = core::api_base_url();
    if (core::account_token_may_travel_to(base)) return std::nullopt;
    return "the remote service base " + base + " is plain http to another machine; nothing secret is sent there";
}

void deliver_tool_result(const net::HttpClient& client, const std::string& token, const std::string& tool_id,
                         const std::string& output, bool is_error, ServerRunOutcome& outcome,
                         const net::CancelToken* cancel) {
    const nlohmann::json body = {{"tool_id", tool_id}, {"output", output}, {"is_error", is_error}};
    auto sent = client.send(post_json("/api/v1/studio-tasks/tool_result", token, body), cancel);
    if (!sent) outcome.tool_lines.push_back("✗ tool_result delivery failed: " + sent.error().message);
}

Result<ServerRunOutcome> run_server_stream(const std::string& token, const nlohmann::json& body, const ToolHost& host,
                                           std::optional<std::chrono::seconds> time_limit, ServerRunObserver& observer,
                                           const ServerRunOptions& options) {
    using Kind = Error::Kind;
    if (auto refused = refuse_plain_http_base())
        return fail(Kind::Unreachable, "server stream door unreachable: " + *refused);

    net::ClientOptions client_options;
    if (time_limit) client_options.timeouts.total = *time_limit;
    const net::HttpClient client(client_options);
    const net::ClientRequest request = post_json("/api/v1/studio-tasks/run/stream", token, body);
    net::CancelToken cancel;
    LineFeed feed;
    std::thread reader([&] { read_reply(client, request, cancel, feed); });
    struct StopReader {
        net::CancelToken& cancel;
        LineFeed& feed;
        std::thread& reader;
        ~StopReader() {
            cancel.cancel();
            feed.stop_reading();
            reader.join();
        }
    } stop_reader{cancel, feed, reader};

    auto cancelled = [&options] {
        return (options.cancel && options.cancel->requested()) || (options.stop && options.stop->load());
    };
    // A tool result is posted on this thread, between stream lines: a cancel
    // ends a delivery the service leaves unanswered, so the loop hears it.
    net::CancelToken deliveries;
    std::atomic<bool> over{false};
    std::thread watch([&] {
        while (!over.load()) {
            if (cancelled()) {
                deliveries.cancel();
                return;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    });
    struct StopWatch {
        std::atomic<bool>& over;
        std::thread& watch;
        ~StopWatch() {
            over.store(true);
            watch.join();
        }
    } stop_watch{over, watch};

    StreamRun run(client, token, host, observer, options, deliveries);
    for (;;) {
        if (cancelled()) return fail(Kind::Cancelled, "turn cancelled");
        auto item = feed.pop(kPollInterval);
        if (!item) continue;
        switch (item->kind) {
            case FeedItem::Kind::Head: run.begin(); break;
            case FeedItem::Kind::Refused:
                return fail(Error(Kind::Upstream, fmt::format("server stream door failed (HTTP {}): {}", item->status,
                                                              refusal_text(item->text)))
                                .coded(item->status));
            case FeedItem::Kind::Failed:
                if (item->status == 0) {
                    if (item->error == Error::Kind::Timeout) return fail(Kind::Timeout, "the server run timed out");
                    return fail(Kind::Unreachable, "server stream door unreachable: " + item->text);
                }
                if (item->error == Error::Kind::Timeout ||
                    base::to_lower(item->text).find("timed out") != std::string::npos) {
                    if (options.partial) *options.partial = std::move(run.outcome());
                    return fail(Kind::Timeout, "the server run timed out");
                }
                return fail(Kind::Upstream, "stream read failed: " + item->text);
            case FeedItem::Kind::End: return fail(Kind::Upstream, "stream ended without run_complete");
            case FeedItem::Kind::Line:
                if (auto done = run.line(item->text)) return std::move(*done);
                break;
        }
    }
}

}  // namespace quorvane::relay
