#pragma once
// What the store's own files share and nobody else needs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

// Unwraps a database result or returns its failure as Io "project db: {}".
#define QV_DB(expr)                                                                          \
    ({                                                                                       \
        auto&& qv_db_result_ = (expr);                                                       \
        if (!qv_db_result_) return std::unexpected(project_db_error(qv_db_result_.error())); \
        std::move(qv_db_result_).value();                                                    \
    })

// A file-system failure as the store reports it: Io with the system's words.
Error file_error(const std::string& what, const std::error_code& ec);

// Creates `path` empty with mode 0600 when it is missing, so that databases
// and assets are the user's alone from their first byte.
Status create_private_file(const std::filesystem::path& path);
// Creates `dir` and its missing parents; the folders made here are 0700.
Status create_private_dirs(const std::filesystem::path& dir);

bool is_plain_file(const std::filesystem::path& path);

// A tab or scene that left the session (not a saved file) is kept closed, with
// its asset references, for a day: another window that still shows it writes
// it again and finds what it names. Rows closed before this stamp go.
std::string closed_kept_until();
// A window still shows `ids`: each row of `table` ("tabs" or "scenes") that
// another window closed (kept closed, not a saved file) is kept a day from
// now. Open rows and ids the table does not hold are left as they are.
Status touch_closed_rows(base::Connection& db, std::string_view table, const std::vector<std::string>& ids);

// The folder of an existing project (one holding a regular project.db, not
// leaving the projects root through a link), or NotFound "No project {}".
Result<std::filesystem::path> existing_project_dir(std::string_view id);

// scenes.db in an existing project's folder, at version 1.
Result<base::Connection> open_scenes_db_file(const std::filesystem::path& folder);

// The bytes of `folder`/`hash` (the hash already checked), only when the file
// resolves inside `folder`; NotFound `missing` when it is not there.
Result<std::string> read_asset_file(const std::filesystem::path& folder, std::string_view hash,
                                    const std::string& missing);

}  // namespace quorvane::server

namespace quorvane::server {

// A lenient stored part: the parsed value, or null with a warning.
MediaJson parse_saved_json(std::string_view label, std::string_view text);
// A strict stored part: none for NULL, the value, or a database failure
// (logged at error level) that ends the load.
Result<std::optional<MediaJson>> require_saved_json(std::string_view label, const std::optional<std::string>& text);
// One row of "id, title, source, width, height, open, thumb, created_at, updated_at".
Result<MediaFile> read_file_row(const base::Statement& stmt);

}  // namespace quorvane::server

namespace quorvane::server {

// Clears the rows of `assets` older than ten minutes that `refs_table` does
// not name and `keep` does not hold, with their files in `files`.
Status sweep_assets(const std::filesystem::path& files, base::Connection& db, std::string_view refs_table,
                    const std::set<std::string>& keep);

}  // namespace quorvane::server

namespace quorvane::server {

// A user's name for something: trimmed, 1-120 characters, else Bad `sentence`.
Result<std::string> check_user_name(std::string_view name, std::string_view sentence);

// Begins a save's write transaction and, inside it, checks that `db`'s
// asset index and the folder `files` hold every hash of `wanted`: a
// clean-up that takes an asset commits either before (the save is refused,
// media_missing with the absent hashes in ascending order) or after the
// save's references are in (and then keeps it).
Result<base::Transaction> begin_save_with_assets(const std::filesystem::path& files, base::Connection& db,
                                                 const std::set<std::string>& wanted);

}  // namespace quorvane::server
