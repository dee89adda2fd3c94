#pragma once
// The media project store: one folder per project under
// ~/.quorvane/mediaeditor/projects, holding project.db (the picture editor's
// tabs, layers, undo history and asset index), scenes.db (3D scenes), and the
// content-addressed asset files in `assets` and `models`.
//
// Every operation is a plain blocking function: it opens its project's
// database anew, on the calling thread, and closes it before it returns. The
// store keeps no connection, cache or lock; SQLite's write-ahead journal and
// a 5 s busy wait order concurrent writers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/common/upload_body.hpp"
#include "quorvane/server/media_editor/tab_document.hpp"

namespace quorvane::server {

// Every store operation fails with quorvane::Error: NotFound, InvalidInput
// (a value the store refuses) and Io carry a sentence; the two conflicts the
// page reads as lists carry theirs in `causes` (the sentence is the list
// joined by ","): Conflict because MediaReason::Missing (asset hashes) and
// Stale because MediaReason::Stale (tab or scene ids).
enum class MediaReason : std::uint16_t { Missing = 1, Stale };
constexpr std::uint16_t error_area(MediaReason) { return 18; }

inline Error media_not_found(std::string m) { return {Error::Kind::NotFound, std::move(m)}; }
inline Error media_bad(std::string m) { return {Error::Kind::InvalidInput, std::move(m)}; }
inline Error media_io(std::string m) { return {Error::Kind::Io, std::move(m)}; }
// The list's texts joined by "," without spaces, as the 409 sentences give them.
std::string joined(const std::vector<std::string>& items);
inline Error media_missing(std::vector<std::string> hashes) {
    Error error = Error(Error::Kind::Conflict, joined(hashes)).because(MediaReason::Missing);
    error.causes = std::move(hashes);
    return error;
}
inline Error media_stale(std::vector<std::string> ids) {
    Error error = Error(Error::Kind::Stale, joined(ids)).because(MediaReason::Stale);
    error.causes = std::move(ids);
    return error;
}

// A database failure as the store reports it: Io "project db: {}".
Error project_db_error(const Error& error);

// --- folders and names ---

inline constexpr std::string_view kAssetHashSentence =
    "an asset is named by the SHA-256 of its bytes, 64 lowercase hex digits";

// ~/.quorvane/mediaeditor/projects; nothing is created.
Result<std::filesystem::path> media_projects_root();
// A new project id: the name's ASCII letters and digits as a slug of at most
// 40 characters, "-", and `ms` in base 36 ("project-<base36>" without a slug).
std::string new_media_project_id(std::string_view name, std::int64_t ms);
// The sentence of a broken id rule, or none.
std::optional<std::string> check_project_id(std::string_view id);
// Bad with the hash sentence unless 64 lowercase hex digits.
Status check_asset_hash(std::string_view hash);
// The checked id's folder (not looked at).
Result<std::filesystem::path> media_project_dir(std::string_view id);

// --- databases ---

inline constexpr int kProjectDbVersion = 7;
inline constexpr int kScenesDbVersion = 1;

// Opens (creating when missing) the folder's project.db and brings it to
// version 7.
Result<base::Connection> media_project_open_db(const std::filesystem::path& folder);
Result<std::int64_t> read_user_version(base::Connection& db);

struct OpenProject {
    std::filesystem::path folder;
    base::Connection db;
};
// The project's folder and its open project.db; NotFound "No project {}"
// when the folder holds no regular file project.db. A folder that resolves
// outside the projects root (a symlink) is refused the same way.
Result<OpenProject> open_media_project(std::string_view id);
// The same project's scenes.db (created at version 1 on first use; the
// project itself must exist).
Result<OpenProject> media_project_open_scenes_db(std::string_view id);

// UTC RFC 3339 with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string now_rfc3339();

// --- project operations ---

struct MediaProject {
    std::string id;
    std::string name;
    std::string created_at;
    std::string updated_at;
    std::int64_t tabs = 0;   // open tabs
    std::int64_t files = 0;  // saved files
};
MediaJson to_json(const MediaProject& project);

struct MediaFile {
    std::string id;
    std::optional<std::string> title;
    MediaJson source;  // null when absent or unreadable
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool open = false;
    std::optional<std::string> thumb;
    std::string created_at;
    std::string updated_at;
};
MediaJson to_json(const MediaFile& file);

Result<MediaProject> create_media_project(std::string_view name);
Result<MediaProject> rename_media_project(std::string_view id, std::string_view name);
Result<std::vector<MediaProject>> list_media_projects();
// True when a project was there and is gone now.
Result<bool> delete_media_project(std::string_view id);
Result<MediaProject> media_project_summary(base::Connection& db);
Status touch_media_project(const std::filesystem::path& folder);
Result<std::vector<MediaFile>> list_media_files(base::Connection& db);
Result<MediaFile> retitle_media_file(std::string_view id, std::string_view file, std::string_view title);
Status delete_media_file(std::string_view id, std::string_view file);
Result<MediaSession> load_media_session(std::string_view id);

struct MediaAsset {
    std::string bytes;
    std::string mime;
};
Result<MediaAsset> read_media_asset(std::string_view id, std::string_view hash);

// --- loads ---

// Tabs with their front flag: the one tab `tab_id` (open or not), or every
// open tab in position order. A strict part that does not parse fails the
// load (Io) and is logged; a lenient one loads as null with a warning.
Result<std::vector<std::pair<Tab, bool>>> load_media_tabs(base::Connection& db,
                                                          std::optional<std::string_view> tab_id = std::nullopt);
Result<Tab> read_media_file(std::string_view id, std::string_view file);

// --- assets ---

inline constexpr std::size_t kMediaAssetMaxBytes = 72u * 1024 * 1024;
inline constexpr std::size_t kSceneAssetMaxBytes = 160u * 1024 * 1024;
// How long an unreferenced asset is kept after its last store.
inline constexpr std::int64_t kAssetGraceMs = 600'000;

Status put_media_asset(std::string_view id, std::string_view hash, std::string_view mime, std::string_view bytes);
Status put_scene_asset(std::string_view id, std::string_view hash, std::string_view mime, std::string_view bytes);
// The same two for a body streamed to disk as it arrives (the routes'): it is
// staged beside the assets and checked against its name there.
Status put_media_asset(std::string_view id, std::string_view hash, std::string_view mime, UploadBody& body);
Status put_scene_asset(std::string_view id, std::string_view hash, std::string_view mime, UploadBody& body);
// Clears the editor assets older than ten minutes that no tab refers to and
// that are not in `keep`.
Status sweep_media_assets(const std::filesystem::path& folder, base::Connection& db, const std::set<std::string>& keep);

// --- session save ---

// The revision of each tab a save wrote whole, by id.
using TabRevisions = std::map<std::string, std::string>;

// Stale (the ids, sorted) when a tab named unchanged is not open here (nor,
// for a write that names its closed tabs, kept closed), or when a whole
// tab's `base` is not the revision stored for it.
Result<TabRevisions> media_project_save(const std::filesystem::path& folder, base::Connection& db,
                                        const SessionWrite& session);
Result<TabRevisions> save_media_session(std::string_view id, const SessionWrite& session);
// A window still shows `tabs`: each that another window closed (kept closed,
// not a saved file) is kept a day from now, with its pictures. Open tabs and
// ids the project does not hold are left as they are.
Status touch_media_tabs(std::string_view id, const std::vector<std::string>& tabs);

}  // namespace quorvane::server
