#include "quorvane/vizede/remote_fire.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "quorvane/vizede/api.hpp"
#include "quorvane/vizede/task_routes.hpp"

namespace quorvane::vizede {
namespace {

using nlohmann::json;

std::optional<tasks::TaskDocument> load_task(const std::shared_ptr<DaemonState>& state, const std::string& id) {
    std::lock_guard lock(state->manager_lock);
    auto found = state->manager->get_task(id);
    if (!found || !*found) return std::nullopt;
    return **found;
}

bool save_remote_answer(const std::shared_ptr<DaemonState>& state, const std::string& task_id,
                        const tasks::RemoteFire& answer) {
    TaskSavesHeld held(*state);
    auto task = load_task(state, task_id);
    if (!task) return false;
    if (!task->remote_fire || task->remote_fire->id != answer.id) return true;  // withdrawn or replaced
    task->remote_fire = answer;
    auto saved = save_task(state, std::move(*task), held);
    if (saved) return true;
    std::fprintf(stderr, "remote fire: answer for %s not saved yet (retrying): %d %s\n", task_id.c_str(),
                 saved.error().status, saved.error().body.c_str());
    return false;
}

tasks::RemoteFire answer_remote_fire(const std::shared_ptr<DaemonState>& state, const std::string& task_id,
                                     tasks::RemoteFire request) {
    tasks::FiredBy by{"remote:" + request.by,
                      request.cause ? *request.cause : tasks::FireCause(tasks::fire_cause::Manual{request.by})};
    auto fired = fire_and_watch(state, task_id, by, true);
    request.answered_at = tasks::now_date_time();
    if (fired) {
        request.status = tasks::RemoteFireStatus::Started;
        request.run_id = (*fired)["run"].get<std::string>();
    } else {
        request.status = tasks::RemoteFireStatus::Refused;
        request.reason = fired.error().message;
    }
    std::printf("remote fire: %s from %s -> %s %s\n", task_id.c_str(), request.by.c_str(),
                fired ? "Started" : "Refused", (fired ? *request.run_id : *request.reason).c_str());
    std::fflush(stdout);
    return request;
}

}  // namespace

std::string mint_remote_fire_id() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000;
    return fmt::format("rf-{}-{:04x}", millis, static_cast<unsigned>(nanos & 0xFFFF));
}

Result<json, net::Response> forward_fire(const std::shared_ptr<DaemonState>& state, const std::string& task_id,
                                         const std::string& device, std::optional<tasks::FireCause> cause) {
    TaskSavesHeld held(*state);
    auto task = load_task(state, task_id);
    if (!task) return std::unexpected(detail_error(404, "unknown task: " + task_id));
    if (task->remote_fire && task->remote_fire->status == tasks::RemoteFireStatus::Pending)
        return json{
            {"already_waiting", true}, {"device", device}, {"forwarded", true}, {"request", task->remote_fire->id}};
    std::string by;
    {
        std::lock_guard lock(state->manager_lock);
        by = state->manager->device().value_or("unknown");
    }
    tasks::RemoteFire request;
    request.id = mint_remote_fire_id();
    request.by = by;
    request.requested_at = tasks::now_date_time();
    request.status = tasks::RemoteFireStatus::Pending;
    request.cause = std::move(cause);
    const std::string request_id = request.id;
    task->remote_fire = std::move(request);
    auto saved = save_task(state, std::move(*task), held);
    if (!saved) return std::unexpected(std::move(saved).error());
    std::printf("remote fire: %s sent to %s (%s)\n", task_id.c_str(), device.c_str(), request_id.c_str());
    std::fflush(stdout);
    return json{{"device", device}, {"forwarded", true}, {"request", request_id}};
}

void remote_fire_tick(const std::shared_ptr<DaemonState>& state, RemoteFireBook& book) {
    std::vector<tasks::TaskDocument> pending;
    {
        std::lock_guard lock(state->manager_lock);
        const auto& device = state->manager->device();
        if (!device) return;
        auto listed = state->manager->list_tasks();
        if (listed)
            for (auto& task : *listed)
                if (task.execution.device == device && task.remote_fire &&
                    task.remote_fire->status == tasks::RemoteFireStatus::Pending)
                    pending.push_back(std::move(task));
    }
    std::lock_guard book_lock(book.mutex);
    // An answer is kept only while its request is still pending somewhere in
    // the task set; once it landed (or the request went away) it is dropped.
    std::erase_if(book.answers, [&](const auto& item) {
        return std::none_of(pending.begin(), pending.end(),
                            [&](const tasks::TaskDocument& t) { return t.remote_fire->id == item.first; });
    });
    for (const auto& task : pending) {
        const tasks::RemoteFire& request = *task.remote_fire;
        if (auto known = book.answers.find(request.id); known != book.answers.end()) {
            (void)save_remote_answer(state, task.id, known->second);
            continue;
        }
        tasks::RemoteFire answer = answer_remote_fire(state, task.id, request);
        book.answers[answer.id] = answer;
        if (answer.status == tasks::RemoteFireStatus::Started) book.watch.emplace_back(task.id, answer);
        (void)save_remote_answer(state, task.id, answer);
    }
    std::vector<std::pair<std::string, tasks::RemoteFire>> still;
    for (auto& [task_id, answer] : book.watch) {
        bool ended = !answer.run_id;
        if (!ended) {
            std::lock_guard lock(state->manager_lock);
            auto run = state->manager->get_run(*answer.run_id);
            ended = !run || !*run || !tasks::is_live((*run)->state);
        }
        if (!ended) {
            still.emplace_back(task_id, answer);
            continue;
        }
        answer.finished_at = tasks::now_date_time();
        if (!save_remote_answer(state, task_id, answer)) still.emplace_back(task_id, answer);
    }
    book.watch = std::move(still);
}

}  // namespace quorvane::vizede
