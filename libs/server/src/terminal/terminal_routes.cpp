#include "quorvane/server/terminal/terminal_routes.hpp"

#include <algorithm>
#include <system_error>

#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/project_roots.hpp"

namespace quorvane::server {
namespace {

namespace stdfs = std::filesystem;

struct TerminalQuery {
    std::optional<std::string> cwd;
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, TerminalQuery& query) {
    reader.optional("cwd", query.cwd);
    reader.optional("project", query.project);
}

struct ExecQuery {
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, ExecQuery& query) { reader.optional("project", query.project); }

// Whether `path`, its links followed, lies in the folder `root` (its links followed too).
bool resolves_under(const stdfs::path& path, const stdfs::path& root) {
    std::error_code ec;
    const stdfs::path real = stdfs::canonical(path, ec);
    if (ec) return false;
    const stdfs::path real_root = stdfs::canonical(root, ec);
    if (ec) return false;
    auto [mismatch, rest] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    return mismatch == real_root.end();
}

// The folder the shell starts in: `cwd` under the root when it names a
// folder there (a link inside the project that leads out of it does not),
// else the root; a bad `cwd` is never reported.
stdfs::path starting_folder(const stdfs::path& root, const std::optional<std::string>& cwd) {
    if (!cwd || cwd->empty()) return root;
    auto path = core::project_relative_path(root, *cwd);
    std::error_code ec;
    if (path && stdfs::is_directory(*path, ec) && resolves_under(*path, root)) return *path;
    return root;
}

// Without an open project the root is the studio's own placeholder folder (or the
// project last closed): a shell there would work on the studio's files, so it
// starts in the home folder instead.
//
// A page names the project it shows (?project=): a terminal it asks for once
// another project was opened (in another window, or before the page followed
// the switch) is refused, never started in a folder the page does not show.
ApiResult<stdfs::path> terminal_folder(AppState& state, const TerminalQuery& query) {
    const bool open = state.active_project().has_value();
    const stdfs::path root = state.active_project_root();
    QV_TRY(check_open_folder(open ? std::optional(root) : std::nullopt, query.project));
    if (!open) {
        std::error_code ec;
        if (auto home = home_dir(); home && stdfs::is_directory(*home, ec)) return *home;
    }
    return starting_folder(root, query.cwd);
}

net::Response terminal_ws(AppState& state, net::Request& request) {
    if (!net::is_websocket_upgrade(request)) return net::websocket_upgrade(request, {});
    auto query = net::query<TerminalQuery>(request);
    if (!query) return std::move(query).error();
    auto folder = terminal_folder(state, *query);
    if (!folder) return std::move(folder).error().into_response();
    return net::websocket_upgrade(request, terminal::terminal_session(std::move(*folder)));
}

// The project an agent's command runs in: the registered one `project` names
// (a conversation's tools work in its own project, also once another one is
// open), else the open one. Without an open project there is no folder of
// the user's to run in (the root left behind is the project last closed, or
// the studio's own placeholder folder); a folder no project is registered at
// is refused, never replaced by the open project.
terminal::ExecRoot exec_root(AppState& state, const std::optional<std::string>& project) {
    if (!project || project->empty()) {
        if (!state.active_project()) return std::unexpected("no project is open: open a project to run commands");
        return state.active_project_root();
    }
    auto root = resolve_project_root(state, project);
    if (!root) return std::unexpected(root.error().message());
    if (!*root) return std::unexpected("project " + base::debug_quoted(*project) + " is not registered");
    return std::move(**root);
}

net::Response terminal_exec(AppState& state, net::Request& request) {
    if (!net::is_websocket_upgrade(request)) return net::websocket_upgrade(request, {});
    auto query = net::query<ExecQuery>(request);
    if (!query) return std::move(query).error();
    return net::websocket_upgrade(request, terminal::exec_session(exec_root(state, query->project)));
}

}  // namespace

void register_terminal_routes(Routes& routes) {
    routes.raw("GET", "/api/terminal/ws", [&state = routes.state()](net::Request& r) { return terminal_ws(state, r); });
    routes.raw("GET", "/api/terminal/exec",
               [&state = routes.state()](net::Request& r) { return terminal_exec(state, r); });
}

}  // namespace quorvane::server
