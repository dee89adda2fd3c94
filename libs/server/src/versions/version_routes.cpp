#include "quorvane/server/versions/version_routes.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <vector>
#include <string>
#include <utility>

#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/core/services/version/version_release.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/projects/project_entries.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {
namespace {

namespace stdfs = std::filesystem;

auto log() { return base::logger("quorvane_server::routes::version"); }

struct PathQuery {
    std::string path;
};

void read_query(net::QueryReader& reader, PathQuery& query) { reader.required("path", query.path); }

// `config`: a VersionConfig object. A value of another kind (null too, where
// the member is required) is refused under the member's name and place, as
// every member of a body is.
Result<std::optional<core::VersionConfig>> read_config_member(const base::OrderedJson& object, bool required) {
    const auto* value =
        QV_TRY(base::find_member_as(object, "config", required ? base::Presence::Required : base::Presence::Optional));
    if (!value) return std::optional<core::VersionConfig>();
    if (!value->is_object())
        return std::unexpected(
            base::member_type_error(*value, "struct VersionConfig", base::json_member_path(object, "config")));
    auto config = core::version_config_from_json(*value);
    if (!config) return fail(Error::Kind::InvalidInput, std::move(config).error().message);
    return std::optional<core::VersionConfig>(std::move(*config));
}

struct SettingsRequest {
    std::string path;
    core::VersionConfig config;

    static constexpr std::string_view kMembers[] = {"path", "config"};
    static Result<SettingsRequest> read(std::string_view text) {
        const auto json = QV_TRY(base::read_record(text, kMembers, "struct SettingsRequest"));
        SettingsRequest request{QV_TRY(base::required_string(json, "path")), {}};
        request.config = *QV_TRY(read_config_member(json, true));
        return request;
    }
};

struct ReleaseBody {
    std::string path;
    core::ReleaseRequest release;

    static constexpr std::string_view kMembers[] = {"path", "version", "bump", "push", "config"};
    static Result<ReleaseBody> read(std::string_view text) {
        const auto json = QV_TRY(base::read_record(text, kMembers, "struct ReleaseBody"));
        ReleaseBody body{QV_TRY(base::required_string(json, "path")), {}};
        body.release.version = QV_TRY(base::optional_string(json, "version"));
        static constexpr std::string_view kBumps[] = {"patch", "minor", "major"};
        if (const auto bump = QV_TRY(base::word_member(json, "bump", base::Presence::Optional, kBumps, "a string")))
            body.release.bump = core::bump_kind_from_word(kBumps[*bump]);
        body.release.push = QV_TRY(base::optional_bool(json, "push")).value_or(false);
        body.release.config = QV_TRY(read_config_member(json, false));
        return body;
    }
};

// One settings write or release per project folder at a time, so that two
// of them never race on the manifests and git's index.
std::shared_ptr<std::mutex> change_lock(const std::string& path) {
    static std::mutex table_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> table;
    std::lock_guard lock(table_mutex);
    auto& entry = table[path];
    if (!entry) entry = std::make_shared<std::mutex>();
    return entry;
}

RouteResult version_reply(const nlohmann::ordered_json& value) {
    try {
        return net::Response::json(value);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ApiError::internal(e.what()));
    }
}

RouteResult get_version(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<PathQuery>(request));
    const stdfs::path root = QV_TRY(registered_project_root(state, query.path));
    auto status = core::version_status(root);
    if (!status) return std::unexpected(ApiError::from(status.error(), kVersionReplies));
    return version_reply(core::version_status_json(*status));
}

RouteResult save_settings(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<SettingsRequest>(request));
    const stdfs::path root = QV_TRY(registered_project_root(state, body.path));
    std::optional<core::VersionStatus> status;
    {
        const auto lock = change_lock(body.path);
        std::lock_guard guard(*lock);
        auto saved = core::save_version_settings(root, body.config);
        if (!saved) return std::unexpected(ApiError::from(saved.error(), kVersionReplies));
        status = std::move(*saved);
    }
    refresh_registered_project(state, body.path);
    return version_reply(core::version_status_json(*status));
}

RouteResult cut_release(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<ReleaseBody>(request));
    const stdfs::path root = QV_TRY(registered_project_root(state, body.path));
    std::optional<core::ReleaseOutcome> outcome;
    {
        const auto lock = change_lock(body.path);
        std::lock_guard guard(*lock);
        auto released = core::release_version(root, body.release);
        if (!released) return std::unexpected(ApiError::from(released.error(), kVersionReplies));
        outcome = std::move(*released);
    }
    refresh_registered_project(state, body.path);
    log()->info("Release {} cut in {} at {}", outcome->tag, base::escape_control_chars(body.path), outcome->commit);
    return version_reply(core::release_outcome_json(*outcome));
}

}  // namespace

ApiResult<stdfs::path> registered_project_root(const AppState& state, std::string_view path) {
    const auto projects = QV_TRY(core::list_projects(*state.registry_path));
    for (const auto& project : projects) {
        if (project.path == path) return stdfs::path(std::string(path));
    }
    return std::unexpected(ApiError::not_found("Project not in registry: " + std::string(path)));
}

void refresh_registered_project(AppState& state, std::string_view path) {
    auto projects = core::list_projects(*state.registry_path);
    if (!projects) return;
    for (const auto& project : *projects) {
        if (project.path == path) {
            state.refresh_active_project(to_active_project(project));
            return;
        }
    }
}

void register_version_routes(Routes& routes) {
    routes.get("/api/projects/version", get_version);
    routes.post("/api/projects/version/settings", save_settings);
    routes.post("/api/projects/version/release", cut_release);
}

}  // namespace quorvane::server
