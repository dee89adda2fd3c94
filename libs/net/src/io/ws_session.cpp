// A server-side WebSocket session: handshake, then a read loop feeding the
// handler's callbacks and a write loop draining the sender's queue.
#include <sys/epoll.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "../log.hpp"
#include "../stream_state.hpp"
#include "core.hpp"

namespace quorvane::net::detail {

namespace {

namespace websocket = beast::websocket;
using WsStream = websocket::stream<beast::tcp_stream>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct CloseInfo {
    std::uint16_t code = 1006;
    std::string reason;
    bool peer_closed = false;  // the peer's Close frame arrived
    // This side's Close went out: what the peer still sends is read only to
    // reach its answer, and thrown away.
    bool close_sent = false;
};

// How long a session waits, once the peer's Close came, for the answer to be
// written and the peer to end the TCP connection. The peer said it is done,
// and the server may close first; a peer that keeps the socket open must not
// keep the session (and whatever the handler runs for it) alive.
constexpr auto kAfterPeerClose = std::chrono::milliseconds(250);

template <typename F, typename... Args>
void call_safely(const F& callback, Args&&... args) {
    if (!callback) return;
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        server_log()->error("a WebSocket callback threw: {}", e.what());
    }
}

// A wait for the peer's end of the connection that reads nothing: the socket
// in an epoll set of its own asking for the peer's shutdown alone (a hang-up
// and an error come unasked), so the data that waits in it wakes nobody.
std::optional<asio::posix::stream_descriptor> peer_end_watch(WsStream& ws) {
    const int watch = ::epoll_create1(EPOLL_CLOEXEC);
    if (watch < 0) return std::nullopt;
    epoll_event event{};
    event.events = EPOLLRDHUP;
    if (::epoll_ctl(watch, EPOLL_CTL_ADD, beast::get_lowest_layer(ws).socket().native_handle(), &event) != 0) {
        ::close(watch);
        return std::nullopt;
    }
    return asio::posix::stream_descriptor(ws.get_executor(), watch);
}

// While the handler holds reading: true once it resumes (or this side's Close
// went out), false when the peer ends the connection or the socket is closed.
asio::awaitable<bool> wait_out_hold(WsStream& ws, WebSocketSender& sender, asio::steady_timer& resumed,
                                    const CloseInfo& info) {
    using namespace asio::experimental::awaitable_operators;
    auto peer_end = peer_end_watch(ws);
    for (;;) {
        if (!beast::get_lowest_layer(ws).socket().is_open()) co_return false;
        // Armed before the last look: a resume from now on cancels this wait.
        resumed.expires_at(asio::steady_timer::time_point::max());
        if (!WebSocketSenderAccess::reading_held(sender) || info.close_sent) co_return true;
        if (!peer_end) {
            (void)co_await resumed.async_wait(use_tuple);
            continue;
        }
        auto woke = co_await (resumed.async_wait(use_tuple) ||
                              peer_end->async_wait(asio::posix::stream_descriptor::wait_read, use_tuple));
        if (woke.index() == 1) co_return false;
    }
}

asio::awaitable<void> read_loop(WsStream& ws, WebSocketHandler& handler, WebSocketSender& sender,
                                asio::steady_timer& resumed, CloseInfo& info) {
    for (;;) {
        if (WebSocketSenderAccess::reading_held(sender) && !info.close_sent &&
            !co_await wait_out_hold(ws, sender, resumed, info)) {
            co_return;  // the peer went away (1006)
        }
        beast::flat_buffer buffer;
        auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
        if (ec) {
            if (info.peer_closed) co_return;  // however the teardown went
            if (ec == beast::error::timeout) info.reason = "silent";
            if (ec == websocket::error::closed) {
                info.code = static_cast<std::uint16_t>(ws.reason().code);
                info.reason = std::string(ws.reason().reason.c_str());
            }
            co_return;
        }
        if (info.close_sent) continue;
        WebSocketMessage message{!ws.got_text(), beast::buffers_to_string(buffer.data())};
        call_safely(handler.on_message, std::move(message));
    }
}

// Closing the socket ends a read that is still pending.
void drop(WsStream& ws) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
}

asio::awaitable<void> write_loop(WsStream& ws, WebSocketSender& sender, asio::steady_timer& wake,
                                 asio::steady_timer& resumed, SessionControl& control, CloseInfo& info) {
    auto& state = WebSocketSenderAccess::state(sender);
    bool closing = false;
    for (;;) {
        std::deque<WebSocketMessage> batch;
        std::optional<std::pair<std::uint16_t, std::string>> close_request;
        {
            std::lock_guard lock(state.mu);
            batch.swap(state.out);
            if (!closing) close_request = state.close_request;
        }
        for (auto& message : batch) {
            ws.binary(message.binary);
            auto [ec, n] = co_await ws.async_write(asio::buffer(message.data), use_tuple);
            if (ec) {
                drop(ws);
                co_return;
            }
            WebSocketSenderAccess::wrote(sender, message.data.size());
        }
        if (!closing && !close_request && control.stop_requested) close_request.emplace(1001, "");
        if (close_request) {
            closing = true;
            // A read held back must go on now, to the peer's answer.
            info.close_sent = true;
            resumed.cancel();
            websocket::close_reason reason(static_cast<websocket::close_code>(close_request->first));
            reason.reason = close_request->second;
            auto [ec] = co_await ws.async_close(reason, use_tuple);
            if (ec) {
                drop(ws);
                co_return;
            }
            // The read loop ends when the peer answers the close.
        }
        // A send that came while the batch was written found no wait to
        // cancel; look at the queue again before sleeping.
        if (!batch.empty()) continue;
        wake.expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await wake.async_wait(use_tuple);
        (void)ec;
    }
}

}  // namespace

asio::awaitable<void> run_websocket(beast::tcp_stream& stream, http::request<http::string_body>& upgrade,
                                    const Headers& extra_headers, const std::shared_ptr<WebSocketHandler>& handler,
                                    const std::shared_ptr<SessionControl>& control) {
    using namespace asio::experimental::awaitable_operators;
    WsStream ws(std::move(stream));
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    if (handler->silence_limit) {
        timeouts.idle_timeout =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(*handler->silence_limit);
        timeouts.keep_alive_pings = true;
    }
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator([extra = extra_headers](websocket::response_type& res) {
        for (const auto& [name, value] : extra) {
            if (iequals(name, "Content-Length") || iequals(name, "Connection") || iequals(name, "Upgrade") ||
                iequals(name, "Sec-WebSocket-Accept"))
                continue;
            res.insert(name, value);
        }
    }));
    ws.read_message_max(handler->max_message_size);
    auto executor = co_await asio::this_coro::executor;
    CloseInfo info;
    // After the peer's Close, Beast answers it and then waits for the peer to
    // end the connection, with no limit of its own: the session ends it.
    asio::steady_timer after_close(executor);
    ws.control_callback([&ws, &info, &after_close](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::close || info.peer_closed) return;
        info.peer_closed = true;
        info.code = static_cast<std::uint16_t>(ws.reason().code);
        info.reason = std::string(ws.reason().reason.c_str());
        after_close.expires_after(kAfterPeerClose);
        after_close.async_wait([&ws](boost::system::error_code ec) {
            if (!ec) drop(ws);  // a cancelled wait never touches the stream
        });
    });
    // Cancelled when a held read may go on (also by the end of the socket).
    auto resumed = std::make_shared<asio::steady_timer>(executor);
    control->force_close = [&ws, resumed] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        resumed->cancel();
    };

    auto [ec] = co_await ws.async_accept(upgrade, use_tuple);
    if (ec) {
        control->force_close = nullptr;
        co_return;
    }

    auto wake = std::make_shared<asio::steady_timer>(executor);
    std::weak_ptr<asio::steady_timer> weak_wake = wake;
    auto sender = WebSocketSenderAccess::create();
    WebSocketSenderAccess::set_waker(*sender, [executor, weak_wake] {
        asio::post(executor, [weak_wake] {
            if (auto timer = weak_wake.lock()) timer->cancel();
        });
    });
    std::weak_ptr<asio::steady_timer> weak_resumed = resumed;
    WebSocketSenderAccess::set_read_waker(*sender, [executor, weak_resumed] {
        asio::post(executor, [weak_resumed] {
            if (auto timer = weak_resumed.lock()) timer->cancel();
        });
    });
    control->state = SessionControl::State::Streaming;
    control->wake = [wake] { wake->cancel(); };

    call_safely(handler->on_open, sender);
    co_await (read_loop(ws, *handler, *sender, *resumed, info) ||
              write_loop(ws, *sender, *wake, *resumed, *control, info));

    after_close.cancel();
    control->wake = nullptr;
    control->force_close = nullptr;
    WebSocketSenderAccess::mark_closed(*sender);
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
    call_safely(handler->on_close, info.code, std::move(info.reason));
}

}  // namespace quorvane::net::detail
