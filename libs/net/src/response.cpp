/*
 * Builds the kinds of response a handler can return: plain bodies, JSON, event and chunked
 * streams, files, WebSocket upgrades, and two special ones that carry no answer yet. Nothing is
 * sent from here. Each function only fills in a Response, and its status, headers, `stream` or
 * `parked` member tell the server side what to do with it.
 */
#include "quorvane/net/response.hpp"

#include <nlohmann/json.hpp>

#include "quorvane/base/json_events.hpp"

#include "quorvane/net/request.hpp"
#include "stream_state.hpp"

namespace quorvane::net {

namespace {
constexpr const char* kTextPlain = "text/plain; charset=utf-8";
constexpr const char* kJson = "application/json";
}  // namespace

// The flag is what sets this apart from an ordinary 503; code that copies only status and body
// loses it.
Response Response::would_block() {
    Response r;
    r.status = 503;
    r.retry_on_pool = true;
    return r;
}

// A placeholder, not an answer. Headers that layers add to it are merged into the real answer
// later, but a status or body set on it is lost.
Response Response::park(std::shared_ptr<ParkedReply> reply) {
    Response r;
    r.parked = std::move(reply);
    return r;
}

Response Response::empty(int status) {
    Response r;
    r.status = status;
    return r;
}

Response Response::text(int status, std::string body) {
    Response r;
    r.status = status;
    r.headers.set("Content-Type", kTextPlain);
    r.body = std::move(body);
    return r;
}

// The same text as dump() with the replacing handler, several times quicker
// on answers that are mostly text (a file's content).
Response Response::json(const nlohmann::json& value, int status) {
    std::string text;
    base::append_json_value(text, value);
    return json_text(std::move(text), status);
}

Response Response::json(const nlohmann::ordered_json& value, int status) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw. An indent of -1 keeps the text on one line, and ordered_json keeps its keys in
    // insertion order.
    return json_text(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), status);
}

// Takes text that is already serialized and does not check it.
Response Response::json_text(std::string json, int status) {
    Response r;
    r.status = status;
    r.headers.set("Content-Type", kJson);
    r.body = std::move(json);
    return r;
}

Response Response::sse(std::shared_ptr<SseChannel> channel, SseOptions options) {
    Response r;
    r.headers.set("Content-Type", "text/event-stream");
    r.headers.set("Cache-Control", "no-cache");
    auto lifetime = std::make_shared<detail::SseLifetime>();
    // Copied here before the next line moves `channel` away; swapping the two would leave the
    // lifetime object with a null channel. Body and lifetime object share the one channel.
    lifetime->channel = channel;
    r.stream = SseBody{std::move(channel), std::move(options), std::move(lifetime)};
    return r;
}

Response Response::chunked(std::shared_ptr<SseChannel> channel, std::string content_type) {
    Response r;
    r.headers.set("Content-Type", std::move(content_type));
    auto lifetime = std::make_shared<detail::SseLifetime>();
    lifetime->channel = channel;
    SseOptions no_keep_alive;
    // The caller has no say in this one, unlike in sse(): the interval is fixed at zero for a
    // stream that may carry any content type.
    no_keep_alive.keep_alive = std::chrono::milliseconds(0);
    r.stream = SseBody{std::move(channel), std::move(no_keep_alive), std::move(lifetime)};
    return r;
}

Response Response::file(FileStream file, std::string content_type) {
    Response r;
    // An empty type leaves the header out instead of sending it blank.
    if (!content_type.empty()) r.headers.set("Content-Type", std::move(content_type));
    r.stream = FileBody{std::make_shared<FileStream>(std::move(file))};
    return r;
}

// A looser test than websocket_upgrade() makes: version and key are not looked at, so a request
// that passes here can still get a 400 there.
bool is_websocket_upgrade(const Request& request) {
    return request.method == "GET" && request.headers.has_token("Connection", "upgrade") &&
           request.headers.has_token("Upgrade", "websocket");
}

// Checks run from the method to the key, and the first that fails decides the answer; `handler` is
// then dropped without being called. On success the handler travels in the response's stream, and
// it has not run yet when this returns.
Response websocket_upgrade(const Request& request, WebSocketHandler handler) {
    if (request.method != "GET") return Response::text(405, "Request method must be `GET`");
    if (!request.headers.has_token("Connection", "upgrade"))
        return Response::text(400, "Connection header did not include 'upgrade'");
    if (!request.headers.has_token("Upgrade", "websocket"))
        return Response::text(400, "`Upgrade` header did not include 'websocket'");
    // 13 is the protocol version of RFC 6455, and a missing header reads as "" and fails as well.
    if (request.headers.value_or("Sec-WebSocket-Version", "") != "13")
        return Response::text(400, "`Sec-WebSocket-Version` header did not include '13'");
    // Only the key's presence is checked here, not its form.
    if (!request.headers.contains("Sec-WebSocket-Key"))
        return Response::text(400, "`Sec-WebSocket-Key` header missing");
    Response r;
    r.status = 101;
    r.stream = WebSocketBody{std::make_shared<WebSocketHandler>(std::move(handler))};
    return r;
}

// Returns string literals, so the pointer stays valid and need not be freed. A code outside the
// table, such as 418, gives an empty string, never null.
const char* status_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

}  // namespace quorvane::net
