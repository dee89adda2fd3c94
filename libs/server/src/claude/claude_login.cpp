/*
 * Runs an interactive sign-in through a runner process and lets requests watch and steer it
 * through one process-wide record. start_sign_in claims an attempt, spawns the runner and leaves
 * two detached threads: one writes queued lines to the runner's input, the other turns its output
 * events into a url and an outcome. Other requests read the record, queue the pasted code or
 * cancel. A new start and a cancel both raise the attempt number, and a thread that holds an older
 * number can no longer change the record.
 */
#include "quorvane/server/claude/claude_login.hpp"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/sdk/runner_request.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/claude/control_cache.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/runner/runner_credentials.hpp"
#include "quorvane/server/runner/sdk_runner.hpp"
#include "quorvane/server/runner/turn_stream.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kStopped = "The sign-in stopped before it finished.";

// The mutex guards every other member except the condition variable. Both threads and the request
// handlers go through it.
struct SignInRecord {
    std::mutex mutex;
    std::condition_variable changed;  // a url or an outcome arrived
    SignInStatus status;
    // Set while a code or a cancel can still be sent. Dropping it ends the writer's queue, and
    // with that the runner's input is closed.
    std::optional<AnswerSender> input;
    // Tells the threads of the present attempt from those of an earlier one that are still running
    // down.
    std::uint64_t attempt = 0;
};

SignInRecord& record() {
    static SignInRecord instance;
    return instance;
}

// Bytes that are not UTF-8, possible in a pasted code, are replaced because dump would otherwise
// throw. The compact form escapes line breaks, so the final one is the only break and marks the
// end of the message.
std::string line_of(const Json& object) { return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

// The first outcome of an attempt wins: once the state has left Waiting, or the attempt has been
// overtaken, the call does nothing.
void set_outcome(std::uint64_t attempt, SignInState state, std::optional<std::string> error) {
    auto& r = record();
    {
        std::lock_guard lock(r.mutex);
        if (r.attempt != attempt || r.status.state != SignInState::Waiting) return;
        r.status.state = state;
        r.status.error = std::move(error);
        r.input.reset();
    }
    r.changed.notify_all();
}

// Ends when the queue does or when a write fails. On a failed write the close tells the sending
// side that nobody reads any more; the descriptor goes with the function's own parameter.
void run_writer(base::Fd input, AnswerReceiver lines) {
    while (auto line = lines.next()) {
        if (write_runner_input(input.get(), *line)) break;
    }
    lines.close();
}

void run_reader(sdk::RunningRunner runner, base::LineReader output, std::uint64_t attempt) {
    auto& r = record();
    for (;;) {
        auto line = output.next_line();
        // A read error and the end of the output are treated alike: both end the sign-in.
        if (!line || !*line) break;
        const std::string_view text = **line;
        if (!text.starts_with("data: ")) continue;
        // Cuts the six characters of "data: ". Text that is no JSON becomes null and is skipped by
        // the next line.
        Json parsed = base::parse_json(text.substr(6)).value_or(Json());
        if (!parsed.is_object()) continue;
        const std::string event = parsed.value("event", Json()).is_string() ? parsed["event"].get<std::string>() : "";
        if (event == "login_url") {
            {
                std::lock_guard lock(r.mutex);
                // Goes on reading rather than leaving the loop, so the runner of an overtaken
                // attempt can still write its output and finish.
                if (r.attempt != attempt) continue;
                auto url = parsed.find("url");
                r.status.url =
                    url != parsed.end() && url->is_string() ? std::optional(url->get<std::string>()) : std::nullopt;
            }
            r.changed.notify_all();
        } else if (event == "login_done") {
            auto ok = parsed.find("ok");
            // Only a boolean true is a success; an absent "ok" or one of another type is a
            // failure.
            if (ok != parsed.end() && ok->is_boolean() && ok->get<bool>()) {
                set_outcome(attempt, SignInState::Done, std::nullopt);
            } else {
                auto error = parsed.find("error");
                set_outcome(attempt, SignInState::Failed,
                            error != parsed.end() && error->is_string() ? std::optional(error->get<std::string>())
                                                                        : std::nullopt);
            }
        }
    }
    // Has an effect only if the output ended without a login_done, since an outcome already set is
    // kept.
    set_outcome(attempt, SignInState::Failed, std::string(kStopped));
    sdk::reap_runner(std::move(runner), false);
}

const char* state_text(SignInState state) {
    switch (state) {
        case SignInState::Idle: return "idle";
        case SignInState::Waiting: return "waiting";
        case SignInState::Done: return "done";
        case SignInState::Failed: return "failed";
    }
    return "idle";
}

}  // namespace

// All three members are present in each answer, with null for an absent url or error.
nlohmann::ordered_json SignInStatus::to_json() const {
    nlohmann::ordered_json out;
    out["state"] = state_text(state);
    out["url"] = url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json();
    out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json();
    return out;
}

SignInStatus sign_in_snapshot() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    return r.status;
}

// Waits at most the given time for the url, so the first answer can usually carry it. After a
// timeout it returns a Waiting status without one, and the threads carry on.
SignInStatus start_sign_in(std::chrono::milliseconds wait) {
    auto& r = record();
    std::uint64_t attempt = 0;
    {
        std::lock_guard lock(r.mutex);
        if (r.status.state == SignInState::Waiting) return r.status;
        // The attempt is claimed in the same locked section as the check, so of two starts at once
        // only one spawns a runner.
        attempt = ++r.attempt;
        r.status = SignInStatus{SignInState::Waiting, std::nullopt, std::nullopt};
    }
    // Goes through set_outcome, so a cancel that came in meanwhile is not overwritten; the caller
    // then gets the record as it is now.
    auto fail = [&](std::string sentence) {
        set_outcome(attempt, SignInState::Failed, std::move(sentence));
        return sign_in_snapshot();
    };
    auto command = sdk::runner_command(runner_credentials());
    if (!command) return fail(command.error().message);
    auto runner = sdk::spawn_runner(*command, "claude sign-in");
    if (!runner) return fail(runner.error().message);
    base::Fd input = std::move(runner->process.stdin_pipe());
    if (!input) {
        sdk::release_runner(std::move(*runner));
        return fail("failed to capture runner stdin");
    }
    base::Fd output = std::move(runner->process.stdout_pipe());
    if (!output) {
        // Closed before the release, so the runner already sees the end of its input.
        input.reset();
        sdk::release_runner(std::move(*runner));
        return fail("failed to capture runner stdout");
    }

    // The login request is queued before the sender is shared, which makes it the first line the
    // runner reads, ahead of a code.
    auto [sender, receiver] = answer_queue();
    (void)sender.send(line_of(Json{{"op", "claude-login"}, {"provider", "claude_code"}}));
    std::thread([input = std::move(input), receiver = std::move(receiver)]() mutable {
        ::pthread_setname_np(::pthread_self(), "sign-in-writer");
        run_writer(std::move(input), std::move(receiver));
    }).detach();

    bool current = false;
    {
        // Done before the reader starts: an outcome read earlier would find no sender to drop, and
        // this line would then put one into a finished record. If a cancel came first, the sender
        // goes away on return and the writer ends.
        std::lock_guard lock(r.mutex);
        if (r.attempt == attempt) {
            r.input = std::move(sender);
            current = true;
        }
    }
    // An attempt overtaken by a cancel still has its runner read to the end
    // and reaped; it just cannot change the record any more.
    std::thread([runner = std::move(*runner), output = std::move(output), attempt]() mutable {
        ::pthread_setname_np(::pthread_self(), "sign-in-reader");
        run_reader(std::move(runner), base::LineReader(std::move(output)), attempt);
    }).detach();
    if (!current) return sign_in_snapshot();

    std::unique_lock lock(r.mutex);
    // Wakes for a url, an outcome or another attempt; the last lets a cancel end the wait at once.
    r.changed.wait_for(lock, wait,
                       [&] { return r.attempt != attempt || r.status.url || r.status.state != SignInState::Waiting; });
    return r.status;
}

// Sending does not change the state: the verdict on the code arrives later as a login_done event.
// Without a waiting attempt the code is dropped and the status returned as it stands.
SignInStatus submit_sign_in_code(std::string_view code) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    if (r.status.state == SignInState::Waiting && r.input) {
        (void)r.input->send(line_of(Json{{"code", std::string(base::trim_unicode_whitespace(code))}, {"op", "code"}}));
    }
    return r.status;
}

SignInStatus cancel_sign_in() {
    auto& r = record();
    {
        std::lock_guard lock(r.mutex);
        if (r.input) {
            (void)r.input->send(line_of(Json{{"op", "cancel"}}));
            // The cancel line has to be queued first; without the sender nothing more can reach
            // the runner.
            r.input.reset();
        }
        ++r.attempt;
        r.status = SignInStatus{};
    }
    r.changed.notify_all();
    return SignInStatus{};
}

namespace {

RouteResult get_sign_in(AppState&, net::Request&) {
    const SignInStatus status = sign_in_snapshot();
    // The sign-in finishes on a background thread that leaves the cache alone, so answers kept
    // from before it are dropped when a page asks and finds it done.
    if (status.state == SignInState::Done) clear_control_cache();
    return net::Response::json(status.to_json());
}

RouteResult post_sign_in(AppState&, net::Request&) { return net::Response::json(start_sign_in().to_json()); }

// The code the user pasted. A value that is not an object has no code
// ("missing field").
struct SignInCode {
    std::string code;
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::SignInCode> {
    using R = server::SignInCode;
    static constexpr std::string_view expecting = "struct SignInCode";
    static constexpr std::array fields{
        field<&R::code>("code", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

RouteResult post_sign_in_code(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"code"};
    auto body = QV_TRY(net::json_record(request, kMembers, "struct SignInCode"));
    auto read = base::form::read_members<SignInCode>(body);
    if (!read) return net::reject_json_data(read.error().message);
    return net::Response::json(submit_sign_in_code(read->code).to_json());
}

RouteResult post_sign_in_cancel(AppState&, net::Request&) { return net::Response::json(cancel_sign_in().to_json()); }

// A sign-in still under way is cancelled first. The cache is cleared after the request, whatever
// its result, so answers stored while the logout ran go too.
RouteResult post_sign_out(AppState&, net::Request&) {
    (void)cancel_sign_in();
    auto answer = sdk::timed_runner_request(Json::object(), "claude_code", "claude-logout", runner_credentials());
    clear_control_cache();
    if (answer) return net::Response::json(*answer);
    return net::Response::json(Json{{"error", answer.error().message}, {"ok", false}});
}

}  // namespace

void register_claude_login_routes(Routes& routes) {
    routes.get("/api/claude/sign-in", get_sign_in);
    routes.post("/api/claude/sign-in", post_sign_in);
    routes.post("/api/claude/sign-in/code", post_sign_in_code);
    routes.post("/api/claude/sign-in/cancel", post_sign_in_cancel);
    routes.post("/api/claude/sign-out", post_sign_out);
}

}  // namespace quorvane::server
