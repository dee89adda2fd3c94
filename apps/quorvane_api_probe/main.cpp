// quorvane_api_probe: drives a project's API engine from outside.
//
//   quorvane_api_probe session DIR
//
// opens the engine on DIR, then answers one JSON request per stdin line with
// one compact JSON line on stdout, in order, until end of input.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/api/engine.hpp"
#include "session.hpp"

namespace {

constexpr const char* kUsage = "usage: quorvane_api_probe session DIR\n";

std::string line_of(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int run_session(const std::filesystem::path& project) {
    auto engine = quorvane::api::open_api_engine(project);
    if (!engine) {
        std::cout << line_of(quorvane::api_probe::error_answer("open", quorvane::api::engine_error_text(engine.error())))
                  << std::endl;
        return 1;
    }
    quorvane::api_probe::Session session(project, *engine);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::cout << line_of(session.answer(line)) << std::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (argc != 3 || std::string(argv[1]) != "session") {
        std::cerr << kUsage;
        return 2;
    }
    return run_session(argv[2]);
}
