#pragma once
// The task daemon's folders and files under ~/.quorvane/tasks.
#include <filesystem>

namespace quorvane::vizede {

// ~/.quorvane/tasks ("." when the home folder is unknown);
// not created here.
std::filesystem::path tasks_data_dir();
// ~/.quorvane ("." when the home folder is unknown)
std::filesystem::path studio_home_dir();
// tasks_data_dir()/"token": the account token the door client sends.
std::filesystem::path account_token_path();
// tasks_data_dir()/"tasks.db": the runs ledger.
std::filesystem::path runs_db_path();

}  // namespace quorvane::vizede
