// quorvane_pipeline_run RUN.json: builds agents and one pipeline (or a lone
// agent) from a small description and runs it, printing every flow event as
// one JSON line as it is emitted and the outcome as the last line. Providers
// are OpenAI-compatible endpoints; tools are stand-ins that answer a fixed
// text, fail, or echo their arguments. See docs/pipelines.md.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "quorvane/agents/agent_builder.hpp"
#include "quorvane/agents/linear_pipeline.hpp"
#include "quorvane/agents/parallel_pipeline.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/sdk/openai_compat.hpp"

namespace {

namespace agents = quorvane::agents;
using nlohmann::json;

// Held for one whole line, so events emitted by several threads at once cannot mix their text.
std::mutex out_mu;

// dump() without an indent escapes newlines inside strings, so a value is exactly one line and a
// reader can split on '\n'. The flush lets a reader on a pipe see each event when it happens, not
// when the buffer fills.
void print_line(const json& value) {
    std::lock_guard lock(out_mu);
    std::cout << value.dump() << '\n' << std::flush;
}

// Writes to standard error only, which keeps standard output pure JSON lines, and returns the
// status so callers can end with it.
int usage_error(const std::string& message) {
    std::cerr << "quorvane_pipeline_run: " << message << "\n"
              << "usage: quorvane_pipeline_run RUN.json\n";
    return 2;
}

class StandInTool final : public quorvane::sdk::AgentTool {
public:
    StandInTool(std::string name, std::optional<std::string> output, std::optional<std::string> error)
        : name_(std::move(name)), output_(std::move(output)), error_(std::move(error)) {}
    std::string name() const override { return name_; }
    std::string id() const override { return name_; }
    std::string description() const override { return "A stand-in tool"; }
    // The schema is an object without declared properties, so the model is told of no arguments;
    // whatever it sends still reaches execute() as raw text.
    json definition() const override {
        return {{"type", "function"},
                {"function",
                 {{"name", name_},
                  {"description", description()},
                  {"parameters", {{"type", "object"}, {"properties", json::object()}}}}}};
    }
    // A set error wins over a set output, and the echo is used only when both are unset. An output
    // of "" counts as set, so it answers with empty text and not with the arguments.
    quorvane::Result<std::string> execute(const std::string& arguments) const override {
        if (error_) return std::unexpected(quorvane::sdk::execution_failed(*error_));
        if (output_) return *output_;
        return arguments;
    }

private:
    std::string name_;
    std::optional<std::string> output_;
    std::optional<std::string> error_;
};

class ScriptedDoor final : public agents::MemoryDoor {
public:
    explicit ScriptedDoor(json script) : script_(std::move(script)) {}
    // Both arguments are ignored, so every call gets the same scripted outcome: the error if the
    // script has that key, else the answer, else an empty string.
    quorvane::Result<std::string> put_on(const std::string&, const std::string&) override {
        if (script_.contains("error"))
            return quorvane::fail(quorvane::Error::Kind::Other, script_["error"].get<std::string>());
        return script_.value("answer", std::string());
    }
    void record(const std::string&, const agents::WornRunRecord&) override {}

private:
    json script_;
};

// One entry of "steps" after parsing. All entries are read into this form before the first runner
// is built.
struct Step {
    agents::FlowNode node;
    std::vector<std::string> reads;
    std::string writes;
    std::optional<std::string> model;
};

// A missing key and a JSON null both mean unset, while an empty string is a value. Any other type
// makes get throw a json exception, which main reports as a usage error.
std::optional<std::string> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

json payload_json(const agents::AgentPayload& payload) { return agents::to_json(payload); }

// Fills the context first, then builds a runner for every step from it, then runs either the first
// runner alone or a pipeline of all of them. Required fields are read with at(), whose exception
// main turns into status 2; a failed build or run returns 1.
int run(const json& plan) {
    const std::string kind = plan.at("kind").get<std::string>();
    // Refused before anything is registered; the later choice of pipeline relies on it, since its
    // else branch takes anything not linear as parallel.
    if (kind != "agent" && kind != "linear" && kind != "parallel") return usage_error("unknown kind: " + kind);

    agents::BuildContext context;
    for (const auto& provider : plan.value("providers", json::array())) {
        quorvane::sdk::register_openai_compat_provider(
            context.llm, {provider.at("name").get<std::string>(), provider.at("base_url").get<std::string>(),
                          provider.value("api_key", std::string()), ""});
    }
    for (const auto& tool : plan.value("tools", json::array())) {
        context.tools.register_tool(std::make_shared<StandInTool>(
            tool.at("name").get<std::string>(), optional_text(tool, "output"), optional_text(tool, "error")));
    }
    // A memory_door that is absent, null or not an object leaves the context without a scripted
    // door.
    if (auto door = plan.find("memory_door"); door != plan.end() && door->is_object()) {
        context.memory_door = std::make_shared<ScriptedDoor>(*door);
    }
    context.memories = std::make_shared<agents::MemoryRegistry>();
    // One flag with two users: the event callback sets it and the pipeline gets it through
    // set_stop_flag.
    context.cancel = std::make_shared<std::atomic<bool>>(false);

    std::vector<Step> steps;
    for (const auto& step : plan.value("steps", json::array())) {
        auto node = agents::read_flow_node(step.at("node"));
        if (!node) return usage_error("step node: " + node.error().message);
        // writes starts empty because its fallback needs the node, which has just been moved into
        // s. The step's own "writes" comes first, then the node's, then the node id: a node "a1"
        // with neither writes under "a1".
        Step s{std::move(*node), step.value("reads", std::vector<std::string>{}), "", optional_text(step, "model")};
        s.writes = optional_text(step, "writes").value_or(s.node.data.writes.value_or(s.node.id));
        steps.push_back(std::move(s));
    }

    const auto cancel_after = plan.contains("cancel_after_step") && !plan["cancel_after_step"].is_null()
                                  ? std::optional<std::uint32_t>(plan["cancel_after_step"].get<std::uint32_t>())
                                  : std::nullopt;
    // A cancel is a stop of the run as the studio's flows make one: the stop
    // flag for the steps not yet begun, and the stop request that ends the
    // model calls of the steps under way (a parallel run's other branches).
    auto cancel = context.cancel;
    auto stop = std::make_shared<std::stop_source>();
    // The shared pointers are captured by value, so the flag and the stop source live as long as
    // the callback does. The event is printed before the cancel check, so the line of the step
    // that triggers the cancel precedes its effects.
    context.callbacks->register_function([cancel_after, cancel, stop](const agents::FlowEvent& event) {
        print_line(agents::to_json(event));
        if (const auto* done = std::get_if<agents::events::PipelineStepDone>(&event.kind)) {
            if (cancel_after && done->step == *cancel_after) {
                cancel->store(true);
                stop->request_stop();
            }
        }
    });

    std::vector<agents::RunnerHandle> runners;
    for (const auto& step : steps) {
        // Every runner is built before any step runs, so a node that cannot be built ends the
        // program with no model call made by a step.
        auto runner = agents::build_agent_node(context, step.node, step.model);
        if (!runner) {
            print_line({{"error", runner.error().display()}});
            return 1;
        }
        runners.push_back(std::move(*runner));
    }

    const std::string input = plan.value("input", std::string());
    // A lone agent uses the first runner only; further steps are built but not run. The empty
    // check must come before front().
    if (kind == "agent") {
        if (runners.empty()) return usage_error("an agent run needs one step");
        auto result = runners.front()->run_text(input);
        if (!result) {
            print_line({{"error", result.error().display()}});
            return 1;
        }
        print_line(
            {{"result",
              {{"payload", payload_json(result->payload)}, {"stopped", result->stopped}, {"text", result->text}}}});
        return 0;
    }

    std::shared_ptr<agents::PipelineBase> pipeline;
    const std::string name = plan.value("name", std::string("pipeline"));
    if (kind == "linear") {
        pipeline = std::make_shared<agents::LinearPipeline>(name, plan.value("description", std::string()));
    } else {
        pipeline = std::make_shared<agents::ParallelPipeline>(name, plan.value("description", std::string()));
    }
    pipeline->set_callbacks(context.callbacks);
    pipeline->set_stop_flag(context.cancel);
    pipeline->set_verbose(plan.value("verbose", false));
    // runners[i] belongs to steps[i], because the build loop pushes one runner per step in order
    // or returns.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        pipeline->add_step(steps[i].reads, steps[i].writes, std::make_shared<agents::AgentNode>(runners[i]));
    }
    // The token comes from the same stop source that the event callback triggers.
    auto result = pipeline->run(input, stop->get_token());
    if (!result) {
        print_line({{"error", result.error().display()}});
        return 1;
    }
    print_line({{"result", agents::to_json(*result)}});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Done before any output, so that a reader closing the pipe early causes a failed write and
    // does not kill the process.
    quorvane::base::ignore_sigpipe();
    if (argc != 2) return usage_error("expected one RUN.json argument");
    // The limit passed is 16 MiB, or 16777216 bytes.
    auto text = quorvane::base::read_file(argv[1], 16 * 1024 * 1024);
    if (!text) return usage_error(text.error().message);
    auto plan = quorvane::base::parse_json(*text);
    if (!plan || !plan->is_object()) return usage_error("the run description is not a JSON object");
    // Lets run() read fields without checking each one: a missing key or a wrong type lands here
    // as status 2.
    try {
        return run(*plan);
    } catch (const json::exception& e) {
        return usage_error(std::string("bad run description: ") + e.what());
    }
}
