// Drives one terminal socket the way the page does: a shell (sh) in a
// pseudo-terminal floods 64 MiB of output, then single keystrokes are typed
// and the time until their echo comes back is measured.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/net/router.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/net/websocket_client.hpp"
#include "quorvane/server/terminal/terminal_routes.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace net = quorvane::net;

namespace {

// Reads binary frames until `marker` shows up; the bytes read.
std::size_t read_until(net::WebSocketClient& ws, const std::string& marker, std::string* tail = nullptr) {
    std::size_t total = 0;
    std::string window;
    for (;;) {
        auto message = ws.receive(30s);
        if (!message) {
            std::fprintf(stderr, "the terminal stopped answering: %s\n", message.error().message.c_str());
            std::exit(1);
        }
        total += message->data.size();
        window += message->data;
        if (window.find(marker) != std::string::npos) {
            if (tail) *tail = window;
            return total;
        }
        if (window.size() > 4096) window.erase(0, window.size() - 4096);
    }
}

}  // namespace

int main() {
    ::setenv("QUORVANE_TERMINAL_SHELL", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
    net::Router router;
    router.get("/ws", [](net::Request& request) {
        return net::websocket_upgrade(request,
                                      quorvane::server::terminal::terminal_session(std::filesystem::current_path()));
    });
    auto server = net::Server::start(std::move(router));
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().message.c_str());
        return 1;
    }
    auto ws = net::WebSocketClient::connect("ws://127.0.0.1:" + std::to_string((*server)->port()) + "/ws");
    if (!ws) {
        std::fprintf(stderr, "%s\n", ws.error().message.c_str());
        return 1;
    }
    auto& socket = **ws;

    // 64 MiB of "y" lines; each ends in "\r\n" on the terminal, so the bytes read are counted as received.
    (void)socket.send_binary("stty -echo; head -c 67108864 /dev/zero | tr '\\0' y; echo; echo FLO''OD-END\n");
    const auto flood_start = Clock::now();
    const std::size_t flooded = read_until(socket, "FLOOD-END");
    const double flood_s = std::chrono::duration<double>(Clock::now() - flood_start).count();

    (void)socket.send_binary("stty echo raw\n");
    read_until(socket, "$ ");
    std::vector<double> echoes;
    for (int i = 0; i < 200; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        const auto start = Clock::now();
        (void)socket.send_binary(std::string(1, key));
        read_until(socket, std::string(1, key));
        echoes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(echoes.begin(), echoes.end());
    std::printf("flood: %zu bytes in %.2f s = %.1f MB/s; keystroke echo: median %.3f ms, p95 %.3f ms (%zu keys)\n",
                flooded, flood_s, static_cast<double>(flooded) / 1e6 / flood_s, echoes[echoes.size() / 2],
                echoes[echoes.size() * 95 / 100], echoes.size());
    socket.close();
    return 0;
}
