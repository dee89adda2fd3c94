/*
 * Opens the project the server starts with, either a folder given by the caller or the one the
 * registry names as active. open_active_project picks the road: a given folder goes through
 * open_explicit, whose errors reach the caller, while a remembered one goes through resume, whose
 * errors are logged and leave no project open. Both roads bring the index files into place before
 * looking for the database, then open the store, record the root in it and tell the registry. The
 * registry is a set of replaceable callbacks.
 */
#include "quorvane/server/projects/start_project.hpp"
#include "quorvane/server/projects/rebuild.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/common/user_folders.hpp"

namespace quorvane::server {

std::string not_utf8_folder_sentence(const std::filesystem::path& folder) {
    return "The folder " + base::utf8_lossy(folder.native()) +
           " cannot be opened as a project: its path is not valid UTF-8 text. Rename it (or the folder above it "
           "that has the odd name) and open it again.";
}

namespace {

auto log() { return base::logger("quorvane_server"); }

Error from_core(const Error& error) { return Error(Error::Kind::Io, core::display(error)); }

// Carries a core result over into this library's Result, with its error turned into kind Io. A
// void result has no value to move out, so it takes its own compile-time branch.
template <typename T>
Result<T> lift(quorvane::Result<T> result) {
    if (!result) return std::unexpected(from_core(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

Error io_error(const std::string& what, const std::error_code& ec) {
    return Error(Error::Kind::Io, what + ": " + ec.message());
}

bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) && !ec;
}

Status create_if_missing(const std::filesystem::path& path, std::string_view content) {
    QV_TRY(base::create_private_file(path, content));
    return ok();
}

Status default_ensure_scope_folder(const std::filesystem::path& root) {
    auto dir = QV_TRY(lift(core::project_workspace_dir(root)));
    QV_TRY(base::ensure_private_dir(dir / "commands"));
    QV_TRY(create_if_missing(dir / "settings.json", "{}\n"));
    QV_TRY(create_if_missing(dir / "instructions.md", ""));
    return ok();
}

// The explicit road: every failure stops start-up.
Result<StartProject> open_explicit(const std::filesystem::path& path, const std::filesystem::path& registry,
                                   const ProjectRegistryServices& services) {
    std::error_code ec;
    // canonical() needs an existing path and resolves links and dots, so different spellings of
    // one folder end as the same root. The UTF-8 check looks at this resolved path, because a link
    // with a plain name can lead to a folder whose name is not valid text.
    auto root = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(io_error(path.string(), ec));
    if (!base::is_valid_utf8(root.native())) return fail(Error::Kind::InvalidInput, not_utf8_folder_sentence(root));
    // Both index steps must come before the database test below; an index still in its old place
    // or caught halfway through an exchange would otherwise be reported as missing.
    QV_TRY(lift(core::migrate_legacy_index(root)));
    restore_interrupted_exchange(root);
    auto db = QV_TRY(lift(core::index_db_path(root)));
    if (!file_exists(db)) {
        return fail(Error::Kind::NotFound,
                    "No database at " + db.string() +
                        ". Open it with POST /api/projects/open (or `scripts/run <folder>` from a source checkout), "
                        "which indexes it.");
    }
    auto store = QV_TRY(lift(core::Store::open(db)));
    QV_TRY(lift(store.set_metadata("project_root", root.string())));
    // The registry is touched only once the store is open and labelled, so a folder that fails
    // earlier is neither added nor made active.
    QV_TRY(services.add_project(registry, root));
    QV_TRY(services.set_active(registry, root.string()));
    QV_TRY(services.ensure_scope_folder(root));
    return StartProject{root, std::move(store)};
}

// Has three outcomes that the caller treats differently: an error means the project could not be
// opened, an empty optional means its folder or database was not found, and a value is the opened
// project. It does not call add_project, since the root came from the registry.
Result<std::optional<StartProject>> resume(const std::filesystem::path& root, const std::filesystem::path& registry,
                                           const ProjectRegistryServices& services) {
    if (is_folder(root)) {
        QV_TRY_CTX(lift(core::migrate_legacy_index(root)), "move the old index into the workspace folder");
        // Killed while its index was being exchanged, the project would
        // otherwise look as if it had none and be forgotten.
        restore_interrupted_exchange(root);
    }
    auto db = QV_TRY_CTX(lift(core::index_db_path(root)), "find the project's index");
    if (!is_folder(root) || !file_exists(db)) return std::optional<StartProject>{};
    auto store = QV_TRY_CTX(lift(core::Store::open(db)), "open the project's index database");
    QV_TRY_CTX(lift(store.set_metadata("project_root", root.string())), "write the project root into the index");
    QV_TRY_CTX(services.set_active(registry, root.string()), "mark the project active in the registry");
    QV_TRY_CTX(services.ensure_scope_folder(root), "create the project's workspace folders");
    return std::optional<StartProject>(StartProject{root, std::move(store)});
}

}  // namespace

// These callbacks keep no list: active_project is always empty, so a start without a folder ends
// with no project open, and set_active and clear_active succeed without doing anything.
ProjectRegistryServices default_project_registry() {
    ProjectRegistryServices s;
    s.registry_path = []() -> Result<std::filesystem::path> {
        auto dir = home_data_dir();
        QV_TRY(base::ensure_private_dir(dir));
        return dir / "projects.json";
    };
    s.active_project = [](const std::filesystem::path&) -> Result<std::optional<ActiveProject>> {
        return std::optional<ActiveProject>{};
    };
    // Builds the entry from the folder alone: /srv/site gives path "/srv/site" and label "site".
    s.add_project = [](const std::filesystem::path&, const std::filesystem::path& folder) -> Result<ActiveProject> {
        ActiveProject entry;
        entry.path = folder.string();
        entry.label = folder.filename().string();
        return entry;
    };
    s.set_active = [](const std::filesystem::path&, const std::string&) -> Status { return ok(); };
    s.clear_active = [](const std::filesystem::path&) -> Status { return ok(); };
    s.list_projects = [](const std::filesystem::path&) -> Result<std::vector<ActiveProject>> {
        return std::vector<ActiveProject>{};
    };
    s.ensure_scope_folder = default_ensure_scope_folder;
    return s;
}

Result<std::optional<StartProject>> open_active_project(const std::optional<std::filesystem::path>& path,
                                                        const std::filesystem::path& registry,
                                                        const ProjectRegistryServices& services) {
    if (path) {
        auto opened = QV_TRY(open_explicit(*path, registry, services));
        return std::optional<StartProject>(std::move(opened));
    }
    auto active = QV_TRY(services.active_project(registry));
    if (!active) return std::optional<StartProject>{};
    const std::filesystem::path root(active->path);
    auto resumed = resume(root, registry, services);
    // An error leaves the registry entry alone, so the next start can try the same project again;
    // only a project that was not found is cleared further down.
    if (!resumed) {
        log()->warn("could not reopen the last project, starting with none open: {}", resumed.error().message);
        return std::optional<StartProject>{};
    }
    if (*resumed) {
        log()->info("Resumed last active project: {}", root.string());
        return resumed;
    }
    log()->warn("Persisted active project missing — clearing: {}", root.string());
    // Failing to clear the entry is logged and nothing more, because start-up goes on with no
    // project either way.
    auto cleared = services.clear_active(registry);
    if (!cleared) {
        log()->warn("could not reopen the last project, starting with none open: {}",
                    cleared.error().with_context("clear the missing project from the registry").message);
    }
    return std::optional<StartProject>{};
}

// Opens a store in the data folder's own "_empty" folder and labels it with that folder as its
// root. No registry callback runs, so it does not become the active project.
Result<StartProject> open_placeholder_store() {
    auto dir = home_data_dir() / "_empty";
    QV_TRY(base::ensure_private_dir(dir));
    auto store = QV_TRY(lift(core::Store::open(dir / "quorvane.db")));
    QV_TRY(lift(store.set_metadata("project_root", dir.string())));
    return StartProject{dir, std::move(store)};
}

}  // namespace quorvane::server
