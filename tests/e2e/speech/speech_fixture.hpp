#pragma once
// What the speech end-to-end tests share: loopback fakes that answer through
// a function, and the real server started with vendor hosts (and an account
// service) of the test's choosing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "../server/support.hpp"
#include "quorvane/testing/fake_http_server.hpp"

namespace quorvane::server::e2e {

inline std::unique_ptr<quorvane::testing::FakeHttpServer> fake(quorvane::testing::FakeHttpServer::Responder responder) {
    auto started = quorvane::testing::FakeHttpServer::start();
    if (!started) throw std::runtime_error(started.error().message);
    (*started)->set_responder(std::move(responder));
    return std::move(*started);
}

class SpeechServerTest : public ::testing::Test {
protected:
    // Starts the server with `hosts` (QUORVANE_PROVIDER_HOST_*) and, when
    // given, the account service at `account`.
    void start(const std::map<std::string, std::string>& hosts, std::optional<std::string> account = std::nullopt) {
        auto vars = world.env();
        for (const auto& [name, value] : hosts) vars[name] = value;
        if (account) {
            vars["QUORVANE_API_URL"] = *account;
            vars["QUORVANE_RUN_API_URL"] = *account;
        }
        server = std::make_unique<Server>(world.home(), vars);
    }
    // A call with a JSON content type.
    net::ClientResponse call(std::string method, std::string path, std::string body = {}) {
        return server->send({.method = std::move(method), .path = std::move(path),
                             .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)});
    }
    static std::string error_of(const net::ClientResponse& answer) {
        return nlohmann::json::parse(answer.body).value("error", "");
    }
    // Signs in to a loopback account service (its sign-in is kept apart by port).
    void sign_in(std::uint16_t account_port, const std::string& token) {
        world.dir().write(".quorvane/USER/credentials.local-" + std::to_string(account_port) + ".json",
                          nlohmann::json{{"token", token}}.dump());
    }

    World world;
    std::unique_ptr<Server> server;
};

}  // namespace quorvane::server::e2e
