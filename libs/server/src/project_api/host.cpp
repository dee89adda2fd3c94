/*
 * Runs the API of at most one project at a time, keeping its engine, HTTP server and port together
 * in running_. Operations that start, stop or apply hold operation_mutex_ throughout, and the
 * functions ending in _locked expect it to be held already. state_mutex_ guards running_ and
 * last_error_ and is held only for short reads and swaps, so status queries need not wait for a
 * start or stop. Definition edits write a file, apply it, and restore the old contents if the
 * apply fails. Changes are announced on the event bus when there is one.
 */
#include "quorvane/server/project_api/host.hpp"

#include <system_error>

#include "quorvane/api/endpoints.hpp"
#include "quorvane/api/service.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/net/server.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

auto log() { return base::logger("quorvane_server::project_api"); }

std::string display(const stdfs::path& path) { return ProjectApiHost::plain_path(path).string(); }

}  // namespace

// Adds to the step's own JSON a readable sentence and a flag for deletes, so a reader need not
// know which step kinds delete something.
nlohmann::json pending_step_json(const api::PlanStep& step) {
    nlohmann::json out = api::step_json(step);
    out["words"] = api::step_text(step);
    out["deletes"] = api::is_delete_step(step.kind);
    return out;
}

// Missing optional values are written as null rather than left out, so the set of keys is the same
// for a stopped API as for a running one.
nlohmann::ordered_json project_api_status_json(const ProjectApiStatus& s) {
    nlohmann::ordered_json out;
    out["project"] = s.project;
    out["enabled"] = s.enabled;
    out["running"] = s.running;
    out["url"] = s.url ? nlohmann::ordered_json(*s.url) : nlohmann::ordered_json();
    out["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json();
    out["collections"] = s.collections;
    out["pending"] = s.pending;
    out["blocked"] = s.blocked;
    out["problems"] = s.problems;
    out["sign_in"] = s.sign_in ? api::sign_in_json(*s.sign_in) : nlohmann::ordered_json();
    out["users"] = s.users;
    out["endpoints"] = s.endpoints;
    out["secrets"] = s.secrets;
    return out;
}

ProjectApiHost::ProjectApiHost(std::shared_ptr<core::EventBus> bus, stdfs::path switch_dir)
    : bus_(std::move(bus)), switch_dir_(std::move(switch_dir)) {}

ProjectApiHost::~ProjectApiHost() = default;

stdfs::path ProjectApiHost::default_switch_dir() {
    const auto home = home_dir();
    return (home ? *home : stdfs::path(".")) / ".quorvane" / "project-api";
}

// Drops the four characters of the Windows verbatim prefix, so \\?\C:\work and C:\work compare
// equal and share one switch file. Other paths come back unchanged.
stdfs::path ProjectApiHost::plain_path(const stdfs::path& project) {
    const std::string text = project.string();
    return text.starts_with("\\\\?\\") ? stdfs::path(text.substr(4)) : project;
}

stdfs::path ProjectApiHost::switch_file(const stdfs::path& project) const {
    return switch_dir_ / (core::project_key_for_root(plain_path(project)) + ".json");
}

// Only a readable file holding "on": false counts as off. A missing file, broken JSON or a value
// that is no boolean leaves the API free to start.
bool ProjectApiHost::switched_off(const stdfs::path& project) const {
    auto text = base::read_file(switch_file(project), 64 * 1024);
    if (!text) return false;
    auto value = base::parse_json(*text);
    if (!value || !value->is_object()) return false;
    auto on = value->find("on");
    return on != value->end() && on->is_boolean() && !on->get<bool>();
}

// A failed write is logged and not returned: the switch still takes effect now, but
// follow_active_project will not find the new choice later.
void ProjectApiHost::remember_switch(const stdfs::path& project, bool on) {
    const stdfs::path file = switch_file(project);
    auto written = base::write_file_atomic(file, nlohmann::json{{"on", on}}.dump(), base::FileMode::keep_or(0600));
    if (!written)
        log()->warn("project api: could not remember the switch in {}: {}", file.string(), written.error().message);
}

// Hands out shared ownership, so an engine a caller is using stays alive even if the API is
// stopped meanwhile. Returns null when nothing runs or another project does.
std::shared_ptr<api::ApiEngine> ProjectApiHost::running_api_for(const stdfs::path& project) const {
    std::lock_guard lock(state_mutex_);
    if (running_ && plain_path(running_->project) == plain_path(project)) return running_->engine;
    return nullptr;
}

void ProjectApiHost::announce_changed(const stdfs::path& project) {
    if (bus_) (void)bus_->publish(core::events::ProjectApiChanged{display(project)});
}

void ProjectApiHost::set_last_error(std::optional<std::string> error) {
    std::lock_guard lock(state_mutex_);
    last_error_ = std::move(error);
}

Result<void> ProjectApiHost::start(const stdfs::path& project) {
    std::lock_guard operation(operation_mutex_);
    return start_locked(project);
}

// Needs operation_mutex_ held. Starting the project that already runs succeeds without a restart
// or an event; any other running project is stopped first, even if this start then fails.
Result<void> ProjectApiHost::start_locked(const stdfs::path& project) {
    if (running_api_for(project)) return {};
    stop_locked();
    // The steps run in a lambda so that each early return still reaches the code below that
    // records the error and announces the change. It also releases state_mutex_ before
    // set_last_error takes that lock again.
    auto outcome = [&]() -> Result<void> {
        auto read = api::read_api_config(project);
        if (!read) return fail(Error::Kind::Other, read.error().message);
        const api::Config config = std::move(*read);
        auto opened = api::open_api_engine(project);
        if (!opened) return fail(Error::Kind::Other, opened.error().message);
        std::shared_ptr<api::ApiEngine> engine = *opened;
        const std::uint16_t first = config.port;
        // Tries the configured port and the 20 after it, cut off at the highest port: 4000 gives
        // 4000 to 4020, and 65530 gives 65530 to 65535.
        const std::uint16_t last = first <= 65535 - 20 ? static_cast<std::uint16_t>(first + 20) : std::uint16_t{65535};
        std::unique_ptr<net::Server> server;
        std::uint16_t bound = 0;
        // The counter is wider than a port on purpose: a 16-bit one would wrap from 65535 to 0 and
        // stay within the limit. Any failed start moves on to the next port.
        for (std::uint32_t port = first; port <= last && !server; ++port) {
            net::ServerOptions options;
            options.port = static_cast<std::uint16_t>(port);
            auto started = net::Server::start(api::api_router(engine, config.origins), options);
            if (started) {
                server = std::move(*started);
                bound = server->port();
            }
        }
        if (!server)
            return fail(Error::Kind::Other,
                        "ports " + std::to_string(first) + " to " + std::to_string(last) + " are all taken");
        log()->info("project api: serving {} on http://127.0.0.1:{}", display(project), bound);
        std::lock_guard lock(state_mutex_);
        running_ = Running{project, std::move(engine), std::move(server), bound};
        return {};
    }();
    // A success clears the error of an earlier attempt, so status does not go on reporting it.
    set_last_error(outcome ? std::nullopt : std::optional<std::string>(outcome.error().message));
    announce_changed(project);
    return outcome;
}

void ProjectApiHost::stop() {
    std::lock_guard operation(operation_mutex_);
    stop_locked();
}

// Needs operation_mutex_ held. running_ is emptied under the state lock, but the server is stopped
// after that lock is released, so lookups are not blocked and already see the API as stopped. Does
// nothing when no API runs.
void ProjectApiHost::stop_locked() {
    std::optional<Running> taken;
    {
        std::lock_guard lock(state_mutex_);
        taken = std::exchange(running_, std::nullopt);
    }
    if (!taken) return;
    // Waiting change-feed polls end now rather than at their deadline.
    taken->engine->change_signal().close();
    taken->server->stop();
    announce_changed(taken->project);
}

// Leaves the API alone when it already serves this root. Otherwise the previous project's API is
// stopped and its error cleared, even if the new project has no API or is switched off. A failed
// start is only logged here, but start_locked has stored its error for status.
void ProjectApiHost::follow_active_project(const stdfs::path& root) {
    std::lock_guard operation(operation_mutex_);
    if (running_api_for(root)) return;
    stop_locked();
    set_last_error(std::nullopt);
    if (api::project_has_api(root) && !switched_off(root)) {
        if (auto started = start_locked(root); !started)
            log()->warn("project api: {} did not start: {}", display(root), started.error().message);
    }
}

Result<void> ProjectApiHost::switch_api(const stdfs::path& project, bool on) {
    std::lock_guard operation(operation_mutex_);
    // Stored before anything is started, so the choice is kept even when the start fails.
    remember_switch(project, on);
    if (!on) {
        set_last_error(std::nullopt);
        stop_locked();
        // stop_locked announces only when something was running, so this makes sure the switch
        // itself is announced.
        announce_changed(project);
        return {};
    }
    if (!api::project_has_api(project))
        return fail(Error::Kind::Other, std::string("this project has not turned its API on"));
    return start_locked(project);
}

Result<void> ProjectApiHost::turn_on(const stdfs::path& project) {
    std::lock_guard operation(operation_mutex_);
    if (auto written = api::write_api_config(project); !written)
        return fail(Error::Kind::Other, "the api folder could not be made: " + written.error().message);
    // switch_api locks operation_mutex_ again on this thread, so that mutex has to be a recursive
    // one.
    return switch_api(project, true);
}

Result<api::ApplyOutcome> ProjectApiHost::apply(const stdfs::path& project, bool allow_delete) {
    std::lock_guard operation(operation_mutex_);
    auto engine = running_api_for(project);
    if (!engine) return fail(Error::Kind::Other, std::string(kApiNotRunning));
    auto outcome = engine->apply_definition(allow_delete);
    if (!outcome) return fail(Error::Kind::Other, outcome.error().message);
    announce_changed(project);
    return std::move(*outcome);
}

// Expects the new contents, or the removal, to be on disk already; old_contents is what stood
// there before. Deletes are not allowed in this apply, and on failure the file is put back so that
// the disk matches the definition from before the edit.
Result<api::ApplyOutcome> ProjectApiHost::write_then_apply(const stdfs::path& project, const stdfs::path& file,
                                                           const std::optional<std::string>& old_contents) {
    auto applied = apply(project, false);
    if (applied) return applied;
    std::error_code ec;
    Status put_back = ok();
    // With no old contents the file was new, so undoing means removing it. remove returns false
    // without an error code when the file is already gone, and that counts as undone.
    if (old_contents) {
        put_back = base::write_file_atomic(file, *old_contents, base::FileMode::keep_or(0644));
    } else if (!stdfs::remove(file, ec) && ec) {
        put_back = fail(Error::Kind::Io, ec.message());
    }
    // The apply error is returned alone here, since the note that nothing was changed would be
    // untrue.
    if (!put_back) {
        log()->warn("project api: {} could not be put back: {}", file.string(), put_back.error().message);
        return applied;
    }
    announce_changed(project);
    return fail(Error::Kind::Other, applied.error().message + "\nNothing was changed: the file is as it was.");
}

// The key is normalised, so /work/a/../b and /work/b share a lock. Each mutex sits behind a
// unique_ptr, which keeps its address fixed and the returned reference valid when other folders
// are added.
std::mutex& ProjectApiHost::folder_lock(const stdfs::path& project) {
    std::lock_guard lock(folders_mutex_);
    auto& slot = folder_locks_[plain_path(project).lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

namespace {
std::optional<std::string> old_bytes(const stdfs::path& file) {
    auto bytes = base::read_file(file);
    if (!bytes) return std::nullopt;
    return *bytes;
}
}  // namespace

// The edit functions call this with folder_lock held. That is a plain std::mutex, so locking it
// here as well would deadlock them.
Result<api::ApplyOutcome> ProjectApiHost::save_collection_and_apply(const stdfs::path& project,
                                                                    const api::Collection& collection) {
    if (!running_api_for(project)) return fail(Error::Kind::Other, std::string(kApiNotRunning));
    // The name is checked before it becomes a path under api/collections.
    if (auto reason = api::collection_name_problem(collection.name))
        return fail(Error::Kind::Other, "api/collections/" + collection.name + ".json: the collection name \"" +
                                            collection.name + "\" " + *reason);
    const stdfs::path file = api::collection_file(project, collection.name);
    // Must be read before write_collection replaces the file, or there would be nothing to go back
    // to.
    const auto old = old_bytes(file);
    if (auto written = api::write_collection(project, collection); !written)
        return fail(Error::Kind::Other, api::problems_text(written.error()));
    return write_then_apply(project, file, old);
}

Result<api::ApplyOutcome> ProjectApiHost::remove_collection_and_apply(const stdfs::path& project,
                                                                      const std::string& name) {
    if (!running_api_for(project)) return fail(Error::Kind::Other, std::string(kApiNotRunning));
    // A name that is not allowed cannot belong to a collection, so it is reported as not found and
    // never becomes a path.
    if (auto reason = api::collection_name_problem(name))
        return fail(Error::Kind::Other, "api/collections/" + name + ".json: there is no collection \"" + name + "\"");
    const stdfs::path file = api::collection_file(project, name);
    const auto old = old_bytes(file);
    if (auto removed = api::remove_collection_file(project, name); !removed)
        return fail(Error::Kind::Other, api::problems_text(removed.error()));
    // Without old bytes there is nothing to restore, so the apply runs without the undo step.
    if (!old) return apply(project, false);
    return write_then_apply(project, file, old);
}

std::optional<std::string> ProjectApiHost::url_for(const stdfs::path& project) const {
    std::lock_guard lock(state_mutex_);
    if (running_ && plain_path(running_->project) == plain_path(project))
        return "http://localhost:" + std::to_string(running_->port);
    return std::nullopt;
}

ProjectApiStatus ProjectApiHost::status(const stdfs::path& project) const {
    ProjectApiStatus s;
    std::shared_ptr<api::ApiEngine> engine;
    std::uint16_t port = 0;
    std::optional<std::string> last_error;
    {
        // Copies what is needed and lets go of the lock before the slower engine calls. The shared
        // pointer keeps the engine alive if the API stops while the report is built.
        std::lock_guard lock(state_mutex_);
        if (running_ && plain_path(running_->project) == plain_path(project)) {
            engine = running_->engine;
            port = running_->port;
        }
        last_error = last_error_;
    }
    s.project = display(project);
    s.enabled = api::project_has_api(project);
    s.running = engine != nullptr;
    if (!engine) {
        s.error = last_error;
        return s;
    }
    s.url = "http://localhost:" + std::to_string(port);
    auto report = engine->api_status_report();
    // A failed report leaves running true and sets error, with the lists below still empty.
    if (!report) {
        s.error = report.error().message;
        return s;
    }
    for (const auto& c : report->collections) {
        nlohmann::json entry = api::collection_json(c.collection);
        entry["records"] = c.records;
        s.collections.push_back(std::move(entry));
    }
    for (const auto& step : report->plan.steps) s.pending.push_back(pending_step_json(step));
    s.blocked = report->plan.blocked;
    for (const auto& p : report->problems) s.problems.push_back(nlohmann::json(api::problem_json(p)));
    s.sign_in = engine->sign_in_settings();
    // A count that cannot be had is shown as 0 and does not fail the whole status.
    s.users = static_cast<std::uint64_t>(engine->user_count().value_or(0));
    if (engine->project())
        for (const auto& e : api::list_endpoints(*engine->project())) s.endpoints.push_back(api::endpoint_json(e));
    s.secrets = engine->secret_names();
    return s;
}

}  // namespace quorvane::server
