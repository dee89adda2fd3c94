// The 3D scenes store: reading and saving the open scene session, scene
// files, scene assets, and clearing scene assets nothing refers to.
#include "quorvane/server/media_editor/scenes.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "media_editor/record_reading.hpp"
#include "media_editor/store_internal.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

using namespace media_records;

constexpr std::string_view kLogTarget = "quorvane_server::media_editor";
// The members a scene may bring in a request. A scene is sent out with "revision", and a save
// brings that value back as "base".
constexpr std::array<std::string_view, 6> kSceneMembers{"id", "title", "kept", "thumb", "doc", "base"};
constexpr std::array<std::string_view, 3> kSessionMembers{"front", "scenes", "closed"};

MediaJson optional_text(const std::optional<std::string>& value) { return value ? MediaJson(*value) : MediaJson(); }

// Gives the one-line text that is stored and measured. The replace handler puts a replacement
// character where a string holds invalid UTF-8; the default handler would throw.
std::string compact(const nlohmann::json& doc) {
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A scene's revision: the hash of everything a write stores for it, in the
// stored texts, so a read and the write that stored it agree.
std::string scene_revision(const std::optional<std::string>& title, bool kept, const std::optional<std::string>& thumb,
                           std::string_view doc) {
    // The parts are hashed as one JSON array, so their borders stay clear and an absent title
    // (null) differs from an empty one. The doc goes in as a string, not as parsed JSON, so its
    // exact text counts. The first 16 hex digits, 64 bits of the hash, are kept.
    const nlohmann::json parts = {title ? nlohmann::json(*title) : nlohmann::json(), kept,
                                  thumb ? nlohmann::json(*thumb) : nlohmann::json(), doc};
    return base::sha256_hex(parts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).substr(0, 16);
}

Error no_scene(std::string_view file) { return media_not_found("No scene " + std::string(file) + " in this project"); }

// A stored doc that does not parse fails the read, so that no page is handed
// a session it could save over the damaged scene.
Result<nlohmann::json> parse_saved_scene(const std::string& id, const std::string& text) {
    auto doc = base::parse_json(text);
    if (doc) return std::move(*doc);
    base::logger(kLogTarget)
        ->error("3D scene {}: the saved scene would not parse ({}); not opened, so nothing saves over it", id,
                doc.error().message);
    return fail(Error::Kind::Database, "the saved scene " + id + " would not parse: " + doc.error().message);
}

// The callers select different columns, so each passes its own indexes. A negative kept_col means
// the query already limits itself to kept scenes, and kept is then set to true without reading a
// column.
Result<Scene> read_scene_row(const base::Statement& s, int id_col, int title_col, int kept_col, int thumb_col,
                             int doc_col) {
    Scene scene;
    scene.id = s.column<std::string>(id_col);
    const auto doc = s.column<std::string>(doc_col);
    scene.doc = QV_TRY(parse_saved_scene(scene.id, doc));
    scene.title = s.column<std::optional<std::string>>(title_col);
    scene.thumb = s.column<std::optional<std::string>>(thumb_col);
    scene.kept = kept_col < 0 ? true : s.column<bool>(kept_col);
    // Hashes the doc text as read from the row, not a new dump of the parsed doc, so the value
    // equals the one stale_scenes works out from the same row.
    scene.revision = scene_revision(scene.title, scene.kept, scene.thumb, doc);
    return scene;
}

SceneFile read_scene_file_row(const base::Statement& s) {
    return SceneFile{s.column<std::string>(0), s.column<std::optional<std::string>>(1),
                     s.column<bool>(2),        s.column<std::optional<std::string>>(3),
                     s.column<std::string>(4), s.column<std::string>(5)};
}

}  // namespace

Result<Scene> Scene::from_json(const MediaJson& value) {
    const MediaJson o = QV_TRY(as_record(value, kSceneMembers, "struct Scene"));
    Scene scene;
    scene.id = QV_TRY(required(o, "id", text_of));
    scene.title = QV_TRY(optional(o, "title", text_of));
    scene.kept = QV_TRY(defaulted(o, "kept", false, flag_of));
    scene.thumb = QV_TRY(optional(o, "thumb", text_of));
    // nlohmann::json holds object members sorted by key, so the order they were sent in does not
    // matter: {"b":1,"a":2} and {"a":2,"b":1} are both stored as {"a":2,"b":1} and get the same
    // revision.
    scene.doc = nlohmann::json(QV_TRY(required(o, "doc", any_of)));
    scene.base = QV_TRY(optional(o, "base", text_of));
    return scene;
}

Result<SceneSession> SceneSession::read(std::string_view text) {
    base::JsonDecodeSession places;
    const MediaJson o = QV_TRY(as_record(QV_TRY(read_strict_body(text)), kSessionMembers, "struct SceneSession"));
    SceneSession session;
    session.front = QV_TRY(optional(o, "front", text_of));
    session.scenes = QV_TRY(required(o, "scenes", list_of<Scene>));
    // An absent list and an empty one mean different things to save_scenes, so the optional must
    // be kept as it is.
    session.closed = QV_TRY(optional(o, "closed", texts_of));
    return session;
}

MediaJson to_json(const Scene& scene) {
    MediaJson o = MediaJson::object();
    o["id"] = scene.id;
    o["title"] = optional_text(scene.title);
    o["kept"] = scene.kept;
    o["thumb"] = optional_text(scene.thumb);
    o["doc"] = MediaJson(scene.doc);
    // A scene decoded from a request has no revision; one read from its row does. Without one the
    // member is left out, while an absent title or thumb is written as null.
    if (scene.revision) o["revision"] = *scene.revision;
    return o;
}

MediaJson to_json(const SceneSession& session) {
    MediaJson scenes = MediaJson::array();
    for (const auto& scene : session.scenes) scenes.push_back(to_json(scene));
    MediaJson o = MediaJson::object();
    o["front"] = optional_text(session.front);
    o["scenes"] = std::move(scenes);
    return o;
}

MediaJson to_json(const SceneFile& f) {
    MediaJson o = MediaJson::object();
    o["id"] = f.id;
    o["title"] = optional_text(f.title);
    o["open"] = f.open;
    o["thumb"] = optional_text(f.thumb);
    o["created_at"] = f.created_at;
    o["updated_at"] = f.updated_at;
    return o;
}

Result<std::string> check_scene_name(std::string_view title) {
    return check_user_name(title, "A scene's name is 1-120 characters");
}

// Gathers the hashes the doc refers to, and the thumb. The set drops repeats, so a picture used
// three times counts once. save_scenes takes both its asset check and its scene_assets rows from
// this.
std::set<std::string> scene_asset_hashes(const Scene& scene) {
    std::set<std::string> out;
    json_asset_refs(scene.doc, out);
    if (scene.thumb) out.insert(*scene.thumb);
    return out;
}

// Returns the open scenes in tab order. A single doc that does not parse fails the whole load, so
// a page never gets a session with a scene silently left out. With no front row, front stays
// unset.
Result<SceneSession> load_scene_session(std::string_view id) {
    auto project = QV_TRY(media_project_open_scenes_db(id));
    auto rows =
        QV_DB(project.db.prepare("SELECT id, front, title, kept, thumb, doc FROM scenes WHERE open = 1 "
                                 "ORDER BY position"));
    SceneSession session;
    while (QV_DB(rows.step())) {
        session.scenes.push_back(QV_DB(read_scene_row(rows, 0, 2, 3, 4, 5)));
        if (rows.column<bool>(1)) session.front = session.scenes.back().id;
    }
    return session;
}

// Lists kept scenes whether open or closed, the last written first; the id settles equal times so
// that the order is stable.
Result<std::vector<SceneFile>> list_scene_files(base::Connection& db) {
    auto rows =
        QV_DB(db.prepare("SELECT id, title, open, thumb, created_at, updated_at FROM scenes WHERE kept = 1 "
                         "ORDER BY updated_at DESC, id"));
    std::vector<SceneFile> out;
    while (QV_DB(rows.step())) out.push_back(read_scene_file_row(rows));
    return out;
}

Result<Scene> get_scene_file(std::string_view id, std::string_view file) {
    auto project = QV_TRY(media_project_open_scenes_db(id));
    auto row = QV_DB(project.db.prepare("SELECT id, title, kept, thumb, doc FROM scenes WHERE id = ?1 AND kept = 1"));
    QV_DB(row.bind(1, file));
    // A scene that exists but is not kept gives the same "No scene" answer as an id that has no
    // row.
    if (!QV_DB(row.step())) return std::unexpected(no_scene(file));
    return QV_DB(read_scene_row(row, 0, 1, -1, 3, 4));
}

// Leaves updated_at alone, so a renamed file keeps its place in the list. The title is part of the
// revision, though: a window that read the scene under its old name has its next save refused as
// stale, if it sends a base.
Result<SceneFile> retitle_scene_file(std::string_view id, std::string_view file, std::string_view title) {
    auto project = QV_TRY(media_project_open_scenes_db(id));
    const std::string trimmed = QV_TRY(check_scene_name(title));
    auto update = QV_DB(project.db.prepare("UPDATE scenes SET title = ?1 WHERE id = ?2 AND kept = 1"));
    QV_DB(update.bind_all(trimmed, file));
    // No row changed means that no kept scene has this id.
    if (QV_DB(update.run()) == 0) return std::unexpected(no_scene(file));
    for (auto& entry : QV_TRY(list_scene_files(project.db))) {
        if (entry.id == file) return std::move(entry);
    }
    // Reached when the file goes away between the update and the listing, which do not share a
    // transaction.
    return std::unexpected(no_scene(file));
}

Status delete_scene_file(std::string_view id, std::string_view file) {
    auto project = QV_TRY(media_project_open_scenes_db(id));
    // The check and the delete in one write transaction: a save that opens
    // the scene again in between would otherwise lose an open tab.
    auto tx = QV_DB(base::Transaction::begin(project.db, base::TransactionKind::Immediate));
    {
        // The inner block ends this statement's life before the delete and the commit.
        auto open = QV_DB(project.db.prepare("SELECT open FROM scenes WHERE id = ?1 AND kept = 1"));
        QV_DB(open.bind(1, file));
        if (!QV_DB(open.step())) return std::unexpected(no_scene(file));
        if (open.column<bool>(0)) return std::unexpected(media_bad("That scene is open in a tab: close it first"));
    }
    auto remove = QV_DB(project.db.prepare("DELETE FROM scenes WHERE id = ?1"));
    QV_DB(remove.bind(1, file));
    QV_DB(remove.run());
    QV_DB(tx.commit());
    return {};
}

Result<MediaAsset> read_scene_asset(std::string_view id, std::string_view hash) {
    // The hash comes from the request and goes on to the file lookup, so its form is checked
    // before anything is opened.
    QV_TRY(check_asset_hash(hash));
    auto project = QV_TRY(media_project_open_scenes_db(id));
    // One message serves both cases: no row for the hash, and a row whose file is not in the
    // models folder.
    const std::string missing = "No file " + std::string(hash);
    auto row = QV_DB(project.db.prepare("SELECT mime FROM assets WHERE hash = ?1"));
    QV_DB(row.bind(1, hash));
    if (!QV_DB(row.step())) return std::unexpected(media_not_found(missing));
    MediaAsset asset;
    asset.mime = row.column<std::string>(0);
    asset.bytes = QV_TRY(read_asset_file(project.folder / "models", hash, missing));
    return asset;
}

namespace {

// Returns the first rule the scene breaks, or nullopt. It also adds the id to seen, which
// save_scenes goes on using as the set of ids in the session. The set holds views into the scenes'
// own strings, so the session must outlive it.
std::optional<std::string> check_scene(const Scene& scene, std::set<std::string_view>& seen) {
    const std::size_t id_chars = base::char_count(scene.id);
    if (id_chars == 0 || id_chars > 120) return std::string("A scene's id is 1-120 characters");
    if (!seen.insert(scene.id).second) return "The scene " + scene.id + " is in the session twice";
    if (!scene.doc.is_object()) return "The scene " + scene.id + " is not a JSON object";
    // Measures the text that will be stored, so spacing in the request does not count. A doc of
    // exactly kSceneDocMaxBytes passes.
    if (compact(scene.doc).size() > kSceneDocMaxBytes) return "The scene " + scene.id + " is over 8 MB of JSON";
    if (scene.title && !check_scene_name(*scene.title)) return std::string("A scene's name is 1-120 characters");
    return std::nullopt;
}

}  // namespace

namespace {

// The scenes whose `base` is not the revision stored for them, sorted: each
// was written by another window since this one read it. A scene with no row
// (new, or closed and gone) is no conflict.
Result<std::vector<std::string>> stale_scenes(base::Connection& db, const SceneSession& session) {
    std::vector<std::string> stale;
    auto row = QV_DB(db.prepare("SELECT title, kept, thumb, doc FROM scenes WHERE id = ?1"));
    for (const auto& scene : session.scenes) {
        // A scene sent without a base is not compared and replaces whatever is stored.
        if (!scene.base) continue;
        QV_DB(row.bind(1, scene.id));
        // The columns are read only if step found a row. The reset below readies the statement for
        // the next id.
        if (QV_DB(row.step()) &&
            scene_revision(row.column<std::optional<std::string>>(0), row.column<bool>(1),
                           row.column<std::optional<std::string>>(2), row.column<std::string>(3)) != *scene.base)
            stale.push_back(scene.id);
        row.reset();
    }
    std::ranges::sort(stale);
    return stale;
}

}  // namespace

// Makes the scenes table mirror the session in one transaction. Everything that can be judged from
// the request alone is checked first; missing assets and stale scenes are found before any row
// changes, so a refused save alters no scene. Returns the new revision of each scene in the
// session.
Result<SceneRevisions> save_scenes(std::string_view id, const SceneSession& session) {
    auto project = QV_TRY(media_project_open_scenes_db(id));
    auto& db = project.db;
    std::set<std::string_view> seen;
    for (const auto& scene : session.scenes) {
        if (auto broken = check_scene(scene, seen)) return std::unexpected(media_bad(*broken));
    }
    if (session.front && !seen.contains(*session.front))
        return std::unexpected(media_bad("The tab in front, " + *session.front + ", is not in the session"));

    // refs runs parallel to session.scenes, so refs[j] belongs to scene j when the rows are
    // written. all_refs is the union, used for the asset check and again for the sweep.
    std::vector<std::set<std::string>> refs;
    std::set<std::string> all_refs;
    for (const auto& scene : session.scenes) {
        refs.push_back(scene_asset_hashes(scene));
        all_refs.insert(refs.back().begin(), refs.back().end());
    }
    for (const auto& hash : all_refs) QV_TRY(check_asset_hash(hash));

    const std::string now = now_rfc3339();
    auto tx = QV_TRY(begin_save_with_assets(project.folder / "models", db, all_refs));
    // Compared inside the transaction that writes, and before the first update, since the rows
    // must still be as the last save left them.
    if (auto stale = QV_TRY(stale_scenes(db, session)); !stale.empty())
        return std::unexpected(media_stale(std::move(stale)));
    SceneRevisions revisions;
    // Read before any row is deleted: scenes are replaced by delete and insert, and this map is
    // what carries their first created_at over.
    std::map<std::string, std::string> created;
    {
        auto rows = QV_DB(db.prepare("SELECT id, created_at FROM scenes"));
        while (QV_DB(rows.step())) created.emplace(rows.column<std::string>(0), rows.column<std::string>(1));
    }
    std::vector<std::pair<std::string, bool>> open_rows;
    {
        auto rows = QV_DB(db.prepare("SELECT id, kept FROM scenes WHERE open = 1 ORDER BY position, id"));
        while (QV_DB(rows.step())) open_rows.emplace_back(rows.column<std::string>(0), rows.column<bool>(1));
    }
    // Open scenes this write neither holds nor closed are another window's: they stay open, after this write's.
    std::vector<std::string> others;
    // Say a, b and c are open and the session holds only a. With closed = [b], c goes into others
    // and stays open. With closed = [], b and c both stay. With no closed list, others is empty
    // and both are closed below.
    if (session.closed) {
        const std::set<std::string> closed(session.closed->begin(), session.closed->end());
        for (const auto& [scene_id, kept] : open_rows)
            if (!seen.contains(scene_id) && !closed.contains(scene_id)) others.push_back(scene_id);
    }
    // A scene that left the session is closed; one that is not a file is kept
    // so for a day (closed_kept_until) from the last time a window that still
    // shows it said so (touch_scenes), with the files it names.
    auto close =
        QV_DB(db.prepare("UPDATE scenes SET open = 0, front = 0, updated_at = iif(kept, updated_at, ?2) "
                         "WHERE id = ?1"));
    for (const auto& [scene_id, kept] : open_rows) {
        if (seen.contains(scene_id) || std::ranges::find(others, scene_id) != others.end()) continue;
        QV_DB(close.bind_all(scene_id, now));
        QV_DB(close.run());
        close.reset();
    }
    // Removes only scenes that are closed, not kept and past the limit. Those closed just above
    // carry the current time, so they stay.
    auto forget = QV_DB(db.prepare("DELETE FROM scenes WHERE open = 0 AND kept = 0 AND updated_at < ?1"));
    QV_DB(forget.bind(1, closed_kept_until()));
    QV_DB(forget.run());
    for (std::size_t j = 0; j < session.scenes.size(); ++j) {
        const Scene& scene = session.scenes[j];
        {
            auto remove = QV_DB(db.prepare("DELETE FROM scenes WHERE id = ?1"));
            QV_DB(remove.bind(1, scene.id));
            QV_DB(remove.run());
        }
        std::optional<std::string> title;
        // check_scene has already accepted this title, so the result holds a value. The row and
        // the revision both use the checked title, not the one sent.
        if (scene.title) title = *check_scene_name(*scene.title);
        const auto old = created.find(scene.id);
        auto insert = QV_DB(db.prepare(
            "INSERT INTO scenes (id, position, front, title, kept, open, thumb, doc, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?8, ?9)"));
        const std::string doc = compact(scene.doc);
        // The index in the session becomes the position. A scene with no earlier row gets now as
        // created_at; one that had a row keeps its old time, and updated_at is now either way.
        QV_DB(insert.bind_all(scene.id, static_cast<std::int64_t>(j), session.front && *session.front == scene.id,
                              title, scene.kept, scene.thumb, doc, old == created.end() ? now : old->second, now));
        QV_DB(insert.run());
        // Built from the same values the row was given, so a later load or stale check arrives at
        // the same revision.
        revisions[scene.id] = scene_revision(title, scene.kept, scene.thumb, doc);
        auto ref = QV_DB(db.prepare("INSERT OR IGNORE INTO scene_assets (scene_id, hash) VALUES (?1, ?2)"));
        for (const auto& hash : refs[j]) {
            QV_DB(ref.bind_all(scene.id, hash));
            QV_DB(ref.run());
            ref.reset();
        }
    }
    if (!others.empty()) {
        // Positions go on after the session's: with three scenes at 0, 1 and 2, the first of the
        // others gets 3. If this write names a front tab, the others lose their front mark, so two
        // are not in front; if it names none, they keep what they had.
        auto keep = QV_DB(db.prepare("UPDATE scenes SET position = ?1, front = front AND ?2 WHERE id = ?3"));
        for (std::size_t i = 0; i < others.size(); ++i) {
            QV_DB(keep.bind_all(static_cast<std::int64_t>(session.scenes.size() + i), !session.front.has_value(),
                                others[i]));
            QV_DB(keep.run());
            keep.reset();
        }
    }
    QV_DB(tx.commit());

    // From here the save stands. A failed sweep or time stamp is only logged, as an error would
    // tell the page that its stored work was not saved.
    if (auto swept = sweep_scene_assets(project.folder, db, all_refs); !swept)
        base::logger(kLogTarget)
            ->warn("3D scenes: saved, but old files could not be cleared: {}", swept.error().message);
    if (auto touched = touch_media_project(project.folder); !touched)
        base::logger(kLogTarget)
            ->warn("3D scenes: saved, but the project's last-worked time was not updated: {}", touched.error().message);
    return revisions;
}

// Writes no scene content. The table name is what sets this apart from the same call for picture
// tabs.
Status touch_scenes(std::string_view id, const std::vector<std::string>& scenes) {
    auto project = QV_TRY(media_project_open_scenes_db(id));
    return touch_closed_rows(project.db, "scenes", scenes);
}

// Scene assets have their own folder and reference table, apart from the picture editor's, so the
// sweep has to be given the matching pair. keep holds the hashes the current save has just named.
Status sweep_scene_assets(const std::filesystem::path& folder, base::Connection& db,
                          const std::set<std::string>& keep) {
    return sweep_assets(folder / "models", db, "scene_assets", keep);
}

}  // namespace quorvane::server
