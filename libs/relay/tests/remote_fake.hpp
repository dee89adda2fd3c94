#pragma once
// One loopback fake of the remote service per test process: the service's
// base is settled once per process, so it is named before anything asks.
#include <cstdlib>
#include <memory>

#include "quorvane/testing/fake_http_server.hpp"

namespace quorvane::relay {

inline testing::FakeHttpServer& remote_fake() {
    static std::unique_ptr<testing::FakeHttpServer> server = [] {
        auto started = testing::FakeHttpServer::start();
        if (!started) std::abort();
        ::setenv("QUORVANE_RUN_API_URL", (*started)->url().c_str(), 1);
        return std::move(*started);
    }();
    return *server;
}

}  // namespace quorvane::relay
