#pragma once
// Start-up's assembly of the one AppState: every member made, the subsystems'
// own state included, before the first request.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "quorvane/core/bus.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {

// What start-up has when it assembles the state.
struct AppStateParts {
    core::Store store;
    std::filesystem::path root;
    std::optional<ActiveProject> active_project;
    std::shared_ptr<core::EventBus> events;
    std::shared_ptr<const std::filesystem::path> registry_path;
};

// The state with every member made and empty where nothing is known yet; the
// URLs are left empty until the port is bound (set_server_port).
std::unique_ptr<AppState> make_app_state(AppStateParts parts);
void set_server_port(AppState& state, std::uint16_t port);

}  // namespace quorvane::server
