// The WebSocket client: one I/O thread per connection, a read loop that fills
// an inbox, and a write queue drained in order.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "core.hpp"
#include "quorvane/net/websocket_client.hpp"

namespace quorvane::net {

namespace {
namespace asio = detail::asio;
namespace beast = detail::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Gives blocking calls on top of an asynchronous WebSocket stream. connect() starts one thread
// that runs the handshake and then the read loop; callers post sends and closes to it and wait on
// a promise or the condition variable. Received messages go into an inbox under mu, from which
// receive() takes them in order. The end of the read loop marks the session as over: it sets
// reading_done, which wakes receivers and close() and makes later sends fail. The thread must be
// joined before the session object is destroyed.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One send on its way to the I/O thread. The caller blocks on the promise, so write_queue() sets
// it for a refused message too.
struct Outgoing {
    WebSocketMessage message;
    std::promise<Status> done;
};

}  // namespace

// The part that does not depend on the stream type. mu guards the inbox, closed and reading_done.
// The refused_ fields need no lock: the I/O thread writes them during the handshake and connect()
// reads them after it has joined that thread.
struct WebSocketClient::Impl {
    asio::io_context ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;

    std::mutex mu;
    std::condition_variable cv;
    std::deque<WebSocketMessage> inbox;
    std::optional<WebSocketClose> closed;
    bool reading_done = false;
    // A handshake the server answered with an HTTP status instead of 101.
    int refused_status = 0;
    std::string refused_body;

    virtual ~Impl() = default;
    virtual void post_send(std::shared_ptr<Outgoing> out) = 0;
    virtual void post_close(std::uint16_t code, std::string reason) = 0;

    void finish_reading(WebSocketClose why) {
        {
            std::lock_guard lock(mu);
            if (!closed) closed = std::move(why);
            reading_done = true;
        }
        cv.notify_all();
    }

    // Stopping the context drops what is still pending, so a close that should reach the peer has
    // to be sent first. A thread can't join itself, hence the id check.
    void shutdown_thread() {
        work.reset();
        ioc.stop();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
};

namespace {

// Ws is the plain or the TLS stream. tls is declared before ws, so the context is still there
// while the stream that was built on it is destroyed.
template <typename Ws>
struct Session final : WebSocketClient::Impl {
    std::optional<ssl::context> tls;
    std::optional<Ws> ws;
    std::deque<std::shared_ptr<Outgoing>> queue;  // touched on the I/O thread only
    // Beast allows one write at a time on a stream. This flag keeps a single write_queue()
    // running; a message posted meanwhile is picked up by its loop.
    bool writing = false;
    bool close_sent = false;

    void post_send(std::shared_ptr<Outgoing> out) override {
        asio::post(ioc, [this, out = std::move(out)]() mutable {
            queue.push_back(std::move(out));
            if (!writing) {
                writing = true;
                asio::co_spawn(ioc, write_queue(), asio::detached);
            }
        });
    }

    asio::awaitable<void> write_queue() {
        while (!queue.empty()) {
            auto out = queue.front();
            queue.pop_front();
            if (close_sent || reading_done_flag()) {
                out->done.set_value(fail(Error::Kind::Cancelled, "the WebSocket session is closed"));
                continue;
            }
            ws->binary(out->message.binary);
            auto [ec, n] = co_await ws->async_write(asio::buffer(out->message.data), use_tuple);
            if (ec)
                out->done.set_value(fail(Error::Kind::Io, "WebSocket send failed: " + ec.message()));
            else
                out->done.set_value(ok());
        }
        // Nothing suspends between the empty check and this line, so no message posted to the one
        // I/O thread can slip in between and be left without a writer.
        writing = false;
    }

    bool reading_done_flag() {
        std::lock_guard lock(mu);
        return reading_done;
    }

    void post_close(std::uint16_t code, std::string reason) override {
        asio::post(ioc, [this, code, reason = std::move(reason)]() mutable {
            if (close_sent) return;
            // Set before the frame is written: messages still queued are refused from here on, and
            // a second close request is ignored.
            close_sent = true;
            close_reason_text = std::move(reason);
            asio::co_spawn(ioc, send_close(code), asio::detached);
        });
    }

    std::string close_reason_text;

    asio::awaitable<void> send_close(std::uint16_t code) {
        // 1005 means "no status": it is never sent; the close frame goes
        // without a status (and so without a reason) instead.
        websocket::close_reason why;
        if (code != 1005) {
            why = websocket::close_reason(static_cast<websocket::close_code>(code));
            why.reason = close_reason_text;
        }
        auto [ec] = co_await ws->async_close(why, use_tuple);
        // A close that fails may leave the read pending. Closing the socket ends it, so
        // read_loop() can report the end and waiters wake.
        if (ec) {
            boost::system::error_code ignored;
            beast::get_lowest_layer(*ws).socket().close(ignored);
        }
    }

    asio::awaitable<void> read_loop() {
        for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws->async_read(buffer, use_tuple);
            if (ec) {
                WebSocketClose why;
                // The peer's own code is kept if a Close frame came. Any other end, such as a lost
                // connection, is reported as 1006 with the error text.
                if (ec == websocket::error::closed) {
                    why.code = static_cast<std::uint16_t>(ws->reason().code);
                    why.reason = std::string(ws->reason().reason.c_str());
                } else {
                    why.code = 1006;
                    why.reason = ec.message();
                }
                finish_reading(std::move(why));
                co_return;
            }
            {
                std::lock_guard lock(mu);
                inbox.push_back(WebSocketMessage{!ws->got_text(), beast::buffers_to_string(buffer.data())});
            }
            // All are woken because close() waits on the same variable; a single wake-up could go
            // to it and leave a receiver asleep.
            cv.notify_all();
        }
    }

    asio::awaitable<Status> open(const std::string& host, const std::string& port, const std::string& target,
                                 const WebSocketClientOptions& options) {
        tcp::resolver resolver(ioc);
        auto [rec, endpoints] = co_await resolver.async_resolve(host, port, use_tuple);
        if (rec) co_return fail(Error::Kind::Io, "resolve " + host + ": " + rec.message());
        auto& lowest = beast::get_lowest_layer(*ws);
        // This deadline starts after the name lookup and covers both the connect and the TLS
        // handshake: of 10 s, a connect that takes 4 leaves 6.
        lowest.expires_after(options.connect_timeout);
        auto [cec, ep] = co_await lowest.async_connect(endpoints, use_tuple);
        if (cec) {
            auto kind = cec == beast::error::timeout ? Error::Kind::Timeout : Error::Kind::Io;
            co_return fail(kind, "connect to " + host + ":" + port + ": " + cec.message());
        }
        if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
            if (!SSL_set_tlsext_host_name(ws->next_layer().native_handle(), host.c_str()))
                co_return fail(Error::Kind::Io, "TLS server name for " + host + " could not be set");
            // verify_peer checks the certificate chain; this callback adds that the certificate is
            // for this host.
            ws->next_layer().set_verify_callback(ssl::host_name_verification(host));
            auto [hec] = co_await ws->next_layer().async_handshake(ssl::stream_base::client, use_tuple);
            if (hec) co_return fail(Error::Kind::Io, "TLS handshake with " + host + ": " + hec.message());
        }
        // The WebSocket layer has its own timers from here on, and the stream's deadline would
        // otherwise cut the session off later.
        lowest.expires_never();
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
        timeouts.handshake_timeout = options.connect_timeout;
        ws->set_option(timeouts);
        ws->read_message_max(options.max_message_size);
        // The decorator runs during the handshake, so it owns a copy of the headers. set()
        // replaces: of two entries with one name the later stays.
        ws->set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
        std::string host_field = host;
        if (!(port == "80" || port == "443")) host_field += ":" + port;
        websocket::response_type response;
        auto [wec] = co_await ws->async_handshake(response, host_field, target, use_tuple);
        if (wec) {
            std::string detail = wec.message();
            // A 101 that fails the handshake's checks is no refusal by the server.
            if (response.result_int() != 0 && response.result_int() != 101) {
                detail += " (status " + std::to_string(response.result_int()) + ")";
                // connect() puts these into the error it returns, so a caller can tell a 403 from
                // a lost connection.
                this->refused_status = static_cast<int>(response.result_int());
                this->refused_body = response.body();
            }
            co_return fail(Error::Kind::Io, "WebSocket handshake with " + host + ": " + detail);
        }
        co_return ok();
    }
};

}  // namespace

Result<std::unique_ptr<WebSocketClient>> WebSocketClient::connect(const std::string& url,
                                                                  WebSocketClientOptions options) {
    auto failed = [](Error error) { return fail(std::move(error)); };
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return failed(Error(Error::Kind::InvalidInput, "not a WebSocket URL: " + url));
    const std::string scheme = std::string(parsed->scheme());
    const bool secure = scheme == "wss";
    if (!secure && scheme != "ws") return failed(Error(Error::Kind::InvalidInput, "not a ws:// or wss:// URL: " + url));
    const std::string host = std::string(parsed->host());
    // A wss URL with no port, no path and the query a=1 gives port 443 and target /?a=1.
    const std::string port = parsed->has_port() ? std::string(parsed->port()) : (secure ? "443" : "80");
    std::string target = std::string(parsed->encoded_path());
    if (target.empty()) target = "/";
    if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());

    std::shared_ptr<Impl> impl;
    std::promise<Status> opened;
    auto opened_future = opened.get_future();
    auto start = [&](auto& session) {
        // The guard keeps run() going after the read loop has ended, so that sends and closes
        // posted later are still handled.
        session.work.emplace(session.ioc.get_executor());
        asio::co_spawn(
            session.ioc,
            [&session, host, port, target, options, &opened]() -> asio::awaitable<void> {
                // opened is a local of connect(), captured by reference; that holds because
                // connect() waits for the result before it returns.
                Status status = co_await session.open(host, port, target, options);
                bool good = status.has_value();
                opened.set_value(std::move(status));
                if (good) co_await session.read_loop();
            },
            asio::detached);
        session.thread = std::thread([&session] { session.ioc.run(); });
    };
    if (secure) {
        using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
        auto session = std::make_shared<Session<Ws>>();
        session->tls.emplace(ssl::context::tls_client);
        session->tls->set_default_verify_paths();
        session->tls->set_verify_mode(ssl::verify_peer);
        // The stream takes its settings from the context when it is built, so the verify mode has
        // to be set first.
        session->ws.emplace(asio::make_strand(session->ioc), *session->tls);
        start(*session);
        impl = session;
    } else {
        using Ws = websocket::stream<beast::tcp_stream>;
        auto session = std::make_shared<Session<Ws>>();
        session->ws.emplace(asio::make_strand(session->ioc));
        start(*session);
        impl = session;
    }
    Status status = opened_future.get();
    if (!status) {
        impl->shutdown_thread();
        return fail(std::move(status).error().coded(impl->refused_status).detailed(std::move(impl->refused_body)));
    }
    return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
}

WebSocketClient::WebSocketClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketClient::~WebSocketClient() {
    if (is_open()) close();
    impl_->shutdown_thread();
}

namespace {
Status send_message(WebSocketClient::Impl& impl, WebSocketMessage message) {
    {
        std::lock_guard lock(impl.mu);
        // An early answer only. The session may end right after this check, so write_queue() looks
        // again.
        if (impl.reading_done) return fail(Error::Kind::Cancelled, "the WebSocket session is closed");
    }
    auto out = std::make_shared<Outgoing>();
    out->message = std::move(message);
    auto done = out->done.get_future();
    impl.post_send(std::move(out));
    return done.get();
}
}  // namespace

Status WebSocketClient::send_text(std::string text) { return send_message(*impl_, {false, std::move(text)}); }
Status WebSocketClient::send_binary(std::string data) { return send_message(*impl_, {true, std::move(data)}); }

Result<WebSocketMessage> WebSocketClient::receive(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(impl_->mu);
    auto ready = [&] { return !impl_->inbox.empty() || impl_->reading_done; };
    if (timeout) {
        if (!impl_->cv.wait_for(lock, *timeout, ready))
            return fail(Error::Kind::Timeout,
                        "no WebSocket message within " + std::to_string(timeout->count()) + " ms");
    } else {
        impl_->cv.wait(lock, ready);
    }
    // Messages come before the end: with two queued when the session closes, two calls still
    // return them and the third fails with Cancelled.
    if (!impl_->inbox.empty()) {
        WebSocketMessage m = std::move(impl_->inbox.front());
        impl_->inbox.pop_front();
        return m;
    }
    return fail(Error::Kind::Cancelled, "the WebSocket session is closed");
}

void WebSocketClient::close(std::uint16_t code, std::string reason) {
    impl_->post_close(code, std::move(reason));
    std::unique_lock lock(impl_->mu);
    // Waits for the read loop to end, and returns after 3 seconds even if it has not.
    impl_->cv.wait_for(lock, std::chrono::seconds(3), [&] { return impl_->reading_done; });
}

bool WebSocketClient::is_open() const {
    std::lock_guard lock(impl_->mu);
    // Stays true after a Close was sent, until the read loop has ended.
    return !impl_->reading_done;
}

std::optional<WebSocketClose> WebSocketClient::closed() const {
    std::lock_guard lock(impl_->mu);
    return impl_->closed;
}

}  // namespace quorvane::net
