/*
 * Starts Claude Code and Codex as task runs, each with an optional memory fetched before the run
 * and updated after it. claude_command and codex_command make their early checks and return a
 * PreparedAgentRun; its wait runs the launch closure, which fetches the memory, builds the request
 * and spawns the child, whose output feeds a shared stream state. ClaudeCodeRunHandle and
 * CodexRunHandle wait for the child, then read that state under its mutex to compose the output
 * tail. After a successful run with a memory, run_sleep_claude gets a prompt from the memory
 * service, has a model answer it and posts the reply.
 */
#include "quorvane/vizede/coding_agents.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/group_stamp.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/node_locator.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/relay/clip.hpp"
#include "quorvane/relay/memory.hpp"
#include "quorvane/sdk/native_tool_switches.hpp"
#include "quorvane/sdk/runner_command.hpp"
#include "quorvane/tasks/result_file.hpp"
#include "quorvane/vizede/bindings.hpp"
#include "quorvane/vizede/door.hpp"
#include "quorvane/vizede/memory_mcp.hpp"
#include "quorvane/vizede/paths.hpp"
#include "quorvane/vizede/permissions.hpp"

namespace quorvane::vizede {

namespace {

using nlohmann::json;
using tasks::RunExit;
using tasks::RunOutcome;
using tasks::TaskReason;

// The fetch before a run may take 60 seconds, and each service call of the sleep after it 300. The
// end of the run can cut both short.
constexpr auto kDressLimit = std::chrono::seconds(60);
constexpr auto kSleepDoorLimit = std::chrono::seconds(300);
constexpr std::size_t kSleepErrorBytes = 400;
constexpr auto kSleepStopPoll = std::chrono::milliseconds(50);

// Text of nothing but whitespace counts as none, so a workdir of spaces is not taken for a folder.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed(base::trim_unicode_whitespace(*text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// One line of JSON, with invalid UTF-8 replaced instead of making dump throw. The runner's
// requests need the single line, since a newline ends each of them.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// How Claude Code reaches its model, as the server starts it for the studio's
// turns: through the endpoint of claude-endpoint.json, and on the user's
// Anthropic key while the switch says to run on it.
std::map<std::string, std::string> claude_code_model_env() {
    std::map<std::string, std::string> env;
    if (auto endpoint = sdk::read_claude_endpoint(sdk::claude_endpoint_file());
        endpoint && !endpoint->base_url.empty()) {
        env["ANTHROPIC_BASE_URL"] = endpoint->base_url;
        // The token goes only with its own endpoint: without a base URL neither variable is set.
        if (endpoint->auth_token) env["ANTHROPIC_AUTH_TOKEN"] = *endpoint->auth_token;
    }
    if (auto key = claude_code_api_key()) env["ANTHROPIC_API_KEY"] = std::move(*key);
    return env;
}

std::string cap_tail(const std::string& text) { return tasks::keep_text_tail(text, kAgentTailBytes, kAgentTailMarker); }

// The report of the memory sleep goes below the tail, uncapped.
std::optional<std::string> with_sleep_report(std::optional<std::string> tail, const std::string& report) {
    // With no tail before it, the report stands alone and starts without a newline.
    if (tail && !tail->empty()) return *tail + "\n--- " + report;
    return "--- " + report;
}

bool has_content(const std::optional<std::string>& text) {
    return text && !base::trim_unicode_whitespace(*text).empty();
}

std::string outcome_text(const RunOutcome& outcome) {
    switch (outcome.kind) {
        case RunOutcome::Kind::Succeeded: return "succeeded";
        case RunOutcome::Kind::Failed:
            // A failure with code 3 reads "failed with exit code 3"; without a code it is just
            // "failed".
            return outcome.exit_code ? fmt::format("failed with exit code {}", *outcome.exit_code) : "failed";
        case RunOutcome::Kind::TimedOut: return "timed out";
        case RunOutcome::Kind::Cancelled: return "cancelled";
        case RunOutcome::Kind::Errored: return "errored: " + outcome.message;
        case RunOutcome::Kind::Orphaned: return "orphaned";
    }
    // Reached only for a value that no case names. The switch has no default, so a compiler can
    // warn when a kind is added.
    return "ended";
}

// Cancels `abort` once `stopped` holds (asked every 50 ms) until the watch
// it returns ends.
std::jthread abort_when(std::function<bool()> stopped, net::CancelToken& abort) {
    // The thread refers to `abort`, so `abort` must outlive it; callers declare `abort` first or
    // end the watch early. It cancels at most once and is then done. Destroying the returned
    // jthread requests its stop and joins it.
    return std::jthread([stopped = std::move(stopped), &abort](std::stop_token over) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!over.stop_requested()) {
            if (stopped()) {
                abort.cancel();
                return;
            }
            // The predicate is always false, so this wakes when the 50 ms are over or at once when
            // a stop is requested. Ending the watch thus does not wait out the interval. The mutex
            // guards no data; the wait merely needs a lock.
            wake.wait_for(lock, over, kSleepStopPoll, [] { return false; });
        }
    });
}

// Reads a pipe to its end on a thread of its own; a failed read counts as
// having read nothing more.
std::thread read_all(base::Fd fd, std::string& into) {
    // `into` is filled by reference: it must outlive the thread, and its owner may read it only
    // after the join.
    return std::thread([fd = std::move(fd), &into]() mutable {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            // A signal can interrupt a read without loss, so it is tried again. Zero is the end of
            // the pipe and other negative values are errors; both end the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            into.append(buffer, static_cast<std::size_t>(n));
        }
    });
}

// Runs one claude process with `instruction` as its system prompt and `message` on its stdin, and
// returns its trimmed output. Three threads serve the pipes while this one watches for the exit,
// the end of the run and the time limit. Done one after another, a full pipe could leave both
// processes waiting for each other.
Result<std::string> sleep_pass_claude(const WornMemory& memory, const std::string& instruction,
                                      const std::string& message) {
    // Strict MCP configuration without a config file leaves the pass no MCP servers, and it is not
    // saved as a session.
    std::vector<std::string> argv{"claude",
                                  "-p",
                                  "--tools",
                                  "",
                                  "--setting-sources",
                                  "",
                                  "--strict-mcp-config",
                                  "--no-session-persistence",
                                  "--system-prompt",
                                  instruction};
    if (memory.model) {
        argv.push_back("--model");
        argv.push_back(*memory.model);
    }
    // claude may exit before it has read its input. The write then fails with an error that the
    // writer thread can keep, where SIGPIPE would end this whole process.
    base::ignore_sigpipe();
    base::SpawnOptions options;
    // Keeps Claude Code's own automatic memory out of the pass.
    options.env["CLAUDE_CODE_DISABLE_AUTO_MEMORY"] = "1";
    if (auto path = tasks::login_path()) options.env["PATH"] = *path;
    // to the model as the run it sleeps on
    for (auto& [name, value] : claude_code_model_env()) options.env[name] = std::move(value);
    options.stdin_mode = base::Stdio::Pipe;
    // Recorded before claude runs, so nothing it starts can outlive a crash
    // of ours unrecorded.
    if (memory.on_group) {
        // The callback refers to `memory`, which outlives the child here. A group that cannot be
        // stamped is not reported.
        options.on_group_made = [&memory](pid_t group) {
            if (auto stamp = base::stamp_group(group)) memory.on_group(*stamp);
        };
    }
    auto child = base::ChildProcess::spawn(argv, options);
    if (!child) return fail(Error::Kind::Other, "the sleep could not start claude: " + child.error().message);
    if (!child->stdin_pipe()) return fail(Error::Kind::Other, "the sleep's claude has no stdin");

    // Filled by the two reader threads, so they may be read only after the joins below.
    std::string out, err;
    std::thread out_reader = read_all(std::move(child->stdout_pipe()), out);
    std::thread err_reader = read_all(std::move(child->stderr_pipe()), err);
    // The message goes in on its own thread: a pass that never reads it is
    // still stopped by the deadline below.
    std::optional<std::string> write_error;
    // write_error belongs to this thread until the join.
    std::thread writer([&, fd = std::move(child->stdin_pipe())]() mutable {
        std::string_view rest = message;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                write_error = std::strerror(errno);
                break;
            }
            // A write may take only part of the text. If 65536 of 100000 bytes went in, the next
            // round sends the remaining 34464.
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    });

    const auto deadline = SteadyClock::now() + std::chrono::seconds(kSleepPassSeconds);
    // Set when this function itself ends the pass. It is reported ahead of the exit status and
    // other errors, which are then only effects of the kill.
    std::optional<std::string> stopped;
    for (;;) {
        // The exit is tested first, so a pass that finished just as time ran out keeps its answer.
        if (child->has_exited()) break;
        if (auto why = sleep_stop_reason(memory)) {
            // A cancel and a time limit read differently: the first says that the pass was stopped
            // with its run, the second gives the reason, such as "not slept — the run timed out
            // after 600s".
            stopped = memory.cancel && memory.cancel->requested() ? "the sleep's claude was stopped with its run"
                                                                  : "not slept \u2014 " + *why;
            break;
        }
        if (SteadyClock::now() >= deadline) {
            stopped = fmt::format("the sleep's claude took over {}s and was stopped", kSleepPassSeconds);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    (void)child->kill_group(SIGKILL);
    // The kill above is sent after a normal exit too. A process that claude left behind could hold
    // the pipes open, and these joins would then not return.
    writer.join();
    out_reader.join();
    err_reader.join();
    auto status = child->wait();
    if (stopped) return fail(Error::Kind::Other, *stopped);
    if (!status) return fail(Error::Kind::Other, "the sleep's claude failed: " + status.error().message);
    // Success is looked at before write_error: claude may have answered without reading all of its
    // input, and that answer counts.
    if (status->success()) return std::string(base::trim_unicode_whitespace(out));
    if (write_error) return fail(Error::Kind::Other, "the sleep could not hand claude the run: " + *write_error);
    // The explanation comes from stderr, else from stdout, else it is the fixed words.
    std::string said(base::trim_unicode_whitespace(err));
    if (said.empty()) said = std::string(base::trim_unicode_whitespace(out));
    if (said.empty()) said = "no output";
    // A process ended by a signal has no exit code, so the signal is named instead, with 0 when
    // neither is known.
    const std::string how = status->code ? fmt::format("exit code: {}", *status->code)
                                         : fmt::format("signal: {}", status->signal.value_or(0));
    return fail(Error::Kind::Other,
                fmt::format("the sleep's claude exited {}: {}", how, relay::clip_text(said, kSleepErrorBytes)));
}

// A run whose dress (and tool listing) happens in `wait`, never under the
// task manager's lock; the child starts once they are done.
class PreparedAgentRun final : public tasks::RunHandle {
public:
    // Starts the run; `began` is when its time limit began.
    using Launch = std::function<quorvane::Result<std::unique_ptr<tasks::RunHandle>>(SteadyClock::time_point began)>;
    // `cancel` must not be null, as wait and cancel() both use it unchecked. `limit` serves only
    // to tell a launch that ran out of time from one that failed; the launch itself must watch the
    // clock.
    PreparedAgentRun(Launch launch, std::shared_ptr<tasks::RunCancel> cancel, std::optional<std::chrono::seconds> limit)
        : launch_(std::move(launch)), cancel_(std::move(cancel)), limit_(limit) {}

    // The once flag lets several callers wait: the first does the work, the others block until it
    // is done, and all get the same exit.
    RunExit wait() override {
        std::call_once(once_, [&] {
            // A run cancelled before its turn ends here, with no memory fetched and no process
            // started.
            if (cancel_->requested()) {
                exit_ = RunExit{std::nullopt, RunOutcome::cancelled()};
                return;
            }
            const auto began = SteadyClock::now();
            // Runs without mutex_, so cancel() is not held up while the memory is fetched. The
            // fetch notices a cancel through the shared cancel object instead.
            auto launched = launch_(began);
            if (!launched) {
                // A dress that the run's cancel or time limit cut short ends
                // the run as that, not as a memory that could not be worn.
                if (cancel_->requested())
                    exit_ = RunExit{std::nullopt, RunOutcome::cancelled()};
                else if (limit_ && SteadyClock::now() >= began + *limit_)
                    exit_ = RunExit{std::nullopt, RunOutcome::timed_out()};
                else
                    exit_ = RunExit{std::nullopt, RunOutcome::errored(launched.error().message)};
                return;
            }
            {
                // The lock covers only the handover. If it were held during the child's wait,
                // cancel() could not get in before the child had ended.
                std::lock_guard lock(mutex_);
                child_ = std::move(*launched);
            }
            // A cancel that came before the handover found no child to stop and left only its
            // request, which is passed on here. A cancel that comes later sees child_ itself. When
            // the two overlap, the child can be cancelled twice.
            if (cancel_->requested()) child_->cancel();
            exit_ = child_->wait();
        });
        return exit_;
    }

    void cancel() override {
        // The request must come before the look at child_. In the other order, wait could store
        // the child and find no request between the two steps, and the cancel would be lost.
        cancel_->request();
        std::lock_guard lock(mutex_);
        if (child_) child_->cancel();
    }

private:
    Launch launch_;
    std::shared_ptr<tasks::RunCancel> cancel_;
    std::optional<std::chrono::seconds> limit_;
    std::mutex mutex_;
    // Null until the launch has succeeded.
    std::unique_ptr<tasks::RunHandle> child_;
    std::once_flag once_;
    // Written only inside the once call and read after it, so it needs no lock.
    RunExit exit_;
};

// Whether the run has ended by its cancel or its time limit (counted from
// `began`).
std::function<bool()> run_ended(const tasks::RunRequest& request, SteadyClock::time_point began) {
    // Copies the cancel pointer and the limit, so the function does not depend on `request`
    // staying alive. With a limit of 600 seconds it turns true 600 seconds after `began`; without
    // a limit only a cancel ends the run.
    return [cancel = request.cancel, limit = tasks::run_time_limit(request.execution), began] {
        return cancel->requested() || (limit && SteadyClock::now() >= began + *limit);
    };
}

// The sleep after the run ends with the run: its cancel, and its time limit
// counted from when the run began.
void bind_run_end(WornMemory& memory, const tasks::RunRequest& request, SteadyClock::time_point began) {
    memory.cancel = request.cancel;
    memory.on_group = request.on_group;
    memory.time_limit = tasks::run_time_limit(request.execution);
    // Without a time limit there is no deadline, and sleep_stop_reason then looks at the cancel
    // alone.
    if (memory.time_limit) memory.deadline = began + *memory.time_limit;
}

// The parts "gpt" and "3 tool calls" give "--- gpt · 3 tool calls".
std::string usage_line(std::vector<std::string> parts) { return fmt::format("--- {}", fmt::join(parts, " · ")); }

}  // namespace

// Sends the start of the task's prompt to the memory agent and keeps what it returns: `block`,
// which goes into the system prompt, and `recalled`, which goes back at the sleep. Any failure is
// returned as an error, so the run does not start without the memory it asked for. With an empty
// `stopped`, only the client's own time limit ends the call.
quorvane::Result<WornMemory> wear_task_memory(const std::string& token, const MemoryAgentChoice& choice,
                                              const std::string& run_id, const std::optional<std::string>& model,
                                              const std::string& task_prompt, const std::function<bool()>& stopped) {
    auto fail_with = [](const Error& why) {
        return quorvane::fail(tasks::runner_error("this task wears a memory and it could not be worn: " + why.message));
    };
    auto path = relay::memory_agent_path(choice.agent_id, "/dress");
    if (!path) return fail_with(path.error());
    const json body = {{"query", std::string(base::truncate_chars(task_prompt, kMemoryQueryChars))}};
    net::ClientOptions options;
    options.timeouts.total = kDressLimit;
    const net::HttpClient client(options);
    net::CancelToken abort;
    std::optional<std::jthread> watch;
    if (stopped) watch.emplace(abort_when(stopped, abort));
    auto answer = relay::memory_door_send(client, token, *path, body, &abort);
    // Ends the watch as soon as the answer is in; from here on nothing asks `stopped` or touches
    // `abort`.
    watch.reset();
    if (!answer) return fail_with(answer.error());
    WornMemory worn;
    worn.token = token;
    worn.agent_id = choice.agent_id;
    worn.workdir = choice.workdir;
    worn.run_id = run_id;
    worn.model = model;
    worn.task_prompt = task_prompt;
    // Fields are taken where they have the expected type. An answer of another shape is no error
    // and leaves them as they were.
    if (answer->is_object()) {
        if (auto it = answer->find("recalled"); it != answer->end() && it->is_array())
            for (const auto& item : *it)
                if (item.is_string()) worn.recalled.push_back(item.get<std::string>());
        if (auto it = answer->find("block"); it != answer->end() && it->is_string())
            worn.block = it->get<std::string>();
    }
    return worn;
}

// Nullopt means that the sleep may go on. The cancel is looked at first, so a run that was
// cancelled and is also past its deadline counts as cancelled.
std::optional<std::string> sleep_stop_reason(const WornMemory& memory) {
    if (memory.cancel && memory.cancel->requested()) return std::string("the run was cancelled");
    if (memory.deadline && memory.time_limit && SteadyClock::now() >= *memory.deadline)
        return fmt::format("the run timed out after {}s", memory.time_limit->count());
    return std::nullopt;
}

// Lets the memory take in a finished run in three steps: ask the service for a prompt, have a
// model answer it, send the answer back. Each way out returns a report text, failures included,
// because the task has already succeeded and a failed sleep must not change that.
std::string run_sleep_claude(const WornMemory& memory, const std::string& final_text,
                             const std::vector<std::string>& tool_trace) {
    // `calls` holds one entry, since the whole run is handed over as a single prompt with its
    // answer and tool trail.
    json body = {
        {"calls", json::array({{{"prompt", memory.task_prompt}, {"answer", final_text}, {"tool_trail", tool_trace}}})},
        {"run_id", memory.run_id},
        {"recalled", memory.recalled}};
    if (memory.workdir) body["project_path"] = *memory.workdir;

    auto report = [&](const json& value) { return relay::format_memory_changes(value); };
    auto error_report = [&](const Error& why) {
        return report(json{{"agent", memory.agent_id}, {"error", why.message}});
    };
    auto not_slept = [&](const std::string& why) {
        return report(json{{"agent", memory.agent_id}, {"error", "not slept \u2014 " + why}});
    };
    // A run that ran out of time or was cancelled sleeps no more: the door
    // call in flight is abandoned, and the line says why.
    if (auto why = sleep_stop_reason(memory)) return not_slept(*why);
    net::ClientOptions options;
    options.timeouts.total = kSleepDoorLimit;
    const net::HttpClient client(options);
    net::CancelToken abort;
    // Watches over both service calls until the function returns. It is declared after `abort`, so
    // it is destroyed first, while `abort` still exists.
    const std::jthread watch = abort_when([&memory] { return sleep_stop_reason(memory).has_value(); }, abort);
    // `body` is captured by reference, so the second call also carries the reply that is added to
    // it later.
    auto door = [&](const std::string& path) -> Result<json> {
        return relay::memory_door_send(client, memory.token, path, body, &abort);
    };
    // A door call that the run's end cut short says why the memory was not
    // slept, not how the call failed.
    auto door_failed = [&](const Error& why) {
        if (auto stop = sleep_stop_reason(memory)) return not_slept(*stop);
        return error_report(why);
    };

    auto prompt_path = relay::memory_agent_path(memory.agent_id, "/sleep/prompt");
    auto reply_path = relay::memory_agent_path(memory.agent_id, "/sleep/reply");
    if (!prompt_path) return error_report(prompt_path.error());
    auto asked = door(*prompt_path);
    if (!asked) return door_failed(asked.error());
    const json& answer = *asked;
    // An answer without both texts is no failure: it is reported as the service gave it, and no
    // model is run.
    if (!answer.is_object() || !answer.contains("instruction") || !answer["instruction"].is_string() ||
        !answer.contains("message") || !answer["message"].is_string())
        return report(answer);
    const std::string instruction = answer["instruction"];
    const std::string message = answer["message"];

    // Asked again because the first call may have used up the time that was left; no model pass is
    // then started.
    if (auto why = sleep_stop_reason(memory)) return not_slept(*why);
    int pass_seconds = kSleepPassSeconds;
    if (memory.deadline) {
        // The Codex pass ends with the run's time (rounded up to a second,
        // so the run's own deadline has passed by then).
        const auto left = std::chrono::ceil<std::chrono::seconds>(*memory.deadline - SteadyClock::now()).count();
        // With 90.2 seconds left the pass gets 91, and with an hour left at most
        // kSleepPassSeconds. The lower bound of 1 covers a deadline that passed just after the
        // check above. The Claude pass needs no such figure, as it asks sleep_stop_reason while it
        // runs.
        pass_seconds = static_cast<int>(std::clamp<std::int64_t>(left, 1, kSleepPassSeconds));
    }
    auto reply = memory.codex
                     ? run_sleep_codex(instruction, message, memory.model, pass_seconds, memory.cancel, memory.on_group)
                     : sleep_pass_claude(memory, instruction, message);
    if (!reply) {
        // A cancelled pass says so itself; one the time limit ended was not slept.
        if (auto stop = sleep_stop_reason(memory); stop && !memory.cancel->requested()) return not_slept(*stop);
        return error_report(reply.error());
    }
    body["reply"] = *reply;
    auto replied = door(*reply_path);
    if (!replied) return door_failed(replied.error());
    return report(*replied);
}

// The Codex form of the pass: hands the agent runner one request and gathers the streamed text in
// a state of its own. The time limit and the cancel travel in the RunRequest, so there is no
// polling loop here as in sleep_pass_claude.
Result<std::string> run_sleep_codex(const std::string& instruction, const std::string& message,
                                    const std::optional<std::string>& model, int timeout_secs,
                                    std::shared_ptr<tasks::RunCancel> cancel,
                                    std::function<void(const base::GroupStamp&)> on_group) {
    json request = {{"provider", "acp:codex"},
                    {"mode", "ask"},
                    {"thinking", false},
                    {"system_prompt", instruction},
                    {"prompt", message}};
    if (model) request["model"] = *model;
    auto command = agent_runner_command("task-sleep");
    if (!command) return std::unexpected(command.error());
    tasks::RunRequest run;
    run.execution.timeout_secs = static_cast<std::uint64_t>(timeout_secs);
    run.execution.env = command->env;
    // A null cancel leaves the one that the RunRequest was made with.
    if (cancel) run.cancel = std::move(cancel);
    run.on_group = std::move(on_group);
    auto state = std::make_shared<SleepStreamState>();
    auto input = std::make_shared<tasks::RunInputQueue>(compact(request) + "\n");
    // The callback holds shares of both objects, so they last as long as it does. It never writes
    // to `input`; the share only keeps the queue alive.
    auto child = tasks::spawn_run_process(
        command->argv, run, input, [state, input](const std::string& line) { handle_sleep_stream_line(*state, line); });
    if (!child) return fail(Error::Kind::Other, "the sleep could not start the agent runner: " + child.error().message);
    const RunExit exit = (*child)->wait();
    std::lock_guard lock(state->mutex);
    // An error from the stream is told ahead of the process's outcome, which would give little
    // more than an exit code.
    if (state->error) return fail(Error::Kind::Other, "the sleep's Codex failed: " + *state->error);
    if (exit.outcome.kind != RunOutcome::Kind::Succeeded)
        return fail(Error::Kind::Other, "the sleep's Codex did not finish: " + outcome_text(exit.outcome));
    std::string reply(base::trim_unicode_whitespace(state->text));
    // A pass that ended well but wrote only whitespace is a failure, so no empty reply is sent on
    // to the memory.
    if (reply.empty()) return fail(Error::Kind::Other, "the sleep's Codex answered nothing");
    return reply;
}

std::optional<std::filesystem::path> own_program() { return sdk::current_program(); }

// A runner found by the upward search wins over one in the lib folder. A program path without a
// parent has no place for the second search to start from.
std::optional<std::filesystem::path> find_sdk_runner(const std::filesystem::path& program) {
    if (auto found = sdk::find_resource_upward(program, "sdk-runner", "runner.mjs")) return found;
    if (!program.has_parent_path()) return std::nullopt;
    return sdk::find_resource_in_lib(program, "sdk-runner", "runner.mjs");
}

AgentRunnerCommand node_runner_command(const std::filesystem::path& script, const std::string& channel) {
    return AgentRunnerCommand{{core::find_node_binary().string(), script.string()},
                              {{"QUORVANE_PERMISSION_CHANNEL", channel}}};
}

quorvane::Result<AgentRunnerCommand> agent_runner_command(const std::string& channel) {
    std::optional<std::filesystem::path> script;
    // A path named in the environment is taken as it is and no search is made; an empty value
    // counts as unset.
    if (const char* named = std::getenv("QUORVANE_SDK_RUNNER"); named && *named) script = named;
    if (!script)
        if (auto program = own_program()) script = find_sdk_runner(*program);
    if (!script) return quorvane::fail(tasks::runner_error(std::string(kNoAgentRunner)));
    return node_runner_command(*script, channel);
}

json codex_turn_request(const std::string& prompt, const std::string& model, const std::optional<std::string>& workdir,
                        const std::optional<std::string>& system_prompt, const std::optional<CodexMcpPart>& mcp) {
    json request = {{"provider", "acp:codex"}, {"mode", "task"}, {"prompt", prompt}, {"model", model}};
    if (workdir) request["cwd"] = *workdir;
    // Blank text is left out, which covers a memory that returned no block. The other optional
    // parts are likewise omitted instead of being sent as null.
    if (system_prompt && !base::trim_unicode_whitespace(*system_prompt).empty())
        request["system_prompt"] = *system_prompt;
    if (mcp) {
        request["mcp_servers"] = json::array({mcp->server});
        request["mcp_tools"] = mcp->tools;
    }
    return request;
}

MemoryMcpArgs run_memory_mcp_args(const tasks::RunRequest& request, const std::optional<std::string>& worn_agent,
                                  const std::optional<std::string>& workdir) {
    const RunIdentity identity = run_identity(request.task_id, request.shared_channel_text(), worn_agent);
    // The last field says whether a memory is worn, told by the worn agent itself and not by the
    // identity derived from it.
    return MemoryMcpArgs{identity.agent_id, identity.task_id, workdir, identity.channel, worn_agent.has_value()};
}

// Builds the arguments without the program's name, which claude_command puts in front. Its one
// failure is an unknown permission text, so claude_command can also call it early just to check
// that.
quorvane::Result<std::vector<std::string>> claude_arguments(const std::string& prompt,
                                                            const std::optional<std::string>& append_system_prompt,
                                                            const std::optional<std::string>& mcp_config,
                                                            const std::optional<std::string>& model,
                                                            const std::optional<std::string>& permission,
                                                            const std::vector<std::string>& not_offered) {
    // The stream-json form with partial messages is what handle_claude_stream_line reads, and
    // Claude Code wants --verbose along with it in -p mode. The user's own settings are left out;
    // those of the project still apply.
    std::vector<std::string> args{"-p",
                                  prompt,
                                  "--output-format",
                                  "stream-json",
                                  "--verbose",
                                  "--include-partial-messages",
                                  "--setting-sources",
                                  "project,local",
                                  "--strict-mcp-config"};
    if (append_system_prompt && !base::trim_unicode_whitespace(*append_system_prompt).empty()) {
        args.push_back("--append-system-prompt");
        args.push_back(*append_system_prompt);
    }
    // Names come from two places but must go into one option. With an MCP config and acceptEdits
    // it reads "mcp__quorvane,WebFetch,WebSearch".
    std::vector<std::string> allowed;
    if (mcp_config) {
        args.push_back("--mcp-config");
        args.push_back(*mcp_config);
        allowed.push_back("mcp__quorvane");
    }
    if (model) {
        args.push_back("--model");
        args.push_back(*model);
    }
    // No permission and "default" mean the same: no option is added.
    if (permission && *permission != "default") {
        if (*permission == "acceptEdits") {
            args.push_back("--permission-mode");
            args.push_back("acceptEdits");
            allowed.push_back("WebFetch,WebSearch");
        } else if (*permission == "bypassPermissions") {
            args.push_back("--dangerously-skip-permissions");
        } else {
            return quorvane::fail(tasks::runner_error(fmt::format("unknown permission mode: \"{}\"", *permission)));
        }
    }
    if (!allowed.empty()) {
        args.push_back("--allowedTools");
        args.push_back(fmt::format("{}", fmt::join(allowed, ",")));
    }
    if (!not_offered.empty()) {
        args.push_back("--disallowedTools");
        args.push_back(fmt::format("{}", fmt::join(not_offered, ",")));
    }
    return args;
}

// What can fail quickly fails here, before a handle exists: the token, the permission text and the
// lookup of this program's path. The slow steps are left to `launch`, which PreparedAgentRun::wait
// runs later.
quorvane::Result<std::unique_ptr<tasks::RunHandle>> claude_command(
    const EventSink& events, const tasks::RunRequest& request, const std::string& task_prompt,
    const std::string& built_prompt, const std::optional<std::string>& model,
    const std::optional<std::string>& permission, const std::optional<MemoryAgentChoice>& memory) {
    std::optional<std::string> token;
    if (memory) token = QV_TRY(read_trimmed_file(studio_home_dir() / "tasks" / "token"));
    // A bad permission text ends the start before anything else happens.
    (void)QV_TRY(claude_arguments(built_prompt, std::nullopt, std::nullopt, model, permission));
    const auto workdir = trimmed_or_none(request.execution.workdir);
    std::optional<std::string> program;
    // The path is needed for the MCP server that gives the task its tools. A run with neither a
    // folder nor a memory gets no such server.
    if (workdir || memory) {
        auto own = own_program();
        if (!own)
            return quorvane::fail(tasks::runner_error(
                "cannot find the daemon's own binary for the task's tools: the system cannot tell the running program"));
        program = own->string();
    }

    // Captures by value, because it runs after this function has returned and the referenced
    // arguments may be gone by then.
    auto launch = [=](SteadyClock::time_point began) -> quorvane::Result<std::unique_ptr<tasks::RunHandle>> {
        std::optional<WornMemory> worn;
        if (memory) {
            worn = QV_TRY(
                wear_task_memory(*token, *memory, request.run_id, model, task_prompt, run_ended(request, began)));
            bind_run_end(*worn, request, began);
        }
        std::optional<std::string> mcp_config;
        if (program)
            mcp_config = compact(claude_mcp_config(
                *program, run_memory_mcp_args(request, worn ? std::optional(worn->agent_id) : std::nullopt, workdir)));
        // The switches as they stand when the run starts, as a studio turn reads them.
        const auto not_offered = sdk::claude_code_tools_for(sdk::switched_off_native_tools());
        auto args = QV_TRY(claude_arguments(built_prompt, worn ? std::optional(worn->block) : std::nullopt, mcp_config,
                                            model, permission, not_offered));
        args.insert(args.begin(), "claude");
        tasks::RunRequest run = request;
        // Assigned, so it overrides a value set by the task, unlike the model variables below,
        // where try_emplace keeps the task's own.
        run.execution.env["CLAUDE_CODE_DISABLE_AUTO_MEMORY"] = "1";
        // To the model as the studio's turns reach it; what the task names itself stands.
        for (auto& [name, value] : claude_code_model_env()) run.execution.env.try_emplace(name, std::move(value));
        // Shared between the output callback, which fills it, and the run handle, which reads it
        // once the child has ended.
        auto state =
            std::make_shared<ClaudeStreamState>(std::make_shared<Narrator>(events, request.task_id, request.run_id));
        auto child =
            QV_TRY(tasks::spawn_run_process(std::move(args), run, std::nullopt, [state](const std::string& line) {
                handle_claude_stream_line(*state, line);
            }));
        return std::unique_ptr<tasks::RunHandle>(
            std::make_unique<ClaudeCodeRunHandle>(std::move(child), std::move(state), std::move(worn)));
    };
    return tasks::wrap_reply_capture(
        request.run_folder,
        std::make_unique<PreparedAgentRun>(launch, request.cancel, tasks::run_time_limit(request.execution)));
}

// Works in the same two stages as claude_command, but looks for the runner up front and does not
// check the permission text. An unknown mode goes into the policy, where it approves no more than
// read-only commands.
quorvane::Result<std::unique_ptr<tasks::RunHandle>> codex_command(
    const EventSink& events, const tasks::RunRequest& request, const std::string& task_prompt,
    const std::string& built_prompt, const std::string& model, const std::optional<std::string>& permission,
    const std::optional<MemoryAgentChoice>& memory) {
    std::optional<std::string> token;
    if (memory) token = QV_TRY(read_trimmed_file(account_token_path()));
    const auto workdir = trimmed_or_none(request.execution.workdir);
    std::optional<std::string> program;
    if (workdir || memory) {
        auto own = own_program();
        if (!own)
            return quorvane::fail(tasks::runner_error(
                "cannot find the daemon's own binary for the task's tools: the system cannot tell the running program"));
        program = own->string();
    }
    // The run id gives each run a channel name of its own.
    const std::string channel = "task-" + request.run_id;
    const auto command = QV_TRY(agent_runner_command(channel));

    auto launch = [=](SteadyClock::time_point began) -> quorvane::Result<std::unique_ptr<tasks::RunHandle>> {
        std::optional<WornMemory> worn;
        if (memory) {
            worn = QV_TRY(
                wear_task_memory(*token, *memory, request.run_id, model, task_prompt, run_ended(request, began)));
            // Makes run_sleep_claude choose the Codex pass for this memory.
            worn->codex = true;
            bind_run_end(*worn, request, began);
        }
        std::optional<CodexMcpPart> mcp;
        if (program) {
            const auto args =
                run_memory_mcp_args(request, worn ? std::optional(worn->agent_id) : std::nullopt, workdir);
            mcp = CodexMcpPart{codex_mcp_servers(*program, args), list_mcp_tools_for_codex(args)};
        }
        const json turn =
            codex_turn_request(built_prompt, model, workdir, worn ? std::optional(worn->block) : std::nullopt, mcp);
        // Without a working folder the policy approves no write in acceptEdits mode, since it has
        // nothing to measure the path against.
        PermissionPolicy policy{permission, workdir ? std::optional<std::filesystem::path>(*workdir) : std::nullopt,
                                request.run_folder};
        auto state = std::make_shared<CodexStreamState>(
            std::make_shared<Narrator>(events, request.task_id, request.run_id), std::move(policy));
        // The turn is the first line of input. The queue is kept because the answers to permission
        // requests follow through it while the run goes on.
        auto input = std::make_shared<tasks::RunInputQueue>(compact(turn) + "\n");
        tasks::RunRequest run = request;
        // Overrides values of the same name from the task, so that the runner gets the channel
        // made for this run.
        for (const auto& [name, value] : command.env) run.execution.env[name] = value;
        auto child = QV_TRY(tasks::spawn_run_process(command.argv, run, input, [state, input](const std::string& line) {
            handle_runner_stream_line(*state, input.get(), line);
        }));
        return std::unique_ptr<tasks::RunHandle>(
            std::make_unique<CodexRunHandle>(std::move(child), std::move(state), std::move(worn)));
    };
    return tasks::wrap_reply_capture(
        request.run_folder,
        std::make_unique<PreparedAgentRun>(launch, request.cancel, tasks::run_time_limit(request.execution)));
}

// Waits for the child, then composes the tail from the answer, the usage line and the child's own
// output. The once flag makes repeated waits return the same exit and keeps the memory from
// sleeping twice.
RunExit ClaudeCodeRunHandle::wait() {
    std::call_once(once_, [&] {
        RunExit child = child_->wait();
        std::string answer;
        std::vector<std::string> trace;
        std::optional<std::string> tail;
        {
            // Held only while the state is read. The sleep below can take minutes and works on
            // copies of the answer and the trace.
            std::lock_guard lock(state_->mutex);
            ClaudeStreamState& s = *state_;
            // A run stopped midway has no result line, so its last calls are still open or
            // unreported. These two steps count their tokens, without a cost; after a result line
            // that ended the stream they find nothing to do.
            close_claude_message(s);
            apportion_claude_cost(s, std::nullopt);
            // A result line wins over the streamed text, also when it holds an error message.
            answer = s.result ? *s.result : s.answer;
            answer = std::string(base::trim_unicode_whitespace_end(answer));
            std::vector<std::string> lines;
            if (!answer.empty()) lines.push_back(answer);
            // A run that ended before the model did anything gets no usage line.
            if (s.model_calls > 0 || s.tool_calls > 0 || s.result) {
                std::vector<std::string> parts;
                if (auto model = s.last_model ? s.last_model : s.init_model) parts.push_back(*model);
                parts.push_back(fmt::format("{} tool calls", s.tool_calls));
                // Two calls with 3210 input and 250 output tokens in all read "tokens 3210→250
                // over 2 turns".
                if (s.model_calls > 0)
                    parts.push_back(
                        fmt::format("tokens {}→{} over {} turns", s.input_tokens, s.output_tokens, s.model_calls));
                if (s.cache_read_tokens > 0) parts.push_back(fmt::format("cache {}", s.cache_read_tokens));
                if (s.total_cost) parts.push_back(fmt::format("${:.2f}", *s.total_cost));
                lines.push_back(usage_line(std::move(parts)));
            }
            if (has_content(child.output_tail)) lines.push_back(*child.output_tail);
            if (!lines.empty()) tail = cap_tail(fmt::format("{}", fmt::join(lines, "\n")));
            trace = s.tool_trace;
        }
        // Only a run that succeeded is given to the memory. What the sleep reports is added to the
        // tail and leaves the outcome alone.
        if (memory_ && child.outcome.kind == RunOutcome::Kind::Succeeded) {
            const std::string report =
                run_sleep_claude(*memory_, std::string(base::trim_unicode_whitespace(answer)), trace);
            tail = with_sleep_report(std::move(tail), report);
        }
        exit_ = RunExit{std::move(tail), child.outcome};
    });
    return exit_;
}

// Follows the same steps as the Claude handle, but may turn the child's success into an error by
// what the stream said.
RunExit CodexRunHandle::wait() {
    std::call_once(once_, [&] {
        RunExit child = child_->wait();
        RunOutcome outcome = child.outcome;
        std::string answer;
        std::vector<std::string> trace;
        std::optional<std::string> tail;
        {
            std::lock_guard lock(state_->mutex);
            CodexStreamState& s = *state_;
            s.finish_message();
            // The runner can exit well although the turn failed. Success therefore stands only if
            // no error was streamed and run_complete arrived. Other outcomes, such as a timeout or
            // a cancel, are kept as they are.
            if (outcome.kind == RunOutcome::Kind::Succeeded) {
                if (s.error)
                    outcome = RunOutcome::errored(*s.error);
                else if (!s.turn_complete)
                    outcome = RunOutcome::errored(std::string(kRunnerStoppedEarly));
            }
            answer = s.final_answer();
            std::vector<std::string> lines;
            if (!answer.empty()) lines.push_back(answer);
            if (s.error) lines.push_back("--- error: " + *s.error);
            // Listed whatever the outcome, because an agent may carry on after a refusal and still
            // finish. One refused command reads "--- refused by this task's permission (1): shell:
            // rm x".
            if (!s.refusals.empty())
                lines.push_back(fmt::format("--- refused by this task's permission ({}): {}", s.refusals.size(),
                                            fmt::join(s.refusals, "; ")));
            for (const auto& notice : s.notices) lines.push_back("--- " + notice);
            if (s.usage_seen || s.tool_calls > 0 || !s.transcript.empty()) {
                std::vector<std::string> parts;
                if (s.model) parts.push_back(*s.model);
                parts.push_back(fmt::format("{} tool calls", s.tool_calls));
                // Token counts appear only if a usage event came, so a missing report is not shown
                // as zero.
                if (s.usage_seen) parts.push_back(fmt::format("tokens {}→{}", s.input_tokens, s.output_tokens));
                if (s.cache_read_tokens > 0) parts.push_back(fmt::format("cache {}", s.cache_read_tokens));
                lines.push_back(usage_line(std::move(parts)));
            }
            if (has_content(child.output_tail)) lines.push_back(*child.output_tail);
            if (!lines.empty()) tail = cap_tail(fmt::format("{}", fmt::join(lines, "\n")));
            trace = s.tool_log;
        }
        // Tests the adjusted outcome and not the child's, so a turn that broke off or failed is
        // not given to the memory.
        if (memory_ && outcome.kind == RunOutcome::Kind::Succeeded)
            tail = with_sleep_report(std::move(tail), run_sleep_claude(*memory_, answer, trace));
        exit_ = RunExit{std::move(tail), std::move(outcome)};
    });
    return exit_;
}

}  // namespace quorvane::vizede
