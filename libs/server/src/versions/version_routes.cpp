/*
 * Answers the routes that show a project's version status, save its version settings and cut a
 * release. Each handler first looks the given path up in the registry, so an unregistered folder
 * is refused before core is asked to do anything there. The two that change a folder hold that
 * folder's lock for the core call alone, then refresh the state's entry for the project and reply
 * with core's result as JSON. Their bodies are read through the RecordForm tables, with separate
 * readers for config and bump.
 */
#include "quorvane/server/versions/version_routes.hpp"

#include <array>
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
#include "quorvane/base/record_form.hpp"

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
    // Only core's message is kept; the kind becomes InvalidInput because the fault lies in the
    // request.
    if (!config) return fail(Error::Kind::InvalidInput, std::move(config).error().message);
    return std::optional<core::VersionConfig>(std::move(*config));
}

Result<core::VersionConfig> read_settings_config(const base::OrderedJson& object, std::string_view) {
    // The dereference relies on required being true: a missing config then comes back as an error,
    // not as an empty optional.
    return *QV_TRY(read_config_member(object, true));
}

Result<std::optional<core::VersionConfig>> read_release_config(const base::OrderedJson& object, std::string_view) {
    return read_config_member(object, false);
}

base::OrderedJson write_config(const core::VersionConfig& config) { return core::version_config_json(config); }

// An absent config is written as null, which is what a default-made OrderedJson holds.
base::OrderedJson write_optional_config(const std::optional<core::VersionConfig>& config) {
    return config ? core::version_config_json(*config) : base::OrderedJson();
}

// `bump`: one of the three words, refused as "a string" when of another kind.
constexpr std::string_view kBumps[] = {"patch", "minor", "major"};

Result<std::optional<core::BumpKind>> read_bump(const base::OrderedJson& object, std::string_view key) {
    // word_member gives a place in kBumps, so "minor" gives 1 and kBumps[1] goes to core. "patch"
    // gives 0 and still counts as present, since the test below is on the optional and not on the
    // number.
    const auto bump = QV_TRY(base::word_member(object, key, base::Presence::Optional, kBumps, "a string"));
    if (!bump) return std::optional<core::BumpKind>();
    return core::bump_kind_from_word(kBumps[*bump]);
}

base::OrderedJson write_bump(const std::optional<core::BumpKind>& bump) {
    return bump ? base::OrderedJson(std::string(core::bump_kind_word(*bump))) : base::OrderedJson();
}

struct SettingsRequest {
    std::string path;
    core::VersionConfig config;

    static constexpr std::string_view kMembers[] = {"path", "config"};
    static Result<SettingsRequest> read(std::string_view text);
};

// The release request's members beside the folder's path.
struct ReleaseBody {
    std::string path;
    std::optional<std::string> version;
    std::optional<core::BumpKind> bump;
    bool push = false;
    std::optional<core::VersionConfig> config;

    static constexpr std::string_view kMembers[] = {"path", "version", "bump", "push", "config"};
    static Result<ReleaseBody> read(std::string_view text);
    // Copies the members and leaves the body whole, because cut_release still needs its path
    // afterwards. The braces follow the member order of core::ReleaseRequest.
    core::ReleaseRequest release() const { return core::ReleaseRequest{version, bump, push, config}; }
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// Rows whose member needs its own conversion name a reader and a writer function. The tables come
// before the read() definitions, which instantiate them.
template <>
struct RecordForm<server::SettingsRequest> {
    using R = server::SettingsRequest;
    static constexpr std::string_view expecting = "struct SettingsRequest";
    static constexpr std::array fields{
        field<&R::path>("path", Req),
        field<&R::config, server::read_settings_config, server::write_config>("config", Req),
    };
};

template <>
struct RecordForm<server::ReleaseBody> {
    using R = server::ReleaseBody;
    static constexpr std::string_view expecting = "struct ReleaseBody";
    static constexpr std::array fields{
        field<&R::path>("path", Req),
        field<&R::version>("version", Opt),
        field<&R::bump, server::read_bump, server::write_bump>("bump", Opt),
        field<&R::push>("push", Opt),
        field<&R::config, server::read_release_config, server::write_optional_config>("config", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

Result<SettingsRequest> SettingsRequest::read(std::string_view text) {
    const auto json = QV_TRY(base::read_record(text, kMembers, "struct SettingsRequest"));
    return base::form::read_record_object<SettingsRequest>(json);
}

Result<ReleaseBody> ReleaseBody::read(std::string_view text) {
    const auto json = QV_TRY(base::read_record(text, kMembers, "struct ReleaseBody"));
    return base::form::read_record_object<ReleaseBody>(json);
}

// One settings write or release per project folder at a time, so that two
// of them never race on the manifests and git's index.
std::shared_ptr<std::mutex> change_lock(const std::string& path) {
    // table_mutex guards the map alone and is released on return, so a long release in one folder
    // does not hold up another folder.
    static std::mutex table_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> table;
    std::lock_guard lock(table_mutex);
    auto& entry = table[path];
    // operator[] makes an empty pointer for a path not seen before, and it is filled here once.
    // The entry then stays, so later calls with the same path get the same mutex.
    if (!entry) entry = std::make_shared<std::mutex>();
    return entry;
}

RouteResult version_reply(const nlohmann::ordered_json& value) {
    // nlohmann's dump can throw, for one on a string that is not valid UTF-8; such an exception
    // becomes an internal error reply here.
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
    // Kept outside the block so the result outlives the lock, which is let go before the refresh
    // and the reply.
    std::optional<core::VersionStatus> status;
    {
        // Declared before the guard so that it is destroyed after it; the mutex must still exist
        // when the guard unlocks.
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
        // A failed release returns from inside the block: the guard unlocks, and neither the
        // refresh nor the log line runs.
        auto released = core::release_version(root, body.release());
        if (!released) return std::unexpected(ApiError::from(released.error(), kVersionReplies));
        outcome = std::move(*released);
    }
    refresh_registered_project(state, body.path);
    // The path is text from the request, so control characters are escaped to keep them out of the
    // log line.
    log()->info("Release {} cut in {} at {}", outcome->tag, base::escape_control_chars(body.path), outcome->commit);
    return version_reply(core::release_outcome_json(*outcome));
}

}  // namespace

ApiResult<stdfs::path> registered_project_root(const AppState& state, std::string_view path) {
    // The registry is listed again on each call instead of being remembered between requests.
    const auto projects = QV_TRY(core::list_projects(*state.registry_path));
    for (const auto& project : projects) {
        // Paths are compared as text: with /work/app registered, /work/app/ is not found.
        if (project.path == path) return stdfs::path(std::string(path));
    }
    return std::unexpected(ApiError::not_found("Project not in registry: " + std::string(path)));
}

void refresh_registered_project(AppState& state, std::string_view path) {
    auto projects = core::list_projects(*state.registry_path);
    // The change on disk is already made, so a registry that cannot be read only skips the refresh
    // and does not turn the reply into an error.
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
