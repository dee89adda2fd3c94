#pragma once
// The 3D editor's scenes in a media project's scenes.db: the open scene
// session, scenes saved as files, and the scene assets in `models`.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

struct Scene {
    std::string id;
    std::optional<std::string> title;
    bool kept = false;
    std::optional<std::string> thumb;
    // Kept with its members in key order: that is how it is stored and
    // written back, whatever order the page sent.
    nlohmann::json doc;
    // The stored copy's revision, answered with it. A write's `base` names the
    // revision its copy was read or written at: a scene another window wrote
    // since is refused as stale rather than written over.
    std::optional<std::string> revision;
    std::optional<std::string> base;

    static Result<Scene> from_json(const MediaJson& value);
};

// The revision of each scene a save wrote, by id.
using SceneRevisions = std::map<std::string, std::string>;

struct SceneSession {
    std::optional<std::string> front;
    std::vector<Scene> scenes;
    // The scenes this editor closed since its last write. When given, an open
    // scene that is neither among `scenes` nor here is another window's and
    // stays open; when absent, the open scenes mirror `scenes` alone.
    std::optional<std::vector<std::string>> closed;

    // The body of PUT .../scenes/session (strict reader: no repeated keys).
    static Result<SceneSession> read(std::string_view text);
};

struct SceneFile {
    std::string id;
    std::optional<std::string> title;
    bool open = false;
    std::optional<std::string> thumb;
    std::string created_at;
    std::string updated_at;
};

MediaJson to_json(const Scene& scene);
MediaJson to_json(const SceneSession& session);
MediaJson to_json(const SceneFile& file);

inline constexpr std::size_t kSceneDocMaxBytes = 8u * 1024 * 1024;

// Trimmed, 1-120 characters, else Bad "A scene's name is 1-120 characters".
Result<std::string> check_scene_name(std::string_view title);
// The `asset` strings of the doc, and the thumb.
std::set<std::string> scene_asset_hashes(const Scene& scene);

Result<SceneSession> load_scene_session(std::string_view id);
Result<std::vector<SceneFile>> list_scene_files(base::Connection& db);
Result<Scene> get_scene_file(std::string_view id, std::string_view file);
Result<SceneFile> retitle_scene_file(std::string_view id, std::string_view file, std::string_view title);
Status delete_scene_file(std::string_view id, std::string_view file);
Result<MediaAsset> read_scene_asset(std::string_view id, std::string_view hash);
// Stale (the ids, sorted) when a scene's `base` is not its stored revision.
Result<SceneRevisions> save_scenes(std::string_view id, const SceneSession& session);
// A window still shows `scenes`: each that another window closed (kept closed,
// not a saved file) is kept a day from now, with the files it names.
Status touch_scenes(std::string_view id, const std::vector<std::string>& scenes);
Status sweep_scene_assets(const std::filesystem::path& folder, base::Connection& db, const std::set<std::string>& keep);

}  // namespace quorvane::server
