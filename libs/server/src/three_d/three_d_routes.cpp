/*
 * Answers the HTTP routes for 3D assets, their thumbnails, own files and folders, and for the
 * shelf of animation clips. A handler takes its names from the route, reads a JSON body, query or
 * upload where it needs one, calls the library or shelf function, and turns the result into a
 * response. Errors leave early through QV_TRY after lift or stored has made them ApiErrors. The
 * handlers keep no state of their own, and register_three_d_routes at the end ties them to their
 * paths.
 */
#include "quorvane/server/three_d/three_d_routes.hpp"

#include <array>

#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/three_d/library.hpp"
#include "quorvane/server/three_d/shelf.hpp"

namespace quorvane::server {

namespace {

// The read members are only declared here, because their definitions need the RecordForm tables,
// which must be specialised first in another namespace.
struct FolderAt {
    std::string path;
    static Result<FolderAt> read(std::string_view body);
};

struct FolderMove {
    std::string from;
    std::string to;
    static Result<FolderMove> read(std::string_view body);
};

// The new asset path of PATCH …/assets/{kind}/{name}, object or array form.
struct AssetRename {
    std::string name;
    static Result<AssetRename> read(std::string_view body);
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::FolderAt> {
    using R = server::FolderAt;
    static constexpr std::string_view expecting = "struct FolderAt";
    static constexpr std::array fields{
        field<&R::path>("path", Req),
    };
};

template <>
struct RecordForm<server::FolderMove> {
    using R = server::FolderMove;
    static constexpr std::string_view expecting = "struct FolderMove";
    // The order matters to callers as well as the keys: in array form ["a", "b"] means from "a" to
    // "b", so swapping these two entries would reverse such a move.
    static constexpr std::array fields{
        field<&R::from>("from", Req),
        field<&R::to>("to", Req),
    };
};

template <>
struct RecordForm<server::AssetRename> {
    using R = server::AssetRename;
    // This text differs from the C++ type's name; it is handed to base::read_record as it stands.
    static constexpr std::string_view expecting = "struct Rename";
    static constexpr std::array fields{
        field<&R::name>("name", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

// The body's text as a record of the table: an object, or an array of its
// members in the table's order.
template <typename Record>
Result<Record> read_body(std::string_view body) {
    // Built at compile time from the same table that read_members uses, so the two cannot drift
    // apart. For FolderMove it holds "from", then "to"; a field added to the table appears here by
    // itself.
    static constexpr auto kMembers = [] {
        std::array<std::string_view, base::form::RecordForm<Record>::fields.size()> keys{};
        for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = base::form::RecordForm<Record>::fields[i].key;
        return keys;
    }();
    auto json = QV_TRY(base::read_record(body, kMembers, base::form::RecordForm<Record>::expecting));
    return base::form::read_members<Record>(json);
}

Result<FolderAt> FolderAt::read(std::string_view body) { return read_body<FolderAt>(body); }
Result<FolderMove> FolderMove::read(std::string_view body) { return read_body<FolderMove>(body); }
Result<AssetRename> AssetRename::read(std::string_view body) { return read_body<AssetRename>(body); }

// Deleting a folder takes its path from the query string, while creating and moving one take
// theirs from a JSON body.
struct PathQuery {
    std::string path;
};
void read_query(net::QueryReader& reader, PathQuery& query) { reader.required("path", query.path); }

// A parameter the route does not have becomes an empty string instead of an error, so it is left
// to the called function to refuse it.
std::string param(const net::Request& request, std::string_view name) {
    return std::string(request.param(name).value_or(""));
}

// The library's and the shelf's errors carry their labels: the one table answers them.
template <typename T>
ApiResult<T> lift(quorvane::Result<T> result) {
    if (!result) return std::unexpected(ApiError(result.error()));
    // A void result has no value to move out, so success needs its own branch.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Starts from a 200 text response and then sets the real content type. Responses carry no-store
// unless the caller passes false.
net::Response bytes_answer(std::string bytes, std::string content_type, bool no_store = true) {
    auto response = net::Response::text(200, std::move(bytes));
    response.headers.set("Content-Type", std::move(content_type));
    if (no_store) response.headers.set("Cache-Control", "no-store");
    return response;
}

RouteResult list_assets(AppState&, net::Request&) { return net::Response::json(QV_TRY(lift(list_library()))); }

RouteResult get_asset(AppState&, net::Request& request) {
    const auto name = param(request, "name");
    auto bytes = QV_TRY(lift(read_asset(param(request, "kind"), name)));
    return bytes_answer(std::move(bytes), three_d_content_type(name));
}

// An upload's store failure, or the connection's own answer when it cut
// the body off.
ApiResult<void> stored(UploadBody& body, quorvane::Result<void> result) {
    // The refusal is asked for first and wins over whatever the store returned, since a store
    // failure may be no more than the result of the body being cut off. Swapping the two lines
    // would report that secondary error instead.
    if (auto refusal = body.take_refusal()) return std::unexpected(ApiError(std::move(*refusal)));
    return lift(std::move(result));
}

RouteResult put_asset_route(AppState&, net::Request& request) {
    UploadBody body(request);
    // The store call is an argument, so it has already run and used the body when stored asks for
    // a refusal. Asking before the call would be too early to see one. The other upload handlers
    // rely on the same order.
    QV_TRY(stored(body, put_asset(param(request, "kind"), param(request, "name"), body)));
    return net::Response::empty(204);
}

RouteResult patch_asset(AppState&, net::Request& request) {
    auto body = QV_TRY(read_json_body<AssetRename>(request));
    // The kind comes from the route alone, so the body can change the asset's path but not its
    // kind.
    QV_TRY(lift(move_asset(param(request, "kind"), param(request, "name"), body.name)));
    return net::Response::empty(204);
}

RouteResult delete_asset_route(AppState&, net::Request& request) {
    // Two outcomes are kept apart: an error leaves through QV_TRY, while a plain false means there
    // was nothing to delete and becomes the not-found answer.
    if (!QV_TRY(lift(delete_asset(param(request, "kind"), param(request, "name")))))
        return std::unexpected(ApiError::not_found("No such asset"));
    return net::Response::empty(204);
}

RouteResult get_thumb(AppState&, net::Request& request) {
    auto bytes = QV_TRY(lift(read_thumb(param(request, "kind"), param(request, "name"))));
    // The type is fixed, not worked out from the asset's name as in get_asset.
    return bytes_answer(std::move(bytes), "image/png");
}

RouteResult put_thumb_route(AppState&, net::Request& request) {
    UploadBody body(request);
    QV_TRY(stored(body, put_thumb(param(request, "kind"), param(request, "name"), body)));
    return net::Response::empty(204);
}

RouteResult list_files(AppState&, net::Request& request) {
    return net::Response::json(QV_TRY(lift(list_own_files(param(request, "kind"), param(request, "name")))));
}

RouteResult get_file(AppState&, net::Request& request) {
    const auto file = param(request, "file");
    auto bytes = QV_TRY(lift(read_own_file(param(request, "kind"), param(request, "name"), file)));
    // The content type follows the own file's name, not that of the asset it belongs to.
    return bytes_answer(std::move(bytes), three_d_content_type(file));
}

RouteResult put_file(AppState&, net::Request& request) {
    UploadBody body(request);
    QV_TRY(stored(body, put_own_file(param(request, "kind"), param(request, "name"), param(request, "file"), body)));
    return net::Response::empty(204);
}

RouteResult post_folder(AppState&, net::Request& request) {
    auto body = QV_TRY(read_json_body<FolderAt>(request));
    QV_TRY(lift(create_folder(param(request, "kind"), body.path)));
    // Creating a folder answers 201, unlike the other writes here, which answer 204.
    return net::Response::empty(201);
}

RouteResult patch_folder(AppState&, net::Request& request) {
    auto body = QV_TRY(read_json_body<FolderMove>(request));
    QV_TRY(lift(move_folder(param(request, "kind"), body.from, body.to)));
    return net::Response::empty(204);
}

RouteResult delete_folder_route(AppState&, net::Request& request) {
    // The query is read before anything is deleted, so a request without a path ends here.
    auto query = QV_TRY(net::query<PathQuery>(request));
    if (!QV_TRY(lift(delete_folder(param(request, "kind"), query.path))))
        return std::unexpected(ApiError::not_found("No such folder"));
    return net::Response::empty(204);
}

RouteResult list_animations(AppState&, net::Request&) { return net::Response::json(QV_TRY(lift(list_shelf()))); }

RouteResult get_animation(AppState&, net::Request& request) {
    auto bytes = QV_TRY(lift(read_shelf_file(param(request, "name"))));
    // Clips go out as plain bytes whichever of the two formats they have, and false leaves the
    // Cache-Control header unset.
    return bytes_answer(std::move(bytes), "application/octet-stream", false);
}

RouteResult put_animation(AppState&, net::Request& request) {
    UploadBody body(request);
    // Passing the UploadBody picks the overload that stages the request's body, not the one that
    // takes bytes already in memory.
    QV_TRY(stored(body, put_shelf_file(param(request, "name"), body)));
    return net::Response::empty(204);
}

RouteResult delete_animation(AppState&, net::Request& request) {
    if (!QV_TRY(lift(delete_shelf_file(param(request, "name")))))
        return std::unexpected(ApiError::not_found("No such file on the shelf"));
    return net::Response::empty(204);
}

}  // namespace

// Handlers look parameters up by the names in braces, so a placeholder and the matching param call
// must change together; otherwise the handler gets an empty string. Folder routes have their own
// asset-folders prefix, which keeps them apart from the {kind}/{name} patterns.
void register_three_d_routes(Routes& routes) {
    routes.get("/api/three-d/assets", list_assets);
    routes.get("/api/three-d/assets/{kind}/{name}", get_asset);
    routes.put("/api/three-d/assets/{kind}/{name}", put_asset_route);
    routes.patch("/api/three-d/assets/{kind}/{name}", patch_asset);
    routes.del("/api/three-d/assets/{kind}/{name}", delete_asset_route);
    routes.get("/api/three-d/assets/{kind}/{name}/thumb", get_thumb);
    routes.put("/api/three-d/assets/{kind}/{name}/thumb", put_thumb_route);
    routes.get("/api/three-d/assets/{kind}/{name}/files", list_files);
    routes.get("/api/three-d/assets/{kind}/{name}/files/{file}", get_file);
    routes.put("/api/three-d/assets/{kind}/{name}/files/{file}", put_file);
    routes.post("/api/three-d/asset-folders/{kind}", post_folder);
    routes.patch("/api/three-d/asset-folders/{kind}", patch_folder);
    routes.del("/api/three-d/asset-folders/{kind}", delete_folder_route);
    routes.get("/api/three-d/animations", list_animations);
    routes.get("/api/three-d/animations/{name}", get_animation);
    routes.put("/api/three-d/animations/{name}", put_animation);
    routes.del("/api/three-d/animations/{name}", delete_animation);
}

}  // namespace quorvane::server
