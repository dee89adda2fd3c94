// quorvane_tool_run: runs one agent tool from the command line, with the
// context and the standard dispatcher that the server's tool routes build.
//
//   quorvane_tool_run --root DIR [--index] [--agent ID] [--conversation ID]
//                     [--task ID] [--shared-channel ID] [--companion]
//                     [--memory on|off] [--doors FILE] [--speech on|off]
//                     (--list | --tool NAME [--args JSON])
//
// --memory sets the user's memory switch for this run; without it the switch
// is read from the remote service (user_memory_setting), and the tools of
// the library "memory" are withheld when it is off. --doors FILE answers the
// five door libraries from a script (scripted_doors.hpp); without it they
// are not registered. --speech (default on) is the speech mode handed to
// apply_speech_mode with the doors: off takes the tool speak away.
//
// Prints one line on stdout: {"data":<answer>,"success":true} (exit 0),
// {"error":"<display text>","success":false} (exit 1), or with --list
// {"tools":[<definitions>]}. A command line it cannot use exits 2.
#include "scripted_doors.hpp"

#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/memory/memory_client.hpp>
#include <quorvane/agent_tools/executor/params.hpp>
#include <quorvane/base/log.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/bus.hpp>
#include <quorvane/core/store/store.hpp>
#include <quorvane/core/store/store_lock.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace stdfs = std::filesystem;
using namespace quorvane;

constexpr int kExitToolFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::string_view kUsage =
    "usage: quorvane_tool_run --root DIR [--index] [--agent ID] [--conversation ID] [--task ID] "
    "[--shared-channel ID] [--companion] [--memory on|off] [--doors FILE] [--speech on|off] "
    "(--list | --tool NAME [--args JSON])";

struct Options {
    std::optional<std::string> root;
    bool index = false;
    std::optional<std::string> agent;
    std::optional<std::string> conversation;
    std::optional<std::string> task;
    std::optional<std::string> shared_channel;
    bool companion = false;
    std::optional<std::string> memory;
    std::optional<std::string> doors;
    std::optional<std::string> speech;
    bool list = false;
    std::optional<std::string> tool;
    std::optional<std::string> args;
};

// A command line that does not say what to run (answered with the usage text).
Error usage_error(std::string message) { return {Error::Kind::InvalidInput, std::move(message)}; }

Result<Options> parse_command_line(int argc, char** argv) {
    Options options;
    const std::map<std::string_view, std::optional<std::string> Options::*> valued = {
        {"--root", &Options::root},
        {"--agent", &Options::agent},
        {"--conversation", &Options::conversation},
        {"--tool", &Options::tool},
        {"--args", &Options::args},
        {"--task", &Options::task},
        {"--shared-channel", &Options::shared_channel},
        {"--memory", &Options::memory},
        {"--doors", &Options::doors},
        {"--speech", &Options::speech},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--index" || word == "--list" || word == "--companion") {
            bool& flag = word == "--index" ? options.index : word == "--list" ? options.list : options.companion;
            if (flag) return std::unexpected(usage_error(std::string(word) + " is given twice"));
            flag = true;
            continue;
        }
        auto it = valued.find(word);
        if (it == valued.end()) return std::unexpected(usage_error("unknown argument: " + std::string(word)));
        if (i + 1 >= argc) return std::unexpected(usage_error(std::string(word) + " needs a value"));
        std::optional<std::string>& slot = options.*(it->second);
        if (slot) return std::unexpected(usage_error(std::string(word) + " is given twice"));
        slot = argv[++i];
    }
    if (!options.root) return std::unexpected(usage_error("--root is required"));
    if (options.list == options.tool.has_value()) {
        return std::unexpected(usage_error("give exactly one of --list and --tool"));
    }
    if (options.args && !options.tool) return std::unexpected(usage_error("--args goes with --tool"));
    if (options.memory && *options.memory != "on" && *options.memory != "off") {
        return std::unexpected(usage_error("--memory takes on or off"));
    }
    if (options.speech && *options.speech != "on" && *options.speech != "off") {
        return std::unexpected(usage_error("--speech takes on or off"));
    }
    return options;
}

std::optional<std::string> trimmed_id(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    const std::string_view text = base::trim_unicode_whitespace(*id);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

void print_line(const nlohmann::ordered_json& value) {
    std::cout << value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n' << std::flush;
}

int fail(const std::string& display) {
    print_line(nlohmann::ordered_json{{"error", display}, {"success", false}});
    return kExitToolFailed;
}

int run(const Options& options) {
    std::error_code ec;
    const stdfs::path given(*options.root);
    if (!stdfs::is_directory(given, ec)) {
        std::cerr << "quorvane_tool_run: --root is not a folder: " << given.string() << "\n" << kUsage << "\n";
        return kExitUsage;
    }

    // As the server does: the active project's store from the user folder,
    // and the server's own event bus as the context's sink.
    agent_tools::StoreHandle store;
    stdfs::path root = stdfs::canonical(given, ec);
    if (ec) return fail(agent_tools::io_error(ec.message()).display());
    std::shared_ptr<core::EventSink> sink;
    if (options.index) {
        auto opened = core::Store::open_for_project(root);
        if (!opened) return fail("Internal error: opening the project's index: " + core::display(opened.error()));
        root = opened->root;
        store = std::make_shared<core::StoreLock>(std::move(opened->store));
        sink = std::make_shared<core::EventBus>();
    }

    std::shared_ptr<tool_run::DoorScriptFile> door_script;
    if (options.doors) {
        auto loaded = tool_run::DoorScriptFile::load(*options.doors);
        if (!loaded) {
            std::cerr << "quorvane_tool_run: " << loaded.error().message << "\n" << kUsage << "\n";
            return kExitUsage;
        }
        door_script = std::move(*loaded);
    }

    agent_tools::ToolContext context(root);
    context.with_conversation(options.conversation).with_agent(options.agent);
    context.task_id = trimmed_id(options.task);
    context.shared_channel = trimmed_id(options.shared_channel);
    context.agentless = options.companion;
    if (sink) context.with_host(sink);
    auto dispatcher = agent_tools::ToolDispatcher::standard(std::move(context), store);
    // The server's order: the door libraries, the speech setting between
    // studio and scripts, and the memory switch last.
    if (door_script) {
        const auto doors = tool_run::make_scripted_doors(door_script);
        dispatcher.with_conversations(doors.conversations).with_stats(doors.stats).with_studio(doors.studio);
        dispatcher.apply_speech_mode(options.speech.value_or("on") == "on");
        dispatcher.with_scripts(doors.scripts).with_project_api(doors.project_api);
    }
    const bool memory_on = options.memory ? *options.memory == "on" : agent_tools::user_memory_setting();
    dispatcher.apply_memory_setting(memory_on);

    if (options.list) {
        nlohmann::ordered_json tools = nlohmann::ordered_json::array();
        for (const auto& definition : dispatcher.definitions()) tools.push_back(definition.to_json());
        print_line(nlohmann::ordered_json{{"tools", std::move(tools)}});
        return 0;
    }

    nlohmann::json args = nlohmann::json::object();
    if (options.args) {
        auto parsed = agent_tools::parse_tool_args(*options.args);
        if (!parsed) return fail(parsed.error().display());
        args = std::move(*parsed);
    }
    auto answer = dispatcher.execute(*options.tool, std::move(args));
    if (!answer) return fail(answer.error().display());
    nlohmann::ordered_json out;
    out["data"] = std::move(*answer);
    out["success"] = true;
    print_line(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    base::LogOptions log;
    const char* filter = std::getenv("QUORVANE_LOG");
    log.filter = filter ? filter : "warn";
    (void)base::init_logging(log);

    auto options = parse_command_line(argc, argv);
    int code = kExitUsage;
    if (!options) {
        std::cerr << "quorvane_tool_run: " << options.error().message << "\n" << kUsage << "\n";
    } else {
        code = run(*options);
    }
    base::flush_logs();
    return code;
}
