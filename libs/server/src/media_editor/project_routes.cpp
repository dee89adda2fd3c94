// The media project routes. Handlers already run on the blocking pool, so
// each calls its one store operation directly; every request opens its own
// connection and none takes the active project's index lock.
#include "quorvane/server/media_editor/project_routes.hpp"

#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/inert_bytes.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"

namespace quorvane::server {

namespace {

// Maps a store error through kMediaStoreReplies into the ApiError that QV_TRY hands out of the
// handler. session_put and asset_put look at the raw result first.
template <typename T>
ApiResult<T> store(Result<T> result) {
    return answered(std::move(result), kMediaStoreReplies);
}

constexpr auto param = path_param;

// The element type picks the to_json overload, so projects and files share this. The array is
// created explicitly because a default MediaJson is null, and an empty list would then answer null
// instead of [].
template <typename List>
net::Response json_list(const List& items) {
    MediaJson out = MediaJson::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return net::Response::json(out);
}

RouteResult projects_list(AppState&, net::Request&) { return json_list(QV_TRY(store(list_media_projects()))); }

RouteResult project_create(AppState&, net::Request& request) {
    const auto body = QV_TRY(read_json_body<NameBody>(request));
    return net::Response::json(to_json(QV_TRY(store(create_media_project(body.name)))), 201);
}

RouteResult project_rename(AppState&, net::Request& request) {
    const auto body = QV_TRY(read_json_body<NameBody>(request));
    return net::Response::json(to_json(QV_TRY(store(rename_media_project(param(request, "id"), body.name)))));
}

RouteResult project_delete(AppState&, net::Request& request) {
    // Two failures stay apart: a store error leaves through QV_TRY, while a plain false means
    // there was no project to delete and becomes the 404.
    if (!QV_TRY(store(delete_media_project(param(request, "id")))))
        return std::unexpected(ApiError::not_found("No such project"));
    return net::Response::empty(204);
}

RouteResult session_get(AppState&, net::Request& request) {
    return net::Response::json(to_json(QV_TRY(store(load_media_session(param(request, "id"))))));
}

// Goes without store() because two failures carry data for the page: Missing and Stale answer 409
// with error.causes as a list. Other errors take the same kMediaStoreReplies mapping that store()
// applies.
RouteResult session_put(AppState&, net::Request& request) {
    const auto body = QV_TRY(read_json_body<SessionWrite>(request));
    auto saved = save_media_session(param(request, "id"), body);
    if (!saved) {
        auto& error = saved.error();
        // The page reads these two conflicts as lists, not as error sentences.
        if (error.is(MediaReason::Missing)) return net::Response::json(nlohmann::json{{"missing", error.causes}}, 409);
        if (error.is(MediaReason::Stale)) return net::Response::json(nlohmann::json{{"stale", error.causes}}, 409);
        return std::unexpected(ApiError::from(error, kMediaStoreReplies));
    }
    MediaJson reply = MediaJson::object();
    reply["ok"] = true;
    reply["partial"] = true;
    reply["revisions"] = *saved;
    return net::Response::json(reply);
}

RouteResult session_touch(AppState&, net::Request& request) {
    const auto body = QV_TRY(read_json_body<TouchBody>(request));
    QV_TRY(store(touch_media_tabs(param(request, "id"), body.tabs)));
    return net::Response::empty(204);
}

RouteResult asset_get(AppState&, net::Request& request) {
    auto asset = QV_TRY(store(read_media_asset(param(request, "id"), param(request, "hash"))));
    return immutable_asset_reply(std::move(asset.bytes), asset.mime);
}

RouteResult asset_put(AppState&, net::Request& request) {
    const std::string mime = asset_media_type(request);
    UploadBody body(request);
    // The result is kept unopened: put_media_asset reads from body while it runs, so a refused
    // upload shows only afterwards, and that refusal has to win over a store error it may have
    // caused.
    auto stored = put_media_asset(param(request, "id"), param(request, "hash"), mime, body);
    // A body the connection cut off or refused gets the connection's answer.
    if (auto refusal = body.take_refusal()) return std::unexpected(ApiError(std::move(*refusal)));
    QV_TRY(store(std::move(stored)));
    return net::Response::empty(204);
}

RouteResult files_list(AppState&, net::Request& request) {
    // The project stays in a local because list_media_files works on its connection, which has to
    // remain open until the rows are read.
    auto project = QV_TRY(store(open_media_project(param(request, "id"))));
    return json_list(QV_TRY(store(list_media_files(project.db))));
}

RouteResult file_get(AppState&, net::Request& request) {
    return net::Response::json(to_json(QV_TRY(store(read_media_file(param(request, "id"), param(request, "file"))))));
}

RouteResult file_retitle(AppState&, net::Request& request) {
    const auto body = QV_TRY(read_json_body<TitleBody>(request));
    return net::Response::json(
        to_json(QV_TRY(store(retitle_media_file(param(request, "id"), param(request, "file"), body.title)))));
}

RouteResult file_delete(AppState&, net::Request& request) {
    QV_TRY(store(delete_media_file(param(request, "id"), param(request, "file"))));
    return net::Response::empty(204);
}

// Accepts tab and printable ASCII, 32 to 126. Line breaks (10 and 13), DEL (127) and bytes from
// 128 up fail, so a value that passes cannot end its header line early.
bool is_header_byte(unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); }

}  // namespace

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

Result<TitleBody> TitleBody::read(std::string_view body) {
    return TitleBody{QV_TRY(read_text_member_body(body, "title", "struct TitleBody"))};
}

Result<TouchBody> TouchBody::read(std::string_view text) {
    const MediaJson body = QV_TRY(read_strict_body(text));
    // contains must pass before body["tabs"] is read, since operator[] on a const JSON object
    // requires the key to exist. An empty array is accepted and gives no tabs.
    if (!body.is_object() || !body.contains("tabs") || !body["tabs"].is_array())
        return fail(Error::Kind::InvalidInput, "the body names the tabs this window shows, as {\"tabs\":[ids]}");
    TouchBody touch;
    for (const auto& tab : body["tabs"]) {
        if (!tab.is_string()) return fail(Error::Kind::InvalidInput, "every tab is named by its id, a string");
        touch.tabs.push_back(tab.get<std::string>());
    }
    return touch;
}

// Falls back to application/octet-stream when the header is absent or holds a byte is_header_byte
// refuses, so an odd type does not stop the upload. asset_put stores the result with the asset.
std::string asset_media_type(const net::Request& request) {
    const auto given = request.header("content-type");
    if (!given) return "application/octet-stream";
    for (char c : *given) {
        if (!is_header_byte(static_cast<unsigned char>(c))) return "application/octet-stream";
    }
    return std::string(*given);
}

net::Response immutable_asset_reply(std::string bytes, const std::string& mime) {
    // asset_get passes a type read from the database, so it is tested again before it becomes a
    // header. The answer is 500 because the stored data is at fault, not the request.
    for (char c : mime) {
        if (!is_header_byte(static_cast<unsigned char>(c)))
            return net::Response::text(500, "The stored media type of this asset is not a valid header value");
    }
    net::Response reply = net::Response::empty(200);
    reply.body = std::move(bytes);
    reply.headers.set("Content-Type", mime);
    // The address names the asset by its hash, so a browser may reuse the reply for 31536000
    // seconds, 365 days, without asking again; private keeps shared caches from storing it.
    reply.headers.set("Cache-Control", "private, max-age=31536000, immutable");
    // Served with the type its upload gave: whatever that is, nothing runs here.
    mark_inert_bytes(reply);
    return reply;
}

// The names in braces must match the strings the handlers give to param: id, hash and file.
void register_media_project_routes(Routes& routes) {
    routes.get("/api/media/projects", projects_list);
    routes.post("/api/media/projects", project_create);
    routes.patch("/api/media/projects/{id}", project_rename);
    routes.del("/api/media/projects/{id}", project_delete);
    routes.get("/api/media/projects/{id}/session", session_get);
    routes.put("/api/media/projects/{id}/session", session_put);
    routes.post("/api/media/projects/{id}/session/touch", session_touch);
    routes.get("/api/media/projects/{id}/assets/{hash}", asset_get);
    routes.put("/api/media/projects/{id}/assets/{hash}", asset_put);
    routes.get("/api/media/projects/{id}/files", files_list);
    routes.get("/api/media/projects/{id}/files/{file}", file_get);
    routes.patch("/api/media/projects/{id}/files/{file}", file_retitle);
    routes.del("/api/media/projects/{id}/files/{file}", file_delete);
}

}  // namespace quorvane::server
