// The listener, the I/O threads and the graceful stop.
#include <future>
#include <sys/resource.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../log.hpp"
#include "core.hpp"

namespace quorvane::net {

using detail::asio::ip::tcp;
namespace asio = detail::asio;

// Accepts TCP connections on the loopback address and runs those it keeps as coroutines on a set
// of I/O contexts, one thread per context. The accept loop makes room, enters the session in a map
// kept under mu, and starts it with a ticket whose destructor takes it out again. Stop requests
// and forced closes are posted to the session's own executor. stop() closes the acceptor, lets
// sessions finish within a grace time, closes the rest and joins the threads; close_now() closes
// everything at once but leaves the threads running.
std::pair<std::uint64_t, std::shared_ptr<detail::SessionControl>> detail::ServerCore::add_session(
    asio::any_io_executor executor) {
    auto control = std::make_shared<SessionControl>();
    control->executor = executor;
    std::lock_guard lock(mu);
    auto id = next_session++;
    sessions.emplace(id, control);
    // stop() sets stopping before it copies the map under mu. A session added after that copy is
    // missing from it and gets its stop request here; one added before the copy may get both.
    if (stopping) asio::post(executor, [control] { control->request_stop(); });
    return {id, control};
}

void detail::ServerCore::remove_session(std::uint64_t id) {
    std::lock_guard lock(mu);
    sessions.erase(id);
    sessions_cv.notify_all();
}

bool detail::ServerCore::make_room() {
    std::shared_ptr<SessionControl> victim;
    bool first_time = false;
    {
        std::lock_guard lock(mu);
        std::size_t open = 0;
        // An evicted session stays in the map until its ticket goes, but no longer counts. With a
        // limit of 100 and 100 entries, one of them evicted, open is 99 and the newcomer fits.
        for (const auto& [id, control] : sessions) open += control->evicted ? 0 : 1;
        if (open < max_connections) return true;
        for (const auto& [id, control] : sessions) {
            if (!control->evicted && control->state == SessionControl::State::Idle) {
                victim = control;
                break;
            }
        }
        first_time = !cap_logged;
        cap_logged = true;
    }
    if (first_time) {
        server_log()->warn("{} connections are open, the most this server keeps: {}", max_connections,
                           victim ? "closing the one that waited longest for a request"
                                  : "turning new ones away while every open one is busy");
    }
    if (!victim) return false;
    victim->evicted = true;
    asio::post(victim->executor, [victim] {
        // The choice was made on the accept thread. By the time this runs on the session's
        // executor a request may have begun or the session ended, so the state is checked again.
        if (victim->alive && victim->state == SessionControl::State::Idle && victim->force_close) victim->force_close();
    });
    return true;
}

// The control block can outlive the session in handlers already posted, so alive goes false and
// the callbacks, which may refer to the session's locals, are cleared first. Leaving the map comes
// last, because stop() may go on as soon as the map is empty.
detail::SessionTicket::~SessionTicket() {
    if (!core_) return;
    control_->alive = false;
    control_->cancel_read = nullptr;
    control_->force_close = nullptr;
    control_->wake = nullptr;
    core_->remove_session(id_);
}

// Members are destroyed in reverse order, so the acceptor and the work guards go before core,
// which holds the contexts they use.
struct Server::Impl {
    std::shared_ptr<detail::ServerCore> core;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::uint16_t port = 0;

    std::mutex stop_mu;
    std::condition_variable stopped_cv;
    bool stopped = false;   // stop() began
    bool finished = false;  // stop() is done
};

namespace {

asio::awaitable<void> accept_loop(detail::ServerCore* core, tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(core->pick_context(), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open() || core->stopping) co_return;
            // A connection that died before it was accepted concerns only itself.
            if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) continue;
            // Out of descriptors and the like: keep serving the open connections
            // and try again after a pause.
            detail::server_log()->error("accept failed: {}", ec.message());
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::seconds(1));
            // If the acceptor is closed during this pause, the next accept fails and the is_open()
            // check above ends the loop.
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        if (!core->make_room()) {
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        auto executor = socket.get_executor();
        auto [id, control] = core->add_session(executor);
        // The ticket travels in the coroutine's arguments, so the session leaves the map however
        // the coroutine ends, by return or by exception.
        asio::co_spawn(executor, detail::run_session(core, std::move(socket), detail::SessionTicket(core, id, control)),
                       [](std::exception_ptr failure) {
                           if (failure) detail::server_log()->error("a connection ended with an exception");
                       });
    }
}

unsigned default_io_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Half the process's descriptors, so files, databases and children keep the other half.
std::size_t default_max_connections() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    // A limit of 1024 gives 512, 20 gives 16 and 100000 gives 4096.
    return std::clamp<std::size_t>(limit.rlim_cur / 2, 16, 4096);
}

// An exception that escapes a completion handler leaves io_context::run();
// the loop logs it and goes on serving the other connections (the one whose
// operation threw is torn down with its coroutine).
void run_loop(asio::io_context& context) {
    for (;;) {
        try {
            // An exception does not stop the context, so run() can be called again without
            // restart().
            context.run();
            return;
        } catch (const std::exception& e) {
            detail::server_log()->error("a connection failed: {}", e.what());
        } catch (...) {
            detail::server_log()->error("a connection failed with a non-standard exception");
        }
    }
}

}  // namespace

Result<std::unique_ptr<Server>> Server::start(Router router, ServerOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->core = std::make_shared<detail::ServerCore>();
    auto& core = *impl->core;
    core.router = std::make_shared<const Router>(std::move(router));
    core.options = options;
    core.max_connections = options.max_connections ? options.max_connections : default_max_connections();

    const std::string where = "listen on 127.0.0.1:" + std::to_string(options.port);
    const unsigned n = options.io_threads ? options.io_threads : default_io_threads();
    // One thread runs each context, so the handlers of one session never overlap.
    for (unsigned i = 0; i < n; ++i) core.contexts.push_back(std::make_unique<asio::io_context>(1));
    boost::system::error_code ec;
    auto acceptor = std::make_unique<tcp::acceptor>(*core.contexts[0]);
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(Error::Kind::Io, where + ": " + ec.message());
    // With port 0 the system picks a free port, and only the bound socket knows which.
    impl->port = acceptor->local_endpoint(ec).port();
    if (ec) return fail(Error::Kind::Io, where + ": " + ec.message());

    impl->acceptor = std::move(acceptor);
    // Without a guard, run() would return at once on a context that has no connection yet, and its
    // thread would end.
    for (auto& context : core.contexts) impl->work.push_back(asio::make_work_guard(*context));
    asio::co_spawn(*core.contexts[0], accept_loop(impl->core.get(), *impl->acceptor), asio::detached);
    for (unsigned i = 0; i < n; ++i) {
        impl->threads.emplace_back([context = core.contexts[i].get()] { run_loop(*context); });
    }
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// Only the first call does the work. A second one returns at once, even while the first is still
// draining; wait() is the call that blocks until the end.
void Server::stop() {
    {
        std::lock_guard lock(impl_->stop_mu);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    auto& core = *impl_->core;
    core.stopping = true;
    // The accept loop uses the acceptor on this executor, so the close is run there too and can't
    // collide with a pending accept.
    asio::post(impl_->acceptor->get_executor(), [acceptor = impl_->acceptor.get()] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    });
    std::vector<std::shared_ptr<detail::SessionControl>> open;
    {
        std::unique_lock lock(core.mu);
        for (auto& [id, control] : core.sessions) open.push_back(control);
    }
    for (auto& control : open) asio::post(control->executor, [control] { control->request_stop(); });
    open.clear();

    {
        std::unique_lock lock(core.mu);
        bool drained = core.sessions_cv.wait_for(lock, core.options.stop_grace, [&] { return core.sessions.empty(); });
        if (!drained) {
            for (auto& [id, control] : core.sessions) {
                asio::post(control->executor, [control] {
                    if (control->alive && control->force_close) control->force_close();
                });
            }
            core.sessions_cv.wait_for(lock, std::chrono::seconds(2), [&] { return core.sessions.empty(); });
        }
    }
    impl_->work.clear();
    // Sessions still left after both waits are abandoned: stopping the context makes run() return
    // with work pending. The joins below mean this must not run on one of the I/O threads.
    for (auto& context : core.contexts) context->stop();
    for (auto& t : impl_->threads) {
        if (t.joinable()) t.join();
    }
    impl_->threads.clear();
    {
        std::lock_guard lock(impl_->stop_mu);
        impl_->finished = true;
        impl_->stopped_cv.notify_all();
    }
}

// Cuts the open connections without a grace time and joins nothing; stop() must still follow to
// end the threads.
void Server::close_now() {
    auto& core = *impl_->core;
    core.stopping = true;
    // Closed on its own thread; waited for, so that a caller learning of a
    // closed connection and asking again finds the port refused.
    auto closed = std::make_shared<std::promise<void>>();
    auto acceptor_closed = closed->get_future();
    // The handler shares ownership of the promise, as it may run after the wait below has given up
    // and this function has returned.
    asio::post(impl_->acceptor->get_executor(), [acceptor = impl_->acceptor.get(), closed] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
        closed->set_value();
    });
    (void)acceptor_closed.wait_for(std::chrono::milliseconds(500));
    std::vector<std::shared_ptr<detail::SessionControl>> open;
    {
        std::unique_lock lock(core.mu);
        for (auto& [id, control] : core.sessions) open.push_back(control);
    }
    for (auto& control : open) {
        asio::post(control->executor, [control] {
            if (control->alive && control->force_close) control->force_close();
        });
    }
}

void Server::wait() {
    std::unique_lock lock(impl_->stop_mu);
    impl_->stopped_cv.wait(lock, [&] { return impl_->finished; });
}

}  // namespace quorvane::net
