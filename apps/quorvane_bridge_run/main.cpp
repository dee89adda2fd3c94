// quorvane_bridge_run: drives the model bridge from outside the server.
//
//   quorvane_bridge_run binding --model SEL --base-url URL
//   quorvane_bridge_run call --request JSON [--print-request]
//
// `binding` prints the BridgeTarget the server answers for SEL, with the key
// from QUORVANE_LOCAL_TOKEN. `call` refuses as the chat route does (the
// bridge error object, exit 1), prints the runner request line with
// --print-request, and otherwise runs the agent runner and prints exactly the
// body the route answers: the frames of the stream, or the whole reply.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/json.hpp"
#include "quorvane/llm_core/model_bridge.hpp"
#include "quorvane/server/bridge/bridged_call.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/server/providers/cli_switches.hpp"

namespace {

namespace lc = quorvane::llm_core;
namespace srv = quorvane::server;

constexpr const char* kUsage =
    "Usage:\n"
    "  quorvane_bridge_run binding --model SEL --base-url URL\n"
    "  quorvane_bridge_run call --request JSON [--print-request]\n";

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_json_line(const nlohmann::json& value) {
    print(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "error: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

std::optional<std::string> local_token_setting() {
    const char* raw = std::getenv("QUORVANE_LOCAL_TOKEN");
    if (!raw || !*raw) return std::nullopt;
    return std::string(raw);
}

int binding(const std::map<std::string, std::string>& options) {
    if (!options.contains("--model") || !options.contains("--base-url"))
        return usage_error("binding needs --model and --base-url");
    const auto token = local_token_setting();
    if (!token) {
        std::fprintf(stderr, "QUORVANE_LOCAL_TOKEN is not set: the bridge's key is the server's local token\n");
        return 1;
    }
    const std::string& model = options.at("--model");
    auto target = lc::bridge_target(model, options.at("--base-url"), *token);
    if (!target) {
        std::fprintf(stderr, "%s is not a bridge model\n", model.c_str());
        return 1;
    }
    print(target->to_json().dump() + "\n");
    return 0;
}

int call(const std::map<std::string, std::string>& options, bool print_request) {
    if (!options.contains("--request")) return usage_error("call needs --request");
    auto body = quorvane::base::parse_ordered_json(options.at("--request"));
    if (!body) return usage_error("the request is not JSON: " + body.error().message);
    auto request = lc::read_chat_request(*body);
    if (!request) return usage_error("the request is refused: " + request.error().message);

    auto prepared = srv::prepare_bridge_call(*request);
    if (!prepared) {
        print_json_line(lc::bridge_error_json(prepared.error().message));
        return 1;
    }
    if (print_request) {
        print(prepared->request_line + "\n");
        return 0;
    }
    const quorvane::sdk::RunnerCredentials credentials{local_token_setting(), srv::claude_code_credentials(),
                                                       srv::studio_secrets()};
    auto started = srv::start_bridge_call(*prepared, credentials);
    if (!started) {
        print_json_line(lc::bridge_error_json(started.error().message));
        return 1;
    }
    if (prepared->stream) {
        srv::BridgeStream stream(std::move(*started));
        while (auto frame = stream.next_frame()) print(*frame);
        return 0;
    }
    auto reply = srv::collect_bridged_call(std::move(*started));
    print_json_line(reply.body);
    return reply.status == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage_error("no command given");
    const std::string command = argv[1];
    std::map<std::string, std::string> options;
    bool print_request = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--print-request") {
            print_request = true;
        } else if (arg.starts_with("--") && i + 1 < argc) {
            options[arg] = argv[++i];
        } else {
            return usage_error("unexpected argument " + arg);
        }
    }
    if (command == "binding") return binding(options);
    if (command == "call") return call(options, print_request);
    return usage_error("unknown command " + command);
}
