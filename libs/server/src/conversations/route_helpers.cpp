/*
 * Finds the folder a conversation request works in and builds the reply for a save that came too
 * late. The resolvers differ in what a missing project means: require_active_root and written_root
 * turn it into a 400, while resolve_place_root can hand back an empty optional and leave the
 * choice to its caller.
 */
#include "quorvane/server/conversations/route_helpers.hpp"

#include <string>
#include <system_error>

#include "quorvane/base/text.hpp"
#include "quorvane/server/common/user_folders.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

net::Response stale_conversation_reply(std::string sentence, base::OrderedJson stored) {
    // Only the body is replaced below, so status and headers stay those of the conflict reply.
    // `sentence` is still needed whole here; it is moved away afterwards.
    net::Response response = ApiError::conflict(sentence).into_response();
    base::OrderedJson body = base::OrderedJson::object();
    body["code"] = std::string(api_error_code(ApiErrorKind::Conflict));
    body["error"] = std::move(sentence);
    body["conversation"] = std::move(stored);
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one throws.
    response.body = body.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace);
    return response;
}

ApiResult<stdfs::path> existing_dir(std::string_view text) {
    std::error_code ec;
    if (!text.empty() && stdfs::is_directory(stdfs::path(text), ec) && !ec) return stdfs::path(text);
    return std::unexpected(ApiError::not_found("Directory not found: " + std::string(text)));
}

ApiResult<stdfs::path> companion_home_dir() {
    const stdfs::path folder = home_data_dir() / "companion-home";
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec) return std::unexpected(ApiError::internal("Companion folder: " + ec.message()));
    return folder;
}

ApiResult<stdfs::path> require_active_root(const AppState& state) {
    auto root = state.active_root();
    if (!root) return std::unexpected(ApiError::bad_request("no active project"));
    return std::move(*root);
}

ApiResult<stdfs::path> written_root(const AppState& state, const std::optional<std::string>& project) {
    if (!project || project->empty()) return require_active_root(state);
    auto root = QV_TRY(resolve_project_root(state, project));
    // A named project that is not found is an error, not a fall back to the active one, so a write
    // cannot land in another project.
    if (!root)
        return std::unexpected(ApiError::bad_request("project " + base::debug_quoted(*project) + " is not registered"));
    return std::move(*root);
}

ApiResult<std::optional<stdfs::path>> resolve_place_root(const AppState& state,
                                                         const std::optional<std::string>& project,
                                                         const std::optional<std::string>& place) {
    if (place && *place == "companion") return std::optional(QV_TRY(companion_home_dir()));
    return resolve_project_root(state, project);
}

}  // namespace quorvane::server
