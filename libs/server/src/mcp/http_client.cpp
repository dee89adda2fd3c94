// An MCP server at a URL (the streamable HTTP transport): every message is
// POSTed; an answer comes back as one JSON body or as an event stream, and
// the session the server names in "Mcp-Session-Id" is sent with every
// later message.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "mcp/rpc_waiters.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/net/cancel_when.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/sse_reader.hpp"

namespace quorvane::server::mcp {
namespace {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::chrono::milliseconds kCancelLimit{2000};

const net::HttpClient& http() {
    static const net::HttpClient client([] {
        net::ClientOptions options;
        options.user_agent = "quorvane-studio/mcp";
        // A server's configured headers often hold its token.
        options.follow_redirects = false;
        return options;
    }());
    return client;
}

class HttpMcpClient final : public McpClient {
public:
    HttpMcpClient(std::string url, std::vector<std::pair<std::string, std::string>> headers)
        : url_(std::move(url)),
          named_url_(net::address_in_messages(url_)),
          origin_(origin_of(named_url_)),
          headers_(std::move(headers)) {}

    // The session's end is told to the server in the background: one that
    // never answers it holds up nothing that lets the session go.
    ~HttpMcpClient() override {
        auto session = session_id();
        if (!session) return;
        net::ClientRequest bye;
        bye.method = "DELETE";
        bye.url = url_;
        add_headers(bye.headers);
        bye.timeouts = net::Timeouts{std::chrono::seconds(2), std::chrono::seconds(2), {}};
        run_in_background([bye = std::move(bye)] { (void)http().send(bye); });
    }

    Result<nlohmann::json> request(const std::string& method, nlohmann::json params, Clock::time_point deadline,
                                   const AskerGone& gone) override {
        auto answer = request_now(method, std::move(params), deadline, gone);
        if (!answer) {
            Error error = std::move(answer).error();
            error.message = without_path(std::move(error.message));
            return std::unexpected(without_secrets(std::move(error), header_secrets()));
        }
        return answer;
    }

    void notify(const std::string& method, nlohmann::json params) override {
        nlohmann::json message = {{"jsonrpc", "2.0"}, {"method", method}};
        if (!params.is_null()) message["params"] = std::move(params);
        // A cancellation follows a request that already ran out of time: the
        // caller, who waits for its failure, is held up no longer than this.
        (void)post(message, method == "notifications/cancelled" ? kCancelLimit : std::chrono::seconds(10));
    }

    bool closed() const override { return closed_; }

    void close() override {
        closed_ = true;
        cancel_.cancel();
    }

private:
    Result<nlohmann::json> request_now(const std::string& method, nlohmann::json params, Clock::time_point deadline,
                                       const AskerGone& gone) {
        if (closed_) return std::unexpected(call_failed("Transport closed"));
        const std::int64_t id = next_id_++;
        nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (!params.is_null()) message["params"] = std::move(params);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(call_timed_out());
        auto answers = post(message, left, id, gone);
        if (!answers) cancel_given_up(*this, method, id, answers.error());
        if (!answers) return std::unexpected(answers.error());
        for (const auto& answer : *answers) {
            if (answer.contains("id") && answer["id"] == id && !answer.contains("method")) {
                if (answer.contains("error")) return std::unexpected(call_failed(rpc_error_text(answer["error"])));
                return answer.value("result", nlohmann::json(nullptr));
            }
        }
        return std::unexpected(call_failed("the server sent no answer to " + method));
    }

    std::optional<std::string> session_id() const {
        std::lock_guard lock(mutex_);
        return session_;
    }

    void add_headers(net::Headers& headers) const {
        for (const auto& [name, value] : headers_) headers.set(name, value);
        if (auto session = session_id()) headers.set(std::string(kSessionHeader), *session);
    }

    // Posts one message; the answers that came back. A server's requests
    // get their default answers as they come, so one that waits for ours
    // before answering is not held up; an event stream is left once the
    // answer to `wanted` is in, whether or not the server ends it there.
    Result<std::vector<nlohmann::json>> post(const nlohmann::json& message, std::chrono::milliseconds limit,
                                             std::optional<std::int64_t> wanted = std::nullopt,
                                             const AskerGone& gone = {}) {
        net::ClientRequest request;
        request.method = "POST";
        request.url = url_;
        request.body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        add_headers(request.headers);
        request.headers.set("Content-Type", "application/json");
        request.headers.set("Accept", "application/json, text/event-stream");
        request.timeouts = net::Timeouts{std::chrono::seconds(10), limit, {}};
        const auto deadline = Clock::now() + limit;

        std::vector<nlohmann::json> answers;
        bool answered = false;
        const auto take = [&](std::string_view text) {
            auto json = base::parse_json(text);
            if (!json) return;
            std::vector<nlohmann::json> items;
            if (json->is_array()) {
                for (auto& item : *json) items.push_back(std::move(item));
            } else {
                items.push_back(std::move(*json));
            }
            for (auto& item : items) {
                if (!item.is_object()) continue;
                if (item.contains("method")) {
                    if (item.contains("id")) {
                        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                        (void)post(default_answer(item), std::max(left, std::chrono::milliseconds(1)));
                    }
                    continue;
                }
                if (wanted && item.contains("id") && item["id"] == *wanted) answered = true;
                answers.push_back(std::move(item));
            }
        };

        int status = 0;
        net::Headers head;
        bool events = false;
        bool too_large = false;
        std::string body;             // a plain answer, or a refusal's text
        std::size_t event_bytes = 0;  // of the event the stream is in
        net::SseReader reader;
        const auto on_head = [&](int code, const net::Headers& headers) {
            status = code;
            head = headers;
            events = code >= 200 && code < 300 &&
                     headers.get("Content-Type").value_or("").find("text/event-stream") != std::string_view::npos;
        };
        const auto on_chunk = [&](std::string_view chunk) {
            if (!events) {
                if (body.size() + chunk.size() > kMaxStdioLine) return !(too_large = true);
                body.append(chunk);
                return true;
            }
            event_bytes += chunk.size();
            auto completed = reader.push(chunk);
            if (!completed.empty()) event_bytes = 0;
            for (auto& event : completed) take(event.data);
            if (event_bytes > kMaxStdioLine) too_large = true;
            return !answered && !too_large;
        };
        // A request made for someone (a page's call) ends once they are gone,
        // as it ends when the session is closed.
        net::CancelToken own;
        std::optional<net::CancelWhen> watch;
        if (gone) watch.emplace([&] { return gone() || cancel_.is_cancelled(); }, own, RpcWaiters::kGoneLook);
        auto response = http().stream(request, on_chunk, on_head, gone ? &own : &cancel_);
        watch.reset();
        if (!response && !answered && cancel_.is_cancelled()) return std::unexpected(call_failed("Transport closed"));
        if (!response && !answered && own.is_cancelled()) return std::unexpected(call_abandoned());
        if (too_large) return std::unexpected(call_failed("the server's answer passed 16 MiB"));
        if (!response && !answered) {
            if (response.error().kind == Error::Kind::Timeout) return std::unexpected(call_timed_out());
            return std::unexpected(call_failed(without_path(response.error().message)));
        }
        if (response) {  // the whole answer came: its head is the final one
            status = response->status;
            head = response->headers;
        }
        if (auto session = head.get(std::string(kSessionHeader))) {
            std::lock_guard lock(mutex_);
            session_ = std::string(*session);
        }
        if (status == 404 && session_id()) closed_ = true;
        if (status == 202 || status == 204) return answers;
        if (status < 200 || status >= 300) {
            body.resize(std::min<std::size_t>(body.size(), 300));
            return std::unexpected(
                call_failed("HTTP status " + std::to_string(status) + (body.empty() ? "" : ": " + body)));
        }
        if (events) {
            if (auto last = reader.finish(); last && !answered) take(last->data);
        } else {
            take(body);
        }
        return answers;
    }

    // Hosted servers often carry the account's key in the path ("/s/<key>/mcp"),
    // and a failure's sentence reaches the status the page shows, the route
    // log and the server's log: it names the origin of the address.
    static std::string origin_of(const std::string& named) {
        const std::size_t scheme_end = named.find("://");
        const std::size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
        return named.substr(0, named.find('/', host_start));
    }

    // A sentence of the HTTP client with the address's path left out.
    std::string without_path(std::string message) const {
        if (named_url_.size() <= origin_.size() + 1) return message;
        for (std::size_t at = message.find(named_url_); at != std::string::npos;
             at = message.find(named_url_, at + origin_.size())) {
            message.replace(at, named_url_.size(), origin_);
        }
        return message;
    }

    // The credentials a refusal may quote back: each configured header's
    // value, or for one such as "Bearer <token>" the part after the word,
    // and the keys of the address.
    std::vector<std::string> header_secrets() const {
        std::vector<std::string> out = address_secrets(url_);
        for (const auto& [name, value] : headers_) {
            const auto space = value.find(' ');
            out.push_back(space == std::string::npos ? value : value.substr(space + 1));
        }
        return out;
    }

    std::string url_;
    std::string named_url_;
    std::string origin_;
    std::vector<std::pair<std::string, std::string>> headers_;
    mutable std::mutex mutex_;
    std::optional<std::string> session_;
    std::atomic<std::int64_t> next_id_{1};
    std::atomic<bool> closed_{false};
    net::CancelToken cancel_;  // close() ends what is on its way
};

}  // namespace

std::shared_ptr<McpClient> make_http_client(std::string url, std::vector<std::pair<std::string, std::string>> headers) {
    return std::make_shared<HttpMcpClient>(std::move(url), std::move(headers));
}

}  // namespace quorvane::server::mcp
