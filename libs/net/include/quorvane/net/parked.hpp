#pragma once
// A request answered later, from whatever thread learns the answer, without a
// thread waiting for it meanwhile: the handler creates a ParkedReply, hands it
// (or a weak reference) to whatever will know, and returns
// Response::park(reply). The server then frees the handler's pool thread and
// sends the answer when it is given, or the fallback when the deadline passes
// first; a client that hangs up ends the wait too. Layers see the placeholder
// answer: headers they add to it are added to the final answer where it does
// not set them itself.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::net {

namespace detail {
struct ParkedAccess;
}

class ParkedReply {
public:
    using Clock = std::chrono::steady_clock;

    // A reply that is answered with `fallback` at `deadline` unless answered before.
    static std::shared_ptr<ParkedReply> create(Clock::time_point deadline, Response fallback);

    // Gives the request its answer (safe from any thread). False when the wait
    // had already ended: answered, past its deadline, or its client gone.
    bool answer(Response response);
    // Replaces what the deadline answers (no effect once ended).
    void set_fallback(Response response);
    bool ended() const;

    ParkedReply(const ParkedReply&) = delete;
    ParkedReply& operator=(const ParkedReply&) = delete;
    ~ParkedReply();

    // Use create().
    ParkedReply(Clock::time_point deadline, Response fallback);

private:
    friend struct detail::ParkedAccess;
    // Ends the wait with `response` (or the fallback); false when it had ended.
    bool finish(std::optional<Response> response);

    mutable std::mutex mu_;
    Clock::time_point deadline_;
    Response fallback_;
    std::optional<Response> answer_;  // given before the server took the reply over
    std::move_only_function<void(Response)> deliver_;
    Headers layer_headers_;
    std::shared_ptr<const ConnectionStatus> connection_;
    std::function<bool()> server_stopping_;
    bool attached_ = false;
    bool ended_ = false;
};

}  // namespace quorvane::net
