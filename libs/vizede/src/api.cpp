/*
 * Answers the task daemon's HTTP routes for status, token storage and the task list, and maps task
 * failures to HTTP statuses. build_daemon_router adds the origin and token layers, binds the
 * handlers to one shared DaemonState and lets register_task_routes add the task routes. The
 * handlers hold manager_lock only around their calls to the manager and release it before they
 * write the answer. Tasks whose id starts with "system." are left out of the counts, the running
 * names and the list.
 */
#include "quorvane/vizede/api.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/vizede/guards.hpp"
#include "quorvane/vizede/heartbeat.hpp"
#include "quorvane/vizede/task_routes.hpp"

namespace quorvane::vizede {
namespace {

using net::Request;
using net::Response;
using tasks::TaskReason;

Response plain(int status, std::string text) {
    Response response = Response::text(status, std::move(text));
    response.headers.set("Content-Type", "text/plain; charset=utf-8");
    return response;
}

// Why the tasks the daemon lists may not be the account's: null once the
// latest reading of the account's task list succeeded. Before any reading
// (no account token, the service not answering) the link's state says why.
// Neither the token nor the list's content ever goes into it.
nlohmann::json task_list_problem(const DaemonState& state, bool token_present,
                                 const std::optional<Result<HeartbeatReply>>& health) {
    // A failure is looked at first, so an earlier successful reading does not hide that the latest
    // one went wrong.
    if (auto failure = state.task_list.failure()) return "the task list could not be read from the server: " + *failure;
    if (state.task_list.read()) return nullptr;
    std::string why = "the task list has not been read from the server yet";
    // A missing token explains the rest, so the link's own error is added only when a token is
    // there.
    if (!token_present)
        why += ": not signed in — no account token is stored";
    else if (health && !*health)
        why += ": " + describe_door_error(*health);
    return why;
}

// Answers even when parts of the state cannot be read: a failed task listing counts as 0 tasks and
// a failed run listing leaves the running names empty.
Response api_status(DaemonState& state) {
    std::uint64_t task_count = 0;
    nlohmann::json running = nlohmann::json::array();
    std::optional<std::string> device;
    {
        std::lock_guard lock(state.manager_lock);
        if (auto listed = state.manager->list_tasks())
            for (const auto& task : *listed)
                if (!is_system_task_id(task.id)) ++task_count;
        // Only the latest 200 runs are looked through. A task with two live runs among them is
        // named twice, since names are added per run.
        if (auto runs = state.manager->recent_runs(std::nullopt, 200))
            for (const auto& run : *runs)
                if (tasks::is_live(run.state) && !is_system_task_id(run.task_id)) running.push_back(run.task_name);
        device = state.manager->device();
    }
    std::error_code code;
    const auto size = std::filesystem::file_size(state.token_file(), code);
    // file_size returns a huge value on failure, so the error code must be checked before the
    // size; an empty file counts as no token.
    const bool token_present = !code && size > 0;
    nlohmann::json account_id = nullptr;
    bool token_dead = false;
    std::optional<Result<HeartbeatReply>> health;
    if (state.shipper.health) {
        health = state.shipper.health->get();
        if (*health && (*health)->account_id) account_id = *(*health)->account_id;
        // Only a rejected key marks the token dead. Other link errors, such as an unreachable
        // service, leave it false, because they say nothing about the token.
        if (!*health) token_dead = health->error().kind == Error::Kind::KeyRejected;
    }
    const auto uptime =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - state.started);
    nlohmann::json answer = {
        {"account_id", account_id},
        {"api", "v1"},
        {"device_id", device ? nlohmann::json(*device) : nlohmann::json(nullptr)},
        {"running", running},
        {"service", "quorvane-tasksd"},
        {"tasks", task_count},
        {"tasks_error", task_list_problem(state, token_present, health)},
        {"token_dead", token_dead},
        {"token_present", token_present},
        {"upstream", core::api_base_url()},
        {"uptime_secs", static_cast<std::uint64_t>(uptime.count())},
        {"version", kDaemonVersion},
    };
    return Response::json(answer);
}

// Stores the trimmed token and then announces the change. A token of nothing but whitespace is
// refused with 422, leaving the stored one as it was.
Response api_token(DaemonState& state, Request& request) {
    auto body = read_task_body<tasks::TokenBody>(request);
    if (!body) return std::move(body).error();
    const std::string token(base::trim_unicode_whitespace(body->token));
    // This route's own refusals are plain text, unlike the task routes' detail answers.
    if (token.empty()) return Response::text(422, "token is empty");
    // The atomic write keeps a reader from seeing half a token, and the secret mode is passed
    // because the file holds a credential.
    if (auto written = base::write_file_atomic(state.token_file(), token, base::FileMode::secret()); !written)
        return Response::text(500, "cannot store token: " + written.error().message);
    (void)state.shipper.sender.send(ShipItem::token_changed());
    return Response::json(nlohmann::json{{"stored", true}});
}

Response api_list_tasks(DaemonState& state) {
    quorvane::Result<std::vector<tasks::TaskDocument>> listed = std::vector<tasks::TaskDocument>{};
    {
        std::lock_guard lock(state.manager_lock);
        // The result is a copy of its own, so the filtering and writing below need no lock.
        listed = state.manager->list_tasks();
    }
    if (!listed) {
        auto [status, text] = task_error_answer(listed.error());
        return plain(status, text);
    }
    std::erase_if(*listed, [](const tasks::TaskDocument& task) { return is_system_task_id(task.id); });
    return Response::json_text(tasks::write_json(*listed));
}

}  // namespace

// The dot belongs to the prefix: "system." and "system.x" match, "system" and "systemd" do not.
bool is_system_task_id(std::string_view id) { return id.size() >= 7 && id.starts_with("system."); }

Response detail_error(int status, std::string message) {
    return Response::json_text(nlohmann::json{{"detail", std::move(message)}}.dump(), status);
}

// Starts from 500, which also covers errors outside the task area. Unknown tasks or runs give 404,
// a state or setup that rules the run out gives 422, and a refusal or an overlap with another run
// gives 409. A disabled task, for example, answers 422 with the error's own message.
std::pair<int, std::string> task_error_answer(const Error& error) {
    int status = 500;
    if (error.in_area<TaskReason>()) switch (error.reason_as<TaskReason>()) {
            case TaskReason::UnknownTask:
            case TaskReason::UnknownRun: status = 404; break;
            case TaskReason::NoRunner:
            case TaskReason::TaskDisabled:
            case TaskReason::TaskArchived:
            case TaskReason::AwaitingApproval:
            case TaskReason::OtherDevice:
            case TaskReason::UnservedTrigger: status = 422; break;
            case TaskReason::OverlapSkipped:
            case TaskReason::Refused: status = 409; break;
            case TaskReason::Store:
            case TaskReason::Runner:
            case TaskReason::Trigger: status = 500; break;
        }
    return {status, error.message};
}

// Returns the refusal for an id taken from a path, or nothing when the request may go on. System
// ids get the same "unknown task" wording as a missing task, in line with their absence from the
// list.
std::optional<std::pair<int, std::string>> check_task_path_id(std::string_view id) {
    if (id == "validate")
        return std::make_pair(
            400, "\"" + std::string(id) + "\" is a reserved task id — the daemon's own door owns that path");
    if (is_system_task_id(id)) return std::make_pair(404, "unknown task: " + std::string(id));
    return std::nullopt;
}

net::Router build_daemon_router(std::shared_ptr<DaemonState> state) {
    net::Router router;
    router.body_limit(net::kDefaultBodyLimit);
    router.layer(cross_origin_layer(state->data_dir));
    router.layer(origin_guard(state->data_dir));
    router.layer(door_token_guard());
    // The handlers copy the shared pointer, so the state lives at least as long as the routes that
    // use it.
    router.get("/api/status", [state](Request&) { return api_status(*state); });
    router.post("/api/token", [state](Request& request) { return api_token(*state, request); });
    router.get("/api/tasks", [state](Request&) { return api_list_tasks(*state); });
    router.get("/api/events", [state](Request&) { return event_stream(state->events.broadcast); });
    register_task_routes(router, state);
    return router;
}

}  // namespace quorvane::vizede
