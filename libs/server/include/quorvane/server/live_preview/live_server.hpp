#pragma once
// The live preview: Python's http.server with the studio's own handler
// (`python3 live_preview_server.py PORT --directory FOLDER --bind 127.0.0.1`,
// the script beside the server program) serving one folder of the project on
// a free port from 8100 to 8199, one child per port, kept in the state's
// registry until stopped. The child holds the folder by one handle and reads
// every file and listing below it, following a link only while it stays in
// the folder, and answers only loopback Host names on its port. It listens on
// [::1] on its port too: the address names "localhost", which a browser tries
// there as well, and a port another program holds on ::1 is never chosen.
//
//   POST /api/live-server/start {"path": "site/index.html"} -> {"port":8100,"url":"http://localhost:8100/index.html"}
//   POST /api/live-server/stop  {"port": 8100}               -> {"ok":true}
//   GET  /api/live-server -> {"previews":[{"port":8100,"url":"http://localhost:8100"}]}
//
// The listing names the previews that serve now, so that a page loaded after
// a start (a reload, another window) can still stop them.
//
// Every child runs in its own process group and dies with the server; a stop,
// a replaced registry entry and the registry's end kill and reap it. The
// registry's lock is held across the port probe and the start of the child,
// which is registered there as starting, and a port whose registered child is
// starting or still running is never chosen again, so two starts never pick
// one port. A start answers once its child listens on the port and the port
// takes connections; it waits for that without the lock, so stops and other
// starts are not held up behind it. A child that ends first, or does not
// serve within `bind_wait`, is ended with its group and the start fails
// ("Failed to start server: {}"); so does a start whose preview is stopped
// while it waits (the stop ends the child's group and answers at once).
// Another program (another server) may still take a port between the probe
// and the child's bind: when the child ends because of that (the port is
// taken, not by it), the next port is tried.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/child_process.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

class Routes;

using LiveServerRegistry = Guarded<std::map<std::uint16_t, LiveServerEntry>>;

struct LivePreview {
    std::string url;
    std::uint16_t port = 0;
};

// The preview script's file name, installed beside the server program.
inline constexpr std::string_view kLivePreviewScript = "live_preview_server.py";

// "<device>:<inode>" of the folder the start checked, for the child: a child
// that opens another folder under that path ends instead of serving it.
inline constexpr std::string_view kLivePreviewFolderEnv = "QUORVANE_PREVIEW_FOLDER";

// {"python3", "<the server program's folder>/live_preview_server.py"}.
std::vector<std::string> live_preview_program();

struct LivePreviewOptions {
    // The program and its leading arguments; the port, "--directory", the
    // folder, "--bind" and "127.0.0.1" follow.
    std::vector<std::string> program = live_preview_program();
    std::uint16_t first_port = 8100;
    std::uint16_t last_port = 8199;
    // How long a start waits for its child to take connections on the port;
    // a child that does not by then is ended and the start fails. 0 waits
    // not at all (the child is registered as it is).
    std::chrono::milliseconds bind_wait{20000};
};

// The folder a preview of `target` serves: the target when it is a folder
// (links followed), else its parent.
std::filesystem::path live_preview_folder(const std::filesystem::path& target);

// "/" and the percent-encoded final name when the target is an existing file
// or its final name has an extension (a '.' after its first character);
// otherwise empty.
std::string live_preview_url_path(const std::filesystem::path& target);

// Starts a preview of `client_path` (relative to the root, or absolute under
// it): 400 "Path outside workspace: {}" when it or its served folder lies
// outside the root (a link on the way included), 404 "Folder \"{}\" does not
// exist" (the served folder, relative to the root) when there is no such
// folder, with no child started; 500 "No free port available" or "Failed to start server: {}"
// (the child could not be started, ended before it served, or did not serve
// within `bind_wait`).
ApiResult<LivePreview> start_live_preview(LiveServerRegistry& registry, const std::filesystem::path& root,
                                          std::string_view client_path, const LivePreviewOptions& options = {});

// Ends and reaps the child registered under `port`; nothing when none is.
void stop_live_preview(LiveServerRegistry& registry, std::uint16_t port);

// The ports of the registered previews whose child has started and still
// runs, in ascending order.
std::vector<std::uint16_t> running_live_previews(LiveServerRegistry& registry);

// "http://localhost:<port>": the address of a preview's folder.
std::string live_preview_base_url(std::uint16_t port);

// POST /api/live-server/start and /api/live-server/stop, GET /api/live-server.
void register_live_server_routes(Routes& routes);

}  // namespace quorvane::server
