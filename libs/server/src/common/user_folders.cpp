#include "quorvane/server/common/user_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/paths.hpp"

namespace quorvane::server {

namespace {

bool exists_or_unknown(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

// Creates `path` with `content` only when no file (or link) of that name
// exists: the exclusive create never follows a link and never truncates.
Status create_new_file(const std::filesystem::path& path, std::string_view content) {
    QV_TRY(base::create_private_file(path, content));
    return ok();
}

}  // namespace

std::filesystem::path home_data_dir() { return quorvane::home_data_dir(); }

Result<std::filesystem::path> logs_dir() {
    auto dir = home_data_dir() / "logs";
    if (auto made = base::ensure_private_dir(dir); !made) return std::unexpected(made.error());
    return dir;
}

std::filesystem::path image_keys_path() { return home_data_dir() / "USER" / "image-keys.json"; }

Status ensure_user_folders() {
    const auto user = home_data_dir() / "USER";
    // New folders under the Quorvane home are the user's alone.
    if (auto made = base::ensure_private_dir(user / "commands"); !made) return std::unexpected(made.error());

    QV_TRY(create_new_file(user / "settings.json", "{}\n"));
    QV_TRY(create_new_file(user / "instructions.md", ""));
    if (!exists_or_unknown(user / "custom-models.json")) {
        // Custom models carry their endpoints' keys: private from the start.
        QV_TRY(base::write_file_atomic(user / "custom-models.json", "[]\n", base::FileMode::secret()));
    }
    QV_TRY(create_new_file(user / "assets.json", "[]\n"));
    return ok();
}

void tighten_private_stores() {
    const auto home = home_data_dir();
    // The folders that lead to the stores, themselves only: what else they
    // hold (plugins, the companion's home) keeps its modes.
    for (const auto& folder : {home, home / "WORKSPACE", home / "USER"}) base::restrict_to_owner(folder, false);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(home / "WORKSPACE", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
            base::restrict_to_owner(it->path(), false);
            base::restrict_to_owner(it->path() / "index", true);
        }
    }
    for (const char* name : {"global_state.db", "global_state.db-wal", "global_state.db-shm"})
        base::restrict_to_owner(home / "USER" / name, true);
    for (const char* name : {"logs", "projects.json", "3d-editor"}) base::restrict_to_owner(home / name, true);
}

}  // namespace quorvane::server
