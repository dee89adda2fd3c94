// quorvane_flow_run: runs a flow document with the flows runtime, or drives
// a flow store folder, from the command line; see docs/flows.md.
//
//   quorvane_flow_run run --flow FILE --input TEXT [--provider NAME=BASE_URL]...
//       [--tools a,b] [--relay FILE] [--memory-door FILE] [--runs N] [--trace]
//   quorvane_flow_run store --dir DIR (list | read ID | save ID FILE | delete ID)
#include <fstream>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "quorvane/agents/flow_runner.hpp"
#include "quorvane/agents/flow_store.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/sdk/openai_compat.hpp"

namespace {

namespace agents = quorvane::agents;
using nlohmann::json;

// Upper bound handed to read_file for every file this program loads: the flow, the memories, the
// relay script and a document to save. It comes to 67108864 bytes, which still fits the int
// arithmetic on the right.
constexpr std::uint64_t kMaxInputBytes = 64 * 1024 * 1024;

// Guards std::cout, which the event callback and the result lines share.
std::mutex out_mu;

// Writes one JSON value per line. The lock is held across both the write and the flush, so lines
// from different threads can't interleave, and a reader on a pipe gets each event as soon as it is
// printed.
void print_line(const json& value) {
    std::lock_guard lock(out_mu);
    std::cout << value.dump() << '\n' << std::flush;
}

// Exit code 2 means the command line was wrong and goes with text on standard error; compare
// failure(), which exits 1.
int usage_error(const std::string& message) {
    std::cerr << "quorvane_flow_run: " << message << "\n"
              << "usage: quorvane_flow_run run --flow FILE --input TEXT [--provider NAME=BASE_URL]... [--tools a,b]\n"
              << "           [--relay FILE] [--memory-door FILE] [--runs N] [--trace]\n"
              << "       quorvane_flow_run store --dir DIR (list | read ID | save ID FILE | delete ID)\n";
    return 2;
}

// Run-time errors go to standard output as a JSON line, so whoever reads the event stream sees the
// error in the same place as the results.
int failure(const std::string& text) {
    print_line({{"error", text}});
    return 1;
}

// Read errors and parse errors come back through the same Result, so callers can't tell them apart
// except by message.
quorvane::Result<json> read_json_file(const std::string& path) {
    auto text = QV_TRY(quorvane::base::read_file(path, kMaxInputBytes));
    return quorvane::base::parse_json(text);
}

// A tool of the given name that answers "ok".
class StandInTool final : public quorvane::sdk::AgentTool {
public:
    // The one string serves as both name and id.
    explicit StandInTool(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    std::string id() const override { return name_; }
    std::string description() const override { return "A stand-in tool"; }
    // The parameters schema names no properties, so it puts no demand on the arguments a model
    // sends.
    json definition() const override {
        return {{"type", "function"},
                {"function", {{"name", name_}, {"description", description()}, {"parameters", {{"type", "object"}}}}}};
    }
    // The arguments are ignored, so even malformed ones get a successful answer.
    quorvane::Result<std::string> execute(const std::string&) const override { return std::string("ok"); }

private:
    std::string name_;
};

// Memories by name: a text, or {"error": …}.
class FileDoor final : public agents::MemoryDoor {
public:
    // Expects a JSON object keyed by memory name; run_command checks that before building the
    // door.
    explicit FileDoor(json memories) : memories_(std::move(memories)) {}
    // A lookup ends in one of three ways: an unknown name is NotFound, an object entry is a
    // scripted error, and anything else is the memory's text. The second argument plays no part.
    quorvane::Result<std::string> put_on(const std::string& memory, const std::string&) override {
        auto it = memories_.find(memory);
        if (it == memories_.end())
            return quorvane::fail(quorvane::Error::Kind::NotFound, "no memory is named " + memory);
        // An object always counts as an error here, even without an "error" key. {"error":
        // "locked"} fails with "locked", while {} fails with "unreadable memory".
        if (it->is_object())
            return quorvane::fail(quorvane::Error::Kind::Other, it->value("error", std::string("unreadable memory")));
        // Values that aren't strings are given as their JSON text, so 42 becomes "42" and [1,2]
        // becomes "[1,2]".
        return it->is_string() ? it->get<std::string>() : it->dump();
    }
    // Records are dropped, so a run never changes the memories that later runs read.
    void record(const std::string&, const agents::WornRunRecord&) override {}

private:
    json memories_;
};

// Keeps only role and content for the log; the other members of a Message are left out.
json message_json(const agents::Message& message) {
    return {{"role", quorvane::llm_core::role_name(message.role)}, {"content", message.content}};
}

// Replies taken in turn (the last one repeats); every turn is logged to
// FILE.calls as one JSON line.
class ScriptedRelay final : public agents::RelayHost {
public:
    // calls_path is only stored here; the file is opened when a turn is logged.
    ScriptedRelay(json replies, std::string calls_path)
        : replies_(std::move(replies)), calls_path_(std::move(calls_path)) {}

    // Logs the turn, picks the next reply under the lock, then turns that reply into a RelayReply
    // outside it. Each turn uses up one reply, including a reply that holds an error.
    quorvane::Result<agents::RelayReply> run_turn(const agents::RelayTurn& turn) override {
        json reply;
        {
            // One lock covers both the log append and the step of next_, so the order of lines in
            // the log is the order in which replies were handed out.
            std::lock_guard lock(mu_);
            json messages = json::array();
            for (const auto& message : turn.messages) messages.push_back(message_json(message));
            json line{{"agent_id", turn.agent_id},
                      {"agent_name", turn.agent_name},
                      {"model", turn.model},
                      {"system_prompt", turn.system_prompt},
                      {"messages", std::move(messages)},
                      {"reasoning_format", turn.reasoning_format},
                      {"tools", turn.tools},
                      {"input_note", turn.input_note ? json(*turn.input_note) : json(nullptr)},
                      {"temperature", turn.temperature ? json(*turn.temperature) : json(nullptr)},
                      {"max_steps", turn.max_steps},
                      {"can_stop_feedback", turn.can_stop_feedback}};
            // The temporary stream closes at the end of the statement, so the line is on its way
            // to the file before the reply is used. Append mode keeps lines from earlier turns and
            // earlier processes.
            std::ofstream(calls_path_, std::ios::app) << line.dump() << '\n';
            // Must come before the index below, since size() - 1 would wrap around on an empty
            // list. The turn has already been logged by then.
            if (replies_.empty()) return quorvane::fail(agents::flow_error("the relay has no replies"));
            // With two replies, turns 0, 1, 2 and 3 take indexes 0, 1, 1 and 1.
            reply = replies_[std::min(next_, replies_.size() - 1)];
            ++next_;
        }
        if (reply.contains("error")) return quorvane::fail(agents::flow_error(reply.value("error", std::string())));
        agents::RelayReply out;
        out.text = reply.value("text", std::string());
        out.stop = reply.value("stop", false);
        for (const auto& message : reply.value("transcript", json::array())) {
            // A missing role and an unknown role both end up as assistant.
            auto role = quorvane::llm_core::role_from_name(message.value("role", std::string("assistant")));
            out.transcript.push_back(agents::Message{
                role.value_or(quorvane::llm_core::Role::Assistant), message.value("content", json("")), {}, {}});
        }
        for (const auto& result : reply.value("tool_results", json::array())) {
            // Entries that read_tool_result_entry doesn't accept are skipped without failing the
            // turn.
            if (auto entry = agents::read_tool_result_entry(result)) out.tool_results.push_back(std::move(*entry));
        }
        return out;
    }

private:
    // Guards next_ and the appends to the calls file.
    std::mutex mu_;
    json replies_;
    std::size_t next_ = 0;
    std::string calls_path_;
};

// Empty pieces are dropped and spaces are kept: "a,,b" gives a and b, and an empty text gives an
// empty list.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        // With no comma left, the end of the text acts as one, so the last piece needs no special
        // case; start then becomes size() + 1 and ends the loop.
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Parses all options first, then loads the flow, registers providers and tools, attaches the
// optional door and relay, and finally runs. Bad options exit 2; an unreadable or invalid flow, or
// a failed run, exits 1.
int run_command(const std::vector<std::string>& args) {
    std::optional<std::string> flow_path, input, relay_path, door_path;
    std::vector<std::string> providers, tools;
    unsigned long runs = 1;
    bool trace = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i past the value it takes, so the loop doesn't see that argument again. Whatever
        // follows is taken as the value, even text that starts with dashes.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        std::optional<std::string> v;
        if (arg == "--trace") {
            trace = true;
            continue;
        }
        // The value is taken before the option name is checked, so an unknown option in last place
        // is reported as needing a value.
        if (!(v = value())) return usage_error(arg + " needs a value");
        if (arg == "--flow")
            flow_path = v;
        else if (arg == "--input")
            input = v;
        else if (arg == "--provider")
            providers.push_back(*v);
        else if (arg == "--tools")
            tools = split_commas(*v);
        else if (arg == "--relay")
            relay_path = v;
        else if (arg == "--memory-door")
            door_path = v;
        else if (arg == "--runs") {
            try {
                runs = std::stoul(*v);
            } catch (const std::exception&) {
                return usage_error("--runs needs a number");
            }
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    // Tests presence, not content, so an empty --input text is accepted.
    if (!flow_path || !input) return usage_error("run needs --flow and --input");

    auto flow_text = quorvane::base::read_file(*flow_path, kMaxInputBytes);
    if (!flow_text) return failure(flow_text.error().message);
    auto flow = agents::read_flow_definition_text(*flow_text);
    if (!flow) return failure("flow definition is invalid: " + flow.error().message);

    quorvane::llm_core::LlmManager llm;
    for (const auto& provider : providers) {
        const auto eq = provider.find('=');
        // The split is at the first '=', so "local=URL?x=1" gives the name "local" and the rest
        // "URL?x=1". An empty name is refused.
        if (eq == std::string::npos || eq == 0) return usage_error("--provider takes NAME=BASE_URL");
        quorvane::sdk::register_openai_compat_provider(llm, {provider.substr(0, eq), provider.substr(eq + 1), "", ""});
    }
    quorvane::sdk::ToolsManager run_tools;
    for (const auto& name : tools) run_tools.register_tool(std::make_shared<StandInTool>(name));

    auto callbacks = agents::CallbackManager::create();
    // Events are printed while the run is going on, ahead of that run's result line.
    callbacks->register_function([](const agents::FlowEvent& event) {
        print_line({{"event", agents::to_json(event)}});
    });

    // The flow, the providers and the tools are moved into the runner, so they must be complete by
    // this point.
    agents::FlowRunner runner(std::move(*flow), std::move(llm), std::move(run_tools), callbacks);
    runner.set_trace(trace);
    runner.set_memory_registry(std::make_shared<agents::MemoryRegistry>());
    if (door_path) {
        auto memories = read_json_file(*door_path);
        // A file that can't be read or parsed also lands here and exits 2.
        if (!memories || !memories->is_object()) return usage_error("--memory-door needs a JSON object of memories");
        runner.set_memory_door(std::make_shared<FileDoor>(std::move(*memories)));
    }
    if (relay_path) {
        auto script = read_json_file(*relay_path);
        if (!script || !script->is_object()) return usage_error("--relay needs a JSON object with \"replies\"");
        runner.set_relay(
            std::make_shared<ScriptedRelay>(script->value("replies", json::array()), *relay_path + ".calls"));
    }

    // All runs share one runner, door and relay, so scripted replies carry on from run to run
    // instead of starting over. The first failure ends the loop with earlier results already
    // printed; --runs 0 prints no result and exits 0.
    for (unsigned long n = 0; n < runs; ++n) {
        auto result = runner.run(*input);
        if (!result) return failure(result.error().display());
        print_line({{"result", agents::to_json(*result)}});
    }
    return 0;
}

// By position, args holds --dir, the folder, the command, and then the command's operands from
// index 3 on.
int store_command(const std::vector<std::string>& args) {
    if (args.size() < 3 || args[0] != "--dir") return usage_error("store needs --dir DIR and a command");
    const agents::FlowStore store(args[1]);
    const std::string& command = args[2];
    // Demands an exact operand count. A known command with too many or too few operands matches no
    // branch and falls through to the usage error at the end.
    auto need = [&](std::size_t count) { return args.size() == 3 + count; };
    if (command == "list" && need(0)) {
        auto rows = store.list();
        if (!rows) return failure(rows.error().message);
        json out = json::array();
        for (const auto& row : *rows) out.push_back(agents::to_json(row));
        print_line(out);
        return 0;
    }
    // Ids from the command line follow the flow id rule throughout, as the
    // task daemon's flow tasks do; the store itself also opens hand-named files.
    if ((command == "read" || command == "delete") && need(1)) {
        if (auto valid = agents::require_flow_id(args[3]); !valid) return failure(valid.error().message);
    }
    if (command == "read" && need(1)) {
        auto document = store.read(args[3]);
        if (!document) return failure(document.error().message);
        // An id with no stored document prints null and still exits 0.
        print_line(document->value_or(json(nullptr)));
        return 0;
    }
    if (command == "save" && need(2)) {
        auto document = read_json_file(args[4]);
        if (!document) return failure(document.error().message);
        auto summary = store.save(args[3], std::move(*document));
        if (!summary) return failure(summary.error().message);
        print_line(agents::to_json(*summary));
        return 0;
    }
    if (command == "delete" && need(1)) {
        auto removed = store.remove(args[3]);
        if (!removed) return failure(removed.error().message);
        // Prints what remove returned; the exit code is 0 whatever that value is.
        print_line(*removed);
        return 0;
    }
    return usage_error("unknown store command");
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a closed pipe or socket returns an error to the writer
    // instead of ending the process.
    quorvane::base::ignore_sigpipe();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("missing command");
    // Copied, not referenced: the erase below shifts the arguments down, and a reference to the
    // front would then name the next one.
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "run") return run_command(args);
    if (command == "store") return store_command(args);
    return usage_error("unknown command " + command);
}
