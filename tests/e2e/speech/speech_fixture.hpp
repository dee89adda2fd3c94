#pragma once
// What the speech end-to-end tests share: loopback fakes that answer through
// a function, and the real server started with vendor hosts (and an account
// service) of the test's choosing.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../server/support.hpp"
#include "fake_vendors.hpp"
#include "quorvane/testing/fake_http_server.hpp"

namespace quorvane::server::e2e {

// A vendor on a loopback socket of its own, for what a scripted fake
// cannot do (drop a connection unanswered, notice when it is closed):
// `serve` gets each accepted connection in turn, `connections` of them.
class RawVendor {
public:
    RawVendor(int connections, std::function<void(int fd, int index)> serve) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, connections, serve = std::move(serve)] {
            for (int index = 0; index < connections; ++index) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                serve(fd, index);
                ::close(fd);
            }
        });
    }
    ~RawVendor() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Reads one request whole (its head and a Content-Length body).
    static std::string read_request(int fd) {
        std::string data;
        char buffer[65536];
        for (;;) {
            const auto head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const auto at = data.find("Content-Length: ");
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
                if (data.size() >= head_end + 4 + length) return data;
            }
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return data;
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    static void write_all(int fd, std::string_view bytes) { (void)::write(fd, bytes.data(), bytes.size()); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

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
        return server->send({.method = std::move(method),
                             .path = std::move(path),
                             .headers = {{"Content-Type", "application/json"}},
                             .body = std::move(body)});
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
