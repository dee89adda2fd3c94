#include "quorvane/server/terminal/terminal_routes.hpp"

#include <system_error>

#include "quorvane/base/paths.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {
namespace {

namespace stdfs = std::filesystem;

struct TerminalQuery {
    std::optional<std::string> cwd;
};
void read_query(net::QueryReader& reader, TerminalQuery& query) { reader.optional("cwd", query.cwd); }

// The folder the shell starts in: `cwd` under the root when it names a
// folder there, else the root; a bad `cwd` is never reported.
stdfs::path starting_folder(const stdfs::path& root, const std::optional<std::string>& cwd) {
    if (!cwd || cwd->empty()) return root;
    auto path = core::project_relative_path(root, *cwd);
    std::error_code ec;
    if (path && stdfs::is_directory(*path, ec)) return *path;
    return root;
}

// Without an open project the root is the studio's own placeholder folder (or the
// project last closed): a shell there would work on the studio's files, so it
// starts in the home folder instead.
stdfs::path terminal_folder(AppState& state, const std::optional<std::string>& cwd) {
    if (!state.active_project()) {
        std::error_code ec;
        if (auto home = home_dir(); home && stdfs::is_directory(*home, ec)) return *home;
    }
    return starting_folder(state.active_project_root(), cwd);
}

net::Response terminal_ws(AppState& state, net::Request& request) {
    if (!net::is_websocket_upgrade(request)) return net::websocket_upgrade(request, {});
    auto query = net::query<TerminalQuery>(request);
    if (!query) return std::move(query).error();
    return net::websocket_upgrade(request, terminal::terminal_session(terminal_folder(state, query->cwd)));
}

net::Response terminal_exec(AppState& state, net::Request& request) {
    if (!net::is_websocket_upgrade(request)) return net::websocket_upgrade(request, {});
    std::optional<stdfs::path> root;
    if (state.active_project()) root = state.active_project_root();
    return net::websocket_upgrade(request, terminal::exec_session(std::move(root)));
}

}  // namespace

void register_terminal_routes(Routes& routes) {
    routes.raw("GET", "/api/terminal/ws", [&state = routes.state()](net::Request& r) { return terminal_ws(state, r); });
    routes.raw("GET", "/api/terminal/exec",
               [&state = routes.state()](net::Request& r) { return terminal_exec(state, r); });
}

}  // namespace quorvane::server
