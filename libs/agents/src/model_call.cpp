// One model call of an agent step: the request goes to the provider on a
// thread of its own that writes into a bounded channel of 64 events; this
// side reads the pieces one at a time and reports each before taking the
// next, so slow observers slow the stream instead of growing a queue.
#include <chrono>
#include <exception>
#include <thread>

#include "quorvane/agents/agent.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/llm_core/event_channel.hpp"

namespace quorvane::agents {

namespace {

using Clock = std::chrono::steady_clock;

// The producer side of one call. Whatever way the call ends, the transfer is
// told to stop, the reading end is closed (a producer waiting on a full
// channel wakes) and the thread is joined before this goes away.
class StreamTask {
public:
    // Starts the transfer at once. The outer token is tied to the task's own stop source, so a
    // stop by the caller and the destructor's stop reach the provider through the same token.
    StreamTask(std::shared_ptr<const llm_core::LlmProvider> provider, llm_core::LlmRequest request,
               std::stop_token outer)
        : outer_stop_(std::move(outer), [this] { stop_.request_stop(); }) {
        auto [sender, receiver] = llm_core::make_event_channel(llm_core::kStreamChannelCapacity);
        receiver_ = std::move(receiver);
        // The provider, the request and the sender move into the thread and belong to it. The
        // lambda is mutable because the sender is moved on again into stream().
        worker_ = std::thread(
            [this, provider = std::move(provider), request = std::move(request), sender = std::move(sender)]() mutable {
                // An exception that left a thread function would end the whole process, so
                // whatever stream() throws becomes an error outcome that join() hands back.
                try {
                    result_ = provider->stream(request, std::move(sender), stop_.get_token());
                } catch (const std::exception& e) {
                    result_ = fail(llm_core::other_error(std::string("Stream task panicked: ") + e.what()));
                } catch (...) {
                    result_ = fail(llm_core::other_error("Stream task panicked: unknown failure"));
                }
            });
    }
    StreamTask(const StreamTask&) = delete;
    StreamTask& operator=(const StreamTask&) = delete;
    ~StreamTask() {
        stop_.request_stop();
        // Closing has to come before the join: a producer blocked on a full channel would
        // otherwise not get to its end, and the join would wait for it.
        receiver_.close();
        if (worker_.joinable()) worker_.join();
    }

    std::optional<llm_core::StreamEvent> next() { return receiver_.recv(); }

    // Waits for the producer to end and gives its outcome.
    quorvane::Status join() {
        // No more events are wanted at this point, even if the producer has some left, as can
        // happen after a Failed event.
        receiver_.close();
        // The check lets the destructor run after join() has already been called. The join also
        // makes the thread's write to result_ visible here, which is why that field needs no lock.
        if (worker_.joinable()) worker_.join();
        return result_.value_or(fail(llm_core::other_error("Stream task panicked: no outcome")));
    }

private:
    // Declared before outer_stop_, whose callback uses it. If the outer token is already stopped,
    // that callback runs right in the constructor, so the source must exist by then; on
    // destruction the callback is removed first.
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> outer_stop_;
    llm_core::EventReceiver receiver_;
    std::optional<quorvane::Status> result_;
    std::thread worker_;
};

}  // namespace

Result<llm_core::LlmResponse> Agent::call_model_streaming(const std::vector<Message>& messages,
                                                          const std::optional<std::vector<nlohmann::json>>& tools,
                                                          std::uint32_t step, std::stop_token stop) {
    // Sent before the checks below, so observers can see this event without an AfterLlmCall: that
    // one follows only a call that ended well.
    emit_kind(events::BeforeLlmCall{step});
    const auto started = Clock::now();

    llm_core::LlmRequest request;
    request.model = config_.model_id;
    request.messages = messages;
    request.tools = tools;
    request.max_tokens = 4096;
    request.temperature = config_.temperature;
    request.stream = true;
    request.reasoning_format = reasoning_format_of(config_.reasoning_format);

    auto provider = llm_.get(config_.provider);
    if (!provider) return fail(llm_error(llm_core::other_error(llm_core::provider_not_found(config_.provider))));
    if (stop.stop_requested()) return fail(flow_cancelled());

    std::string content;
    std::string reasoning;
    std::vector<llm_core::ToolCall> tool_calls;
    std::optional<llm_core::TokenUsage> usage;
    std::string model;

    // The token is copied and not moved, because the checks after the stream still read it.
    StreamTask task(std::move(provider), std::move(request), stop);
    while (auto event = task.next()) {
        // The pieces are appended before the event is sent, since the event takes the text by move
        // and leaves the delta without it.
        if (auto* delta = std::get_if<llm_core::stream_event::Delta>(&*event)) {
            std::string delta_type;
            switch (delta->kind) {
                case llm_core::DeltaKind::Reasoning:
                    reasoning += delta->text;
                    delta_type = "reasoning";
                    break;
                case llm_core::DeltaKind::Content:
                    content += delta->text;
                    delta_type = config_.delta_type;
                    break;
                // System text joins the same content string as normal text; only the label given
                // to observers differs.
                case llm_core::DeltaKind::System:
                    content += delta->text;
                    delta_type = "system";
                    break;
            }
            emit_kind(events::LlmDelta{std::move(delta_type), std::move(delta->text)});
        } else if (auto* ready = std::get_if<llm_core::stream_event::ToolCallReady>(&*event)) {
            // A call that comes without an id gets a fresh random one, so that each entry in
            // tool_calls has an id.
            std::string id = ready->id ? *ready->id : "call_" + base::random_uuid_v4();
            tool_calls.push_back(llm_core::ToolCall{std::move(id), "function",
                                                    llm_core::ToolCallFunction{ready->name, ready->arguments}});
        } else if (auto* done = std::get_if<llm_core::stream_event::Done>(&*event)) {
            usage = done->usage;
            model = done->model;
        } else if (auto* error = std::get_if<llm_core::stream_event::Failed>(&*event)) {
            (void)task.join();
            // A stop often shows up as a transfer error, so the stop is tested first and reported
            // as a cancellation and not as a model error.
            if (stop.stop_requested()) return fail(flow_cancelled());
            return fail(llm_error(llm_core::other_error(error->message)));
        }
    }
    auto outcome = task.join();
    // The stop comes before the outcome here too: even a stream that ended well counts as
    // cancelled once the caller has asked to stop, and its collected text is dropped.
    if (stop.stop_requested()) return fail(flow_cancelled());
    // Covers a provider that reports its failure through the return value of stream() without
    // sending a Failed event.
    if (!outcome) return fail(llm_error(std::move(outcome.error())));

    llm_core::LlmResponse response;
    response.content = std::move(content);
    // Reasoning and tool calls are set only when there is something in them, so readers can test
    // for presence and need not check for an empty value as well.
    if (!reasoning.empty()) response.reasoning = std::move(reasoning);
    if (!tool_calls.empty()) response.tool_calls = std::move(tool_calls);
    response.usage = usage;
    response.model = std::move(model);

    // Two collected calls give the event false and 2, none gives true and 0, so the flag marks a
    // step in which the model asked for no tools.
    const auto tool_count = static_cast<std::uint32_t>(response.tool_calls ? response.tool_calls->size() : 0);
    emit_kind(
        events::AfterLlmCall{step, tool_count == 0, tool_count, response.content, response.reasoning,
                             static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()),
                             response.usage});
    return response;
}

}  // namespace quorvane::agents
