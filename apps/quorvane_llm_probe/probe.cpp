/*
 * Makes one model call, or one small lookup, from the command line and prints the outcome as JSON
 * lines on standard output. probe_main picks the command. For stream and complete, read_options
 * gathers the raw option values, read_call_options checks them and fills a CallOptions, and
 * probe_provider sets up the provider that the call then uses. resolve and usage bypass all of
 * this and take a single argument. Faults in the command line travel up as Result values and exit
 * 2 with the usage text, while a failed call exits 1.
 */
#include "probe.hpp"

#include <algorithm>
#include <charconv>
#include <expected>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/llm_core/manager.hpp"
#include "quorvane/llm_core/stream_call.hpp"
#include "quorvane/sdk/model_registry.hpp"
#include "quorvane/sdk/openai_compat.hpp"
#include "quorvane/sdk/usage.hpp"
#include "quorvane/sdk/wire.hpp"

namespace quorvane::llm_probe {

using nlohmann::json;
namespace lc = quorvane::llm_core;
namespace ev = quorvane::llm_core::stream_event;

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  quorvane_llm_probe stream|complete --base-url URL --model ID [--api-key KEY]\n"
    "      [--reasoning-format think_tags|reasoning_content|none] [--temperature T]\n"
    "      [--max-tokens N] [--tools JSON] (--prompt TEXT | --messages JSON)\n"
    "  quorvane_llm_probe resolve NAME\n"
    "  quorvane_llm_probe usage JSON\n";

// A command line the probe cannot run: its sentence goes before the usage text.
quorvane::Error usage_fault(std::string message) {
    return quorvane::Error(quorvane::Error::Kind::InvalidInput, std::move(message));
}

// The specific sentence comes first and the usage text follows after a blank line, both on
// standard error.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "error: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

// Invalid UTF-8 is replaced, not thrown on, so odd bytes in a model's text can't end the output
// early. The flush lets a reader follow a stream while it runs.
void print_line(const json& value) {
    std::string line = value.dump(-1, ' ', false, json::error_handler_t::replace);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

json usage_or_null(const std::optional<lc::TokenUsage>& usage) {
    return usage ? json(lc::to_json(*usage)) : json(nullptr);
}

// Each event becomes an object with its type and the fields of that kind. The branch is chosen at
// compile time for each alternative of the variant.
json event_to_json(const lc::StreamEvent& event) {
    json out = json::object();
    out["type"] = std::string(lc::stream_event_type(event));
    std::visit(
        [&out](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::PhaseStart> || std::is_same_v<E, ev::PhaseEnd>) {
                out["kind"] = std::string(lc::delta_kind_name(e.kind));
            } else if constexpr (std::is_same_v<E, ev::Delta>) {
                out["kind"] = std::string(lc::delta_kind_name(e.kind));
                out["text"] = e.text;
            } else if constexpr (std::is_same_v<E, ev::ToolCallReady>) {
                // A call without an id still gets the key, with null as its value.
                out["id"] = e.id ? json(*e.id) : json(nullptr);
                out["name"] = e.name;
                out["arguments"] = e.arguments;
            } else if constexpr (std::is_same_v<E, ev::Done>) {
                out["model"] = e.model;
                out["usage"] = usage_or_null(e.usage);
            } else {
                // Takes every alternative not named above, so each of them must have a message
                // member. A new event kind without one stops the build here instead of being
                // printed incomplete.
                out["message"] = e.message;
            }
        },
        event);
    return out;
}

json response_to_json(const lc::LlmResponse& r) {
    return json{
        {"content", r.content},
        {"model", r.model},
        {"reasoning", r.reasoning ? json(*r.reasoning) : json(nullptr)},
        {"tool_calls", r.tool_calls ? sdk::tool_calls_to_wire(*r.tool_calls) : json(nullptr)},
        {"usage", usage_or_null(r.usage)},
    };
}

// Drops the parser's message on purpose of its callers, each of which reports its own sentence
// about the expected shape.
std::optional<json> read_json_argument(std::string_view text) {
    auto value = base::parse_json(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// A checked command line. The model is held inside the request, and probe_provider reads it from
// there for the connection too.
struct CallOptions {
    std::string base_url;
    std::string api_key;
    lc::LlmRequest request;
};

// Option name to value, as given after the subcommand.
using OptionValues = std::map<std::string, std::string>;

// Reads `--name VALUE` / `--name=VALUE` pairs after the subcommand.
quorvane::Result<OptionValues> read_options(int argc, char** argv) {
    static const std::vector<std::string> kKnown = {"--base-url",    "--model",      "--api-key", "--reasoning-format",
                                                    "--temperature", "--max-tokens", "--tools",   "--prompt",
                                                    "--messages"};
    OptionValues out;
    // Index 0 is the program and index 1 the command, so options start at 2.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg, value;
        bool inline_value = false;
        // Cuts at the first '=', so --prompt=a=b has the value "a=b". The flag below is needed
        // because --prompt= gives an empty value that must not be mistaken for a missing one.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        if (std::find(kKnown.begin(), kKnown.end(), name) == kKnown.end())
            return quorvane::fail(usage_fault("unexpected argument '" + arg + "'"));
        if (!inline_value) {
            if (i + 1 >= argc) return quorvane::fail(usage_fault("a value is required for '" + name + "'"));
            // The next argument is taken as it stands, so --temperature -1 works and a prompt may
            // begin with dashes.
            value = argv[++i];
        }
        // Both spellings count as the same option: --model a --model=b is refused, not settled by
        // the last one.
        if (out.contains(name)) return quorvane::fail(usage_fault("'" + name + "' given more than once"));
        out[name] = value;
    }
    return out;
}

// Turns text options into a typed request and stops at the first fault. The required options are
// checked first, so a missing --base-url is reported ahead of a bad --temperature.
quorvane::Result<CallOptions> read_call_options(int argc, char** argv) {
    auto options = read_options(argc, argv);
    if (!options) return std::unexpected(options.error());
    auto& o = *options;
    // Returns a copy, and nothing for an option that wasn't given; an option given as empty text
    // still counts as given.
    auto take = [&o](const std::string& name) -> std::optional<std::string> {
        auto it = o.find(name);
        if (it == o.end()) return std::nullopt;
        return it->second;
    };
    CallOptions call;
    auto base_url = take("--base-url");
    auto model = take("--model");
    if (!base_url) return quorvane::fail(usage_fault("'--base-url' is required"));
    if (!model) return quorvane::fail(usage_fault("'--model' is required"));
    call.base_url = *base_url;
    call.request.model = *model;
    call.api_key = take("--api-key").value_or("");
    if (auto format = take("--reasoning-format")) {
        auto parsed = lc::reasoning_format_from_key(*format);
        if (!parsed)
            return quorvane::fail(usage_fault("'--reasoning-format' takes think_tags, reasoning_content or none"));
        call.request.reasoning_format = *parsed;
    }
    if (auto t = take("--temperature")) {
        float value = 0;
        auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), value);
        // from_chars stops at the first character it can't use, so the end is compared too: "0.7x"
        // reads 0.7 but leaves the x and is refused.
        if (t->empty() || ec != std::errc() || end != t->data() + t->size())
            return quorvane::fail(usage_fault("'--temperature' takes a number"));
        call.request.temperature = value;
    }
    if (auto n = take("--max-tokens")) {
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(n->data(), n->data() + n->size(), value);
        // The 32-bit type sets the range: 4294967296 is reported as out of range, and "-1" fails
        // because an unsigned read takes no minus sign.
        if (n->empty() || ec != std::errc() || end != n->data() + n->size())
            return quorvane::fail(usage_fault("'--max-tokens' takes a whole number from 0 to 4294967295"));
        call.request.max_tokens = value;
    }
    if (auto tools = take("--tools")) {
        auto value = read_json_argument(*tools);
        if (!value || !value->is_array())
            return quorvane::fail(usage_fault("'--tools' takes a JSON array of tool definitions"));
        call.request.tools = std::vector<json>(value->begin(), value->end());
    }
    auto prompt = take("--prompt");
    auto messages = take("--messages");
    // Equal presence means either both or neither were given, so one comparison catches both
    // mistakes.
    if (prompt.has_value() == messages.has_value())
        return quorvane::fail(usage_fault("give exactly one of '--prompt' and '--messages'"));
    if (prompt) {
        call.request.messages.push_back(lc::Message::user(*prompt));
    } else {
        auto value = read_json_argument(*messages);
        if (!value || !value->is_array())
            return quorvane::fail(usage_fault("'--messages' takes a JSON array of messages"));
        // Messages keep the order of the array, and the first one that can't be read ends the
        // whole command before any call is made.
        for (const auto& m : *value) {
            auto message = sdk::message_from_wire(m);
            if (!message) return quorvane::fail(usage_fault("'--messages': " + message.error().message));
            call.request.messages.push_back(std::move(*message));
        }
    }
    return call;
}

// Used for failures of the call itself, so no usage text is printed.
int report_failure(const quorvane::Error& error) {
    std::fprintf(stderr, "%s\n", error.display().c_str());
    return 1;
}

// Registers the connection and looks it up again under the same fixed name. The result can be
// null, which both callers check before use.
std::shared_ptr<lc::LlmProvider> probe_provider(const CallOptions& call, lc::LlmManager& manager) {
    sdk::register_openai_compat_provider(
        manager, sdk::ProviderConnection{"probe", call.base_url, call.api_key, call.request.model});
    return manager.get("probe");
}

int run_stream(const CallOptions& call) {
    lc::LlmManager manager;
    auto provider = probe_provider(call, manager);
    if (!provider) return report_failure(lc::other_error(lc::provider_not_found("probe")));
    auto stream = lc::StreamCall::start(provider, call.request);
    while (auto event = stream.next()) print_line(event_to_json(*event));
    // The final outcome is read after the last event. A stream that breaks off therefore leaves
    // its earlier lines on standard output, with the error on standard error and exit code 1.
    auto result = stream.finish();
    if (!result) return report_failure(result.error());
    return 0;
}

// Waits for the whole response and prints it as one line; on failure standard output stays empty.
int run_complete(const CallOptions& call) {
    lc::LlmManager manager;
    auto provider = probe_provider(call, manager);
    if (!provider) return report_failure(lc::other_error(lc::provider_not_found("probe")));
    auto response = provider->complete(call.request);
    if (!response) return report_failure(response.error());
    print_line(response_to_json(*response));
    return 0;
}

int run_resolve(std::string_view name) {
    auto registry = sdk::model_registry_load();
    auto found = sdk::model_registry_find(registry, name);
    // A name the registry doesn't know prints null and still exits 0, so callers must look at the
    // output, not the exit code.
    print_line(found ? json{{"model_id", found->model_id}, {"provider", found->provider}} : json(nullptr));
    return 0;
}

int run_usage(std::string_view text) {
    auto value = read_json_argument(text);
    if (!value) return usage_error("'usage' takes a JSON value");
    // Dumps the value from to_json directly, without converting it to json first as usage_or_null
    // does.
    std::string line = lc::to_json(sdk::usage_from_json(*value)).dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}

}  // namespace

int probe_main(int argc, char** argv) {
    if (argc < 2) return usage_error("a command is required");
    std::string_view command = argv[1];
    if (command == "resolve" || command == "usage") {
        // Three counts the program, the command and its one argument, so JSON containing spaces
        // must be quoted in the shell.
        if (argc != 3) return usage_error("'" + std::string(command) + "' takes exactly one argument");
        return command == "resolve" ? run_resolve(argv[2]) : run_usage(argv[2]);
    }
    // Checked before the options are read, so a mistyped command is named as such and not blamed
    // on its options.
    if (command != "stream" && command != "complete")
        return usage_error("unknown command '" + std::string(command) + "'");
    auto call = read_call_options(argc, argv);
    if (!call) return usage_error(call.error().message);
    return command == "stream" ? run_stream(*call) : run_complete(*call);
}

}  // namespace quorvane::llm_probe
