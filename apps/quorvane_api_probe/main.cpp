// quorvane_api_probe: drives a project's API engine from outside.
//
//   quorvane_api_probe session DIR
//   quorvane_api_probe serve DIR [--port N] [--admin-key KEY]
//
// Both open the engine on DIR and answer one JSON request per stdin line with
// one compact JSON line on stdout, in order, until end of input. `serve` also
// serves the API's HTTP service on 127.0.0.1 and first prints
// "serving http://127.0.0.1:<port>"; it ends at end of input or on SIGTERM.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quorvane/api/config.hpp"
#include "quorvane/api/engine.hpp"
#include "quorvane/api/service.hpp"
#include "quorvane/net/server.hpp"
#include "session.hpp"

namespace {

constexpr const char* kUsage =
    "usage: quorvane_api_probe session DIR\n"
    "       quorvane_api_probe serve DIR [--port N] [--admin-key KEY]\n";

struct Options {
    std::string mode;
    std::filesystem::path project;
    std::uint16_t port = 0;
    std::optional<std::string> admin_key;
};

std::optional<Options> parse_options(int argc, char** argv) {
    if (argc < 3) return std::nullopt;
    Options options{argv[1], argv[2], 0, std::nullopt};
    if (options.mode != "session" && options.mode != "serve") return std::nullopt;
    for (int i = 3; i < argc; ++i) {
        const std::string flag = argv[i];
        if (options.mode != "serve" || i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (flag == "--port") {
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            const int port = std::stoi(value);
            if (port > 65535) return std::nullopt;
            options.port = static_cast<std::uint16_t>(port);
        } else if (flag == "--admin-key") {
            if (value.empty()) return std::nullopt;  // an empty key would let an empty header in
            options.admin_key = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

std::string line_of(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int fail_line(const std::string& code, const std::string& message) {
    std::cout << line_of(quorvane::api_probe::error_answer(code, message)) << std::endl;
    return 1;
}

void answer_lines(quorvane::api_probe::Session& session) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::cout << line_of(session.answer(line)) << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    // SIGTERM and SIGINT are taken by a thread of ours (below), so the server's
    // threads inherit them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto engine = quorvane::api::open_api_engine(options->project);
    if (!engine) return fail_line("open", engine.error().message);
    quorvane::api_probe::Session session(options->project, *engine);
    if (options->mode == "session") {
        answer_lines(session);
        return 0;
    }
    auto config = quorvane::api::read_api_config(options->project);
    if (!config) return fail_line("config", config.error().message);
    (*engine)->set_admin_key(options->admin_key);
    quorvane::net::ServerOptions server_options;
    server_options.port = options->port;
    auto server = quorvane::net::Server::start(quorvane::api::api_router(*engine, config->origins), server_options);
    if (!server) return fail_line("serve", server.error().message);
    std::cout << "serving http://127.0.0.1:" << (*server)->port() << std::endl;
    std::thread([&server, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        (*server)->stop();
        std::cout.flush();
        std::_Exit(0);
    }).detach();
    answer_lines(session);
    (*server)->stop();
    return 0;
}
