#pragma once
// The loopback HTTP API: status, jobs (list, put, delete, run) and the run
// history, behind the origin guard and the per-boot token.
#include <memory>
#include <string>

#include "quorvane/net/router.hpp"
#include "quorvane/radu/daemon.hpp"

namespace quorvane::radu {

// Refuses requests from web pages (an `origin` header) and requests addressed
// to a host that is not this machine, with 403 and a one-line note on
// standard error; passes everything else on unchanged.
net::Response origin_guard(net::Request& request, const net::Next& next);

// Refuses requests without the token in the x-quorvane-radu-token header (401).
net::Layer token_guard(std::string token);

// The seven routes over the state, with the origin guard outermost and the token guard after it.
net::Router build_api_router(std::shared_ptr<DaemonState> state, std::string token);

}  // namespace quorvane::radu
