/*
 * Answers two GET routes about the TypeScript language server: a lookup that reports which root
 * and compiler would serve a file, and a socket that runs the server for a folder. Both check the
 * server key first, then place the given path under the active project root and refuse what
 * resolves outside it. Both then ask resolve_typescript_server for a launch; the lookup only tests
 * that there is one, while the socket hands it to run_language_server.
 */
#include "quorvane/server/lsp/lsp_routes.hpp"

#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/lsp/language_server.hpp"
#include "quorvane/server/lsp/lookup.hpp"

namespace quorvane::server {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

auto log() { return base::logger("quorvane_server::routes::lsp"); }

constexpr std::string_view kServerKey = "typescript";

struct LspRootQuery {
    std::string server;
    std::string path;
};
void read_query(net::QueryReader& reader, LspRootQuery& query) {
    reader.required("server", query.server);
    reader.required("path", query.path);
}

struct LspSocketQuery {
    std::string server;
    std::string root;
};
void read_query(net::QueryReader& reader, LspSocketQuery& query) {
    reader.required("server", query.server);
    reader.required("root", query.root);
}

// The refusal of a server key other than ours, before its name.
constexpr std::string_view kUnknownServer = "there is no language server called ";

// Whole components, after resolving both sides (symbolic links included),
// so a link inside the project cannot lead the check out of it.
bool resolves_inside(const stdfs::path& path, const stdfs::path& root) {
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist, so a file not yet on disk can
    // still be checked; a path that cannot be resolved counts as outside.
    const stdfs::path real_root = stdfs::weakly_canonical(root, ec);
    if (ec) return false;
    const stdfs::path real_path = stdfs::weakly_canonical(path, ec);
    if (ec) return false;
    auto p = real_path.begin();
    // Comparing by component keeps siblings apart: for root /w/app, the path /w/app2/x stops at
    // app2 against app, though its text starts with the root's. The root itself passes.
    for (auto r = real_root.begin(); r != real_root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == real_path.end() || *p != *r) return false;
    }
    return true;
}

// Has the same four keys as the successful answer in root_answer, null where there is nothing to
// tell, so a client reads one shape.
Json unavailable(std::string reason) {
    Json out = Json::object();
    out["available"] = false;
    out["root"] = nullptr;
    out["compiler"] = nullptr;
    out["reason"] = std::move(reason);
    return out;
}

Json root_answer(const stdfs::path& project_root, const stdfs::path& path) {
    const stdfs::path root = typescript_root(project_root, path);
    if (auto launch = resolve_typescript_server(root); !launch) return unavailable(std::move(launch).error().message);
    const CompilerInfo compiler = typescript_compiler(root);
    Json out = Json::object();
    out["available"] = true;
    out["root"] = without_verbatim_prefix(root);
    out["compiler"] = Json::object();
    out["compiler"]["source"] = compiler.source;
    out["compiler"]["version"] = compiler.version ? Json(*compiler.version) : Json(nullptr);
    out["reason"] = nullptr;
    return out;
}

RouteResult lsp_root(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<LspRootQuery>(request));
    if (query.server != kServerKey)
        return std::unexpected(ApiError::bad_request(std::string(kUnknownServer) + query.server));
    const stdfs::path project_root = state.active_project_root();
    const auto path = core::project_relative_path(project_root, query.path);
    // A path outside is an ordinary answer with `available` false, unlike the wrong key above,
    // which is a bad request.
    if (!path || !resolves_inside(*path, project_root)) {
        return net::Response::json(unavailable("the file is outside the project"));
    }
    return net::Response::json(root_answer(project_root, *path));
}

// All checks run before the upgrade is accepted.
net::Response lsp_socket(AppState& state, net::Request& request) {
    // A request that asks for no upgrade gets its answer from websocket_upgrade too, with an empty
    // session, so no server is looked up for it.
    if (!net::is_websocket_upgrade(request)) return net::websocket_upgrade(request, {});
    auto query = net::query<LspSocketQuery>(request);
    if (!query) return std::move(query).error();
    if (query->server != kServerKey)
        return ApiError::bad_request(std::string(kUnknownServer) + query->server).into_response();

    const stdfs::path project_root = state.active_project_root();
    const auto folder = core::project_relative_path(project_root, query->root);
    std::error_code ec;
    if (!folder || !resolves_inside(*folder, project_root) || !stdfs::is_directory(*folder, ec)) {
        return net::Response::text(400, "the folder is not inside the project");
    }
    // canonical needs the whole path to exist, so a folder removed since the check above ends in
    // the 400 below.
    const stdfs::path real_folder = stdfs::canonical(*folder, ec);
    if (ec) return net::Response::text(400, "the folder is not inside the project");

    // Resolved while a plain HTTP status can still be sent: after the upgrade a failure could no
    // longer be a 503.
    auto launch = resolve_typescript_server(real_folder);
    if (!launch) {
        log()->warn("lsp: {}", launch.error().message);
        return net::Response::text(503, launch.error().message);
    }
    return net::websocket_upgrade(request, run_language_server(std::move(*launch)));
}

}  // namespace

void register_lsp_routes(Routes& routes) {
    routes.get("/api/lsp/root", lsp_root);
    // The raw handler is passed only the request, so it captures the state by reference, and that
    // state has to outlive the route.
    routes.raw("GET", "/api/lsp/ws",
               [&state = routes.state()](net::Request& request) { return lsp_socket(state, request); });
}

}  // namespace quorvane::server
