#include "quorvane/server/bridge/bridged_call.hpp"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/sdk/runner_event.hpp"
#include "quorvane/server/providers/cli_switches.hpp"
#include "quorvane/server/runner/turn_stream.hpp"

namespace quorvane::server {

namespace {

auto log() { return base::logger("quorvane_server::modules::model_bridge"); }

using llm_core::BridgeUsage;

constexpr std::chrono::seconds kRunnerLeaveTime{5};

// A runner that printed its end-of-run line may still be at work (saving its
// session): it gets a moment to leave, then its group is stopped. True when
// it had to be stopped.
bool let_finished_runner_leave(base::ChildProcess& process) {
    if (process.wait_exited_for(kRunnerLeaveTime)) return false;
    (void)process.kill_group(SIGKILL);
    return true;
}

BridgeUsage usage_of(const sdk::runner_event::Usage& usage) {
    return BridgeUsage{usage.input, usage.output, usage.total};
}

// A refusal the chat route answers with `status`.
std::unexpected<Error> refusal(Error::Kind kind, int status, std::string sentence) {
    Error error(kind, std::move(sentence));
    error.code = status;
    return std::unexpected(std::move(error));
}

// Stops a collected call's runner when its client hangs up. The server only
// sets a flag for that, so it is looked at a few times a second; the watch
// ends (and is joined) before the runner is reaped, so the group it may stop
// is still the runner's.
class HangUpWatch {
public:
    HangUpWatch(std::shared_ptr<const net::ConnectionStatus> client, pid_t group) {
        if (!client || group <= 0) return;
        thread_ = std::jthread([this, client = std::move(client), group](std::stop_token stop) {
            std::unique_lock lock(mutex_);
            while (!stop.stop_requested()) {
                if (client->client_gone.load()) {
                    ::killpg(group, SIGKILL);
                    return;
                }
                (void)woken_.wait_for(lock, stop, kHangUpLook, [] { return false; });
            }
        });
    }
    ~HangUpWatch() { end(); }
    HangUpWatch(const HangUpWatch&) = delete;
    HangUpWatch& operator=(const HangUpWatch&) = delete;

    void end() {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        thread_.join();
    }

private:
    static constexpr std::chrono::milliseconds kHangUpLook{100};
    std::mutex mutex_;
    std::condition_variable_any woken_;
    std::jthread thread_;
};

}  // namespace

net::Response bridge_error_response(int status, std::string_view message) {
    net::Response response = net::Response::json(llm_core::bridge_error_json(message));
    response.status = status;
    return response;
}

Result<PreparedBridgeCall> prepare_bridge_call(const llm_core::ChatRequest& request) {
    auto model = llm_core::parse_bridge_model(request.model);
    if (!model) {
        return refusal(Error::Kind::InvalidInput, 400,
                       "unknown bridge model " + base::debug_quoted(request.model) +
                           " \u2014 expected claude_code/<model> or acp:<agent>/<model>");
    }
    if (auto off = check_provider_switch(model->provider)) return refusal(Error::Kind::Refused, 403, std::move(*off));
    auto line = llm_core::bridge_messages_to_prompt(request, *model);
    if (!line) return refusal(Error::Kind::InvalidInput, 400, line.error().message);
    PreparedBridgeCall prepared;
    prepared.request_line = line->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    prepared.model = std::move(*model);
    prepared.stream = request.stream;
    return prepared;
}

Result<StartedBridgeCall> start_bridge_call(const PreparedBridgeCall& prepared,
                                            const sdk::RunnerCredentials& credentials) {
    auto command = sdk::runner_command(credentials);
    if (!command) return refusal(Error::Kind::Unreachable, 502, command.error().message);
    auto runner = sdk::spawn_runner(*command, "bridge call to " + prepared.model.provider);
    if (!runner) return refusal(Error::Kind::Unreachable, 502, runner.error().message);
    if (runner->process.stdin_pipe()) {
        // A runner that does not take its request shows that in what it prints.
        (void)write_runner_input(runner->process.stdin_pipe().get(), prepared.request_line);
        runner->process.close_stdin();
    }
    if (!runner->process.stdout_pipe()) {
        (void)runner->process.kill_group(SIGKILL);
        sdk::reap_runner(std::move(*runner), true);
        return refusal(Error::Kind::Unreachable, 502, "failed to capture runner stdout");
    }
    StartedBridgeCall call{std::move(*runner), nullptr, llm_core::new_bridge_completion(prepared.model.model_id()),
                           prepared.model.provider};
    call.output = std::make_unique<MaskedRunnerLines>(std::move(call.runner.process.stdout_pipe()));
    return call;
}

MaskedRunnerLines::MaskedRunnerLines(base::Fd out) : reader_(std::move(out)), mask_(studio_secrets()) {}

std::optional<std::string> MaskedRunnerLines::next_line() {
    while (ready_.empty()) {
        if (ended_) return std::nullopt;
        auto line = reader_.next_line();
        std::string shown;
        if (!line || !*line) {
            ended_ = true;
            shown = mask_.finish();
        } else {
            shown = mask_.feed(**line + "\n");
        }
        // What the mask hands on is whole lines (a held tail comes out as its own frame).
        for (std::size_t start = 0; start < shown.size();) {
            const std::size_t end = std::min(shown.find('\n', start), shown.size());
            ready_.push_back(shown.substr(start, end - start));
            start = end + 1;
        }
    }
    std::string line = std::move(ready_.front());
    ready_.pop_front();
    return line;
}

// ---- the stream -------------------------------------------------------------

struct BridgeStream::State {
    explicit State(StartedBridgeCall started) : call(std::move(started)) {}

    StartedBridgeCall call;
    std::optional<BridgeUsage> usage;
    bool completed = false;
    bool error_sent = false;
    bool final_sent = false;
    bool done = false;  // "data: [DONE]" given

    // Shared with stoppers on other threads; the group id stays valid until
    // the runner is reaped, which happens under the lock. A runner that has
    // finished its run is not stopped by a client that leaves: it ends (or is
    // ended) with the stream.
    struct Stop {
        std::mutex mutex;
        pid_t group = -1;
        bool finished = false;
        bool reaped = false;
    };
    std::shared_ptr<Stop> stop = std::make_shared<Stop>();

    void mark_finished() {
        std::lock_guard lock(stop->mutex);
        stop->finished = true;
    }

    void finish() {
        bool finished = false;
        {
            std::lock_guard lock(stop->mutex);
            if (stop->reaped) return;
            finished = stop->finished;
        }
        // Waits without the lock: the runner is not reaped here, so its group
        // id stays pinned for the kill below.
        if (finished) (void)let_finished_runner_leave(call.runner.process);
        std::lock_guard lock(stop->mutex);
        (void)call.runner.process.kill_group(SIGKILL);  // what is left of its group
        (void)call.runner.process.wait();
        stop->reaped = true;
    }
};

BridgeStream::BridgeStream(StartedBridgeCall call) : state_(std::make_unique<State>(std::move(call))) {
    state_->stop->group = state_->call.runner.process.pgid();
}

BridgeStream::BridgeStream(BridgeStream&&) noexcept = default;

BridgeStream::~BridgeStream() {
    if (state_) state_->finish();
}

std::function<void()> BridgeStream::stopper() const {
    return [stop = state_->stop] {
        std::lock_guard lock(stop->mutex);
        if (!stop->reaped && !stop->finished && stop->group > 0) ::killpg(stop->group, SIGKILL);
    };
}

std::optional<std::string> BridgeStream::next_frame() {
    State& s = *state_;
    if (s.done) return std::nullopt;
    while (!s.completed) {
        auto line = s.call.output->next_line();
        if (!line) break;  // the end of the output, or a read that failed
        auto event = sdk::parse_runner_line(*line);
        if (!event) continue;
        if (auto* text = std::get_if<sdk::runner_event::Text>(&*event))
            return llm_core::bridge_delta_chunk(s.call.completion, text->content, false);
        if (auto* reasoning = std::get_if<sdk::runner_event::Reasoning>(&*event))
            return llm_core::bridge_delta_chunk(s.call.completion, reasoning->content, true);
        if (auto* usage = std::get_if<sdk::runner_event::Usage>(&*event)) {
            s.usage = usage_of(*usage);
        } else if (auto* error = std::get_if<sdk::runner_event::Failed>(&*event)) {
            s.error_sent = true;
            return llm_core::bridge_error_chunk(error->message);
        } else {
            s.completed = true;
            s.mark_finished();
        }
    }
    // Past the end of the run: the closing frames, one per call.
    if (!s.completed && !s.error_sent) {
        s.error_sent = true;
        log()->warn("sdk runner ({}) stopped before finishing a streamed bridge call",
                    base::escape_control_chars(s.call.runner.label));
        return llm_core::bridge_error_chunk(llm_core::kRunnerStoppedEarly);
    }
    if (!s.error_sent && !s.final_sent) {
        s.final_sent = true;
        return llm_core::bridge_final_chunk(s.call.completion, s.usage);
    }
    // The runner is ended once the stream is (BridgeStream's destructor),
    // after the answer's end has gone out.
    s.done = true;
    return std::string(llm_core::kBridgeStreamEnd);
}

// ---- the collected reply ----------------------------------------------------

CollectedReply collect_bridged_call(StartedBridgeCall call, std::shared_ptr<const net::ConnectionStatus> client) {
    HangUpWatch watch(std::move(client), call.runner.process.pgid());
    std::string answer, reasoning;
    std::optional<BridgeUsage> usage;
    std::optional<std::string> error;
    bool completed = false;
    while (!completed) {
        auto line = call.output->next_line();
        if (!line) break;
        auto event = sdk::parse_runner_line(*line);
        if (!event) continue;
        if (auto* text = std::get_if<sdk::runner_event::Text>(&*event)) {
            answer += text->content;
        } else if (auto* piece = std::get_if<sdk::runner_event::Reasoning>(&*event)) {
            reasoning += piece->content;
        } else if (auto* counts = std::get_if<sdk::runner_event::Usage>(&*event)) {
            usage = usage_of(*counts);
        } else if (auto* failure = std::get_if<sdk::runner_event::Failed>(&*event)) {
            error = failure->message;
        } else {
            completed = true;
        }
    }
    watch.end();
    call.output.reset();
    const bool stopped = completed && let_finished_runner_leave(call.runner.process);
    sdk::reap_runner(std::move(call.runner), stopped);

    if (!completed && !error) error = std::string(llm_core::kRunnerStoppedEarly);
    if (answer.empty()) {
        if (error) return {502, llm_core::bridge_error_json(*error)};
        if (reasoning.empty()) return {502, llm_core::bridge_error_json(call.provider + " returned no output")};
    }
    auto body = llm_core::bridge_completion_json(call.completion, answer, reasoning, usage);
    if (error) body["bridge_error"] = *error;
    return {200, std::move(body)};
}

}  // namespace quorvane::server
