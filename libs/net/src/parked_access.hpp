#pragma once
// Private to libs/net: how the server takes a parked reply over.
#include <functional>
#include <memory>

#include "quorvane/net/parked.hpp"

namespace quorvane::net::detail {

struct ParkedAccess {
    struct Look {
        bool ended = false;
        ParkedReply::Clock::time_point deadline;
        bool client_gone = false;
    };
    static Look look(const ParkedReply& reply);
    static void end_with_fallback(ParkedReply& reply);
    // The server's side of a parked reply: `deliver` gets the answer once
    // (at once when it was already given); the reply waits under the clock.
    static void attach(const std::shared_ptr<ParkedReply>& reply, Headers layer_headers,
                       std::shared_ptr<const ConnectionStatus> connection, std::function<bool()> server_stopping,
                       std::move_only_function<void(Response)> deliver);
};

// Hands `response` to `deliver`: at once, or, when the handler parked it,
// once its reply is answered, past its deadline, its client gone or its
// server stopping (so a stop never waits on a parked request). The request
// must outlive the call only (not the wait).
void deliver_answer(Response response, const Request& request, std::function<bool()> server_stopping,
                    std::move_only_function<void(Response)> deliver);

// The same for in-process callers: blocks until the answer is there.
Response wait_for_answer(Response response, const Request& request);

}  // namespace quorvane::net::detail
