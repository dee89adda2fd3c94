#include "quorvane/server/checkpoints/checkpoint_routes.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/checkpoints/checkpoints.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/projects/rebuild.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/common/with_store.hpp"

namespace quorvane::server {

namespace {

auto log() { return base::logger("quorvane_server::routes::checkpoints"); }

struct CheckpointListQuery {
    std::uint64_t limit = 50;
};

void read_query(net::QueryReader& reader, CheckpointListQuery& query) { reader.with_default("limit", query.limit); }

// The body of POST /api/checkpoints.
struct CreateBody {
    std::string label;
    std::string kind;
    std::optional<std::string> conversation_id;
    std::optional<std::string> turn_id;
};

// A text that stays empty when absent; null or another type is refused
// (without the member's name when the body has no places).
Result<std::string> read_text_member(const base::OrderedJson& body, std::string_view name) {
    auto it = body.find(std::string(name));
    if (it == body.end()) return std::string();
    if (!it->is_string()) return std::unexpected(base::invalid_type(*it, "a string"));
    return it->get<std::string>();
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::CreateBody> {
    using R = server::CreateBody;
    static constexpr std::string_view expecting = "struct CreateBody";
    static constexpr std::array fields{
        field<&R::label, server::read_text_member>("label", Def),
        field<&R::kind, server::read_text_member>("kind", Def),
        field<&R::conversation_id>("conversation_id", Opt),
        field<&R::turn_id>("turn_id", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

// Reads CreateBody: label and kind strings ("checkpoint" and "manual" when
// absent or empty), the two ids strings or null.
Result<CheckpointMeta, net::Response> read_create_body(const net::Request& request) {
    static constexpr std::string_view kMembers[] = {"label", "kind", "conversation_id", "turn_id"};
    auto body = QV_TRY(net::json_record(request, kMembers, "struct CreateBody"));
    auto create = base::form::read_record_object<CreateBody>(body);
    if (!create) return std::unexpected(net::reject_json_data(create.error().message));

    CheckpointMeta meta;
    meta.label = create->label.empty() ? "checkpoint" : std::move(create->label);
    meta.kind = create->kind.empty() ? "manual" : std::move(create->kind);
    meta.conversation_id = std::move(create->conversation_id);
    meta.turn_id = std::move(create->turn_id);
    return meta;
}

// The recorded root of the open project's store.
ApiResult<std::filesystem::path> checkpoint_project_root(AppState& state) { return recorded_project_root(state); }

// The root of the project a call is for: a page names the project it shows
// (?project=), and another window may have opened another one since, whose
// checkpoints are its own (a read would show them as the page's). Refused
// then; the work is done in this root, whatever is opened while it runs.
ApiResult<std::filesystem::path> named_project_root(AppState& state, const net::Request& request) {
    auto project = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    auto root = QV_TRY(checkpoint_project_root(state));
    QV_TRY(check_project_folder(root, project));
    return root;
}

// Runs checkpoint work (on this blocking-pool thread); a fault inside it is
// answered as a task that did not complete.
template <typename Work>
auto run_checkpoint_work(Work&& work, std::source_location caller = std::source_location::current())
    -> ApiResult<typename std::invoke_result_t<Work&>::value_type> {
    using Value = typename std::invoke_result_t<Work&>::value_type;
    std::optional<ApiResult<Value>> out;
    auto fault = detail::run_catching_panic([&] { out.emplace(work()); }, caller);
    if (fault || !out) return std::unexpected(detail::panicked_work(fault.value_or("the work did not run")));
    if (!*out) return std::unexpected(std::move(*out).error());
    return std::move(**out);
}

std::string id_of(const net::Request& request) { return std::string(request.param("id").value_or("")); }

RouteResult list_checkpoints(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<CheckpointListQuery>(request));
    auto root = QV_TRY(named_project_root(state, request));
    auto list = QV_TRY(run_checkpoint_work([&] { return checkpoints_list(root, query.limit); }));
    auto cut_short = QV_TRY(run_checkpoint_work([&] { return checkpoints_restore_cut_short(root); }));
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const auto& summary : list) reply.push_back(checkpoint_summary_json(summary));
    auto response = net::Response::json(reply);
    // The list keeps its form; a restore cut short travels beside it.
    if (cut_short)
        response.headers.set(std::string(kRestoreCutShortHeader),
                             "restoring=" + cut_short->restoring + "; pre-restore=" + cut_short->pre_restore);
    return response;
}

// {"restore_cut_short": {"restoring","pre_restore","started_at"} or null}
RouteResult restore_notice(AppState& state, net::Request& request) {
    auto root = QV_TRY(named_project_root(state, request));
    auto cut_short = QV_TRY(run_checkpoint_work([&] { return checkpoints_restore_cut_short(root); }));
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["restore_cut_short"] = cut_short ? restore_cut_short_json(*cut_short) : nlohmann::ordered_json(nullptr);
    return net::Response::json(reply);
}

RouteResult dismiss_restore_notice(AppState& state, net::Request& request) {
    auto root = QV_TRY(named_project_root(state, request));
    auto dismissed = QV_TRY(run_checkpoint_work([&] { return checkpoints_dismiss_restore_cut_short(root); }));
    return net::Response::json(nlohmann::ordered_json{{"dismissed", dismissed}});
}

RouteResult create_checkpoint(AppState& state, net::Request& request) {
    auto meta = QV_TRY(read_create_body(request));
    auto root = QV_TRY(named_project_root(state, request));
    auto created = QV_TRY(run_checkpoint_work([&] { return checkpoints_create(root, meta); }));
    return net::Response::json(checkpoint_created_json(created));
}

RouteResult diff_checkpoint(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto root = QV_TRY(named_project_root(state, request));
    auto changes = QV_TRY(run_checkpoint_work([&] { return checkpoints_diff(root, id); }));
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const auto& change : changes) reply.push_back(checkpoint_change_json(change));
    return net::Response::json(reply);
}

RouteResult restore_checkpoint(AppState& state, net::Request& request) {
    const std::string id = id_of(request);
    auto root = QV_TRY(named_project_root(state, request));
    auto restored = QV_TRY(run_checkpoint_work([&] { return checkpoints_restore(root, id); }));
    log()->info("checkpoint restore: {} files changed, restored to {} \xe2\x80\x94 reindexing", restored.files_changed,
                restored.restored_to);
    // The rebuild runs on a thread of its own: a client that goes away stops
    // only the waiting, never the rebuild of a tree that has just changed.
    auto rebuilt = spawn_rebuild(root, state).get();
    auto reply = checkpoint_restored_json(restored);
    if (!rebuilt) {
        // A running rebuild's refusal is answered as it is: that rebuild
        // brings the index up to date, and the page knows the answer.
        if (rebuilt.error().message() == kReindexRunning) return std::unexpected(std::move(rebuilt).error());
        // The files are restored and the checkpoints recorded whatever the
        // rebuild did: the answer is the restore's, and says that the index
        // was not rebuilt (the rebuild's failure is also published and kept
        // as the project's index failure).
        log()->warn("checkpoint restore: the files are restored; the index was not rebuilt: {}",
                    rebuilt.error().message());
        reply["reindex_error"] = rebuilt.error().message();
    }
    return net::Response::json(reply);
}

}  // namespace

void register_checkpoint_routes(Routes& routes) {
    routes.get("/api/checkpoints", list_checkpoints);
    routes.post("/api/checkpoints", create_checkpoint);
    routes.get("/api/checkpoints/restore-notice", restore_notice);
    routes.del("/api/checkpoints/restore-notice", dismiss_restore_notice);
    routes.get("/api/checkpoints/{id}/diff", diff_checkpoint);
    routes.post("/api/checkpoints/{id}/restore", restore_checkpoint);
}

}  // namespace quorvane::server
