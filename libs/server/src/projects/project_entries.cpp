/*
 * Puts the core project registry behind the server's ProjectRegistryServices table, so callers get
 * ActiveProject and the server's Error in place of the core types. Core results pass through lift,
 * which translates a failure, and entries then go through to_active_project. JSON takes the
 * opposite path, back to a core entry whose to_json writes the members.
 */
#include "quorvane/server/projects/project_entries.hpp"

namespace quorvane::server {

namespace {

// NotFound is kept; every other core kind becomes Io, with the displayed text as the message.
Error to_error(const Error& error) {
    const auto kind = error.kind == quorvane::Error::Kind::NotFound ? Error::Kind::NotFound : Error::Kind::Io;
    return Error(kind, core::display(error));
}

template <typename T>
Result<T> lift(quorvane::Result<T> result) {
    if (!result) return std::unexpected(to_error(result.error()));
    // Result<void> holds no value to move out, and if constexpr keeps the move below from being
    // compiled for it.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace

// Values are matched by position, so this list must follow the member order of ActiveProject; two
// swapped values of one type would still compile.
ActiveProject to_active_project(const core::ProjectEntry& e) {
    return ActiveProject{e.path,    e.label,  e.active, e.added_at,  e.last_opened_at,
                         e.indexed, e.plugin, e.house,  e.versioned, e.git_remote};
}

core::ProjectEntry to_project_entry(const ActiveProject& p) {
    return core::ProjectEntry{p.path,    p.label,  p.active, p.added_at,  p.last_opened_at,
                              p.indexed, p.plugin, p.house,  p.versioned, p.git_remote};
}

nlohmann::json project_entry_json(const ActiveProject& project) {
    // nlohmann::json keeps object members sorted by name.
    return nlohmann::json(to_project_entry(project).to_json());
}

ProjectRegistryServices project_registry_services() {
    ProjectRegistryServices s = default_project_registry();
    s.registry_path = [] { return lift(core::project_registry_path()); };
    s.active_project = [](const std::filesystem::path& registry) -> Result<std::optional<ActiveProject>> {
        auto entry = QV_TRY(lift(core::registry_active_project(registry)));
        // Having no active project is a success with an empty optional, not an error.
        if (!entry) return std::optional<ActiveProject>{};
        return std::optional<ActiveProject>(to_active_project(*entry));
    };
    s.add_project = [](const std::filesystem::path& registry,
                       const std::filesystem::path& folder) -> Result<ActiveProject> {
        return to_active_project(QV_TRY(lift(core::add_project(registry, folder, std::nullopt))));
    };
    s.set_active = [](const std::filesystem::path& registry, const std::string& project) -> Status {
        QV_TRY(lift(core::registry_set_active(registry, project)));
        return ok();
    };
    s.clear_active = [](const std::filesystem::path& registry) { return lift(core::registry_clear_active(registry)); };
    s.list_projects = [](const std::filesystem::path& registry) -> Result<std::vector<ActiveProject>> {
        auto entries = QV_TRY(lift(core::list_projects(registry)));
        std::vector<ActiveProject> out;
        out.reserve(entries.size());
        for (const auto& entry : entries) out.push_back(to_active_project(entry));
        return out;
    };
    return s;
}

}  // namespace quorvane::server
