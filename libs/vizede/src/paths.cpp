#include "quorvane/vizede/paths.hpp"

#include "quorvane/base/paths.hpp"

namespace quorvane::vizede {

std::filesystem::path studio_home_dir() {
    auto home = quorvane::home_dir();
    if (!home) return ".";
    return *home / ".quorvane";
}

std::filesystem::path tasks_data_dir() {
    auto home = quorvane::home_dir();
    if (!home) return ".";
    return *home / ".quorvane" / "tasks";
}

std::filesystem::path account_token_path() { return tasks_data_dir() / "token"; }

std::filesystem::path runs_db_path() { return tasks_data_dir() / "tasks.db"; }

}  // namespace quorvane::vizede
