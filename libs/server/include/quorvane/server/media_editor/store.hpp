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
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/media_editor/tab_document.hpp"

namespace quorvane::server {

// The one error of every store operation. NotFound, Bad and Io carry a
// sentence; Missing (asset hashes) and Stale (tab ids) carry their list.
struct MediaStoreError {
    enum class Kind { NotFound, Bad, Missing, Stale, Io };
    Kind kind = Kind::Io;
    std::string message;
    std::vector<std::string> items;

    static MediaStoreError not_found(std::string m) { return {Kind::NotFound, std::move(m), {}}; }
    static MediaStoreError bad(std::string m) { return {Kind::Bad, std::move(m), {}}; }
    static MediaStoreError missing(std::vector<std::string> hashes) { return {Kind::Missing, {}, std::move(hashes)}; }
    static MediaStoreError stale(std::vector<std::string> ids) { return {Kind::Stale, {}, std::move(ids)}; }
    static MediaStoreError io(std::string m) { return {Kind::Io, std::move(m), {}}; }
};

template <typename T>
using MediaResult = std::expected<T, MediaStoreError>;
using MediaStatus = MediaResult<void>;

// A database failure as the store reports it: Io "project db: {}".
MediaStoreError project_db_error(const Error& error);

// --- folders and names ---

inline constexpr std::string_view kAssetHashSentence =
    "an asset is named by the SHA-256 of its bytes, 64 lowercase hex digits";

// ~/.quorvane/mediaeditor/projects; nothing is created.
MediaResult<std::filesystem::path> media_projects_root();
// A new project id: the name's ASCII letters and digits as a slug of at most
// 40 characters, "-", and `ms` in base 36 ("project-<base36>" without a slug).
std::string new_media_project_id(std::string_view name, std::int64_t ms);
// The sentence of a broken id rule, or none.
std::optional<std::string> check_project_id(std::string_view id);
// Bad with the hash sentence unless 64 lowercase hex digits.
MediaStatus check_asset_hash(std::string_view hash);
// The checked id's folder (not looked at).
MediaResult<std::filesystem::path> media_project_dir(std::string_view id);

// --- databases ---

inline constexpr int kProjectDbVersion = 7;
inline constexpr int kScenesDbVersion = 1;

// Opens (creating when missing) the folder's project.db and brings it to
// version 7.
MediaResult<base::Connection> media_project_open_db(const std::filesystem::path& folder);
MediaResult<std::int64_t> read_user_version(base::Connection& db);

struct OpenProject {
    std::filesystem::path folder;
    base::Connection db;
};
// The project's folder and its open project.db; NotFound "No project {}"
// when the folder holds no regular file project.db. A folder that resolves
// outside the projects root (a symlink) is refused the same way.
MediaResult<OpenProject> open_media_project(std::string_view id);
// The same project's scenes.db (created at version 1 on first use; the
// project itself must exist).
MediaResult<OpenProject> media_project_open_scenes_db(std::string_view id);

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

MediaResult<MediaProject> create_media_project(std::string_view name);
MediaResult<MediaProject> rename_media_project(std::string_view id, std::string_view name);
MediaResult<std::vector<MediaProject>> list_media_projects();
// True when a project was there and is gone now.
MediaResult<bool> delete_media_project(std::string_view id);
MediaResult<MediaProject> media_project_summary(base::Connection& db);
MediaStatus touch_media_project(const std::filesystem::path& folder);
MediaResult<std::vector<MediaFile>> list_media_files(base::Connection& db);
MediaResult<MediaFile> retitle_media_file(std::string_view id, std::string_view file, std::string_view title);
MediaStatus delete_media_file(std::string_view id, std::string_view file);
MediaResult<MediaSession> load_media_session(std::string_view id);

struct MediaAsset {
    std::string bytes;
    std::string mime;
};
MediaResult<MediaAsset> read_media_asset(std::string_view id, std::string_view hash);

// --- loads ---

// Tabs with their front flag: the one tab `tab_id` (open or not), or every
// open tab in position order. A strict part that does not parse fails the
// load (Io) and is logged; a lenient one loads as null with a warning.
MediaResult<std::vector<std::pair<Tab, bool>>> load_media_tabs(base::Connection& db,
                                                               std::optional<std::string_view> tab_id = std::nullopt);
MediaResult<Tab> read_media_file(std::string_view id, std::string_view file);

// --- assets ---

inline constexpr std::size_t kMediaAssetMaxBytes = 72u * 1024 * 1024;
inline constexpr std::size_t kSceneAssetMaxBytes = 160u * 1024 * 1024;
// How long an unreferenced asset is kept after its last store.
inline constexpr std::int64_t kAssetGraceMs = 600'000;

MediaStatus put_media_asset(std::string_view id, std::string_view hash, std::string_view mime, std::string_view bytes);
MediaStatus put_scene_asset(std::string_view id, std::string_view hash, std::string_view mime, std::string_view bytes);
// Clears the editor assets older than ten minutes that no tab refers to and
// that are not in `keep`.
MediaStatus sweep_media_assets(const std::filesystem::path& folder, base::Connection& db,
                               const std::set<std::string>& keep);

// --- session save ---

MediaStatus media_project_save(const std::filesystem::path& folder, base::Connection& db, const SessionWrite& session);
MediaStatus save_media_session(std::string_view id, const SessionWrite& session);

}  // namespace quorvane::server
