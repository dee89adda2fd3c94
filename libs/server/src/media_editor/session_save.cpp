// Saving the picture editor's whole session: checks first, then one
// transaction that finds every named asset stored and makes the tab rows
// mirror the session, then the clean-up of assets nothing refers to any more.
// A write that names the tabs it closed leaves the other open tabs open: two
// windows on one project each write their own tabs, and neither's write
// takes a tab the other still shows. A tab one window closes stays stored,
// closed, for a day from the last time a window that still shows it said so,
// so that window's next write keeps it whole. A tab
// written whole names the revision of the copy it was made from: one another
// window wrote since is refused as stale, never written over.
#include <algorithm>
#include <map>

#include "media_editor/store_internal.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::media_editor";

std::optional<std::string> compact(const std::optional<MediaJson>& part) {
    if (!part) return std::nullopt;
    return part->dump(-1, ' ', false, MediaJson::error_handler_t::replace);
}

Result<std::vector<std::string>> ids_of(base::Connection& db, std::string_view sql) {
    auto stmt = QV_TRY(db.prepare(sql));
    std::vector<std::string> ids;
    while (QV_TRY(stmt.step())) ids.push_back(stmt.column<std::string>(0));
    return ids;
}

Status insert_refs(base::Connection& db, const std::string& tab_id, const std::set<std::string>& hashes) {
    auto insert = QV_TRY(db.prepare("INSERT OR IGNORE INTO tab_assets (tab_id, hash) VALUES (?1, ?2)"));
    for (const auto& hash : hashes) {
        QV_TRY(insert.bind_all(tab_id, hash));
        QV_TRY(insert.run());
        insert.reset();
    }
    return ok();
}

Status write_tab(base::Connection& db, const Tab& tab, std::int64_t position, bool front, const std::string& created_at,
                 const std::string& now, const std::set<std::string>& refs) {
    auto row = QV_TRY(db.prepare(
        "INSERT INTO tabs (id, position, front, title, width, height, active_layer_id, source, view, selection, "
        "history_dropped, created_at, updated_at, kept, open, thumb) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 1, ?15)"));
    QV_TRY(row.bind_all(tab.id, position, front, tab.title, tab.width, tab.height, tab.active_layer_id,
                        compact(tab.source), tab.view.dump(-1, ' ', false, MediaJson::error_handler_t::replace),
                        compact(tab.selection), tab.history.dropped, created_at, now, tab.kept, tab.thumb));
    QV_TRY(row.run());
    QV_TRY(insert_refs(db, tab.id, refs));

    auto layer_row = QV_TRY(db.prepare(
        "INSERT INTO layers (tab_id, position, id, name, kind, x, y, width, height, visible, opacity, blend, "
        "background, clipped, pixels_asset, mask_asset, mask_enabled, adjustment, parent, lock_pixels, "
        "lock_position, label, smart, effects) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
        "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)"));
    for (std::size_t i = 0; i < tab.layers.size(); ++i) {
        const Layer& l = tab.layers[i];
        QV_TRY(layer_row.bind_all(tab.id, static_cast<std::int64_t>(i), l.id, l.name, l.kind, l.x, l.y, l.width,
                                  l.height, l.visible, l.opacity, l.blend, l.background, l.clipped, l.pixels, l.mask,
                                  l.mask_enabled, compact(l.adjustment), l.parent, l.lock_pixels, l.lock_position,
                                  l.label, compact(l.smart), compact(l.effects)));
        QV_TRY(layer_row.run());
        layer_row.reset();
    }

    auto step_row = QV_TRY(db.prepare(
        "INSERT INTO history_steps (tab_id, seq, undone, label, kind, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    for (int undone = 0; undone < 2; ++undone) {
        const auto& steps = undone ? tab.history.undone : tab.history.done;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            QV_TRY(step_row.bind_all(tab.id, static_cast<std::int64_t>(i), undone, steps[i].label, steps[i].kind,
                                     steps[i].data.dump(-1, ' ', false, MediaJson::error_handler_t::replace)));
            QV_TRY(step_row.run());
            step_row.reset();
        }
    }
    return ok();
}

}  // namespace

Result<TabRevisions> media_project_save(const fs::path& folder, base::Connection& db, const SessionWrite& session) {
    // Phase 1: the document rules; nothing is read yet.
    if (auto broken = check_session(session)) return std::unexpected(media_bad(*broken));

    // Phase 2: the assets the full tabs name (stored already, as phase 3 checks).
    std::map<std::string, std::set<std::string>> refs_of;
    std::set<std::string> session_refs;
    std::set<std::string> same_ids;
    for (const auto& entry : session.tabs) {
        if (const auto* same = std::get_if<SameTab>(&entry)) {
            same_ids.insert(same->id);
            continue;
        }
        const Tab& tab = std::get<Tab>(entry);
        auto refs = tab_asset_hashes(tab);
        session_refs.insert(refs.begin(), refs.end());
        refs_of[tab.id] = std::move(refs);
    }
    for (const auto& hash : session_refs) QV_TRY(check_asset_hash(hash));
    const std::string now = now_rfc3339();

    // Phase 3: one transaction, whose first step is the asset check.
    auto tx = QV_TRY(begin_save_with_assets(folder / "assets", db, session_refs));
    std::vector<std::string> stale;
    if (!same_ids.empty()) {
        // A write that names its closed tabs comes from one of several windows:
        // a tab it still shows that another window closed (kept, closed) opens
        // again as stored. Any other write may name open tabs only.
        auto open_row = QV_DB(db.prepare("SELECT open FROM tabs WHERE id = ?1"));
        for (const auto& id : same_ids) {
            QV_DB(open_row.bind(1, id));
            const bool stored = QV_DB(open_row.step());
            const bool open = stored && open_row.column<bool>(0);
            open_row.reset();
            if (!open && !(stored && session.closed)) stale.push_back(id);
        }
    }
    // A whole tab made from a copy another window has written over since
    // would undo that window's change: refused, so the page can take it in.
    // A tab with no stored row (new, or gone) is no conflict.
    for (const auto& entry : session.tabs) {
        const auto* tab = std::get_if<Tab>(&entry);
        if (!tab || !tab->base) continue;
        for (const auto& [stored, front] : QV_TRY(load_media_tabs(db, tab->id)))
            if (stored.revision != tab->base) stale.push_back(tab->id);
    }
    if (!stale.empty()) {
        std::ranges::sort(stale);
        return std::unexpected(media_stale(std::move(stale)));
    }

    TabRevisions revisions;
    std::map<std::string, std::string> created;
    {
        auto rows = QV_DB(db.prepare("SELECT id, created_at FROM tabs"));
        while (QV_DB(rows.step())) created.emplace(rows.column<std::string>(0), rows.column<std::string>(1));
    }

    std::set<std::string> session_ids;
    for (const auto& entry : session.tabs) session_ids.insert(tab_write_id(entry));

    // Open tabs this write neither holds nor closed: another window's.
    std::vector<std::string> others;
    if (session.closed) {
        const std::set<std::string> closed(session.closed->begin(), session.closed->end());
        for (const auto& id : QV_DB(ids_of(db, "SELECT id FROM tabs WHERE open = 1 ORDER BY position, id")))
            if (!session_ids.contains(id) && !closed.contains(id)) others.push_back(id);
    }
    const auto other = [&](const std::string& id) { return std::ranges::find(others, id) != others.end(); };

    // Saved files that left the session stay as closed files, with every
    // asset they refer to recorded so that no clean-up takes them.
    for (const auto& id : QV_DB(ids_of(db, "SELECT id FROM tabs WHERE open = 1 AND kept = 1"))) {
        if (session_ids.contains(id) || other(id)) continue;
        auto loaded = QV_TRY(load_media_tabs(db, id));
        std::set<std::string> refs;
        for (const auto& [tab, front] : loaded) refs.merge(tab_asset_hashes(tab));
        auto close = QV_DB(db.prepare("UPDATE tabs SET open = 0, front = 0 WHERE id = ?1"));
        QV_DB(close.bind(1, id));
        QV_DB(close.run());
        QV_DB(insert_refs(db, id, refs));
    }

    // The other tabs that left the session are kept closed for a day, with
    // their pictures: another window that still shows one opens it again by
    // naming it, or writes it whole and finds every picture it names, those
    // of its undo history and of a tab it never showed too.
    auto close = QV_DB(db.prepare("UPDATE tabs SET open = 0, front = 0, updated_at = ?2 WHERE id = ?1"));
    for (const auto& id : QV_DB(ids_of(db, "SELECT id FROM tabs WHERE open = 1"))) {
        if (session_ids.contains(id) || other(id)) continue;
        QV_DB(close.bind_all(id, now));
        QV_DB(close.run());
        close.reset();
    }
    auto remove = QV_DB(db.prepare("DELETE FROM tabs WHERE id = ?1"));
    for (const auto& entry : session.tabs) {
        if (!std::holds_alternative<Tab>(entry)) continue;
        QV_DB(remove.bind(1, tab_write_id(entry)));
        QV_DB(remove.run());
        remove.reset();
    }

    auto place = QV_DB(db.prepare("UPDATE tabs SET position = ?1, front = ?2, open = 1 WHERE id = ?3"));
    for (std::size_t i = 0; i < session.tabs.size(); ++i) {
        const auto& entry = session.tabs[i];
        const std::string& id = tab_write_id(entry);
        const bool front = session.front && *session.front == id;
        const auto position = static_cast<std::int64_t>(i);
        if (std::holds_alternative<SameTab>(entry)) {
            QV_DB(place.bind_all(position, front, id));
            QV_DB(place.run());
            place.reset();
            continue;
        }
        const auto old = created.find(id);
        QV_DB(write_tab(db, std::get<Tab>(entry), position, front, old == created.end() ? now : old->second, now,
                        refs_of[id]));
        // the revision of the tab as it is stored now, read back as a load reads it
        for (const auto& [written, in_front] : QV_TRY(load_media_tabs(db, id))) revisions[id] = *written.revision;
    }
    // Another window's tabs follow this one's; the tab in front is this write's.
    if (!others.empty()) {
        auto keep = QV_DB(db.prepare("UPDATE tabs SET position = ?1, front = front AND ?2 WHERE id = ?3"));
        for (std::size_t i = 0; i < others.size(); ++i) {
            const auto position = static_cast<std::int64_t>(session.tabs.size() + i);
            QV_DB(keep.bind_all(position, !session.front.has_value(), others[i]));
            QV_DB(keep.run());
            keep.reset();
        }
    }

    auto forget = QV_DB(db.prepare("DELETE FROM tabs WHERE open = 0 AND kept = 0 AND updated_at < ?1"));
    QV_DB(forget.bind(1, closed_kept_until()));
    QV_DB(forget.run());

    auto stamp = QV_DB(db.prepare("UPDATE project SET updated_at = ?1"));
    QV_DB(stamp.bind(1, now));
    QV_DB(stamp.run());
    QV_DB(tx.commit());

    // Phase 4: after the commit, a failed clean-up costs nothing but space.
    if (auto swept = sweep_media_assets(folder, db, session_refs); !swept)
        base::logger(kLogTarget)
            ->warn("media project: saved, but old assets could not be cleared: {}", swept.error().message);
    return revisions;
}

Result<TabRevisions> save_media_session(std::string_view id, const SessionWrite& session) {
    auto project = QV_TRY(open_media_project(id));
    return media_project_save(project.folder, project.db, session);
}

Status touch_media_tabs(std::string_view id, const std::vector<std::string>& tabs) {
    auto project = QV_TRY(open_media_project(id));
    return touch_closed_rows(project.db, "tabs", tabs);
}

}  // namespace quorvane::server
