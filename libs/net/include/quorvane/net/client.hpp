#pragma once
// Outgoing HTTP over libcurl: TLS (system CA store), HTTP/2 when the server
// offers it, connection reuse across calls, JSON helpers, multipart forms,
// bodies streamed chunk by chunk, time-outs and cancellation.
//
// Failures to talk to the server are error values (Timeout, Cancelled, Io);
// any HTTP status, 4xx and 5xx included, is a successful response.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/net/headers.hpp"

namespace quorvane::net {

// Cancels requests from another thread. One token may serve many requests;
// a cancelled token stays cancelled.
class CancelToken {
public:
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel();
    bool is_cancelled() const;

    struct State;
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

struct MultipartPart {
    std::string name;
    std::string data;                           // the content, unless `file` is set
    std::optional<std::filesystem::path> file;  // sent from disk
    std::string filename;                       // sent as the part's file name
    std::string content_type;

    static MultipartPart field(std::string name, std::string value) {
        return MultipartPart{std::move(name), std::move(value), std::nullopt, {}, {}};
    }
    static MultipartPart bytes(std::string name, std::string data, std::string filename, std::string content_type) {
        return MultipartPart{std::move(name), std::move(data), std::nullopt, std::move(filename),
                             std::move(content_type)};
    }
    static MultipartPart from_file(std::string name, std::filesystem::path path, std::string content_type = {}) {
        std::string fname = path.filename().string();
        return MultipartPart{std::move(name), {}, std::move(path), std::move(fname), std::move(content_type)};
    }
};

struct Timeouts {
    // Zero means "no limit" for each.
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    std::chrono::milliseconds total{0};
    // Longest pause between two pieces of the response body.
    std::chrono::milliseconds idle{0};
    // A transfer that moves less than `stall_rate` bytes a second, on average,
    // over a span this long fails as a time-out ("stalled: ..."). Spans follow
    // one another from the request on, so the wait for the answer counts, and
    // so does a body that drips a few bytes at a time.
    std::chrono::milliseconds stall{0};
    std::uint64_t stall_rate = 1024;
};

struct ClientRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::vector<MultipartPart> multipart;  // when not empty, sent instead of `body`
    // When set, the body is sent as it is produced (chunked), instead of
    // `body`: each call gives the next piece (it may wait for one), the empty
    // text at the end, or an error, which aborts the request.
    std::function<Result<std::string>()> body_stream;
    std::optional<Timeouts> timeouts;  // overrides the client's defaults
    // stream(): hand every piece on exactly as it arrived (audio and other
    // bytes that are not text), without holding back what looks like an
    // unfinished UTF-8 character.
    bool binary = false;
    // The body carries a secret (a key inside the JSON, as some vendors want
    // it). Such a request, like one with a `key`, `xi-api-key` or
    // `Authorization` header, follows a redirect only to its own scheme, host
    // and port; any other redirect is its answer, and nothing goes there.
    bool carries_key = false;

    static ClientRequest get(std::string url);
    // POST/PUT/... with a JSON body and Content-Type: application/json.
    static ClientRequest json(std::string method, std::string url, const nlohmann::json& body);
};

struct ClientResponse {
    int status = 0;
    Headers headers;
    std::string body;

    bool ok() const { return status >= 200 && status < 300; }
    // Parses the body; a Parse error names the status and the reader's message.
    Result<nlohmann::json> json() const;
};

struct ClientOptions {
    Timeouts timeouts;
    std::string user_agent = "quorvane";
    bool http2 = true;
    // Follow redirects (at most 10). A request carrying a key follows only
    // those to its own origin (see ClientRequest::carries_key).
    bool follow_redirects = true;
    // The most of a body send() keeps (0: no limit); a longer answer fails
    // (Kind::Io, "... answer too large: over N bytes") once it passes the
    // limit, without reading the rest. Streamed bodies are the receiver's.
    std::size_t max_body_bytes = 0;
    // Pooled connections idle longer than this are not reused (libcurl's
    // default is 118 s); servers that drop idle connections sooner would
    // otherwise fail the next request on a dead one.
    std::optional<std::chrono::seconds> max_idle_age{};
};

// Where a request that got no answer failed: reaching the server, sending
// the request (a stale pooled connection among them: the server closed it
// before answering), or reading the answer. A time-out is Error::Kind::Timeout
// whatever the stage. The stage is the reason of send_staged's error.
enum class FailureStage : std::uint16_t { Connect = 1, Send, Receive };
constexpr std::uint16_t error_area(FailureStage) { return 12; }

// Receives a streamed body. Text chunks never split a UTF-8 character: an
// incomplete sequence at a chunk's end is held back for the next one (unless
// the request is `binary`). Return
// false to stop the transfer (the request then ends with Kind::Cancelled).
using ChunkCallback = std::function<bool(std::string_view chunk)>;
// Sees the status and headers before the first chunk.
using HeadCallback = std::function<void(int status, const Headers& headers)>;

// An address as the client's error sentences name it: without its query and
// fragment (they may carry keys) and without a "user:password@".
std::string address_in_messages(std::string_view url);

class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocking; safe to call from many threads at once.
    Result<ClientResponse> send(const ClientRequest& request, const CancelToken* cancel = nullptr) const;
    // send(), telling where a failed request failed (the error's FailureStage).
    Result<ClientResponse> send_staged(const ClientRequest& request, const CancelToken* cancel = nullptr) const;
    // The body goes to `on_chunk` whatever the status (on_head tells the
    // status first); the returned response has an empty body.
    Result<ClientResponse> stream(const ClientRequest& request, const ChunkCallback& on_chunk,
                                  const HeadCallback& on_head = {}, const CancelToken* cancel = nullptr) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether two absolute addresses share scheme, host and port (a default
// port written or not); false when either does not parse.
bool same_origin(const std::string& a, const std::string& b);

// Holds back an incomplete UTF-8 sequence at the end of a piece of bytes so
// that no delivered chunk splits a character.
class Utf8ChunkJoiner {
public:
    // Returns what can be delivered now (possibly empty).
    std::string push(std::string_view bytes);
    // The held-back rest at the end of the stream.
    std::string finish();

private:
    std::string pending_;
};

}  // namespace quorvane::net
