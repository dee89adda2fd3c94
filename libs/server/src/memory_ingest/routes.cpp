/*
 * Serves the /api/memory-ingest endpoints: start a job, read the current job or the last run, and
 * stop, pause, resume, skip or restart. Starting gathers everything the run needs into one
 * IngestRequest, refusing step by step, then hands it to the job slot and answers before the run
 * is over. The other job routes act on that same slot, which all requests share through AppState.
 * Failures travel as ApiError values, passed up by QV_TRY or returned directly.
 */
#include "quorvane/server/memory_ingest/routes.hpp"

#include <algorithm>
#include <array>
#include <ranges>

#include <nlohmann/json.hpp>

#include "quorvane/base/text.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/memory_ingest/runs.hpp"
#include "quorvane/server/memory_sleep/ledger.hpp"
#include "quorvane/server/memory_ingest/job.hpp"
#include "quorvane/server/memory_ingest/seat.hpp"
#include "quorvane/server/model_relay/stored_account_token.hpp"
#include "quorvane/server/providers/catalogs.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/memory_ingest/memory_request.hpp"
#include "quorvane/server/memory_ingest/memory_server_errors.hpp"
#include "quorvane/server/common/clock.hpp"

namespace quorvane::base::form {

// A body must carry project_id and label; the other three may be left out. start_route takes a
// missing delay_seconds as 0, meaning no rest between conversations.
template <>
struct RecordForm<server::IngestStartBody> {
    using R = server::IngestStartBody;
    static constexpr std::string_view expecting = "struct IngestStartBody";
    static constexpr std::array fields{
        field<&R::project>("project", Opt), field<&R::project_id>("project_id", Req),
        field<&R::label>("label", Req),     field<&R::delay_seconds>("delay_seconds", Opt),
        field<&R::order>("order", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// Longer delays are cut to this instead of being refused: 7200 becomes 3600, one hour.
constexpr std::uint64_t kLongestDelaySeconds = 3600;
// Shared by the early check in start_route and by a spawn that loses to another start, so both
// answer alike.
const char* const kAlreadyRunning = "An ingest is already running.";

// Returns a bare std::unexpected, so a function with any ApiResult type can return it directly.
std::unexpected<ApiError> memory_server_failure(const std::string& text) {
    return std::unexpected(ApiError::internal("memory server: " + text));
}

// The id becomes a path segment of the remote call: only plain id characters,
// and never "." or "..", so it cannot climb out of /projects/.
ApiResult<void> check_remote_project_id(std::string_view id) {
    // Compares against ASCII ranges, so the locale has no say and a slash, a percent sign or a
    // non-ASCII byte fails. An empty id passes all_of; start_route has to turn it away before
    // calling this.
    const bool plain = std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
    // Dots are allowed characters, so the two special segments need their own test: "v1.2" passes,
    // ".." does not.
    if (!plain || id == "." || id == "..")
        return std::unexpected(ApiError::bad_request("invalid project_id: " + base::debug_quoted(id)));
    return {};
}

// The project's own agent on the remote service.
ApiResult<AgentRef> resolve_project_agent(std::string_view project_id, std::string_view label,
                                          const MemoryServiceAddress& address) {
    // The agent is named by the label, while the project id goes only into the path.
    const nlohmann::json body = {
        {"description", "Project memory for " + std::string(label) + " \u2014 grown by /sleep"},
        {"name", label},
        {"origin", "studio"}};
    auto request =
        net::ClientRequest::json("POST", address.base_url + "/projects/" + std::string(project_id) + "/resolve", body);
    // Without a token the request goes out with no Authorization header at all.
    if (address.token) request.headers.add("Authorization", "Bearer " + *address.token);
    auto response = memory_service_client().send(request);
    if (!response) return memory_server_failure(memory_server_error_text(address.base_url, response.error()));
    // Only the status of a refused call is reported; the reply's body is not passed on.
    if (!response->ok())
        return memory_server_failure("resolve project agent failed: HTTP " + std::to_string(response->status));
    auto parsed = base::parse_ordered_json(response->body);
    if (!parsed) return memory_server_failure("resolve project agent: " + parsed.error().message);
    if (!parsed->is_object())
        return memory_server_failure("resolve project agent: " +
                                     base::invalid_type(*parsed, "struct Resolved").message);
    std::optional<AgentRef> agent;
    // A missing agent and a null one are treated alike and fall through to the plan check below.
    // An agent that is present but malformed is an error.
    if (auto it = parsed->find("agent"); it != parsed->end() && !it->is_null()) {
        auto read = AgentRef::from_json(*it);
        if (!read) return memory_server_failure("resolve project agent: " + read.error().message);
        agent = std::move(*read);
    }
    if (agent) return std::move(*agent);
    // Any non-null plan_limit counts as a full plan, but only an object with a string message
    // replaces the default sentence. A plan_limit of true keeps the default; {"message": "Limit
    // reached."} gives "Limit reached." followed by the fixed ending.
    if (auto limit = parsed->find("plan_limit"); limit != parsed->end() && !limit->is_null()) {
        std::string why = "The plan's agent slots are full.";
        if (limit->is_object()) {
            if (auto message = limit->find("message"); message != limit->end() && message->is_string())
                why = message->get<std::string>();
        }
        return std::unexpected(
            ApiError::bad_request(why + " This project has no agent of its own, so there is nothing to ingest into."));
    }
    return std::unexpected(ApiError::bad_request("This project keeps no memory, so there is nothing to ingest into."));
}

RouteResult start_route(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<IngestStartBody>(request));
    IngestJobSlot& slot = *state.ingest_job;
    // Spares a second start the store, network and ledger work below. It reserves nothing, so
    // spawn_ingest_job still has the last word.
    if (active_ingest_job(slot)) return std::unexpected(ApiError::bad_request(kAlreadyRunning));
    // Two layers: QV_TRY passes on a failed lookup, and an empty result means that there is no
    // project to work on.
    const auto root = QV_TRY(resolve_project_root(state, body.project));
    if (!root) return std::unexpected(ApiError::bad_request("no active project"));
    // Trimmed first, so an id made only of blanks is refused as missing, and the trimmed form is
    // the one checked, sent and stored.
    const std::string project_id(base::trim_unicode_whitespace(body.project_id));
    if (project_id.empty()) return std::unexpected(ApiError::bad_request("project_id is required"));
    QV_TRY(check_remote_project_id(project_id));

    // A refusal (no API-key model for the sleep) answers 400 with its sentence.
    IngestRequest ingest;
    ingest.seat = QV_TRY(state.with_store([&](core::Store& store) { return sleep_seat_model(store, state.base_url); }));
    // Without known prices both per-token prices keep their initial values; that does not prevent
    // the start.
    if (auto prices = model_prices(ingest.seat.selection)) {
        ingest.input_per_mtok = prices->input_cost_per_mtok;
        ingest.output_per_mtok = prices->output_cost_per_mtok;
    }
    // Token and base address are read once and kept in the request, so the resolve call here and
    // the run's own calls use the same pair.
    ingest.token = stored_account_token();
    ingest.api_base = core::api_base_url();
    const std::string label(base::trim_unicode_whitespace(body.label));
    // The project's agent serves the conversations that name none of their own. It is resolved for
    // every start, so a project without one is refused before its pending conversations are even
    // read.
    ingest.agent = QV_TRY(resolve_project_agent(project_id, label, {ingest.api_base, ingest.token}));

    // The second callable turns the work's Error into the ApiError this route returns.
    ingest.conversations = QV_TRY(
        run_conversation_work([&] { return pending_sleep_passes(*root); },
                              [](const Error& e) { return ApiError::internal("Pending sleep passes: " + e.message); }));
    if (ingest.conversations.empty())
        return std::unexpected(ApiError::bad_request("Every conversation here is already in memory."));
    ingest.newest_first = order_is_newest(body.order);
    // Newest first is just the pending list turned round, which relies on pending_sleep_passes
    // giving the oldest first.
    if (ingest.newest_first) std::ranges::reverse(ingest.conversations);
    ingest.delay_seconds = std::min(body.delay_seconds.value_or(0), kLongestDelaySeconds);
    ingest.project_id = project_id;
    ingest.root = *root;

    // The request is moved into the job, so every field must be set by now. An empty result means
    // another start took the slot after the check at the top.
    auto job = spawn_ingest_job(slot, state, std::move(ingest));
    if (!job) return std::unexpected(ApiError::bad_request(kAlreadyRunning));
    auto response = net::Response::json(base::OrderedJson(*job));
    // 202, since the job has been accepted but its work is still to be done.
    response.status = 202;
    return response;
}

RouteResult last_run_route(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<PlaceQuery>(request));
    const auto root = QV_TRY(resolve_project_root(state, query.project));
    if (!root) return std::unexpected(ApiError::bad_request("no active project"));
    // last_ingest_run is given the live job because a run whose row is still open, with no live
    // job to match, is taken for one cut short and stored as "interrupted".
    const auto live = active_ingest_job(*state.ingest_job);
    const std::int64_t now = now_ms();
    auto run = QV_TRY(
        run_conversation_work([&] { return last_ingest_run(*root, live, now); },
                              [](const Error& e) { return ApiError::internal("Ingest run record: " + e.message); }));
    if (!run) return std::unexpected(ApiError::not_found("no ingest has run here"));
    return net::Response::json(base::OrderedJson(*run));
}

// Answers the plain read and also follows each successful control, so both show the record in the
// same form.
RouteResult current_job_reply(AppState& state) {
    auto job = ingest_job_snapshot(*state.ingest_job);
    if (!job) return std::unexpected(ApiError::not_found("no ingest job"));
    return net::Response::json(base::OrderedJson(*job));
}

RouteResult current_route(AppState& state, net::Request&) { return current_job_reply(state); }

// Answers with an empty body, unlike the other controls, which return the record.
RouteResult stop_route(AppState& state, net::Request&) {
    if (!state.ingest_job->stop()) return std::unexpected(ApiError::not_found("no running ingest job"));
    return net::Response::empty(204);
}

// Pause, resume, skip and restart: the control, then the record as it now stands.
RouteResult control(AppState& state, bool taken, const char* refusal) {
    // The caller's control call is evaluated as the argument, so it has already run by now and the
    // reply shows the record after it.
    if (!taken) return std::unexpected(ApiError::not_found(refusal));
    return current_job_reply(state);
}

}  // namespace

Result<IngestStartBody> IngestStartBody::read(std::string_view text) {
    // These names repeat the RecordForm table above; a field added to one must be added to the
    // other.
    static constexpr std::string_view kFields[] = {"project", "project_id", "label", "delay_seconds", "order"};
    const base::OrderedJson object = QV_TRY(base::parse_json_checked(text, kFields));
    return base::form::read_members<IngestStartBody>(object);
}

void register_memory_ingest_routes(Routes& routes) {
    routes.post("/api/memory-ingest/jobs", start_route);
    routes.get("/api/memory-ingest/runs/last", last_run_route);
    routes.get("/api/memory-ingest/jobs/current", current_route);
    routes.del("/api/memory-ingest/jobs/current", stop_route);
    routes.post("/api/memory-ingest/jobs/current/pause", [](AppState& state, net::Request&) {
        return control(state, state.ingest_job->pause(), "no ingest to pause");
    });
    routes.post("/api/memory-ingest/jobs/current/resume", [](AppState& state, net::Request&) {
        return control(state, state.ingest_job->resume(), "no paused ingest");
    });
    routes.post("/api/memory-ingest/jobs/current/skip", [](AppState& state, net::Request&) {
        // The number is the request that the run loop's watcher reads: 1 gives up on the
        // conversation in hand, 2, used by restart below, begins it again.
        return control(state, state.ingest_job->interrupt(1), "no conversation is being ingested");
    });
    routes.post("/api/memory-ingest/jobs/current/restart", [](AppState& state, net::Request&) {
        return control(state, state.ingest_job->interrupt(2), "no conversation is being ingested");
    });
}

}  // namespace quorvane::server
