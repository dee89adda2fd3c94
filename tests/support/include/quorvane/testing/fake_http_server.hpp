#pragma once
// A scripted HTTP server on a loopback port for tests of code that calls out:
// it records every request and answers from a queue of scripted replies (or a
// function), with bodies sent whole, chunked with pauses, as server-sent
// events, after a delay, or never (hang).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/headers.hpp"

namespace quorvane::testing {

using net::Headers;

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    Headers headers;
    std::string body;
};

struct FakeChunk {
    std::string data;
    std::chrono::milliseconds delay_before{0};
    // Called (on the connection's thread) before the chunk is sent: a test
    // holds the chunk back until something it waits for has happened.
    std::function<void()> before{};
};

// How a server-sent-event stream goes over the wire. The default is what
// real streams do to a reader: each event arrives in two reads, cut inside a
// line (and inside a character where the event holds one), after a comment
// line (": keep-alive") of its own. Some vendors also end lines in "\r\n".
struct SseWire {
    bool split = true;
    std::string line_end = "\n";
    bool comments = true;
};

struct FakeReply {
    int status = 200;
    Headers headers;
    std::string body;                    // sent with Content-Length unless `chunks` is set
    std::vector<FakeChunk> chunks;       // sent with Transfer-Encoding: chunked
    std::chrono::milliseconds delay{0};  // before the status line
    bool hang = false;                   // never answer (until the client leaves or the server stops)
    bool hang_after_chunks = false;      // send the chunks, then stall without ending
    bool close_after = false;            // close the connection after answering
    // Announced as the Content-Length in place of the body's own size (a body
    // that claims more than it sends); the connection closes after the body.
    std::optional<std::uint64_t> announced_length;

    static FakeReply json(std::string body, int status = 200);
    static FakeReply text(std::string body, int status = 200);
    static FakeReply chunked(std::vector<FakeChunk> chunks, std::string content_type = "text/plain");
    // Each entry is one event's data, framed "data: <x>\n\n", sent `gap` apart
    // and as `wire` says.
    static FakeReply sse(const std::vector<std::string>& data, std::chrono::milliseconds gap = {}, SseWire wire = {});
    static FakeReply hanging();
};

class FakeHttpServer {
public:
    using Responder = std::function<FakeReply(const RecordedRequest&)>;

    // Listens on 127.0.0.1 with an ephemeral port, or on `port` for a
    // stand-in of a program whose address is fixed (inside a private network
    // namespace, so it meets nothing else on the machine).
    static Result<std::unique_ptr<FakeHttpServer>> start(std::uint16_t port = 0);
    ~FakeHttpServer();  // stop()

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path = "") const;

    // Queues a reply; replies are used in order, one per request.
    void push(FakeReply reply);
    // Answers requests when the queue is empty (default: 404 "no scripted reply").
    void set_responder(Responder responder);

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until the clients of at least `count` hanging replies closed
    // their connections; false on time-out.
    bool wait_for_hang_ups(std::size_t count, std::chrono::milliseconds timeout) const;
    // Connections accepted so far.
    std::size_t connection_count() const;

    // Closes the listener and every connection (hanging replies end).
    void stop();

    struct Impl;

private:
    explicit FakeHttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A fake on a loopback port of its own that answers with `responder` (the
// fake's 404 when none); throws when no port can be had, which fails the
// calling test.
std::unique_ptr<FakeHttpServer> start_fake(FakeHttpServer::Responder responder = {});

}  // namespace quorvane::testing
