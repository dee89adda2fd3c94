// Parked requests: the reply object, and one clock thread that ends the waits
// whose deadline passed or whose client hung up.
#include "quorvane/net/parked.hpp"

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "parked_access.hpp"

namespace quorvane::net {

namespace {

// How often the clock looks for clients that hung up while parked.
constexpr std::chrono::milliseconds kGoneCheck{250};

// Holds a share of each parked reply until it has ended, so a reply stays alive while it waits
// even if its handler dropped it. One detached thread serves them all. Lock order is the clock's
// mu_ first, then a reply's own mu_, because run() looks at replies while it holds the clock's.
class ParkClock {
public:
    static ParkClock& get() {
        // Never destroyed: replies may still be parked when the process exits.
        static ParkClock* clock = new ParkClock();
        return *clock;
    }

    void add(std::shared_ptr<ParkedReply> reply) {
        {
            std::lock_guard lock(mu_);
            parked_.push_back(std::move(reply));
        }
        // Wakes the clock even from a timed wait, since the new reply's deadline may come before
        // the moment it sleeps to.
        changed_.notify_one();
    }

private:
    ParkClock() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (parked_.empty()) {
                changed_.wait(lock, [&] { return !parked_.empty(); });
                continue;
            }
            const auto now = ParkedReply::Clock::now();
            std::vector<std::shared_ptr<ParkedReply>> due;
            // The sleep ends at the nearest deadline but lasts 250 ms at most: a deadline 40 ms
            // away gives 40 ms, one 900 ms away gives 250 ms, after which hung-up clients are
            // looked for again.
            auto next = now + kGoneCheck;
            std::erase_if(parked_, [&](const std::shared_ptr<ParkedReply>& reply) {
                const auto state = detail::ParkedAccess::look(*reply);
                if (state.ended) return true;
                if (state.deadline <= now || state.client_gone) {
                    due.push_back(reply);
                    return true;
                }
                next = std::min(next, state.deadline);
                return false;
            });
            if (!due.empty()) {
                // Replies are ended without the clock's lock, because that runs the `deliver`
                // callbacks, and add() would block for as long as they take.
                lock.unlock();
                for (auto& reply : due) detail::ParkedAccess::end_with_fallback(*reply);
                due.clear();
                lock.lock();
                // Looks at the list again before any wait: an add() made while the lock was free
                // has already sent its notify, which a wait started now would miss.
                continue;
            }
            changed_.wait_until(lock, next);
        }
    }

    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<ParkedReply>> parked_;
};

// A header the answer set itself wins over the one from the layers.
void add_missing_headers(Response& response, const Headers& from_layers) {
    for (const auto& [name, value] : from_layers)
        if (!response.headers.get(name)) response.headers.add(name, value);
}

}  // namespace

ParkedReply::ParkedReply(Clock::time_point deadline, Response fallback)
    : deadline_(deadline), fallback_(std::move(fallback)) {}

ParkedReply::~ParkedReply() = default;

std::shared_ptr<ParkedReply> ParkedReply::create(Clock::time_point deadline, Response fallback) {
    return std::make_shared<ParkedReply>(deadline, std::move(fallback));
}

bool ParkedReply::answer(Response response) { return finish(std::move(response)); }

// Has no effect once the reply has ended.
void ParkedReply::set_fallback(Response response) {
    std::lock_guard lock(mu_);
    if (!ended_) fallback_ = std::move(response);
}

bool ParkedReply::ended() const {
    std::lock_guard lock(mu_);
    return ended_;
}

// The one place where a reply ends. Handler and clock may race to it; the first caller sets ended_
// under the lock and gets true, a later one gets false and its response is dropped. No response
// means the fallback is used.
bool ParkedReply::finish(std::optional<Response> response) {
    std::move_only_function<void(Response)> deliver;
    Response out;
    {
        std::lock_guard lock(mu_);
        if (ended_) return false;
        ended_ = true;
        server_stopping_ = nullptr;
        connection_.reset();
        out = response ? std::move(*response) : std::move(fallback_);
        add_missing_headers(out, layer_headers_);
        if (!attached_) {
            answer_ = std::move(out);  // the server delivers it when it takes the reply over
            return true;
        }
        deliver = std::move(deliver_);
    }
    // Called after the lock is released, so the callback may use this reply again, for example
    // ended(), without locking mu_ twice.
    if (deliver) deliver(std::move(out));
    return true;
}

namespace detail {

ParkedAccess::Look ParkedAccess::look(const ParkedReply& reply) {
    std::lock_guard lock(reply.mu_);
    // Once ended, the server side may be gone: nothing of it is asked.
    if (reply.ended_) return Look{true, reply.deadline_, false};
    // server_stopping_ runs with both the clock's and the reply's lock held, so it must be quick
    // and must not call back into either.
    const bool gone = (reply.connection_ && reply.connection_->client_gone.load()) ||
                      (reply.server_stopping_ && reply.server_stopping_());
    return Look{reply.ended_, reply.deadline_, gone};
}

void ParkedAccess::end_with_fallback(ParkedReply& reply) { (void)reply.finish(std::nullopt); }

void ParkedAccess::attach(const std::shared_ptr<ParkedReply>& reply, Headers layer_headers,
                          std::shared_ptr<const ConnectionStatus> connection, std::function<bool()> server_stopping,
                          std::move_only_function<void(Response)> deliver) {
    std::optional<Response> ready;
    {
        std::lock_guard lock(reply->mu_);
        reply->attached_ = true;
        // The handler may have answered before the server got here. finish() then only stored the
        // answer, without the layers' headers, so they are added now and `deliver` is called below
        // on this thread.
        if (reply->ended_) {
            ready = std::move(reply->answer_);
            if (ready) add_missing_headers(*ready, layer_headers);
        } else {
            reply->layer_headers_ = std::move(layer_headers);
            reply->connection_ = std::move(connection);
            reply->server_stopping_ = std::move(server_stopping);
            reply->deliver_ = std::move(deliver);
        }
    }
    if (ready) {
        deliver(std::move(*ready));
        return;
    }
    // Must come after the reply's lock is released: taking the clock's lock inside it would
    // reverse the order run() uses and could deadlock.
    ParkClock::get().add(reply);
}

void deliver_answer(Response response, const Request& request, std::function<bool()> server_stopping,
                    std::move_only_function<void(Response)> deliver) {
    if (!response.parked) {
        deliver(std::move(response));
        return;
    }
    std::shared_ptr<ParkedReply> reply = std::move(response.parked);
    // Of the placeholder response only the headers go on, to be merged into the real answer; its
    // status and body are dropped.
    ParkedAccess::attach(reply, std::move(response.headers), request.connection, std::move(server_stopping),
                         std::move(deliver));
}

Response wait_for_answer(Response response, const Request& request) {
    if (!response.parked) return response;
    std::promise<Response> promise;
    auto answered = promise.get_future();
    // No stop check is passed here, so the wait ends by an answer, the deadline or a client that
    // is gone.
    deliver_answer(std::move(response), request, {},
                   [promise = std::move(promise)](Response r) mutable { promise.set_value(std::move(r)); });
    return answered.get();
}

}  // namespace detail

}  // namespace quorvane::net
