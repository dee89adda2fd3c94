#pragma once
// The HTTP service of a project's API: the route table over one engine, the
// layers every request passes (loopback host, cross-origin, request log) and
// the steps handlers share (who calls, the admin check, error answers).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/api/engine.hpp"
#include "quorvane/api/failure.hpp"
#include "quorvane/net/router.hpp"

namespace quorvane::api {

inline constexpr const char* kApiVersion = "0.43.0";
inline constexpr const char* kNothingHere = "there is nothing at this address";

// Notes an answer carries to the request log (never sent to the client).
struct WhyNote {
    std::string text;  // what went wrong: the entry's error
};
struct SentNote {
    std::string text;  // what the caller sent: the entry's body
};
struct SaidNote {
    std::string text;  // what an endpoint's code logged: the entry's log
};

net::Router api_router(std::shared_ptr<ApiEngine> engine, std::vector<std::string> origins);

// The JSON error answer with its Why note.
net::Response api_error_response(const ApiFailure& failure);
// The token after "bearer " (any letter case), trimmed; none otherwise.
std::optional<std::string> bearer_token(const net::Headers& headers);
bool origin_allowed(const std::vector<std::string>& origins, std::string_view origin);
Result<Caller, ApiFailure> identify_caller(ApiEngine& engine, const net::Headers& headers);
std::optional<ApiFailure> require_admin(ApiEngine& engine, const net::Headers& headers);
// Runs one piece of store or file work; a thrown fault becomes the internal failure.
template <typename F>
auto run_blocking(F&& work) -> Result<decltype(work()), ApiFailure> {
    try {
        return work();
    } catch (const std::exception& e) {
        return std::unexpected(internal_failure(std::string("a request's work did not finish: ") + e.what()));
    }
}

ApiFailure nothing_here();

// Route groups of the service, each in its own file.
void add_account_routes(net::Router& router, const std::shared_ptr<ApiEngine>& engine);
void add_data_routes(net::Router& router, const std::shared_ptr<ApiEngine>& engine);
void add_feed_route(net::Router& router, const std::shared_ptr<ApiEngine>& engine);
void add_admin_routes(net::Router& router, const std::shared_ptr<ApiEngine>& engine);
net::Handler endpoint_fallback(const std::shared_ptr<ApiEngine>& engine);

}  // namespace quorvane::api
