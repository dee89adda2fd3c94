// Creating, renaming, listing and deleting media projects, their saved
// files, the open session and reading an asset back.
#include <algorithm>
#include <system_error>

#include "media_editor/store_internal.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/clock.hpp"
#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

namespace {

// Both sentences repeat the bounds written in check_user_name, so the three change together.
constexpr std::string_view kProjectNameSentence = "A project's name is 1-120 characters";
constexpr std::string_view kFileNameSentence = "A file's name is 1-120 characters";

Error no_file(std::string_view file) { return media_not_found("No file " + std::string(file) + " in this project"); }

}  // namespace

// The bounds are tested after trimming: a name of blanks counts 0 and is refused, while 120
// characters with spaces around them pass. Callers store the trimmed copy returned here, not the
// text that was sent.
Result<std::string> check_user_name(std::string_view name, std::string_view sentence) {
    const std::string_view trimmed = base::trim_unicode_whitespace(name);
    const std::size_t chars = base::char_count(trimmed);
    if (chars == 0 || chars > 120) return std::unexpected(media_bad(std::string(sentence)));
    return std::string(trimmed);
}

MediaJson to_json(const MediaProject& p) {
    MediaJson o = MediaJson::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["created_at"] = p.created_at;
    o["updated_at"] = p.updated_at;
    o["tabs"] = p.tabs;
    o["files"] = p.files;
    return o;
}

MediaJson to_json(const MediaFile& f) {
    MediaJson o = MediaJson::object();
    o["id"] = f.id;
    // An absent title or thumb is written as null, so the key is present in every file record.
    o["title"] = f.title ? MediaJson(*f.title) : MediaJson();
    o["source"] = f.source;
    o["width"] = f.width;
    o["height"] = f.height;
    o["open"] = f.open;
    o["thumb"] = f.thumb ? MediaJson(*f.thumb) : MediaJson();
    o["created_at"] = f.created_at;
    o["updated_at"] = f.updated_at;
    return o;
}

Result<MediaProject> media_project_summary(base::Connection& db) {
    MediaProject p;
    {
        // SUM over no rows is NULL, hence COALESCE for a project without tabs. The two counts
        // overlap: rows (open 1, kept 1), (1, 0) and (0, 1) give 2 tabs and 2 files. The block
        // ends this statement before the next one is prepared.
        auto counts = QV_DB(db.prepare("SELECT COALESCE(SUM(open), 0), COALESCE(SUM(kept), 0) FROM tabs"));
        if (QV_DB(counts.step())) {
            p.tabs = counts.column<std::int64_t>(0);
            p.files = counts.column<std::int64_t>(1);
        }
    }
    auto row = QV_DB(db.prepare("SELECT id, name, created_at, updated_at FROM project LIMIT 1"));
    if (!QV_DB(row.step())) return std::unexpected(media_not_found("The project database names no project"));
    p.id = row.column<std::string>(0);
    p.name = row.column<std::string>(1);
    p.created_at = row.column<std::string>(2);
    p.updated_at = row.column<std::string>(3);
    return p;
}

// The name is checked before anything reaches the disk, and the folders are made before the
// database is opened inside them. The reply is read back from the new database, so it has the same
// form as an entry of the listing.
Result<MediaProject> create_media_project(std::string_view name) {
    const std::string trimmed = QV_TRY(check_user_name(name, kProjectNameSentence));
    const std::string id = new_media_project_id(trimmed, now_ms());
    const fs::path folder = QV_TRY(media_project_dir(id));
    QV_TRY(create_private_dirs(folder / "assets"));
    auto db = QV_TRY(media_project_open_db(folder));
    const std::string now = now_rfc3339();
    auto insert = QV_DB(db.prepare("INSERT INTO project (id, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)"));
    QV_DB(insert.bind_all(id, trimmed, now, now));
    QV_DB(insert.run());
    return media_project_summary(db);
}

Result<MediaProject> rename_media_project(std::string_view id, std::string_view name) {
    const std::string trimmed = QV_TRY(check_user_name(name, kProjectNameSentence));
    auto project = QV_TRY(open_media_project(id));
    // Needs no WHERE, as a project's database describes one project. If the row is absent the
    // update changes nothing, and media_project_summary then reports not found.
    auto update = QV_DB(project.db.prepare("UPDATE project SET name = ?1, updated_at = ?2"));
    QV_DB(update.bind_all(trimmed, now_rfc3339()));
    QV_DB(update.run());
    return media_project_summary(project.db);
}

Result<std::vector<MediaProject>> list_media_projects() {
    const fs::path root = QV_TRY(media_projects_root());
    std::vector<MediaProject> out;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A root that cannot be opened, for instance because it does not exist, gives an empty list
    // and not an error.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = base::utf8_lossy(it->path().filename().string());
        if (check_project_id(name)) continue;
        auto project = open_media_project(name);
        // A project that cannot be opened or summarised is left out, so one damaged folder does
        // not cost the whole list.
        if (!project) continue;
        auto summary = media_project_summary(project->db);
        if (summary) out.push_back(std::move(*summary));
    }
    // Newest first. The stamps are compared as text, which follows time as long as they share one
    // format and offset; equal stamps keep the order the directory gave.
    std::stable_sort(out.begin(), out.end(),
                     [](const MediaProject& a, const MediaProject& b) { return a.updated_at > b.updated_at; });
    return out;
}

// Three outcomes: true when the folder was removed, false when no project stood there, which the
// route answers with 404, and an error when the removal failed.
Result<bool> delete_media_project(std::string_view id) {
    const fs::path folder = QV_TRY(media_project_dir(id));
    // Only a folder that is a project, and not a link to somewhere else.
    std::error_code ec;
    if (fs::is_symlink(folder, ec) || !is_plain_file(folder / "project.db")) return false;
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(file_error("cannot remove the project folder", ec));
    return true;
}

Status touch_media_project(const fs::path& folder) {
    auto db = QV_TRY(media_project_open_db(folder));
    auto update = QV_DB(db.prepare("UPDATE project SET updated_at = ?1"));
    QV_DB(update.bind(1, now_rfc3339()));
    QV_DB(update.run());
    return {};
}

// Reads the kept rows on the caller's connection. The id breaks ties between equal stamps, which
// keeps the order steady from call to call. The columns have to match what read_file_row takes
// from the statement.
Result<std::vector<MediaFile>> list_media_files(base::Connection& db) {
    auto stmt =
        QV_DB(db.prepare("SELECT id, title, source, width, height, open, thumb, created_at, updated_at FROM tabs "
                         "WHERE kept = 1 ORDER BY updated_at DESC, id ASC"));
    std::vector<MediaFile> out;
    while (QV_DB(stmt.step())) out.push_back(QV_DB(read_file_row(stmt)));
    return out;
}

Result<MediaFile> retitle_media_file(std::string_view id, std::string_view file, std::string_view title) {
    auto project = QV_TRY(open_media_project(id));
    const std::string trimmed = QV_TRY(check_user_name(title, kFileNameSentence));
    auto update = QV_DB(project.db.prepare("UPDATE tabs SET title = ?1 WHERE id = ?2 AND kept = 1"));
    QV_DB(update.bind_all(trimmed, file));
    // run gives the number of rows changed; 0 means the id is unknown or its tab is not kept.
    if (QV_DB(update.run()) == 0) return std::unexpected(no_file(file));
    for (auto& entry : QV_TRY(list_media_files(project.db))) {
        if (entry.id == file) return std::move(entry);
    }
    return std::unexpected(no_file(file));
}

Status delete_media_file(std::string_view id, std::string_view file) {
    auto project = QV_TRY(open_media_project(id));
    // The check and the delete in one write transaction: a save that opens
    // the file again in between would otherwise lose an open tab.
    auto tx = QV_DB(base::Transaction::begin(project.db, base::TransactionKind::Immediate));
    auto open = QV_DB(project.db.prepare("SELECT open FROM tabs WHERE id = ?1 AND kept = 1"));
    QV_DB(open.bind(1, file));
    if (!QV_DB(open.step())) return std::unexpected(no_file(file));
    if (open.column<bool>(0)) return std::unexpected(media_bad("That file is open in a tab: close it first"));
    // Ends the SELECT, which still stands on its row, before the same connection deletes that row
    // and commits.
    open.reset();
    auto remove = QV_DB(project.db.prepare("DELETE FROM tabs WHERE id = ?1"));
    QV_DB(remove.bind(1, file));
    QV_DB(remove.run());
    QV_DB(tx.commit());
    return {};
}

Result<MediaSession> load_media_session(std::string_view id) {
    auto project = QV_TRY(open_media_project(id));
    MediaSession session;
    for (auto& [tab, front] : QV_TRY(load_media_tabs(project.db))) {
        // The id is copied before the next line moves the tab away; the other order would read a
        // moved-from string. With no front tab, session.front keeps its initial value.
        if (front) session.front = tab.id;
        session.tabs.push_back(std::move(tab));
    }
    return session;
}

Result<MediaAsset> read_media_asset(std::string_view id, std::string_view hash) {
    // Tested first, because the hash goes on to pick the file in the assets folder.
    QV_TRY(check_asset_hash(hash));
    auto project = QV_TRY(open_media_project(id));
    auto row = QV_DB(project.db.prepare("SELECT mime FROM assets WHERE hash = ?1"));
    QV_DB(row.bind(1, hash));
    // Built before the row is tested because its message serves twice: for a hash without a row,
    // and as the text passed to read_asset_file.
    const Error missing = media_not_found("No asset " + std::string(hash));
    if (!QV_DB(row.step())) return std::unexpected(missing);
    MediaAsset asset;
    asset.mime = row.column<std::string>(0);
    asset.bytes = QV_TRY(read_asset_file(project.folder / "assets", hash, missing.message));
    return asset;
}

}  // namespace quorvane::server
