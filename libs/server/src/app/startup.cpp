// The start-up order of the server, step by step.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "quorvane/base/log.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/core/services/doors.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/app/cli.hpp"
#include "quorvane/relay/model_relay.hpp"
#include "quorvane/server/model_relay/stored_account_token.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/guards/origin_guard.hpp"
#include "quorvane/server/providers/custom_models.hpp"
#include "quorvane/server/app/server_main.hpp"
#include "quorvane/server/common/served_page.hpp"
#include "quorvane/server/common/user_folders.hpp"
#include "quorvane/server/files/workspace_paths.hpp"
#include "quorvane/server/images/gallery.hpp"
#include "quorvane/server/media_editor/store.hpp"
#include "quorvane/server/media_editor/inbox.hpp"
#include "quorvane/server/three_d/library.hpp"
#include "quorvane/server/projects/rebuild.hpp"

namespace quorvane::server {

namespace {

// The model relay, for the whole life of the server: calls from the remote
// service reach this server's bridge or the user's custom models.
void start_relay(const AppState& state) {
    relay::RelaySettings settings;
    settings.local_base = state.base_url;
    settings.local_token = local_token();
    settings.account_token = stored_account_token;
    settings.custom_models = [] {
        std::vector<relay::RelayModel> models;
        auto stored = read_custom_models();
        if (!stored) return models;
        for (const auto& model : *stored) models.push_back({model.base_url, model.api_key, model.protocol});
        return models;
    };
    relay::start_model_relay(std::move(settings));
}

auto log() { return base::logger("quorvane_server"); }

// Tests only: a shorter window for the minimum pace of request bodies, so a
// test sees a dripping body cut without waiting the whole default window.
constexpr const char* kBodyPaceWindowVariable = "QUORVANE_BODY_PACE_WINDOW_MS";

void apply_test_body_pace(net::ServerOptions& options) {
    const char* text = std::getenv(kBodyPaceWindowVariable);
    if (text == nullptr) return;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0) options.body_pace_window = std::chrono::milliseconds(ms);
}

// The step's sentence over the cause's own (the cause's causes stay out).
std::unexpected<Error> stop(const Error& cause, std::string context) {
    return fail(Error(cause.kind, cause.message).wrapped(std::move(context)));
}

// The start project, or the placeholder of the no-project mode.
Result<StartProject> open_start_project(const Args& args, const std::filesystem::path& registry,
                                        const ProjectRegistryServices& services) {
    auto opened = open_active_project(args.path, registry, services);
    if (!opened) return stop(opened.error(), "open the project to start with");
    if (*opened) return std::move(**opened);
    auto placeholder = open_placeholder_store();
    if (!placeholder) return stop(placeholder.error(), "open the no-project placeholder store");
    log()->info("Starting in no-project mode (placeholder at {})", placeholder->root.string());
    return std::move(*placeholder);
}

void announce_listening(std::uint16_t port, const std::string& root) {
    log()->info("quorvane-server listening on 127.0.0.1:{}", port);
    log()->info("Project: {}", root);
    std::printf("quorvane-server listening on http://localhost:%u\nProject: %s\n", static_cast<unsigned>(port),
                root.c_str());
    std::fflush(stdout);
}

// The bind error without the "listen on <address>: " that libs/net puts in
// front (start-up adds that context itself).
Error bind_cause(const Error& error, const std::string& address) {
    const std::string prefix = "listen on " + address + ": ";
    if (error.message.starts_with(prefix)) return Error(error.kind, error.message.substr(prefix.size()));
    return error;
}

// What a save or a rebuild killed midway left behind, and a first index build
// that never finished. The index folder is cleared before anything can start
// a rebuild; the project's temporary files are looked for in the background
// (only files older than this start, so a save already running keeps its
// own), and then an unfinished index is built again.
void recover_interrupted_work(const std::filesystem::path& root, const AppState& state,
                              std::filesystem::file_time_type started) {
    clear_interrupted_rebuild(root);
    std::thread([root, state, started] {
        std::size_t removed = remove_stale_temp_files(root, started);
        if (auto workspace = core::project_workspace_dir(root)) removed += remove_stale_temp_files(*workspace, started);
        if (removed > 0) log()->info("removed {} temporary file(s) that interrupted work left", removed);
        resume_interrupted_index(root, state);
    }).detach();
}

// An upload goes to a temporary beside its place (upload_body.hpp), and so
// does an atomic write; a server that died midway left its temporary in the
// 3D library, a media project's assets or models, the pictures sent to the
// editor (incoming), or the gallery. They go
// at start, like a project's own (only files older than this start, so an
// upload already running keeps its own).
void clear_interrupted_uploads(std::filesystem::file_time_type started) {
    std::vector<std::filesystem::path> folders{three_d_root()};
    if (auto media = media_projects_root()) folders.push_back(std::move(*media));
    if (auto incoming = media_incoming_dir()) folders.push_back(std::move(*incoming));
    if (auto gallery = generated_images_dir()) folders.push_back(std::move(*gallery));
    std::thread([folders = std::move(folders), started] {
        std::size_t removed = 0;
        for (const auto& folder : folders) removed += remove_stale_temp_files(folder, started);
        if (removed > 0) log()->info("removed {} temporary upload file(s) that a stopped server left", removed);
    }).detach();
}

// The origins the origin guard lets call the API: the --dev-origin ones and,
// with --page, the served page's own (http://127.0.0.1:<port>), known once
// the port is bound. Set before the gate opens, so no request sees them unset.
Status allow_page_origins(net::OriginAllowList dev, const Args& args,
                          std::optional<std::set<std::string, std::less<>>> page_files, std::uint16_t port) {
    if (!page_files) {
        set_dev_origins(std::move(dev));
        return ok();
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ServedPage page{*args.page, std::move(*page_files), host, "http://" + host,
                    "http://localhost:" + std::to_string(port)};
    std::vector<std::string> allowed = dev.entries();
    allowed.push_back(page.origin);
    auto list = QV_TRY(validate_dev_origins(allowed));
    set_dev_origins(std::move(list));
    log()->info("serving the studio page from {} at {}/ (its files pass without the token; every /api/ call needs it)",
                page.folder.string(), page.origin);
    set_served_page(std::move(page));
    return ok();
}

}  // namespace

std::string startup_chained(const Error& error) {
    std::string out = error.message;
    for (const auto& sentence : error.causes) {
        out += ": ";
        out += sentence;
    }
    return out;
}

std::string startup_report(const Error& error) {
    std::string out = error.message;
    if (error.causes.empty()) return out;
    out += "\n\nCaused by:";
    const bool numbered = error.causes.size() > 1;
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%5zu: ", i);
        out += "\n";
        out += numbered ? std::string(number) : std::string(4, ' ');
        out += error.causes[i];
    }
    return out;
}

namespace {

// The server a stop signal closes; held under the lock while it is closed,
// so that it is never closed while it goes.
std::mutex served_mutex;
net::Server* served_server = nullptr;

struct ServedServer {
    explicit ServedServer(net::Server* server) {
        std::lock_guard lock(served_mutex);
        served_server = server;
    }
    ~ServedServer() {
        std::lock_guard lock(served_mutex);
        served_server = nullptr;
    }
    ServedServer(const ServedServer&) = delete;
    ServedServer& operator=(const ServedServer&) = delete;
};

}  // namespace

void close_served_connections() {
    std::lock_guard lock(served_mutex);
    if (served_server) served_server->close_now();
}

Status build_router_and_serve(int argc, const char* const* argv, const StartupHooks& hooks) {
    const auto started = std::filesystem::file_time_type::clock::now();
    // 1-2. Command line and development origins.
    const Args args = parse_args_or_exit(argc, argv);
    auto origins = validate_dev_origins(args.dev_origins);
    if (!origins) {
        return stop(Error(origins.error().kind, "--" + origins.error().message), "read the --dev-origin list");
    }
    // The page to serve (--page): its files, read once.
    std::optional<std::set<std::string, std::less<>>> page_files;
    if (args.page) {
        auto files = served_page_files(*args.page);
        if (!files) return stop(files.error(), "read the page to serve (--page)");
        page_files = std::move(*files);
    }

    // This boot's local token: the caller's, or one made here (never none).
    auto token = local_token_from_env();
    if (!token) return fail(token.error().kind, token.error().message);
    const bool token_generated = token->generated;
    const std::string token_value = token->value;
    set_local_token(std::move(*token));

    // 3-7. Event bus, user folders, image keys, PATH probe.
    auto events = std::make_shared<core::EventBus>();
    if (auto made = ensure_user_folders(); !made) {
        return stop(made.error(), "create the user folders under the Quorvane home");
    }
    tighten_private_stores();
    clear_interrupted_uploads(started);
    if (hooks.move_image_keys) hooks.move_image_keys();
    if (hooks.warm_user_path) hooks.warm_user_path();

    // 8-9. Project registry and log shipping.
    auto registry_file = hooks.registry.registry_path();
    if (!registry_file) return stop(registry_file.error(), "open the project registry");
    auto registry = std::make_shared<const std::filesystem::path>(std::move(*registry_file));
    if (hooks.start_log_ship) hooks.start_log_ship(registry);

    // 10-11. Start project and its registry entry.
    auto start = open_start_project(args, *registry, hooks.registry);
    if (!start) return std::unexpected(std::move(start).error());
    auto projects = hooks.registry.list_projects(*registry);
    if (!projects) return stop(projects.error(), "read the project registry");
    const std::string root_text = start->root.string();
    std::optional<ActiveProject> active;
    for (const auto& entry : *projects) {
        if (entry.path == root_text) {
            active = entry;
            break;
        }
    }

    // 12. The application state.
    const std::filesystem::path root = start->root;
    const bool start_project = active.has_value();
    auto state = make_app_state(AppStateParts{std::move(start->store), root, std::move(active), events, registry});
    if (hooks.fill_state) hooks.fill_state(*state);
    if (start_project) recover_interrupted_work(root, *state, started);

    // 13-16. Background work and the file watcher.
    if (hooks.start_project_api) hooks.start_project_api(*state);
    // On every way out from here, before `state` goes.
    struct StopsBackground {
        const StartupHooks& hooks;
        ~StopsBackground() {
            if (hooks.stop_project_api) hooks.stop_project_api();
        }
    } const stop_background{hooks};
    if (hooks.start_install_report) hooks.start_install_report("launch");
    if (hooks.start_file_watcher) {
        if (auto started = hooks.start_file_watcher(*state, root); !started) {
            return stop(started.error(), "start the file watcher thread");
        }
    }

    // 17-19. Router, listener, listening lines. Requests wait at the gate
    // until the URLs carry the bound port and the door is written.
    auto gate = std::make_shared<ServeGate>();
    RouterOptions router_options;
    router_options.gate = gate;
    router_options.extra_routes = hooks.extra_routes;
    net::Router router = build_router(*state, router_options);
    const std::string address = "127.0.0.1:" + std::to_string(args.port);
    net::ServerOptions server_options;
    server_options.port = args.port;
    apply_test_body_pace(server_options);
    auto server = net::Server::start(std::move(router), server_options);
    if (!server) {
        announce_listening(args.port, root_text);
        return stop(bind_cause(server.error(), address), "listen on " + address);
    }
    ServedServer served(server->get());
    const std::uint16_t port = (*server)->port();
    set_server_port(*state, port);
    if (auto allowed = allow_page_origins(std::move(*origins), args, std::move(page_files), port); !allowed) {
        (*server)->stop();
        return stop(allowed.error(), "serve the page (--page)");
    }
    announce_listening(port, root_text);
    start_relay(*state);

    // 20. The server door, with the bound port and this boot's token.
    core::prune_dead_doors();
    auto door = core::write_server_door(core::Door{static_cast<std::uint32_t>(::getpid()), port, token_value});
    if (!door) {
        if (token_generated) {
            // Nobody could learn the token this boot made: stop rather than
            // serve a server that no caller can reach.
            (*server)->stop();
            return stop(Error(Error::Kind::Io, core::display(door.error())),
                        "write the server door that holds this boot's local token");
        }
        log()->warn("server door not written ({}): the task daemon and the agent tools cannot find this server",
                    core::display(door.error()));
    } else if (token_generated) {
        log()->warn("{} is unset, so this boot made its own local token; callers read it from {} (owner-only)",
                    kLocalTokenVariable, door->string());
    }

    // 21. Serve until the process is ended from outside.
    gate->open();
    (*server)->wait();
    core::remove_server_door();
    return {};
}

}  // namespace quorvane::server
