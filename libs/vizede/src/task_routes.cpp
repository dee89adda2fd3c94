/*
 * Answers the daemon's HTTP calls on tasks: saving, deleting, validating, firing, deciding
 * proposals and change requests, reading a task's files, and presence. A save or delete goes to
 * the server first and then, under `manager_lock`, into the local task set, after which the
 * trigger jobs are synced and a `tasks_changed` event goes out. A fire starts the run under the
 * same lock and hands it to a detached thread that waits for its end, stores it and fires the
 * followers, so one fire can run down a chain of tasks. `TaskSavesHeld` covers a load, a decision
 * and a write as one step, while `manager_lock` is taken only for short spells inside it.
 * Functions that take `manager_lock` themselves are called without it held.
 */
#include "quorvane/vizede/task_routes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/radu/cron.hpp"
#include "quorvane/radu/time_zone.hpp"
#include "quorvane/tasks/record_reader.hpp"
#include "quorvane/vizede/api.hpp"
#include "quorvane/vizede/files/remote.hpp"
#include "quorvane/vizede/hydration.hpp"
#include "quorvane/vizede/remote_fire.hpp"
#include "quorvane/vizede/run_files.hpp"
#include "quorvane/net/extract.hpp"

namespace quorvane::vizede {
namespace {

using net::Request;
using net::Response;
using nlohmann::json;
using tasks::TaskReason;

Response plain(int status, std::string text) {
    Response response = Response::text(status, std::move(text));
    response.headers.set("Content-Type", "text/plain; charset=utf-8");
    return response;
}

// A task error as its plain-text answer.
Response task_refusal(const Error& error) {
    auto [status, text] = task_error_answer(error);
    return plain(status, std::move(text));
}

Response json_answer(const json& value, int status = 200) { return Response::json_text(value.dump(), status); }

std::string reason_phrase(int status) { return net::status_reason(status); }

// A route without an `id` parameter gives an empty string here and no error, so handlers put the
// result through `check_task_path_id` or `is_system_task_id` before they use it.
std::string path_id(const Request& request) { return std::string(request.param("id").value_or("")); }

std::string moment_word(tasks::TaskMoment moment) { return moment == tasks::TaskMoment::Start ? "Start" : "End"; }

// Flushed line by line: stdout is fully buffered when it goes to a file or a pipe, and these lines
// would otherwise show up long after the event they tell of.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// An optional JSON body: absent without a Content-Type header.
template <typename Record>
Result<std::optional<Record>, Response> optional_body(const Request& request) {
    // Only the missing header counts as "no body". Once a Content-Type is sent, a body that cannot
    // be read is an error for the caller and is not quietly taken as absent.
    if (!request.header("Content-Type")) return std::optional<Record>{};
    auto body = read_task_body<Record>(request);
    if (!body) return std::unexpected(std::move(body).error());
    return std::optional<Record>(std::move(*body));
}

// Callers here let go of `manager_lock` first, because the sync is handed that same lock to use
// for itself.
void sync_in_background(const std::shared_ptr<DaemonState>& state) {
    sync_radu_jobs_in_background(state, *state->manager, state->manager_lock, *state->radu);
}

// The pauses run 0.5, 1, 2, 4, 8 and 16 seconds, then 30 each, since 32 is cut to the most
// allowed. The first six add up to 31.5 seconds, so ten minutes holds about 25 pauses.
constexpr auto kFinishRetryFirst = std::chrono::milliseconds(500);
constexpr auto kFinishRetryMost = std::chrono::milliseconds(30'000);
constexpr auto kFinishRetryFor = std::chrono::minutes(10);

// Runs on a detached thread for as long as the run lasts. It takes `state` by value so that its
// shared pointer keeps the daemon's state alive until the end has been stored and announced.
void watch_run(std::shared_ptr<DaemonState> state, tasks::FiredRun run, std::string task_id, std::uint32_t link,
               bool announce) {
    const tasks::RunExit exit = run.handle->wait();
    // Read only after `wait` has returned, so a cancel asked for while the run was still going is
    // seen here.
    const auto reason = run.cancel->reason();
    // Followers of the End moment are held back both when the outcome is Cancelled and when a
    // cancel was asked for but the run ended with some other outcome. Other outcomes let the chain
    // go on.
    const bool followers = exit.outcome.kind != tasks::RunOutcome::Kind::Cancelled && !reason;
    // The run can no longer be cancelled, so its entry goes at once and does not wait for the
    // ledger, which may take minutes to accept the end.
    state->live_runs->remove(run.run_id);
    // The end is stored before it is announced. A ledger that refuses the
    // write (held locked past its busy wait by another program, a full disk)
    // is tried again, more slowly each time, for about ten minutes; a run
    // whose end never lands stays "running" for the next start's boot sweep.
    const auto give_up = std::chrono::steady_clock::now() + kFinishRetryFor;
    for (auto pause = kFinishRetryFirst;; pause = std::min(pause * 2, kFinishRetryMost)) {
        quorvane::Status finished;
        {
            // The lock covers one attempt only. It is released before the sleep below, so other
            // requests can use the manager while this run waits for its next try.
            std::lock_guard lock(state->manager_lock);
            finished = state->manager->finish_run(run.run_id, exit);
            // Recorded only in the attempt that stored the end, so retries do not repeat it. Its
            // own failure is dropped: the end is already in the ledger, and trying again would
            // finish the run twice.
            if (finished && reason) (void)state->manager->record_cancel_skip(run.run_id, *reason);
        }
        if (finished) break;
        // Checked after a failed attempt, not before one, so an end gets at least one try, and the
        // wait can pass the ten minutes by up to one pause.
        if (std::chrono::steady_clock::now() >= give_up) {
            say(fmt::format("run {}: its end could not be stored ({}) — the next start closes it", run.run_id,
                            finished.error().message));
            // Leaves without an event and without followers: nothing may hear of an end, or build
            // on it, that the ledger does not hold.
            return;
        }
        say(fmt::format("run {}: its end was not stored ({}); trying again", run.run_id, finished.error().message));
        std::this_thread::sleep_for(pause);
    }
    if (!announce) return;
    emit_event(state->events, json{{"run_id", run.run_id}, {"task_id", task_id}, {"type", "run_finished"}});
    // Passes on the link this run was fired with. `fire_followers` adds the one, so it must not be
    // raised here as well.
    if (followers) fire_followers(state, task_id, run.run_id, tasks::TaskMoment::End, link);
}

// Hands back a copy and lets the lock go, so the task can change right afterwards. A caller that
// means to write the copy back must hold the task saves from before this call, as approve and
// reject do.
Result<tasks::TaskDocument, Response> load_task_or_404(const std::shared_ptr<DaemonState>& state,
                                                       const std::string& id) {
    std::lock_guard lock(state->manager_lock);
    auto found = state->manager->get_task(id);
    if (!found) {
        auto [status, text] = task_error_answer(found.error());
        return std::unexpected(detail_error(status, text));
    }
    if (!*found) return std::unexpected(detail_error(404, "unknown task: " + id));
    return std::move(**found);
}

Response api_validate(const std::shared_ptr<DaemonState>& state, Request& request) {
    auto document = read_task_body<tasks::TaskDocument>(request);
    if (!document) return std::move(document).error();
    json problems = validate_task(state, *document);
    // Worked out before the answer is built, because `problems` is moved into that answer and
    // would no longer tell whether it had been empty.
    const bool ok = problems.empty();
    return json_answer(json{{"ok", ok}, {"problems", std::move(problems)}});
}

// The member `base` of a task body: the stored copy the edit was made over,
// as the task list answered it. It is no member of a task document, so every
// reader of documents passes over it and it is never stored. `body` is text
// the document reader took, read again by the same scanner.
Result<std::optional<tasks::TaskDocument>, Response> base_of(std::string_view body) {
    const auto parsed = base::parse_json(body);
    // No `base`, or a null one, means the client makes no claim about what it edited. The save
    // then goes through without the stale check.
    if (!parsed || !parsed->is_object()) return std::optional<tasks::TaskDocument>{};
    const auto member = parsed->find("base");
    if (member == parsed->end() || member->is_null()) return std::optional<tasks::TaskDocument>{};
    auto base = tasks::from_value<tasks::TaskDocument>(*member);
    // An unreadable `base` is refused, not taken as absent: dropping it would turn a guarded save
    // into one that writes over whatever is stored.
    if (!base) return std::unexpected(net::reject_json_data("base: " + base.error().message));
    return std::optional<tasks::TaskDocument>(std::move(*base));
}

// Why a save made over `base` must not be written, when it must not.
std::optional<Response> stale_save(const std::shared_ptr<DaemonState>& state, const std::string& id,
                                   tasks::TaskDocument base) {
    // Covers the lookup and the comparison only. What keeps the answer true until the write is the
    // `TaskSavesHeld` that `save_task` takes before calling this.
    std::lock_guard lock(state->manager_lock);
    auto found = state->manager->get_task(id);
    if (!found) {
        auto [status, text] = task_error_answer(found.error());
        return detail_error(status, text);
    }
    if (!*found)
        return detail_error(409,
                            "this task was deleted since it was loaded (in another window, or by an agent), so "
                            "nothing was saved");
    // The id comes from the path, and the document being saved was given it too. Without this, a
    // copy whose own id was missing or different would compare unequal and be refused as changed.
    base.id = id;
    // Compared as JSON values: a page's copy reads 2.0 back as 2, and member
    // order is no part of a document.
    if (tasks::to_value(**found) == tasks::to_value(base)) return std::nullopt;
    return detail_error(409,
                        "this task was changed since it was loaded (in another window, or by an agent), so nothing "
                        "was saved — load it again to see the change");
}

// A create's hold on its id from its check until its end, so that two
// creates of one id cannot both reach the server.
class CreateClaim {
public:
    CreateClaim() = default;
    // Not copyable, since two claims on one id would each erase it on their way out, and the first
    // to go would free the id while the other still relied on it.
    CreateClaim(const CreateClaim&) = delete;
    CreateClaim& operator=(const CreateClaim&) = delete;
    ~CreateClaim() {
        // `state_` is set only when `take` has succeeded, so an unused or refused claim releases
        // nothing.
        if (!state_) return;
        std::lock_guard lock(state_->creating_lock);
        state_->creating.erase(id_);
    }

    // Nothing when the id is free (and now held), else the refusal.
    std::optional<Response> take(const std::shared_ptr<DaemonState>& state, const std::string& id) {
        // Held across the whole check, with `manager_lock` taken inside it. Code that needs both
        // locks must take them in this order, or two threads could each wait for the other.
        std::lock_guard creating(state->creating_lock);
        const Response taken = detail_error(409, "a task named " + id +
                                                     " already exists (made in another window, or by an agent), so "
                                                     "nothing was saved — pick another name");
        // Covers a create that is still on its way to the server and so is not in the task set
        // yet. The lookup below covers the ones that have landed.
        if (state->creating.contains(id)) return taken;
        {
            std::lock_guard lock(state->manager_lock);
            auto found = state->manager->get_task(id);
            if (!found) {
                auto [status, text] = task_error_answer(found.error());
                return detail_error(status, text);
            }
            if (*found) return taken;
        }
        state->creating.insert(id);
        // Set last, after the insert. A claim refused above leaves it empty, so its destructor
        // cannot erase the hold that belongs to the other create.
        state_ = state;
        id_ = id;
        return std::nullopt;
    }

private:
    std::shared_ptr<DaemonState> state_;
    std::string id_;
};

// Reads the body twice: once as a task document and once as raw text for its `base` member, which
// the document reader passes over. `save_task` then makes the checks and the write.
Response api_put_task(const std::shared_ptr<DaemonState>& state, Request& request) {
    auto document = read_task_body<tasks::TaskDocument>(request);
    if (!document) return std::move(document).error();
    auto body = net::whole_body(request);
    if (!body) return std::move(body).error();
    auto base = base_of(*body);
    if (!base) return std::move(base).error();
    const std::string id = path_id(request);
    if (auto refusal = check_task_path_id(id)) return detail_error(refusal->first, refusal->second);
    // The path decides which task is written; an id inside the body is replaced by it.
    document->id = id;
    // `If-None-Match: *` is the HTTP way to say "only if nothing is there yet". It turns the save
    // into a create, and a taken id is then refused with 409.
    const bool only_new = request.header("If-None-Match") == "*";
    auto created = save_task(state, std::move(*document), std::move(*base), only_new);
    if (!created) return std::move(created).error();
    // An ordered value keeps members in the order they are added, so `created` comes before
    // `task`. The plain `json` type used for most answers sorts its members by name.
    nlohmann::ordered_json answer;
    answer["created"] = *created;
    answer["task"] = id;
    return Response::json(answer);
}

Response api_delete_task(const std::shared_ptr<DaemonState>& state, Request& request) {
    const std::string id = path_id(request);
    if (auto refusal = check_task_path_id(id)) return detail_error(refusal->first, refusal->second);
    auto removed = delete_task(state, id);
    if (!removed) return std::move(removed).error();
    // False means that neither the server nor the local task set had the task. A task found on
    // just one of the two counts as deleted.
    if (!*removed) return detail_error(404, "unknown task: " + id);
    nlohmann::ordered_json answer;
    answer["deleted"] = true;
    answer["task"] = id;
    return Response::json(answer);
}

// A fire by hand for an active task that names another device is forwarded there and answered 202.
// Everything else goes to `fire_and_watch` and is answered 200 with the new run.
Response api_fire(const std::shared_ptr<DaemonState>& state, Request& request) {
    auto body = optional_body<tasks::FireBody>(request);
    if (!body) return std::move(body).error();
    const std::string id = path_id(request);
    if (auto refusal = check_task_path_id(id)) return plain(refusal->first, refusal->second);
    const tasks::FireBody fire_body = body->value_or(tasks::FireBody{});
    // Cron and event fires are not forwarded: they go straight to `fire_and_watch`, which can hold
    // a cron fire against the task as it now stands.
    const bool scheduled = fire_body.cause && (*fire_body.cause == "cron" || *fire_body.cause == "event");
    if (!scheduled) {
        std::optional<std::string> elsewhere;
        {
            std::lock_guard lock(state->manager_lock);
            auto found = state->manager->get_task(id);
            // A failed lookup, an unknown task or one that is not active leaves `elsewhere` empty
            // on purpose, so that the local fire below gives the reason in its own words. A daemon
            // without a device of its own differs from a task that names one, and so forwards.
            if (found && *found && tasks::is_active_task(**found) && (*found)->execution.device &&
                (*found)->execution.device != state->manager->device())
                elsewhere = (*found)->execution.device;
        }
        // The device was copied out under the lock, which is free again here, so other requests do
        // not wait while the other device is being reached.
        if (elsewhere) {
            auto forwarded = forward_fire(state, id, *elsewhere, std::nullopt);
            if (!forwarded) return std::move(forwarded).error();
            return json_answer(*forwarded, 202);
        }
    }
    auto fired = fire_and_watch(state, id, fired_by_from_body(body->value_or(tasks::FireBody{})), true);
    if (!fired) return task_refusal(fired.error());
    return json_answer(*fired);
}

const char* kNothingWaits = "nothing on this task is waiting for a decision";

// The status matters and not just the presence of a request: a decided one stays in the document
// as approved or rejected, and must not be decided a second time.
bool pending_change(const tasks::TaskDocument& task) {
    return task.change_request && task.change_request->status == tasks::ChangeStatus::Pending;
}

// Decides whatever waits on the task. A proposal comes first; if a task carries both, this call
// settles only the proposal, and the change request stays pending for another call.
Response api_approve(const std::shared_ptr<DaemonState>& state, Request& request) {
    auto body = optional_body<tasks::DecideBody>(request);
    if (!body) return std::move(body).error();
    const std::string id = path_id(request);
    if (auto refusal = check_task_path_id(id)) return detail_error(refusal->first, refusal->second);
    // Taken before the load, so no other save can slip in between reading the task and writing the
    // decision. The saves and deletes below are given `held`, as the forms without it would take a
    // hold of their own.
    TaskSavesHeld held(*state);
    auto loaded = load_task_or_404(state, id);
    if (!loaded) return std::move(loaded).error();
    tasks::TaskDocument task = std::move(*loaded);

    if (task.proposal) {
        std::optional<std::string> offered;
        // An empty string counts as no offer, so it cannot end up in the payload as the task's
        // memory agent.
        if (*body && (*body)->memory_agent && !(*body)->memory_agent->empty()) offered = (*body)->memory_agent;
        json memory_agent = nullptr;
        // An agent already named in the payload wins over the one offered: with "a" in the payload
        // and "b" in the body, the task keeps "a" and the answer says "a". The offer is used only
        // for tasks of kind "agent" whose payload is an object; otherwise the answer carries null.
        if (task.payload.is_object() && task.payload.contains("memory_agent") &&
            task.payload["memory_agent"].is_string() && !task.payload["memory_agent"].get<std::string>().empty()) {
            memory_agent = task.payload["memory_agent"];
        } else if (task.kind == "agent" && offered && task.payload.is_object()) {
            task.payload["memory_agent"] = *offered;
            memory_agent = *offered;
        }
        // Clearing the proposal and switching the task on go out in a single save, so there is no
        // moment when the task is approved but still off.
        task.proposal.reset();
        task.enabled = true;
        auto saved = save_task(state, std::move(task), held);
        if (!saved) return std::move(saved).error();
        return json_answer(json{{"approved", true}, {"memory_agent", memory_agent}, {"task", id}});
    }
    if (!pending_change(task)) return detail_error(409, kNothingWaits);

    // A copy, and the visit below runs over this copy. Its branches assign to
    // `task.change_request` and move `task` away, which would pull `change` from under them if it
    // pointed into the task.
    tasks::ChangeRequest decided = *task.change_request;
    decided.status = tasks::ChangeStatus::Approved;
    decided.decided_at = tasks::now_date_time();
    return std::visit(
        [&](const auto& change) -> Response {
            using C = std::decay_t<decltype(change)>;
            // Both kinds share this branch: `enabled` becomes true for Enable and false for
            // Disable. The decision is stored in the same save as the switch.
            if constexpr (std::is_same_v<C, tasks::change::Enable> || std::is_same_v<C, tasks::change::Disable>) {
                task.enabled = std::is_same_v<C, tasks::change::Enable>;
                task.change_request = decided;
                auto saved = save_task(state, std::move(task), held);
                if (!saved) return std::move(saved).error();
                return json_answer(json{{"approved", true}, {"task", id}});
            } else if constexpr (std::is_same_v<C, tasks::change::Edit>) {
                // The patch is laid over the task as it is now, which may differ from the task the
                // request was made on, so the result is validated afresh. Working on a copy leaves
                // `task` as it was loaded.
                tasks::TaskDocument patched = task;
                tasks::apply_task_patch(patched, change.patch);
                json problems = validate_task(state, patched);
                // Nothing has been saved at this point, so the request stays pending and can still
                // be rejected, or approved again once the task fits it.
                if (!problems.empty())
                    return json_answer(
                        json{{"detail", "the edit could not run on the task as it is now, so nothing was changed"},
                             {"problems", problems}},
                        422);
                // Set after the patch has been applied, so the stored decision is this one
                // whatever the patch contains.
                patched.change_request = decided;
                auto saved = save_task(state, std::move(patched), held);
                if (!saved) return std::move(saved).error();
                return json_answer(json{{"approved", true}, {"task", id}});
            } else if constexpr (std::is_same_v<C, tasks::change::Delete>) {
                // The decision is not stored anywhere in this branch, since the document that
                // would carry it goes away.
                auto removed = delete_task(state, id, held);
                if (!removed) return std::move(removed).error();
                return json_answer(json{{"approved", true}, {"deleted", true}, {"task", id}});
            } else {
                // The remaining kind asks for a run. The approval is saved before the fire, so the
                // same request cannot be approved twice to start two runs.
                task.change_request = decided;
                auto saved = save_task(state, std::move(task), held);
                if (!saved) return std::move(saved).error();
                // The fire may pass through a chain of followers and reach other devices. Letting
                // go first keeps other saves from waiting on all of that.
                held.release();
                // Filled by position, so a change in the order of the members of `FireBody` has to
                // be followed here. No cause is given, which makes this a fire by hand.
                tasks::FireBody fire{"studio", *body ? (*body)->initiator : std::nullopt, std::nullopt, std::nullopt};
                auto fired = fire_and_watch(state, id, fired_by_from_body(fire), true);
                // A refused fire does not take back the approval, which is already stored. The
                // caller gets `approved` together with the reason, not an error status.
                if (!fired)
                    return json_answer(json{{"approved", true}, {"fire_refused", fired.error().message}, {"task", id}});
                return json_answer(json{{"approved", true}, {"fired", *fired}, {"task", id}});
            }
        },
        decided.change);
}

// Rejecting a proposal deletes the task, since it never became more than an offer. Rejecting a
// change request keeps the task as it is and only marks the request, with the time of the
// decision.
Response api_reject(const std::shared_ptr<DaemonState>& state, Request& request) {
    const std::string id = path_id(request);
    if (auto refusal = check_task_path_id(id)) return detail_error(refusal->first, refusal->second);
    // Held from the load to the write for the same reason as in `api_approve`: an approval
    // arriving at the same time waits, and then finds nothing pending.
    TaskSavesHeld held(*state);
    auto loaded = load_task_or_404(state, id);
    if (!loaded) return std::move(loaded).error();
    tasks::TaskDocument task = std::move(*loaded);
    if (task.proposal) {
        auto removed = delete_task(state, id, held);
        if (!removed) return std::move(removed).error();
        return json_answer(json{{"deleted", true}, {"rejected", true}, {"task", id}});
    }
    if (!pending_change(task)) return detail_error(409, kNothingWaits);
    task.change_request->status = tasks::ChangeStatus::Rejected;
    task.change_request->decided_at = tasks::now_date_time();
    auto saved = save_task(state, std::move(task), held);
    if (!saved) return std::move(saved).error();
    return json_answer(json{{"rejected", true}, {"task", id}});
}

json presence_open(const PresenceRegistry& presence) { return json(presence.open_projects()); }

}  // namespace

// Turns a failed call to the server into the answer for the client. A missing sign-in becomes 401,
// no answer becomes 502, and a refusal by the server keeps the server's own status and words where
// they can be used.
Response door_error_response(const Error& error) {
    switch (error.kind) {
        case Error::Kind::NoKey: return detail_error(401, "Sign in to Quorvane — task documents live on the server.");
        case Error::Kind::Unreachable:
            return detail_error(502, "the Quorvane server did not answer, so nothing was saved (" + error.detail + ")");
        case Error::Kind::Upstream: {
            // Only a three-digit code can go out as a status: 404 is passed on as 404, while 0
            // becomes 502. The text below still shows the code as it came.
            const int status = error.code >= 100 && error.code <= 999 ? error.code : 502;
            if (base::trim_unicode_whitespace(error.detail).empty())
                return detail_error(
                    status, fmt::format("the server refused the write ({} {})", error.code, reason_phrase(error.code)));
            // A body that is already JSON is passed on untouched, so the client sees the server's
            // own structure. Other text is wrapped as a detail message.
            if (base::parse_json(error.detail)) return Response::json_text(error.detail, status);
            return detail_error(status, error.detail);
        }
        default: break;
    }
    return detail_error(502, error.message);
}

// Until the account's task list has been read, whoever saves chose the id
// over a list without the account's tasks, and the door's PUT would write
// over one of them: the list is read first, and a save of an id it holds is
// refused. Without a token the door refuses the save anyway. `saves` when the
// caller holds the task saves already.
std::optional<Response> unread_list_refusal(const std::shared_ptr<DaemonState>& state, const std::string& id,
                                            const TaskSavesHeld* saves) {
    if (state->task_list.read()) return std::nullopt;
    std::error_code code;
    // A missing file sets `code` and an empty one has size 0; both mean there is no token. The
    // size has to be asked for first, since that call is what fills `code`.
    if (std::filesystem::file_size(state->token_file(), code) == 0 || code) return std::nullopt;
    // The form taking `*saves` is for callers that already hold the task saves. Which one is
    // called has to match what the caller holds, and that is what the pointer tells.
    if (auto read = saves ? hydrate_tasks(*state, false, *saves) : hydrate_tasks(*state, false); !read)
        return detail_error(503,
                            "the task list has not been read from the server, so nothing was saved (a task of "
                            "yours with this id would have been written over): " +
                                read.error().message);
    std::lock_guard lock(state->manager_lock);
    auto held = state->manager->get_task(id);
    if (!held) {
        auto [status, text] = task_error_answer(held.error());
        return detail_error(status, text);
    }
    // The list is read now and does not hold this id, so the save can go on as if the list had
    // been there from the start.
    if (!*held) return std::nullopt;
    return detail_error(409, "your account already has a task " + id +
                                 ", which was not listed when this save was made, so nothing was saved — read the "
                                 "tasks again");
}

namespace {

// The server, then the task set; the caller holds what it must.
Result<bool, Response> write_task(const std::shared_ptr<DaemonState>& state, tasks::TaskDocument document) {
    // The server goes first: when it refuses or cannot be reached, the local task set is left
    // untouched and no event goes out.
    auto sent = task_door_request(state->token_file(), DoorMethod::Put, document.id, &document);
    if (!sent) return std::unexpected(door_error_response(sent.error()));
    // Copied before `document` is moved into the manager, because the event at the end still needs
    // it.
    const std::string id = document.id;
    bool created = false;
    {
        std::lock_guard lock(state->manager_lock);
        auto found = state->manager->get_task(id);
        if (!found) {
            auto [status, text] = task_error_answer(found.error());
            return std::unexpected(detail_error(status, text));
        }
        // Asked under the same lock as the put that follows, so no other writer can change the
        // answer in between. True means that the local set did not have the task before.
        created = !*found;
        if (auto put = state->manager->put_task(std::move(document)); !put) {
            auto [status, text] = task_error_answer(put.error());
            return std::unexpected(detail_error(status, text));
        }
    }
    // Done after the lock is free, and only when both the server and the local set took the
    // document, so triggers follow what is stored.
    sync_in_background(state);
    emit_event(state->events, json{{"task_id", id}, {"type", "tasks_changed"}});
    return created;
}

}  // namespace

Result<bool, Response> save_task(const std::shared_ptr<DaemonState>& state, tasks::TaskDocument document,
                                 std::optional<tasks::TaskDocument> base, bool only_new) {
    // Checked before any hold is taken; the null pointer says so, and lets the reading of the list
    // take what it needs for itself.
    if (auto refusal = unread_list_refusal(state, document.id, nullptr)) return std::unexpected(std::move(*refusal));
    // Declared out here so that it lasts through the write. By the time it lets the id go, the
    // task is in the local set, where the next create's lookup finds it. It is also destroyed
    // after `held`, which is declared later.
    CreateClaim claim;
    if (only_new)
        if (auto refusal = claim.take(state, document.id)) return std::unexpected(std::move(*refusal));
    // Every save is written under the lock a based save checks and writes
    // under: one naming no copy (an older client's, an agent's proposal) that
    // landed between a based save's check and its write would be written over
    // with no 409, and two such saves could reach the server and the task set
    // in opposite orders.
    const TaskSavesHeld held(*state);
    if (base)
        if (auto refusal = stale_save(state, document.id, std::move(*base)))
            return std::unexpected(std::move(*refusal));
    return write_task(state, std::move(document));
}

// For callers that already hold the task saves. It checks no `base`: such a caller loaded the
// document under the same hold, so nothing can have changed since.
Result<bool, Response> save_task(const std::shared_ptr<DaemonState>& state, tasks::TaskDocument document,
                                 const TaskSavesHeld& held) {
    if (auto refusal = unread_list_refusal(state, document.id, &held)) return std::unexpected(std::move(*refusal));
    return write_task(state, std::move(document));
}

Result<bool, Response> delete_task(const std::shared_ptr<DaemonState>& state, const std::string& task_id) {
    const TaskSavesHeld held(*state);
    return delete_task(state, task_id, held);
}

// The hold is not used in the body. It is asked for so that a caller has to have one, and the
// server and the task set then change together with regard to other saves.
Result<bool, Response> delete_task(const std::shared_ptr<DaemonState>& state, const std::string& task_id,
                                   const TaskSavesHeld&) {
    bool on_server = true;
    auto sent = task_door_request(state->token_file(), DoorMethod::Delete, task_id, nullptr);
    if (!sent) {
        // A 404 from the server is not a failure here: the task is gone there already, and what
        // remains is to remove the local copy. Any other refusal ends the delete with the local
        // task kept.
        if (sent.error().kind == Error::Kind::Upstream && sent.error().code == 404)
            on_server = false;
        else
            return std::unexpected(door_error_response(sent.error()));
    }
    bool held = false;
    {
        std::lock_guard lock(state->manager_lock);
        auto removed = state->manager->remove_task(task_id);
        if (!removed) {
            auto [status, text] = task_error_answer(removed.error());
            return std::unexpected(detail_error(status, text));
        }
        held = *removed;
    }
    // Nothing was there on either side, so there is no change to sync or to announce. If the
    // server said 404 but a local copy was removed, this still counts as a delete.
    if (!on_server && !held) return false;
    sync_in_background(state);
    emit_event(state->events, json{{"task_id", task_id}, {"type", "tasks_changed"}});
    return true;
}

// Gathers every problem it finds and does not stop at the first, so a form can mark them in one
// go. Each names its field by path, such as `triggers[2].expr`. It takes `manager_lock` itself, in
// short spells.
json validate_task(const std::shared_ptr<DaemonState>& state, const tasks::TaskDocument& document) {
    json problems = json::array();
    auto push = [&](std::string field, std::string message) {
        problems.push_back(json{{"field", std::move(field)}, {"message", std::move(message)}});
    };
    if (base::trim_unicode_whitespace(document.name).empty()) push("name", "a task needs a name");
    {
        std::lock_guard lock(state->manager_lock);
        if (auto valid = state->manager->validate_task(document); !valid) {
            // A missing runner is a matter of the task's kind; whatever else the manager objects
            // to is put down to the payload, with the manager's own message.
            if (valid.error().is(TaskReason::NoRunner))
                push("kind", "no runner for kind \"" + document.kind + "\" — this task could never run");
            else
                push("payload", valid.error().message);
        }
    }
    // Its runs would each fail at their start: a relative folder names a
    // place under wherever the daemon was started, not one the user meant.
    if (document.execution.workdir) {
        // Trimmed first, so a field of blanks counts as not set. On a POSIX system "runs/out" is
        // reported and "/srv/runs" is accepted; whether the folder exists is not asked.
        const std::string folder(base::trim_unicode_whitespace(*document.execution.workdir));
        if (!folder.empty() && !std::filesystem::path(folder).is_absolute())
            push("execution.workdir", "working folder \"" + folder + "\" must be an absolute path");
    }
    if (document.execution.data_dir) {
        const std::string folder(base::trim_unicode_whitespace(*document.execution.data_dir));
        if (!folder.empty() && !std::filesystem::path(folder).is_absolute())
            push("execution.data_dir", "data dir base \"" + folder + "\" must be an absolute path");
    }
    for (std::size_t i = 0; i < document.triggers.size(); ++i)
        if (const auto* cron = std::get_if<tasks::trigger::Cron>(&document.triggers[i])) {
            auto schedule = radu::CronSchedule::parse(cron->expr);
            // The two messages exclude each other: an expression that cannot be read has no
            // schedule to ask for a next time. UTC will do, because only the existence of a next
            // time is asked and not the time itself.
            if (!schedule)
                push(fmt::format("triggers[{}].expr", i),
                     "\"" + cron->expr + "\" is not a cron expression this scheduler can read");
            // Read, yet no date ever matches it (the 30th of February): its
            // task would never fire. A leap day does come round.
            else if (!schedule->next_after(std::chrono::system_clock::now(), radu::TimeZone::utc()))
                push(fmt::format("triggers[{}].expr", i),
                     "\"" + cron->expr + "\" never comes round: no date matches it");
        }
    for (std::size_t i = 0; i < document.triggers.size(); ++i) {
        const auto* on_task = std::get_if<tasks::trigger::Task>(&document.triggers[i]);
        if (!on_task) continue;
        // Comes before the lookup because a new task is not stored yet: it would otherwise be
        // reported as unknown, when the real trouble is that it follows itself.
        if (on_task->task == document.id) {
            push(fmt::format("triggers[{}].task", i), "a task cannot follow its own runs");
            continue;
        }
        bool known = false;
        {
            std::lock_guard lock(state->manager_lock);
            auto found = state->manager->get_task(on_task->task);
            // A lookup that fails counts as not known, so an unreadable store shows up as a
            // problem on the trigger and does not let it pass.
            known = found && *found;
        }
        if (!known) push(fmt::format("triggers[{}].task", i), "\"" + on_task->task + "\" is not one of your tasks");
    }
    if (document.scope.project) {
        const std::string project(base::trim_unicode_whitespace(*document.scope.project));
        // A blank project means no project, and the registry is not even read for it.
        if (!project.empty()) {
            auto registry = core::project_registry_path();
            auto entries = registry
                               ? core::load_project_registry(*registry)
                               : quorvane::Result<std::vector<core::ProjectEntry>>(std::unexpected(registry.error()));
            // An unreadable registry, or one whose path cannot be found, is reported as a problem
            // of its own, so it is not mistaken for a project that is missing from the list.
            if (!entries) {
                push("scope.project", "cannot read the project registry: " + entries.error().message);
            } else if (std::none_of(entries->begin(), entries->end(),
                                    [&](const core::ProjectEntry& e) { return e.path == project; })) {
                push("scope.project", "\"" + project + "\" is not one of your projects");
            }
        }
    }
    return problems;
}

// An empty body gives source "api" and a manual cause by "api". A cause other than "cron" or
// "event" is treated as manual too. A cron cause carries the time of this call, not the time the
// schedule named. A body cannot make a task cause, so fires built here start a chain at link 0.
tasks::FiredBy fired_by_from_body(const tasks::FireBody& body) {
    tasks::FiredBy by;
    by.source = body.source.value_or("api");
    if (body.cause && *body.cause == "cron")
        by.cause = tasks::fire_cause::Cron{tasks::now_date_time()};
    else if (body.cause && *body.cause == "event")
        by.cause = tasks::fire_cause::Event{body.topic.value_or("unknown")};
    else
        by.cause = tasks::fire_cause::Manual{body.initiator.value_or("api")};
    return by;
}

// Starts one run and returns as soon as it is going, with its id and start time. With `announce`
// off there are no events and no followers, which is how system tasks are fired.
Result<json> fire_and_watch(const std::shared_ptr<DaemonState>& state, const std::string& task_id,
                            const tasks::FiredBy& fired_by, bool announce) {
    std::uint32_t link = 0;
    if (const auto* by_task = std::get_if<tasks::fire_cause::Task>(&fired_by.cause)) link = by_task->link;
    // A result has to hold something from the start; this error is a filler that the real outcome
    // replaces before it is read.
    quorvane::Result<tasks::FiredRun> fired = quorvane::fail(tasks::store_error("not fired"));
    {
        // A lock that can be released early, which the refusal of a stale cron fire below makes
        // use of.
        std::unique_lock lock(state->manager_lock);
        // A cron fire comes from a trigger-daemon job, which may outlive its
        // schedule while the trigger daemon refuses syncs: it is held to the
        // task as it stands now, and a job no task needs is dropped (once the
        // account's tasks are loaded: before, an unknown task may be one not
        // read yet).
        if (std::holds_alternative<tasks::fire_cause::Cron>(fired_by.cause) && state->radu->tasks_loaded) {
            auto found = state->manager->get_task(task_id);
            if (!found) return std::unexpected(std::move(found).error());
            // Given the lookup as it came, so a task that no longer exists is judged here as well,
            // and not just one whose schedule has changed.
            if (auto stale = stale_cron_fire(task_id, *found, state->manager->device())) {
                // Released before the sync, which works with the same lock.
                lock.unlock();
                say(fmt::format("cron fire of task {} refused ({}) — asking the trigger daemon to drop its job",
                                task_id, stale->message));
                sync_in_background(state);
                return quorvane::fail(std::move(*stale));
            }
        }
        fired = state->manager->fire_task(task_id, fired_by);
        if (!fired) {
            const Error& error = fired.error();
            // An overlap, a refusal or a runner failure still sends `run_finished`, so listeners
            // refresh although no run began. It has no `run_id`, as there is none to give. Other
            // errors, and fires that are not announced, send nothing.
            if (announce &&
                (error.is(TaskReason::OverlapSkipped) || error.is(TaskReason::Refused) || error.is(TaskReason::Runner)))
                emit_event(state->events, json{{"task_id", task_id}, {"type", "run_finished"}});
            return std::unexpected(std::move(fired).error());
        }
    }
    // Copied now, because `fired` is moved into the watching thread further down while the id is
    // still needed for the answer.
    const std::string run_id = fired->run_id;
    // Entered before the thread starts. If the thread came first, a very short run could be
    // removed before it was inserted, and its entry would then stay for good.
    state->live_runs->insert(run_id, fired->cancel);
    if (announce) {
        // Sent before the watching thread exists, so `run_started` comes ahead of the
        // `run_finished` of the same run.
        emit_event(state->events, json{{"run_id", run_id}, {"task_id", task_id}, {"type", "run_started"}});
        // Followers of the Start moment are fired right here, on the caller's thread, and each may
        // fire its own in turn. `manager_lock` is free by now, which it has to be, since every
        // step takes it again.
        fire_followers(state, task_id, run_id, tasks::TaskMoment::Start, link);
    }
    // Detached: nobody joins it, so it is given its own copies of everything it uses. The answer
    // goes out while the run is still going.
    std::thread(watch_run, state, std::move(*fired), task_id, link, announce).detach();
    return json{{"run", run_id}, {"started", true}, {"started_at", base::format_rfc3339_nanos(tasks::now_date_time())}};
}

void fire_followers(const std::shared_ptr<DaemonState>& state, const std::string& task_id, const std::string& run_id,
                    tasks::TaskMoment moment, std::uint32_t link) {
    std::vector<tasks::TaskDocument> followers;
    std::optional<std::string> device;
    {
        // The followers and the device are copied out and the lock is let go before any firing,
        // because `fire_and_watch` takes the lock itself.
        std::lock_guard lock(state->manager_lock);
        auto listed = state->manager->list_tasks();
        if (!listed) {
            say(fmt::format("chain: the followers of {} could not be read: {}", task_id, listed.error().message));
            return;
        }
        followers = tasks::downstream_tasks(*listed, task_id, moment);
        device = state->manager->device();
    }
    const std::string from = task_id + " " + moment_word(moment);
    for (const auto& follower : followers) {
        // A follower that names no device runs here. When this daemon has no device of its own, a
        // follower that does name one is sent away.
        if (follower.execution.device && follower.execution.device != device) {
            const std::string target = *follower.execution.device;
            // The link grows by one with each step: a fire by hand has link 0, its followers get
            // 1, and theirs get 2. The count travels to other devices too, so a chain across
            // devices keeps its length.
            auto sent = forward_fire(state, follower.id, target,
                                     tasks::FireCause(tasks::fire_cause::Task{task_id, run_id, moment, link + 1}));
            if (sent)
                say(fmt::format("chain: {} -> {} sent to {}", from, follower.id, target));
            else
                say(fmt::format("chain: {} -> {} could not reach {}: {} {}", from, follower.id, target,
                                sent.error().status, sent.error().body));
            // Whether sent or not, this follower is done with. One that cannot be reached is only
            // logged, and the others still get their turn.
            continue;
        }
        tasks::FiredBy by{"tasks", tasks::fire_cause::Task{task_id, run_id, moment, link + 1}};
        auto fired = fire_and_watch(state, follower.id, by, true);
        if (fired)
            say(fmt::format("chain: {} -> fired {}", from, follower.id));
        else
            say(fmt::format("chain: {} -> {} refused: {}", from, follower.id, fired.error().message));
    }
}

// One lock spans both reads, so the tasks and runs in the answer belong to the same moment.
Response api_list_system(const std::shared_ptr<DaemonState>& state) {
    json tasks_out = json::array();
    json runs_out = json::array();
    std::lock_guard lock(state->manager_lock);
    auto listed = state->manager->list_tasks();
    if (!listed) return plain(task_error_answer(listed.error()).first, listed.error().message);
    for (const auto& task : *listed)
        if (is_system_task_id(task.id)) tasks_out.push_back(tasks::to_value(task));
    // System runs are picked out of at most 500 recent runs of all tasks, and at most 50 of them
    // are returned. With 500 recent runs of which 12 are system runs, the answer holds 12.
    auto runs = state->manager->recent_runs(std::nullopt, 500);
    if (!runs) return plain(task_error_answer(runs.error()).first, runs.error().message);
    for (const auto& run : *runs) {
        if (runs_out.size() == 50) break;
        if (is_system_task_id(run.task_id)) runs_out.push_back(tasks::to_value(run));
    }
    return json_answer(json{{"runs", runs_out}, {"tasks", tasks_out}});
}

Response api_fire_system(const std::shared_ptr<DaemonState>& state, Request& request) {
    auto body = optional_body<tasks::FireBody>(request);
    if (!body) return std::move(body).error();
    const std::string id = path_id(request);
    // Keeps this route to system tasks. An ordinary task fired from here would run with neither
    // events nor followers.
    if (!is_system_task_id(id)) return plain(404, "not a system task: " + id);
    auto fired = fire_and_watch(state, id, fired_by_from_body(body->value_or(tasks::FireBody{})), false);
    if (!fired) return task_refusal(fired.error());
    return json_answer(*fired);
}

// Where a task's files are: here (with this device and the roots), or the
// device the task names.
struct FilesPlace {
    bool here = true;
    // When `here` is false this is set, since only a task that names a device is placed elsewhere,
    // and callers read it without asking. When `here` is true it may be empty.
    std::optional<std::string> device;
    std::vector<RunFileRoot> roots;
};

Result<FilesPlace, Response> locate_task_files(const std::shared_ptr<DaemonState>& state, const std::string& id) {
    if (auto refusal = check_task_path_id(id)) return std::unexpected(detail_error(refusal->first, refusal->second));
    auto task = load_task_or_404(state, id);
    if (!task) return std::unexpected(std::move(task).error());
    // Taken only now, because `load_task_or_404` above takes and releases the same lock for
    // itself.
    std::lock_guard lock(state->manager_lock);
    const auto& mine = state->manager->device();
    FilesPlace place;
    // A task without a device has its files here. One that names a device is elsewhere unless this
    // daemon has that same device, so a daemon with none treats it as elsewhere.
    if (task->execution.device && (!mine || *mine != *task->execution.device)) {
        place.here = false;
        place.device = task->execution.device;
        // The roots stay empty: the folders are on the other device, and it is asked for them.
        return place;
    }
    place.device = mine;
    place.roots = run_file_roots(*state->manager, *task);
    return place;
}

Response api_task_files(const std::shared_ptr<DaemonState>& state, Request& request) {
    net::QueryReader query(request.query);
    bool refresh = false;
    query.with_default("refresh", refresh);
    if (!query.ok()) return net::reject_query(query.error());
    auto place = locate_task_files(state, path_id(request));
    if (!place) return std::move(place).error();
    if (!place->here) {
        auto fetched = fetch_remote_tree(state->token_file(), path_id(request), *place->device, refresh);
        if (!fetched) return detail_error(502, fetched.error().message);
        // The tree may be null while `stale_because` carries a note, so a client has to be ready
        // for an answer of 200 without a tree.
        return json_answer(json{{"where", "remote"},
                                {"device", *place->device},
                                {"tree", fetched->tree ? to_value(*fetched->tree) : json(nullptr)},
                                {"stale_because", fetched->note ? json(*fetched->note) : json(nullptr)}});
    }
    // Built from copied roots after `manager_lock` has been released, so a large folder does not
    // hold up other requests.
    const RootTree tree = build_root_tree(path_id(request), place->device, place->roots);
    return json_answer(json{{"where", "here"},
                            {"device", place->device ? json(*place->device) : json(nullptr)},
                            {"tree", to_value(tree)},
                            {"stale_because", nullptr}});
}

Response api_task_file_content(const std::shared_ptr<DaemonState>& state, Request& request) {
    net::QueryReader query(request.query);
    std::string root;
    std::string path;
    query.required("root", root);
    query.required("path", path);
    if (!query.ok()) return net::reject_query(query.error());
    auto place = locate_task_files(state, path_id(request));
    if (!place) return std::move(place).error();
    if (!place->here) {
        auto fetched = fetch_remote_file(state->token_file(), path_id(request), *place->device, root, path);
        if (!fetched) return detail_error(502, fetched.error().message);
        return Response::json_text(to_ordered_value(*fetched).dump());
    }
    // The client names a root by its id and not by its folder; the folder comes from this task's
    // own list. An id that is not in that list answers 404, just like a missing file.
    auto found =
        std::find_if(place->roots.begin(), place->roots.end(), [&](const RunFileRoot& r) { return r.id == root; });
    if (found == place->roots.end()) return detail_error(404, run_file_error(VizedeReason::NoSuchFile).message);
    auto content = read_run_file(root, found->path, path);
    if (!content) return detail_error(run_file_status(content.error()), content.error().message);
    return Response::json_text(to_ordered_value(*content).dump());
}

// Each handler captures `state` by value, so the router keeps the daemon's state alive for as long
// as the routes exist.
void register_task_routes(net::Router& router, const std::shared_ptr<DaemonState>& state) {
    router.get("/api/tasks/{id}/files", [state](Request& r) { return api_task_files(state, r); });
    router.get("/api/tasks/{id}/files/content", [state](Request& r) { return api_task_file_content(state, r); });
    router.get("/api/system", [state](Request&) { return api_list_system(state); });
    router.post("/api/system/{id}/fire", [state](Request& r) { return api_fire_system(state, r); });
    router.post("/api/tasks/validate", [state](Request& r) { return api_validate(state, r); });
    // `validate` sits where a task id would stand. These two routes answer for it, so that a PUT
    // or DELETE on that path is told why and is not taken as one for a task of that name.
    auto reserved = [](Request&) {
        return detail_error(400, "\"validate\" is a reserved task id — the daemon's own door owns that path");
    };
    router.put("/api/tasks/validate", reserved);
    router.del("/api/tasks/validate", reserved);
    router.put("/api/tasks/{id}", [state](Request& r) { return api_put_task(state, r); });
    router.del("/api/tasks/{id}", [state](Request& r) { return api_delete_task(state, r); });
    router.post("/api/tasks/{id}/fire", [state](Request& r) { return api_fire(state, r); });
    router.post("/api/tasks/{id}/approve", [state](Request& r) { return api_approve(state, r); });
    router.post("/api/tasks/{id}/reject", [state](Request& r) { return api_reject(state, r); });
    router.get("/api/presence", [state](Request&) {
        // The lifetime in seconds is sent along so that clients can tell how often to report
        // before their entry runs out.
        return json_answer(json{{"open", presence_open(*state->presence)},
                                {"reporters", state->presence->fresh_reporters()},
                                {"ttl_secs", kPresenceTtl.count()}});
    });
    router.post("/api/presence", [state](Request& r) {
        auto body = read_task_body<tasks::PresenceBody>(r);
        if (!body) return std::move(body).error();
        // Taken in before the answer is built, so the list of open projects in it already reflects
        // this report.
        state->presence->report(*body);
        return json_answer(
            json{{"ok", true}, {"open", presence_open(*state->presence)}, {"ttl_secs", kPresenceTtl.count()}});
    });
}

}  // namespace quorvane::vizede
