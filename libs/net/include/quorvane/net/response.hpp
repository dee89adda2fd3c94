#pragma once
// An HTTP response. A body is either text held in memory or a stream that the
// server drives on its I/O threads: an open file, a server-sent-event channel
// or a WebSocket session.
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "quorvane/net/extensions.hpp"
#include "quorvane/net/file_stream.hpp"
#include "quorvane/net/headers.hpp"
#include "quorvane/net/sse.hpp"
#include "quorvane/net/websocket.hpp"

namespace quorvane::net {

struct Request;
class ParkedReply;

struct SseBody {
    std::shared_ptr<SseChannel> channel;
    SseOptions options;
    // Ends the channel when the last copy of this body goes away unserved.
    std::shared_ptr<void> lifetime;
};

struct FileBody {
    std::shared_ptr<FileStream> file;
};

struct WebSocketBody {
    std::shared_ptr<WebSocketHandler> handler;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // Set for streamed bodies; `body` is then ignored.
    std::variant<std::monostate, FileBody, SseBody, WebSocketBody> stream;
    // Notes for layers (e.g. an error sentence for a request log).
    Extensions extensions;
    // Set by would_block(): the request is to run again on the blocking pool.
    bool retry_on_pool = false;
    // Set by park(): the answer comes later through this reply.
    std::shared_ptr<ParkedReply> parked;

    bool is_streaming() const { return stream.index() != 0; }

    // An empty body with the given status.
    static Response empty(int status);
    // "text/plain; charset=utf-8".
    static Response text(int status, std::string body);
    // "application/json", compact.
    static Response json(const nlohmann::json& value, int status = 200);
    static Response json(const nlohmann::ordered_json& value, int status = 200);
    // "application/json" from text that already is JSON.
    static Response json_text(std::string json, int status = 200);
    // A `text/event-stream` answer fed by `channel` (Cache-Control: no-cache).
    static Response sse(std::shared_ptr<SseChannel> channel, SseOptions options = {});
    // Streams an open file with the given content type.
    static Response file(FileStream file, std::string content_type);
    // What a quick handler answers on an I/O thread (Request::on_io_thread)
    // when it cannot finish without waiting: the server then runs the whole
    // request again on the blocking pool. Never reaches a client.
    static Response would_block();
    // The placeholder a handler on the blocking pool returns when `reply`
    // will carry its answer (quorvane/net/parked.hpp); never reaches a client.
    static Response park(std::shared_ptr<ParkedReply> reply);
};

// Answers a WebSocket upgrade request with a session driven by `handler`;
// a request that is not a valid upgrade gets 400 with a plain-text reason.
Response websocket_upgrade(const Request& request, WebSocketHandler handler);

// True when `request` asks for a WebSocket upgrade.
bool is_websocket_upgrade(const Request& request);

// The standard reason phrase of a status ("Not Found"), empty when unknown.
const char* status_reason(int status);

}  // namespace quorvane::net
