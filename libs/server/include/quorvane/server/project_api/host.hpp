#pragma once
// The server's host of the one running project API: the per-machine switch
// of each project's API, starting on a free loopback port and stopping,
// following the active project, applying definition changes with the old
// file put back when they fail, and the status record the studio and the
// agent tools show.
//
// Starts, stops, switches and applies are serialised by one operation lock
// held across the whole operation, so two turn-ons at once leave one
// listener; the short state lock only guards the slot and the last error and
// is never held while binding, waiting or calling the engine.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/api/engine.hpp"
#include "quorvane/base/error.hpp"
#include "quorvane/core/bus.hpp"

namespace quorvane::net {
class Server;
}

namespace quorvane::server {

struct ProjectApiStatus {
    std::string project;
    bool enabled = false;
    bool running = false;
    std::optional<std::string> url;
    std::optional<std::string> error;
    nlohmann::json collections = nlohmann::json::array();
    nlohmann::json pending = nlohmann::json::array();
    nlohmann::json blocked = nlohmann::json::array();
    nlohmann::json problems = nlohmann::json::array();
    std::optional<api::SignIn> sign_in;
    std::uint64_t users = 0;
    nlohmann::json endpoints = nlohmann::json::array();
    nlohmann::json secrets = nlohmann::json::array();
};

// The thirteen keys in their fixed order.
nlohmann::ordered_json project_api_status_json(const ProjectApiStatus& status);
// A plan step with its words and whether an apply holds it.
nlohmann::json pending_step_json(const api::PlanStep& step);

inline constexpr const char* kApiNotRunning = "the project's API is not running";

class ProjectApiHost {
public:
    ProjectApiHost(std::shared_ptr<core::EventBus> bus, std::filesystem::path switch_dir);
    ~ProjectApiHost();
    ProjectApiHost(const ProjectApiHost&) = delete;
    ProjectApiHost& operator=(const ProjectApiHost&) = delete;

    // ~/.quorvane/project-api, or ./.quorvane/project-api without a home.
    static std::filesystem::path default_switch_dir();
    static std::filesystem::path plain_path(const std::filesystem::path& project);
    std::filesystem::path switch_file(const std::filesystem::path& project) const;
    bool switched_off(const std::filesystem::path& project) const;
    void remember_switch(const std::filesystem::path& project, bool on);

    std::shared_ptr<api::ApiEngine> running_api_for(const std::filesystem::path& project) const;
    void announce_changed(const std::filesystem::path& project);

    Result<void> start(const std::filesystem::path& project);
    void stop();
    void follow_active_project(const std::filesystem::path& root);
    Result<void> switch_api(const std::filesystem::path& project, bool on);
    Result<void> turn_on(const std::filesystem::path& project);
    Result<api::ApplyOutcome> apply(const std::filesystem::path& project, bool allow_delete);
    Result<api::ApplyOutcome> write_then_apply(const std::filesystem::path& project, const std::filesystem::path& file,
                                               const std::optional<std::string>& old_contents);
    Result<api::ApplyOutcome> save_collection_and_apply(const std::filesystem::path& project,
                                                        const api::Collection& collection);
    Result<api::ApplyOutcome> remove_collection_and_apply(const std::filesystem::path& project,
                                                          const std::string& name);
    ProjectApiStatus status(const std::filesystem::path& project) const;
    // "http://localhost:<port>" of the API serving this folder, or none.
    std::optional<std::string> url_for(const std::filesystem::path& project) const;

    // Definition edits of one folder are serialised by this lock.
    std::mutex& folder_lock(const std::filesystem::path& project);

private:
    struct Running {
        std::filesystem::path project;
        std::shared_ptr<api::ApiEngine> engine;
        std::unique_ptr<net::Server> server;
        std::uint16_t port = 0;
    };
    Result<void> start_locked(const std::filesystem::path& project);
    void stop_locked();
    void set_last_error(std::optional<std::string> error);

    std::shared_ptr<core::EventBus> bus_;
    std::filesystem::path switch_dir_;
    std::recursive_mutex operation_mutex_;
    mutable std::mutex state_mutex_;
    std::optional<Running> running_;
    std::optional<std::string> last_error_;
    std::mutex folders_mutex_;
    std::map<std::string, std::unique_ptr<std::mutex>> folder_locks_;
};

}  // namespace quorvane::server
