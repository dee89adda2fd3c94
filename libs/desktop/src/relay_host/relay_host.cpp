/*
 * Runs one agent turn through the relay service and reports its progress as flow events.
 * run_turn() resolves the model binding, prepares tools and request body, and starts a worker
 * thread for the streaming call. QueueObserver copies each report from the worker into a
 * ProgressQueue; the calling thread pops it, lets take() fold it into the TurnRecord and emits the
 * event. The record and the callbacks are therefore touched by the calling thread alone, and the
 * worker's result is read only after join().
 */
#include "quorvane/desktop/relay_host/relay_host.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "quorvane/base/hash.hpp"
#include <fmt/ranges.h>
#include "quorvane/desktop/workspace_tools/workspace_tools.hpp"
#include "quorvane/relay/run_body.hpp"
#include "quorvane/relay/stream_client.hpp"
#include "quorvane/relay/tool_schema.hpp"

namespace quorvane::desktop::relay_host {

namespace {

using Clock = std::chrono::steady_clock;
using agents::FlowEvent;
namespace events = agents::events;

// Written out here, while stop_feedback_spec() takes its name from the tool's own definition, so
// the two have to agree.
constexpr std::string_view kStopTool = "stop_feedback";

std::uint32_t narrow_count(std::uint64_t value) {
    // Caps instead of wrapping: 5000000000 becomes 4294967295, where a plain cast would give
    // 705032704.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t millis_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The text of the last user message: a string as it is, the "text" parts of
// a part list joined by newlines, anything else as compact JSON.
std::string input_text(const std::vector<agents::Message>& messages) {
    // Searched from the end, and the first user message met decides, even if it yields an empty
    // text.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role != llm_core::Role::User) continue;
        const nlohmann::json& content = it->content;
        if (content.is_string()) return content.get<std::string>();
        // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw.
        if (!content.is_array()) return content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::vector<std::string> texts;
        for (const auto& part : content) {
            // A part without a "type" yields null, which differs from "text", and is skipped like
            // an image part. Text parts "a" and "b" with an image between them give "a", a newline
            // and "b".
            if (!part.is_object() || part.value("type", nlohmann::json()) != "text") continue;
            auto text = part.find("text");
            if (text != part.end() && text->is_string()) texts.push_back(text->get<std::string>());
        }
        return fmt::to_string(fmt::join(texts, "\n"));
    }
    return {};
}

// The relay form of the built-in stop tool: {"description","input_schema","name"}.
nlohmann::json stop_feedback_spec() {
    // The tool object is built just to read its definition and is not run here. The relay form
    // differs in one key: "parameters" becomes "input_schema".
    const nlohmann::json function = agents::StopFeedbackTool(nullptr).definition().at("function");
    return {{"name", function.at("name")},
            {"description", function.at("description")},
            {"input_schema", function.at("parameters")}};
}

// One report of the stream, copied out of the worker's call.
struct StepStarted {
    std::uint32_t step;
};
struct Delta {
    std::string kind;
    std::string text;
};
struct ToolCalled {
    std::string id;
    std::string name;
    std::string arguments;
};
struct ToolFinished {
    std::string id;
    std::string name;
    std::string output;
    bool is_error;
    std::uint64_t duration_ms;
};
using Progress = std::variant<StepStarted, Delta, relay::LegRecord, ToolCalled, ToolFinished>;

// Unbounded: the worker never waits for the page; memory grows with the backlog.
class ProgressQueue {
public:
    void push(Progress item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        // Signalled after the lock is let go, so the woken reader does not run straight into a
        // held mutex.
        ready_.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
    }
    // None once closed and drained.
    std::optional<Progress> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        // Closing does not discard anything: with two items left after close(), two more calls
        // return them and the third returns nullopt.
        if (items_.empty()) return std::nullopt;
        Progress item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Progress> items_;
    bool closed_ = false;
};

// Its methods run on the worker thread and do nothing but push. It holds the queue by reference,
// so the queue must outlive it.
class QueueObserver final : public relay::ServerRunObserver {
public:
    explicit QueueObserver(ProgressQueue& queue) : queue_(queue) {}
    void leg_started(std::uint32_t step) override { queue_.push(StepStarted{step}); }
    void stream_delta(std::string_view kind, std::string_view content) override {
        // The arguments are views into the caller's data, while the item is read later on another
        // thread, so the text is copied into strings.
        queue_.push(Delta{std::string(kind), std::string(content)});
    }
    void leg_finished(const relay::LegRecord& leg) override { queue_.push(leg); }
    void tool_started(std::string_view id, std::string_view name, std::string_view input) override {
        queue_.push(ToolCalled{std::string(id), std::string(name), std::string(input)});
    }
    void tool_finished(std::string_view id, std::string_view name, std::string_view output, bool is_error,
                       std::uint64_t duration_ms) override {
        queue_.push(ToolFinished{std::string(id), std::string(name), std::string(output), is_error, duration_ms});
    }

private:
    ProgressQueue& queue_;
};

std::optional<llm_core::TokenUsage> leg_usage(const relay::LegRecord& leg) {
    // Two zero counts are taken as usage not reported, which keeps a made-up zero out of the
    // event.
    if (leg.input_tokens == 0 && leg.output_tokens == 0) return std::nullopt;
    llm_core::TokenUsage usage;
    usage.input_tokens = narrow_count(leg.input_tokens);
    usage.output_tokens = narrow_count(leg.output_tokens);
    if (leg.total_tokens) usage.total_tokens = narrow_count(*leg.total_tokens);
    if (leg.reasoning_tokens) usage.reasoning_tokens = narrow_count(*leg.reasoning_tokens);
    return usage;
}

// What the progress of one turn adds to the conversation and the payload.
struct TurnRecord {
    std::vector<agents::ToolResultEntry> tool_results;
    // The pending lists hold the calls and results of the current step until its LegRecord
    // arrives; tool_results and new_messages grow over the whole turn.
    std::vector<llm_core::ToolCall> pending_calls;
    std::vector<agents::Message> pending_tool_messages;
    std::vector<agents::Message> new_messages;
};

// Folds one report into the record and answers its event.
agents::FlowEventKind take(Progress progress, TurnRecord& record) {
    return std::visit(
        [&](auto&& item) -> agents::FlowEventKind {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, StepStarted>) {
                return events::BeforeLlmCall{item.step};
            } else if constexpr (std::is_same_v<T, Delta>) {
                return events::LlmDelta{std::move(item.kind), std::move(item.text)};
            } else if constexpr (std::is_same_v<T, ToolCalled>) {
                // Copied first, since the event on the next line moves the same strings away.
                record.pending_calls.push_back({item.id, "function", {item.name, item.arguments}});
                return events::BeforeToolCall{std::move(item.name), std::move(item.arguments)};
            } else if constexpr (std::is_same_v<T, ToolFinished>) {
                // The relay reports is_error, while the entry and the event carry success, hence
                // the negation.
                record.tool_results.push_back({item.id, item.name, item.output, !item.is_error});
                record.pending_tool_messages.push_back(agents::Message::tool(item.id, item.output));
                return events::AfterToolCall{std::move(item.name), std::move(item.output), !item.is_error,
                                             item.duration_ms};
            } else {
                // What remains is relay::LegRecord, which closes a step after its tools were
                // reported. The transcript needs the assistant message before the results of its
                // calls, so reports in the order call t1, result t1, leg end become assistant with
                // t1, then tool t1.
                std::optional<std::vector<llm_core::ToolCall>> calls;
                if (!record.pending_calls.empty()) calls = std::move(record.pending_calls);
                // A moved-from vector has no guaranteed content, so it is cleared before the next
                // step fills it.
                record.pending_calls.clear();
                record.new_messages.push_back(agents::Message::assistant(item.text, std::move(calls)));
                for (auto& message : record.pending_tool_messages) record.new_messages.push_back(std::move(message));
                record.pending_tool_messages.clear();
                std::optional<std::string> reasoning;
                if (!item.reasoning.empty()) reasoning = item.reasoning;
                return events::AfterLlmCall{item.step,      item.tool_count == 0, item.tool_count,
                                            item.text,      std::move(reasoning), item.duration_ms,
                                            leg_usage(item)};
            }
        },
        std::move(progress));
}

struct TurnTools {
    relay::ToolHost dispatcher;
    nlohmann::json specs = nlohmann::json::array();
};

// Opens the workspace tools and narrows them to those the agent declares. A turn without tools
// needs no workspace root and gets an empty dispatcher and an empty list; a turn with tools but no
// root is refused.
Result<TurnTools> turn_tools(const agents::RelayTurn& turn, const std::optional<std::string>& root,
                             std::stop_token stop) {
    TurnTools out;
    if (turn.tools.empty()) return out;
    if (!root) return fail(Error::Kind::Other, "agent declares tools but the relay run has no workspace root");
    auto opened = workspace_tools::open_workspace_tools(*root, std::move(stop));
    if (!opened) return fail(Error::Kind::Other, "relay " + opened.error().message);
    auto dispatcher = std::move(*opened);
    std::vector<std::string> available;
    // Names are gathered before only_tools() narrows the set, so the error can list what the
    // workspace offers. If "read" and "grab" are declared and "read" and "write" exist, it names
    // "grab" as missing and lists "read, write".
    for (const auto& definition : dispatcher->definitions()) available.push_back(definition.name);
    std::vector<std::string> missing;
    for (const auto& name : turn.tools)
        if (std::find(available.begin(), available.end(), name) == available.end()) missing.push_back(name);
    if (!missing.empty()) {
        std::sort(available.begin(), available.end());
        return fail(
            Error::Kind::Other,
            fmt::format("Agent node '{}' declares tool(s) this run cannot provide: {}. Available: {}", turn.agent_name,
                        fmt::to_string(fmt::join(missing, ", ")),
                        available.empty() ? std::string("(none)") : fmt::to_string(fmt::join(available, ", "))));
    }
    dispatcher->only_tools(turn.tools);
    // The specs follow the dispatcher's order, not the order in which the agent declares its
    // tools.
    for (const auto& definition : dispatcher->definitions())
        if (std::find(turn.tools.begin(), turn.tools.end(), definition.name) != turn.tools.end())
            out.specs.push_back(relay::tool_schema(definition));
    out.dispatcher = std::move(dispatcher);
    return out;
}

}  // namespace

nlohmann::json write_tool_call_function(const llm_core::ToolCall& call) {
    return {{"id", call.id},
            {"type", call.type},
            {"function", {{"name", call.function.name}, {"arguments", call.function.arguments}}}};
}

// tool_calls and tool_call_id are left out when unset, not written as null.
nlohmann::json turn_message_json(const llm_core::Message& message) {
    nlohmann::json out = {{"role", std::string(llm_core::role_name(message.role))}, {"content", message.content}};
    if (message.tool_calls) {
        nlohmann::json calls = nlohmann::json::array();
        for (const auto& call : *message.tool_calls) calls.push_back(write_tool_call_function(call));
        out["tool_calls"] = std::move(calls);
    }
    if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
    return out;
}

quorvane::Result<agents::RelayReply> RelayHost::run_turn(const agents::RelayTurn& turn) {
    const auto started = Clock::now();
    // Looked up before the first event, so a missing binding returns an error without any
    // AgentInit.
    auto binding = bindings_.find(turn.model);
    if (binding == bindings_.end())
        return quorvane::fail(agents::flow_error(fmt::format(
            "no binding resolved for model pick \"{}\" \u2014 was it removed from your Quorvane models?", turn.model)));
    auto emit = [&](agents::FlowEventKind kind) {
        if (turn.callbacks) turn.callbacks->emit(FlowEvent{turn.agent_id, "agent", std::move(kind)});
    };
    emit(events::AgentInit{turn.agent_name, turn.model, binding->second.model_id, input_text(turn.messages),
                           turn.system_prompt, turn.can_stop_feedback});

    // stop_ is handed to the local tools, while turn.cancel, set in the options below, is handed
    // to the relay call.
    auto tools = turn_tools(turn, workspace_root_, stop_);
    if (!tools) return quorvane::fail(agents::flow_error(tools.error().message));
    // Added apart from the workspace tools, so an agent that declares none can still be offered
    // the stop tool.
    if (turn.can_stop_feedback) tools->specs.push_back(stop_feedback_spec());

    nlohmann::json messages = nlohmann::json::array();
    try {
        for (const auto& message : turn.messages) messages.push_back(turn_message_json(message));
    } catch (const std::exception& e) {
        return quorvane::fail(agents::flow_error(fmt::format("cannot serialize turn messages: {}", e.what())));
    }
    // The task id is the same for each turn of an agent, while the run id is drawn anew. Messages
    // and specs are moved into the body and must not be read afterwards.
    nlohmann::json body = {{"task_id", "composer:" + turn.agent_id},
                           {"run_id", base::random_uuid_v4()},
                           {"messages", std::move(messages)},
                           {"provider", "openai_compatible"},
                           {"custom_model", relay::custom_model_json(binding->second)},
                           {"system_prompt", agents::join_two_texts(turn.input_note, turn.system_prompt)},
                           {"reasoning_format", turn.reasoning_format},
                           {"tools", std::move(tools->specs)}};
    if (turn.temperature) {
        const double widened = *turn.temperature;
        // JSON has no form for NaN or infinity, so those become an explicit null; a turn without a
        // temperature leaves the key out.
        body["temperature"] = std::isfinite(widened) ? nlohmann::json(widened) : nlohmann::json();
    }

    relay::ServerRunOptions options;
    if (turn.can_stop_feedback) options.stop_tool = std::string(kStopTool);
    options.stop = turn.cancel;
    ProgressQueue queue;
    // Two layers: an empty optional means the worker threw and worker_failure says why, while a
    // failed Result inside it is an error the relay call reported.
    std::optional<Result<relay::ServerRunOutcome>> result;
    std::string worker_failure;
    // The stream's blocking reads and the local tool calls stay off this thread,
    // so each report becomes its event while the service is still talking.
    std::thread worker([&, host = std::move(tools->dispatcher)] {
        // An exception that leaves a thread's function ends the whole process through
        // std::terminate, so both handlers turn it into text.
        try {
            QueueObserver observer(queue);
            result = relay::run_server_stream(token_, body, host, std::nullopt, observer, options);
        } catch (const std::exception& e) {
            worker_failure = e.what();
        } catch (...) {
            worker_failure = "unknown failure";
        }
        // Runs after success and failure alike; without it the loop below would wait in pop() for
        // ever.
        queue.close();
    });
    // The worker refers to locals of this function, so each way out from here on has to join it
    // first.
    TurnRecord record;
    try {
        while (auto progress = queue.pop()) emit(take(std::move(*progress), record));
    } catch (...) {
        // An observer that throws must not leave the worker unjoined.
        worker.join();
        // The join before this can finish without a reader, because the queue has no limit and
        // push() never waits for space.
        throw;
    }
    // The queue being drained is not enough: join() is what makes the worker's writes to result
    // and worker_failure visible here.
    worker.join();

    const std::uint64_t duration_ms = millis_since(started);
    if (!result) return quorvane::fail(agents::flow_error("relay turn task failed: " + worker_failure));
    if (!*result) {
        const auto& error = result->error();
        // Cancelling is answered with its own error and without an AgentFailed event.
        if (error.kind == Error::Kind::Cancelled) return quorvane::fail(agents::flow_cancelled());
        std::string text = error.kind == Error::Kind::Timeout ? std::string("relay turn timed out") : error.message;
        emit(events::AgentFailed{turn.agent_name, text, duration_ms});
        return quorvane::fail(agents::flow_error(std::move(text)));
    }
    relay::ServerRunOutcome& outcome = **result;
    const auto reason =
        outcome.stopped ? agents::CompletionReason::StopFeedback : agents::CompletionReason::FinalAnswer;
    // The event gets copies of the answer and the tool results; the reply below moves the
    // originals away, so this order matters.
    emit(events::AgentCompleted{turn.agent_name, agents::AgentPayload{outcome.answer, record.tool_results, {}}, reason,
                                duration_ms});
    agents::RelayReply reply;
    reply.text = std::move(outcome.answer);
    reply.tool_results = std::move(record.tool_results);
    reply.transcript = std::move(record.new_messages);
    reply.stop = outcome.stopped;
    reply.reason = reason;
    // Without any usage event the reply's usage stays unset, so a caller can tell unknown from
    // zero.
    if (outcome.usage_events > 0) {
        llm_core::TokenUsage usage;
        usage.input_tokens = narrow_count(outcome.input_tokens);
        usage.output_tokens = narrow_count(outcome.output_tokens);
        // Added in 64 bits and capped afterwards: 3000000000 plus 3000000000 gives 4294967295 and
        // not a wrapped sum. The total can thus be less than the two parts together.
        usage.total_tokens = narrow_count(outcome.input_tokens + outcome.output_tokens);
        reply.usage = usage;
    }
    return reply;
}

}  // namespace quorvane::desktop::relay_host
