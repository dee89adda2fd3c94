// One HTTP/2 connection's I/O: reads feed the protocol engine, what it
// produces is written, its requests run on the blocking pool, its deadlines
// run on a timer. Everything touches the engine on the connection's thread.
#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "../dispatch.hpp"
#include "../h2/connection.hpp"
#include "../log.hpp"
#include "../parked_access.hpp"
#include "core.hpp"
#include "quorvane/net/blocking_pool.hpp"

namespace quorvane::net::detail {

namespace {

// Errors come back as values in the tuple instead of exceptions, so each loop decides itself what
// a failed or cancelled wait means.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kWriteBatch = 256 * 1024;

// Shared by the three loops and the hooks of one connection. It has to be owned by a shared_ptr
// before hooks() is called, since weak_from_this() yields an empty pointer otherwise.
struct Driver : std::enable_shared_from_this<Driver> {
    Driver(ServerCore* c, beast::tcp_stream& s, asio::any_io_executor e)
        : core(c), stream(s), executor(e), wake(e), clock(e) {}

    ServerCore* core;
    beast::tcp_stream& stream;
    asio::any_io_executor executor;
    asio::steady_timer wake;   // the writer sleeps on it
    asio::steady_timer clock;  // the engine's next deadline
    std::unique_ptr<h2::Connection> connection;
    SessionControl* control = nullptr;

    // Something changed: the writer and the deadline look again.
    void poke() {
        // Needs connection and control to be set. Cancelling a timer nobody waits on does nothing,
        // so extra calls are harmless.
        wake.cancel();
        clock.cancel();
        // A connection with open streams counts as Streaming, not Busy, because request_stop()
        // calls a hook only in the Idle and Streaming states.
        control->state = connection->idle() ? SessionControl::State::Idle : SessionControl::State::Streaming;
    }

    h2::Connection::Hooks hooks() {
        // Weak, because the driver owns the connection that is given these hooks: a strong pointer
        // kept there would be a cycle. Work that arrives after the driver is gone finds lock()
        // empty and is dropped.
        std::weak_ptr<Driver> weak = weak_from_this();
        h2::Connection::Hooks h;
        h.post = [weak, executor = executor](std::function<void(h2::Connection&)> work) {
            asio::post(executor, [weak, work = std::move(work)] {
                if (auto driver = weak.lock()) {
                    work(*driver->connection);
                    driver->poke();
                }
            });
        };
        h.dispatch = [weak, executor = executor, core = core](std::int32_t id, std::shared_ptr<Request> request) {
            // The job keeps the server's event loops alive: a handler may
            // still run after the server stopped.
            spawn_blocking([core = core->shared_from_this(), weak, executor, id, request = std::move(request)] {
                Response response = run_router(*core->router, *request);
                deliver_answer(
                    std::move(response), *request, [raw = core.get()] { return raw->stopping.load(); },
                    [core, weak, executor, id](Response answer) mutable {
                        // The answer is ready on some other thread; posting brings it to the
                        // connection's executor, the only place where the engine may be touched.
                        asio::post(executor, [weak, id, answer = std::move(answer)]() mutable {
                            if (auto driver = weak.lock()) {
                                driver->connection->respond(id, std::move(answer));
                                driver->poke();
                            }
                        });
                    });
            });
        };
        return h;
    }
};

// Fields not set here, such as the flow-control windows and the frame budgets, keep the defaults
// of Limits.
h2::Limits limits_for(const ServerOptions& options) {
    h2::Limits limits;
    limits.max_concurrent_streams = options.http2_max_streams;
    limits.max_header_list_bytes = options.max_header_bytes;
    limits.header_timeout = options.header_timeout;
    limits.idle_timeout = options.idle_timeout;
    limits.body_timeout = options.body_timeout;
    limits.body_pace_window = options.body_pace_window;
    return limits;
}

asio::awaitable<void> read_loop(Driver& driver) {
    std::array<char, 16384> chunk;
    for (;;) {
        auto [ec, n] = co_await driver.stream.async_read_some(asio::buffer(chunk), use_tuple);
        if (ec) co_return;
        const bool go_on = driver.connection->receive(chunk.data(), n);
        // Received bytes can create output, move the deadline or open a stream, so the other two
        // loops are woken even when this one is about to end.
        driver.poke();
        if (!go_on) co_return;
    }
}

asio::awaitable<void> write_loop(Driver& driver) {
    std::string out;
    for (;;) {
        out.clear();
        // The next batch is asked for only once the previous write has completed, which keeps
        // `out` near 256 KiB however much the engine has queued.
        driver.connection->produce(out, kWriteBatch);
        if (!out.empty()) {
            auto [ec, n] = co_await asio::async_write(driver.stream, asio::buffer(out), use_tuple);
            if (ec) co_return;
            continue;
        }
        if (driver.connection->finished()) co_return;
        // Sleeps until poke() or the timer loop cancels the wait. No wake-up is lost: nothing else
        // runs on this thread between the empty produce() and the wait, and a cancel during a
        // write is covered by the next produce().
        driver.wake.expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await driver.wake.async_wait(use_tuple);
        (void)ec;
    }
}

asio::awaitable<void> timer_loop(Driver& driver) {
    for (;;) {
        driver.clock.expires_at(driver.connection->next_deadline());
        auto [ec] = co_await driver.clock.async_wait(use_tuple);
        // An error here means that poke() cancelled the wait, so the loop only reads the new
        // deadline. The loop has no exit of its own: once the other loops end the group, the
        // cancellation makes its next co_await throw.
        if (!ec) {
            driver.connection->on_timer(h2::Clock::now());
            driver.wake.cancel();
        }
    }
}

}  // namespace

asio::awaitable<void> serve_http2(ServerCore* core, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  const std::shared_ptr<SessionControl>& control, const std::string& remote,
                                  const h2::Upgrade* upgrade) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    auto driver = std::make_shared<Driver>(core, stream, executor);
    driver->control = control.get();
    driver->connection =
        std::make_unique<h2::Connection>(*core->router, limits_for(core->options), driver->hooks(), remote);
    // Stopping is the same for an idle and a streaming connection: the engine is told, and the
    // poke lets the writer send what results. The raw reference is valid only while the driver
    // lives, so both hooks are cleared below.
    control->cancel_read = [&d = *driver] {
        d.connection->stop();
        d.poke();
    };
    control->wake = control->cancel_read;

    bool ok = driver->connection->start(upgrade);
    if (ok && buffer.size() > 0) {
        const auto data = buffer.data();
        // These bytes were already taken off the socket, so read_loop would never see them. They
        // go in after start(), which sets up stream 1 for an upgrade.
        ok = driver->connection->receive(static_cast<const char*>(data.data()), data.size());
        buffer.consume(buffer.size());
    }
    // A stop requested before the hooks above were installed did not reach this engine, so it is
    // passed on here.
    if (control->stop_requested) driver->connection->stop();
    driver->poke();
    if (ok) {
        // The first loop to return cancels the other two: the reader on a read error or end of
        // input, the writer on a failed write or a finished connection.
        co_await (read_loop(*driver) || write_loop(*driver) || timer_loop(*driver));
    } else {
        // What the engine still has to say (a GOAWAY) goes out before the close.
        std::string out;
        driver->connection->produce(out, kWriteBatch);
        if (!out.empty()) co_await asio::async_write(stream, asio::buffer(out), use_tuple);
    }
    control->cancel_read = nullptr;
    control->wake = nullptr;
    driver->connection.reset();
}

}  // namespace quorvane::net::detail
