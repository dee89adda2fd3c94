// The 3D scene routes: the open scene session, scene files and scene assets.
#include "quorvane/server/media_editor/scene_routes.hpp"

#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/media_editor/project_routes.hpp"
#include "quorvane/server/media_editor/scenes.hpp"

namespace quorvane::server {

namespace {

// Passes a store result through kSceneStoreReplies, which gives its errors their replies. Handlers
// wrap store calls in it inside QV_TRY, so a failure leaves the handler at that point.
template <typename T>
ApiResult<T> scenes(Result<T> result) {
    return answered(std::move(result), kSceneStoreReplies);
}

// The names given to param must match the {id}, {file} and {hash} placeholders in
// register_media_scene_routes.
constexpr auto param = path_param;

// The body type of session_put: read leaves the parsing to SceneSession::read and hands on its
// error unchanged.
struct SceneSessionBody {
    SceneSession session;
    static Result<SceneSessionBody> read(std::string_view text) {
        return SceneSessionBody{QV_TRY(SceneSession::read(text))};
    }
};

RouteResult files_list(AppState&, net::Request& request) {
    // list_scene_files works on a connection the caller has opened, so project has to stay alive
    // until the loop ends.
    auto project = QV_TRY(scenes(media_project_open_scenes_db(param(request, "id"))));
    MediaJson out = MediaJson::array();
    for (const auto& file : QV_TRY(scenes(list_scene_files(project.db)))) out.push_back(to_json(file));
    return net::Response::json(out);
}

RouteResult file_get(AppState&, net::Request& request) {
    return net::Response::json(to_json(QV_TRY(scenes(get_scene_file(param(request, "id"), param(request, "file"))))));
}

RouteResult file_retitle(AppState&, net::Request& request) {
    const auto body = QV_TRY(read_json_body<TitleBody>(request));
    return net::Response::json(
        to_json(QV_TRY(scenes(retitle_scene_file(param(request, "id"), param(request, "file"), body.title)))));
}

RouteResult file_delete(AppState&, net::Request& request) {
    // A scene that is open in a tab is refused by the store, as is one that is not a kept file;
    // 204 means the row is gone.
    QV_TRY(scenes(delete_scene_file(param(request, "id"), param(request, "file"))));
    return net::Response::empty(204);
}

RouteResult session_get(AppState&, net::Request& request) {
    return net::Response::json(to_json(QV_TRY(scenes(load_scene_session(param(request, "id"))))));
}

RouteResult session_put(AppState&, net::Request& request) {
    const auto body = QV_TRY(read_json_body<SceneSessionBody>(request));
    // The result is not unwrapped here because two errors carry a list the page needs. Both answer
    // 409 and differ by member name: two scenes written elsewhere give {"stale": ["a", "b"]}.
    auto saved = save_scenes(param(request, "id"), body.session);
    if (!saved && saved.error().is(MediaReason::Missing))
        return net::Response::json(nlohmann::json{{"missing", saved.error().causes}}, 409);
    if (!saved && saved.error().is(MediaReason::Stale))
        return net::Response::json(nlohmann::json{{"stale", saved.error().causes}}, 409);
    // Errors other than Missing and Stale get their usual store reply here.
    const auto revisions = QV_TRY(scenes(std::move(saved)));
    // The page gets a revision for each scene it sent, to use as that scene's base in its next
    // save.
    return net::Response::json(nlohmann::json{{"ok", true}, {"revisions", revisions}});
}

RouteResult session_touch(AppState&, net::Request& request) {
    const auto body = QV_TRY(read_json_body<TouchBody>(request));
    QV_TRY(scenes(touch_scenes(param(request, "id"), body.tabs)));
    return net::Response::empty(204);
}

RouteResult asset_get(AppState&, net::Request& request) {
    auto asset = QV_TRY(scenes(read_scene_asset(param(request, "id"), param(request, "hash"))));
    return immutable_asset_reply(std::move(asset.bytes), asset.mime);
}

RouteResult asset_put(AppState&, net::Request& request) {
    const std::string mime = asset_media_type(request);
    UploadBody body(request);
    // The store reads the upload through body, so its result is held back until body has been
    // asked whether the upload itself failed.
    auto stored = put_scene_asset(param(request, "id"), param(request, "hash"), mime, body);
    // A body the connection cut off or refused gets the connection's answer.
    if (auto refusal = body.take_refusal()) return std::unexpected(ApiError(std::move(*refusal)));
    QV_TRY(scenes(std::move(stored)));
    return net::Response::empty(204);
}

}  // namespace

// A page uploads assets before it puts the session: a session that names an asset not yet stored
// is answered with 409 and "missing".
void register_media_scene_routes(Routes& routes) {
    routes.get("/api/media/projects/{id}/scenes/files", files_list);
    routes.get("/api/media/projects/{id}/scenes/files/{file}", file_get);
    routes.patch("/api/media/projects/{id}/scenes/files/{file}", file_retitle);
    routes.del("/api/media/projects/{id}/scenes/files/{file}", file_delete);
    routes.get("/api/media/projects/{id}/scenes/session", session_get);
    routes.put("/api/media/projects/{id}/scenes/session", session_put);
    routes.post("/api/media/projects/{id}/scenes/session/touch", session_touch);
    routes.get("/api/media/projects/{id}/scenes/assets/{hash}", asset_get);
    routes.put("/api/media/projects/{id}/scenes/assets/{hash}", asset_put);
}

}  // namespace quorvane::server
