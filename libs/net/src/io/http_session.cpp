// One connection: its first bytes tell HTTP/2 (handed to h2_session.cpp)
// from HTTP/1.1; for HTTP/1.1, read a request head, run the router on the
// blocking pool (the body read when the handler asks), write the answer,
// repeat while keep-alive holds.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "../body_pace.hpp"
#include "../body_source.hpp"
#include "../dispatch.hpp"
#include "../framing.hpp"
#include "../h2/connection.hpp"
#include "../log.hpp"
#include "../parked_access.hpp"
#include "core.hpp"
#include "quorvane/net/blocking_pool.hpp"

namespace quorvane::net::detail {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

// Runs the router for `request` on the blocking pool and resumes the session
// on its own executor with the answer. Everything is passed by reference
// (the session frame outlives the wait): GCC 12 mishandles temporaries with
// destructors inside co_await expressions.
struct RunOnPool {
    ServerCore* core;
    Request* request;
    asio::any_io_executor executor;

    template <typename Handler>
    void operator()(Handler handler) const {
        // The job keeps the server's event loops alive: a handler may still run
        // after the server stopped and was dropped.
        spawn_blocking([core = core->shared_from_this(), request = request, executor = executor,
                        handler = std::move(handler)]() mutable {
            Response response = run_router(*core->router, *request);
            // A parked answer frees this thread; the session waits on.
            deliver_answer(
                std::move(response), *request, [raw = core.get()] { return raw->stopping.load(); },
                [core, executor, handler = std::move(handler)](Response answer) mutable {
                    asio::post(executor, [handler = std::move(handler), answer = std::move(answer)]() mutable {
                        std::move(handler)(std::move(answer));
                    });
                });
        });
    }
};

Request to_request(http::request<http::string_body>& message, const std::string& remote) {
    Request req;
    req.method = std::string(message.method_string());
    req.set_target(std::string(message.target()));
    req.http_version = message.version();
    req.remote_address = remote;
    for (const auto& field : message) req.headers.add(std::string(field.name_string()), std::string(field.value()));
    return req;
}

asio::awaitable<bool> write_plain(beast::tcp_stream& stream, Response& response, unsigned version, bool keep_alive,
                                  bool head_only) {
    http::response<http::string_body> message;
    fill_head(message.base(), response, version, keep_alive);
    bool no_body = response.status < 200 || response.status == 204 || response.status == 304;
    if (!no_body) {
        message.content_length(response.body.size());
        if (!head_only) message.body() = std::move(response.body);
    }
    auto [ec, n] = co_await http::async_write(stream, message, use_tuple);
    co_return !ec;
}

asio::awaitable<void> write_simple_error(beast::tcp_stream& stream, int status, unsigned version) {
    Response r = Response::empty(status);
    co_await write_plain(stream, r, version, false, false);
}

asio::awaitable<void> drain(beast::tcp_stream& stream) {
    constexpr std::size_t kMaxDrain = 64 * 1024 * 1024;
    std::size_t drained = 0;
    char scratch[16384];
    stream.expires_after(std::chrono::seconds(1));
    while (drained < kMaxDrain) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
        if (ec) break;
        drained += n;
    }
    stream.expires_never();
}

// Reads the next request head into `parser`: its first byte by `first_byte_by`
// (unless it is already buffered), the rest within `complete_within` of that.
asio::awaitable<boost::system::error_code> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                     http::request_parser<http::string_body>& parser,
                                                     Clock::time_point first_byte_by,
                                                     std::chrono::milliseconds complete_within) {
    if (buffer.size() == 0) {
        stream.expires_at(first_byte_by);
        auto [ec, n] =
            co_await stream.async_read_some(buffer.prepare(std::min<std::size_t>(4096, buffer.max_size())), use_tuple);
        if (ec) {
            stream.expires_never();
            co_return ec;
        }
        buffer.commit(n);
    }
    stream.expires_after(complete_within);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    stream.expires_never();
    co_return ec;
}

using Parser = http::request_parser<http::string_body>;

struct PacedRead {
    boost::system::error_code ec;  // a failure of the read itself
    BodyPace::Verdict verdict = BodyPace::Verdict::KeepsUp;
};

// One read of a body's bytes under its pace. A read that brings nothing by the
// pace's time is cancelled (not timed out: a stream's time-out closes the
// socket, and the refusal must still be written).
asio::awaitable<PacedRead> read_paced(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                      BodyPace& pace) {
    struct Watch {
        bool armed = true;
        bool fired = false;
    };
    auto executor = co_await asio::this_coro::executor;
    auto watch = std::make_shared<Watch>();
    asio::steady_timer timer(executor, pace.next_by());
    timer.async_wait([watch, &stream](boost::system::error_code ec) {
        if (ec || !watch->armed) return;
        watch->fired = true;
        boost::system::error_code ignored;
        stream.socket().cancel(ignored);
    });
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
    watch->armed = false;
    timer.cancel();
    PacedRead read;
    if (ec && !(watch->fired && ec == asio::error::operation_aborted)) {
        read.ec = ec;
        co_return read;
    }
    read.verdict = pace.after_read(ec ? 0 : n);
    co_return read;
}

// What a paced read that ended the body means, as the reader is told it:
// false when the read kept up and the body goes on.
bool body_failed(const PacedRead& read, const BodyPace& pace, boost::system::error_code& ec, std::string& too_slow) {
    if (read.ec) {
        ec = read.ec;
        return true;
    }
    if (read.verdict == BodyPace::Verdict::TooSlow) {
        too_slow = pace.too_slow_reason();
        return true;
    }
    if (read.verdict == BodyPace::Verdict::Stopped) {
        ec = beast::error::timeout;
        return true;
    }
    return false;
}

BodyPace pace_of(const ServerOptions& options) { return BodyPace(options.body_timeout, options.body_pace_window); }

// Reads the rest of a request body under its pace. A failed read is left in
// `ec`; `too_slow` names a body that fell short of the pace.
asio::awaitable<void> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                const ServerOptions& options, boost::system::error_code& ec, std::string& too_slow) {
    BodyPace pace = pace_of(options);
    while (!parser.is_done()) {
        const PacedRead read = co_await read_paced(stream, buffer, parser, pace);
        if (body_failed(read, pace, ec, too_slow)) co_return;
    }
}

// Feeds the body bytes already buffered with the head to the parser; true
// when that was the whole body. A framing error is left in `ec`.
bool parse_buffered_body(Parser& parser, beast::flat_buffer& buffer, boost::system::error_code& ec) {
    parser.eager(true);
    while (!parser.is_done() && buffer.size() > 0) {
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) {
            ec = {};
            return false;
        }
        if (ec || used == 0) return false;
    }
    return parser.is_done();
}

// What a body read that failed means for the reader.
struct BodyReadFailure {
    bool too_large = false;
    bool client_gone = false;
    int status = 400;
    std::string reason{};
};

BodyReadFailure failure_of(const boost::system::error_code& ec) {
    if (ec == http::error::body_limit) return {.too_large = true};
    if (ec == http::error::buffer_overflow)
        return {.status = 431, .reason = "a chunk header or the trailer is too long"};
    if (ec == beast::error::timeout) return {.reason = "the body stopped arriving"};
    if (ec.category() == http::make_error_code(http::error::bad_chunk).category() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message)
        return {.reason = ec.message()};
    return {.client_gone = true, .reason = "the client closed the connection before the body was complete"};
}

void refuse_body(BodySource& source, ConnectionStatus& status, const boost::system::error_code& ec) {
    BodyReadFailure failure = failure_of(ec);
    if (failure.too_large) return source.too_large();
    if (failure.client_gone) status.client_gone = true;
    source.fail(failure.status, std::move(failure.reason));
}

// Notices a client that hangs up while its handler runs (without consuming
// anything it may have pipelined). Cancelling the socket's operations ends it.
void watch_hangup(beast::tcp_stream& stream, const std::shared_ptr<ConnectionStatus>& status) {
    stream.socket().async_wait(
        tcp::socket::wait_read, [status, fd = stream.socket().native_handle()](boost::system::error_code wec) {
            if (wec) return;
            char probe;
            ssize_t got = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                status->client_gone = true;
        });
}

// Ends a body's wait with a refusal when it was neither delivered nor refused
// before (no-op otherwise): nobody waits for a body that will never come.
struct RefuseUnlessDelivered {
    std::shared_ptr<BodySource> source;
    ~RefuseUnlessDelivered() {
        if (source) source->fail(400, "the connection failed before the body was complete");
    }
};

// Hands a body to a streaming reader piece by piece as it arrives. The
// parser's text is emptied after every read (its limit counts every byte
// parsed, not the text held), and reading pauses while the reader lags a
// megabyte behind, so the body is never held whole.
asio::awaitable<void> stream_body_pieces(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                         const std::shared_ptr<BodySource>& source,
                                         const std::shared_ptr<ConnectionStatus>& status,
                                         const ServerOptions& options) {
    auto executor = co_await asio::this_coro::executor;
    auto drained = std::make_shared<asio::steady_timer>(executor);
    source->set_waker([weak = std::weak_ptr<asio::steady_timer>(drained), executor] {
        asio::post(executor, [weak] {
            if (auto timer = weak.lock()) timer->cancel();
        });
    });
    // What came with the head.
    source->push(std::move(parser.get().body()));
    parser.get().body().clear();
    BodyPace pace = pace_of(options);
    while (!parser.is_done()) {
        if (source->abandoned()) co_return;  // the guard tells the reader
        if (source->backed_up()) {
            while (source->backed_up()) {
                // The waker cancels this wait; the ceiling covers a wake that
                // came just before the wait began.
                drained->expires_after(std::chrono::milliseconds(200));
                co_await drained->async_wait(use_tuple);
            }
            pace.restart();
        }
        if (source->abandoned()) co_return;
        const PacedRead read = co_await read_paced(stream, buffer, parser, pace);
        boost::system::error_code ec;
        std::string too_slow;
        if (body_failed(read, pace, ec, too_slow)) {
            if (ec)
                refuse_body(*source, *status, ec);
            else
                source->fail(400, too_slow);
            co_return;
        }
        source->push(std::move(parser.get().body()));
        parser.get().body().clear();
    }
    watch_hangup(stream, status);
    source->complete({});
}

// Reads the rest of a body its handler asked for, while the session waits for
// the handler's answer. The session frame owns everything referenced here and
// outlives this: the handler waits for the body before it can answer.
asio::awaitable<void> deliver_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                   const std::shared_ptr<BodySource>& source,
                                   const std::shared_ptr<ConnectionStatus>& status, const ServerOptions& options) {
    // However this ends (a fault, the frame torn down), the reader is told.
    const RefuseUnlessDelivered guard{source};
    if (source->streaming()) {
        co_await stream_body_pieces(stream, buffer, parser, source, status, options);
        co_return;
    }
    boost::system::error_code ec;
    std::string too_slow;
    co_await read_body(stream, buffer, parser, options, ec, too_slow);
    if (ec) {
        refuse_body(*source, *status, ec);
        co_return;
    }
    if (!too_slow.empty()) {
        source->fail(400, too_slow);
        co_return;
    }
    watch_hangup(stream, status);
    source->complete(std::move(parser.get().body()));
}

enum class FirstBytes { Http1, Http2, Gone };

// Reads until the first bytes tell whether the client opens with the HTTP/2
// connection preface (prior knowledge) or speaks HTTP/1.1.
asio::awaitable<FirstBytes> sniff_protocol(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           Clock::time_point by) {
    static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    for (;;) {
        const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
        const std::size_t n = std::min(seen.size(), kPreface.size());
        if (seen.substr(0, n) != kPreface.substr(0, n)) co_return FirstBytes::Http1;
        if (n == kPreface.size()) co_return FirstBytes::Http2;
        stream.expires_at(by);
        auto [ec, got] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
        stream.expires_never();
        if (ec) co_return FirstBytes::Gone;
        buffer.commit(got);
    }
}

asio::awaitable<bool> write_switching_protocols(beast::tcp_stream& stream) {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kAnswer), use_tuple);
    co_return !ec;
}

bool wants_continue(const http::request<http::string_body>& message) {
    auto it = message.find(http::field::expect);
    return it != message.end() && iequals(it->value(), "100-continue");
}

enum class BodyStart {
    Whole,     // in request.body
    Deferred,  // the handler reads the rest (or is refused: `pending` set)
};

// The start of a request's body that did not come whole with its head, read
// under its pace. `pending` is set for a body already refused (over the limit,
// malformed, too slow, the client gone): the handler still runs, and decides
// whether that matters, so the guards answer first and the layers see every
// request.
asio::awaitable<BodyStart> read_body_start(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                           Request& request, std::size_t limit, const ServerOptions& options,
                                           ConnectionStatus& status, std::shared_ptr<BodySource>& pending) {
    const auto declared = parser.content_length();
    parser.body_limit(static_cast<std::uint64_t>(limit));
    if (declared && *declared > limit) {
        pending = BodySource::too_large_from_the_start();
        co_return BodyStart::Deferred;
    }
    boost::system::error_code ec;
    if (parse_buffered_body(parser, buffer, ec)) {
        request.body = std::move(parser.get().body());
        co_return BodyStart::Whole;
    }
    if (!ec && wants_continue(parser.get())) {
        http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
        auto [write_ec, n] = co_await http::async_write(stream, cont, use_tuple);
        ec = write_ec;
    }
    BodyPace pace = pace_of(options);
    std::string too_slow;
    while (!ec && !parser.is_done() && parser.get().body().size() < kBodyBeforeHandler) {
        const PacedRead read = co_await read_paced(stream, buffer, parser, pace);
        if (body_failed(read, pace, ec, too_slow)) break;
    }
    // The handler does not wait for a body that failed here.
    if (!too_slow.empty()) {
        pending = BodySource::failed_from_the_start(400, std::move(too_slow));
        co_return BodyStart::Deferred;
    }
    if (ec) {
        BodyReadFailure failure = failure_of(ec);
        if (failure.client_gone) status.client_gone = true;
        pending = failure.too_large ? BodySource::too_large_from_the_start()
                                    : BodySource::failed_from_the_start(failure.status, std::move(failure.reason));
        co_return BodyStart::Deferred;
    }
    if (parser.is_done()) {
        request.body = std::move(parser.get().body());
        co_return BodyStart::Whole;
    }
    co_return BodyStart::Deferred;
}

std::size_t buffer_limit(const ServerOptions& options) {
    return std::clamp<std::size_t>(options.max_header_bytes, 1024, 64 * 1024);
}

}  // namespace

void fill_head(http::response_header<>& head, const Response& response, unsigned version, bool keep_alive) {
    head.version(version);
    // A status outside the three-digit range is a handler fault; do not let
    // it throw inside the session.
    const bool valid = response.status >= 100 && response.status <= 999;
    head.result(static_cast<unsigned>(valid ? response.status : 500));
    for (const auto& [name, value] : response.headers) {
        if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection"))
            continue;
        head.insert(name, value);
    }
    if (version >= 11) {
        if (!keep_alive) head.set(http::field::connection, "close");
    } else if (keep_alive) {
        head.set(http::field::connection, "keep-alive");
    }
}

namespace {

// Serves one HTTP/1.1 connection until it closes; may throw (run_session
// catches it).
asio::awaitable<void> serve_http1(ServerCore* core, tcp::socket& socket,
                                  const std::shared_ptr<SessionControl>& control) {
    auto executor = co_await asio::this_coro::executor;
    std::string remote;
    {
        boost::system::error_code ec;
        auto ep = socket.remote_endpoint(ec);
        if (!ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
    }
    {
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
    }
    beast::tcp_stream stream(std::move(socket));
    control->cancel_read = [&stream] { stream.cancel(); };
    control->force_close = [&stream] {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    };
    // Bounded: a head, a chunk header and a trailer must each fit whole, and
    // no header field can grow past what Beast's field table holds.
    beast::flat_buffer buffer(buffer_limit(core->options));
    const Router& router = *core->router;
    const ServerOptions& options = core->options;
    bool moved_to_websocket = false;
    bool body_left_unread = false;
    bool first_request = true;

    if (options.http2) {
        const auto first = co_await sniff_protocol(stream, buffer, Clock::now() + options.header_timeout);
        if (first == FirstBytes::Gone) co_return;
        if (first == FirstBytes::Http2) {
            control->cancel_read = nullptr;
            co_await serve_http2(core, stream, buffer, control, remote, nullptr);
            boost::system::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            stream.socket().close(ignored);
            co_return;
        }
    }

    for (;;) {
        control->state = SessionControl::State::Idle;
        if (control->stop_requested) break;
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(buffer_limit(core->options)));
        // The route's limit is applied once the header names the route.
        parser.body_limit(boost::none);
        // The first head must come within the header time-out of the accept;
        // on a kept-alive connection the next one may wait the idle time-out
        // for its first byte, then has the header time-out to complete.
        const auto first_byte_by = Clock::now() + (first_request ? options.header_timeout : options.idle_timeout);
        auto ec = co_await read_head(stream, buffer, parser, first_byte_by, options.header_timeout);
        first_request = false;
        if (ec) {
            if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
                co_await write_simple_error(stream, 431, 11);
            else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                     ec != http::error::end_of_stream && ec != http::error::partial_message)
                co_await write_simple_error(stream, 400, 11);
            break;
        }
        const auto received_at = Clock::now();
        control->state = SessionControl::State::Busy;
        auto& message = parser.get();
        Request request = to_request(message, remote);
        // A body whose end is not known for sure is not read (its bytes
        // would be taken for the next request): refused, and the
        // connection closed.
        if (const int refusal = framing_refusal(request.headers)) {
            co_await write_simple_error(stream, refusal, 11);
            body_left_unread = true;  // whatever followed the head
            break;
        }
        const unsigned version = message.version();
        const bool head_only = request.method == "HEAD";
        bool keep_alive = message.keep_alive();

        request.received_at = received_at;
        if (options.http2) {
            if (auto upgrade = h2::upgrade_request(request, !parser.is_done())) {
                if (!co_await write_switching_protocols(stream)) break;
                co_await serve_http2(core, stream, buffer, control, remote, &*upgrade);
                break;
            }
        }
        const std::size_t limit = router.prepare(request);
        auto status = std::make_shared<ConnectionStatus>();
        request.connection = status;

        // The start of the body is read here, so a body that drips never
        // holds a pool thread; the rest stays on the wire until the handler
        // reads it (and is bound by the limit only then). The reader runs on
        // this connection's thread and takes by reference what lives in this
        // frame.
        std::shared_ptr<BodySource> pending;
        if (!parser.is_done()) {
            const BodyStart start =
                co_await read_body_start(stream, buffer, parser, request, limit, options, *status, pending);
            if (start == BodyStart::Deferred && !pending) {
                pending = std::make_shared<BodySource>([&, executor] {
                    asio::post(executor, [&, executor] {
                        if (!pending) return;  // the request is over
                        asio::co_spawn(executor, deliver_body(stream, buffer, parser, pending, status, options),
                                       asio::detached);
                    });
                });
            }
            request.pending_body = pending;
        }
        const RefuseUnlessDelivered pending_guard{pending};

        // A quick route is answered right here when it can be without
        // waiting: no hand-over to the pool and back.
        Response response;
        bool answered = false;
        if (!pending && router.quick(request)) {
            request.on_io_thread = true;
            response = run_router(router, request);
            request.on_io_thread = false;
            answered = !response.retry_on_pool;
        }
        if (!answered) {
            if (!pending) watch_hangup(stream, status);
            const RunOnPool run_on_pool{core, &request, executor};
            response = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Response)>(
                run_on_pool, asio::use_awaitable);
            boost::system::error_code ignored;
            stream.socket().cancel(ignored);  // ends the hang-up watch
        }
        if (pending) {
            pending->detach();
            // A body nobody read is still (partly) on the wire: answer, then
            // close the connection.
            if (!pending->delivered()) {
                keep_alive = false;
                body_left_unread = true;
            }
            pending.reset();
        }
        if (status->client_gone) {
            // The end of the client's stream may be a half-close (a shutdown
            // of its sending side after the request): such a client still
            // reads, so a finished answer is written; nothing can follow it.
            // A stream or a socket upgrade is not started for a client that
            // may be gone.
            if (!std::holds_alternative<std::monostate>(response.stream) &&
                !std::holds_alternative<FileBody>(response.stream))
                break;
            keep_alive = false;
        }
        if (control->stop_requested || core->stopping) keep_alive = false;

        bool written = false;
        if (auto* ws = std::get_if<WebSocketBody>(&response.stream)) {
            if (response.status == 101 && ws->handler) {
                moved_to_websocket = true;
                control->cancel_read = nullptr;
                control->force_close = nullptr;
                auto upgrade = parser.release();
                co_await run_websocket(stream, upgrade, response.headers, ws->handler, control);
                break;
            }
            response.stream = std::monostate{};
            written = co_await write_plain(stream, response, version, keep_alive, head_only);
        } else if (auto* sse = std::get_if<SseBody>(&response.stream)) {
            http::response_header<> head;
            fill_head(head, response, version, false);
            control->state = SessionControl::State::Streaming;
            co_await write_sse(stream, head, *sse, *control, head_only);
            control->wake = nullptr;
            break;
        } else if (auto* file = std::get_if<FileBody>(&response.stream)) {
            written = co_await write_file(stream, response, *file, version, keep_alive, head_only);
        } else {
            written = co_await write_plain(stream, response, version, keep_alive, head_only);
        }
        if (!written || !keep_alive) break;
    }

    if (!moved_to_websocket) {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Closing with unread request bytes makes the kernel reset the
        // connection, and the client may lose the 413 it has not read yet:
        // read and drop what is still coming, for a little while.
        if (body_left_unread && !control->stop_requested) co_await drain(stream);
        stream.socket().close(ignored);
    }
}

}  // namespace

asio::awaitable<void> run_session(ServerCore* core, tcp::socket socket, SessionTicket ticket) {
    try {
        co_await serve_http1(core, socket, ticket.shared_control());
    } catch (const std::exception& e) {
        server_log()->error("a connection failed: {}", e.what());
    } catch (...) {
        server_log()->error("a connection failed with a non-standard exception");
    }
}

}  // namespace quorvane::net::detail
