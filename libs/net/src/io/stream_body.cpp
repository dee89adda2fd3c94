// Streamed answers on an HTTP connection: server-sent events (files: file_body.cpp).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "../stream_state.hpp"
#include "core.hpp"

namespace quorvane::net::detail {

namespace {

// Sends a chunked event stream: the head first, then frames taken from a channel, until the
// channel closes, the server stops or the client goes. One coroutine writes and a second one reads
// just to notice a disconnect; whichever ends first cancels the other. The writer sleeps on a
// timer that doubles as keep-alive clock and wake-up signal.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

asio::awaitable<bool> write_chunk(beast::tcp_stream& stream, const std::string& data) {
    // A 20-byte frame goes out as the hex size 14, a line break, the data and a line break.
    auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(data)), use_tuple);
    co_return !ec;
}

// Completes when the client closes its side (or anything else arrives: an
// event-stream client has nothing more to say).
asio::awaitable<void> watch_disconnect(beast::tcp_stream& stream) {
    char scratch[512];
    for (;;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
        if (ec) co_return;
    }
}

asio::awaitable<void> pump_events(beast::tcp_stream& stream, SseChannel& channel, const SseOptions& options,
                                  asio::steady_timer& wake, SessionControl& control) {
    auto last_write = Clock::now();
    for (;;) {
        auto drained = SseChannelAccess::take(channel);
        // Frames taken together with a close or an abort are still written before either is acted
        // on.
        for (const auto& frame : drained.frames) {
            if (!co_await write_chunk(stream, frame)) co_return;
        }
        if (!drained.frames.empty()) last_write = Clock::now();
        if (drained.aborted) co_return;  // no last chunk: the reader sees a cut-off body
        if (drained.closed || control.stop_requested) {
            co_await asio::async_write(stream, http::make_chunk_last(), use_tuple);
            co_return;
        }
        // A wake that came while the frames were written found no wait to
        // cancel; look at the channel again before sleeping.
        if (!drained.frames.empty()) continue;
        // Counted from the last write: with 15 s and a write at second 100, the timer fires at
        // 115. Zero or less means no keep-alive, so only a cancel ends the sleep.
        if (options.keep_alive.count() > 0)
            wake.expires_at(last_write + options.keep_alive);
        else
            wake.expires_at(Clock::time_point::max());
        auto [ec] = co_await wake.async_wait(use_tuple);
        // No error means the time ran out; a cancelled wait means a wake, so the loop looks at the
        // channel again.
        if (!ec) {
            if (!co_await write_chunk(stream, options.keep_alive_text)) co_return;
            last_write = Clock::now();
        }
    }
}

}  // namespace

asio::awaitable<void> write_sse(beast::tcp_stream& stream, http::response_header<>& head, SseBody& body,
                                SessionControl& control, bool head_only) {
    using namespace asio::experimental::awaitable_operators;
    auto channel = body.channel;
    if (!channel) co_return;
    head.set(http::field::transfer_encoding, "chunked");
    http::response<http::empty_body> message(std::move(head));
    http::response_serializer<http::empty_body> serializer(message);
    auto [ec, n] = co_await http::async_write_header(stream, serializer, use_tuple);
    if (ec || head_only) {
        // No pump will run, so the channel is ended here as well.
        SseChannelAccess::end(*channel);
        co_return;
    }

    auto executor = co_await asio::this_coro::executor;
    auto wake = std::make_shared<asio::steady_timer>(executor);
    std::weak_ptr<asio::steady_timer> weak_wake = wake;
    // A poke may come from another thread or after this answer is over, hence the post to the
    // stream's executor and the weak pointer.
    auto poke = [executor, weak_wake] {
        asio::post(executor, [weak_wake] {
            if (auto timer = weak_wake.lock()) timer->cancel();
        });
    };
    SseChannelAccess::set_waker(*channel, poke);
    control.wake = [wake] { wake->cancel(); };

    co_await (pump_events(stream, *channel, body.options, *wake, control) || watch_disconnect(stream));

    control.wake = nullptr;
    SseChannelAccess::end(*channel);
}

}  // namespace quorvane::net::detail
