// Turning tab, layer and undo step rows back into tabs. A stored part whose
// loss would let a later save overwrite data must parse, or the load fails
// and nothing is handed out to be saved over it; the others load as null.
#include "media_editor/store_internal.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/server/media_editor/store.hpp"
#include "quorvane/server/common/row_columns.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::media_editor";

// One row of `tabs` with its JSON columns still as text; load_tabs parses them. The field types
// decide what a column may hold: NULL passes for the optional ones and fails the read for the
// others.
struct TabRow {
    std::string id;
    bool front = false;
    std::optional<std::string> title;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string active_layer_id;
    std::optional<std::string> source;
    std::string view;
    std::optional<std::string> selection;
    std::int64_t history_dropped = 0;
    bool kept = false;
    std::optional<std::string> thumb;
};

// Column readers that refuse a storage class the record cannot hold, as
// SQLite's own typed getters would not.
struct RowReader {
    // The reader looks at whichever row the statement stands on, so one serves a whole step loop.
    // It holds a reference, and the statement must outlive it.
    const base::Statement& stmt;

    // SQLite would turn a stored number into text on request; the type test makes that a failure.
    Result<std::string> text(int col) const {
        if (stmt.column_type_code(col) != base::ColumnType::Text) return type_error(col, "Text");
        return stmt.column_text(col);
    }
    Result<std::optional<std::string>> text_or_null(int col) const {
        if (stmt.column_is_null(col)) return std::optional<std::string>();
        return std::optional<std::string>(QV_TRY(text(col)));
    }
    Result<std::int64_t> integer(int col) const {
        if (stmt.column_type_code(col) != base::ColumnType::Integer) return type_error(col, "Integer");
        return stmt.column_int64(col);
    }
    Result<bool> flag(int col) const { return QV_TRY(integer(col)) != 0; }
    // An integer is taken as well, so an opacity stored as the whole number 1 reads as 1.0.
    Result<double> number(int col) const {
        const auto type = stmt.column_type_code(col);
        if (type != base::ColumnType::Real && type != base::ColumnType::Integer) return type_error(col, "Real");
        return stmt.column_double(col);
    }

    // The typed readers above by the member's type, for `columns`.
    Status into(int col, std::string& out) const { return store(text(col), out); }
    Status into(int col, std::optional<std::string>& out) const { return store(text_or_null(col), out); }
    Status into(int col, std::int64_t& out) const { return store(integer(col), out); }
    Status into(int col, bool& out) const { return store(flag(col), out); }
    Status into(int col, double& out) const { return store(number(col), out); }

    // Reads columns first, first + 1, ... into the members named.
    template <typename... Members>
    Status columns(int first, Members&... members) const {
        return read_columns_from(
            first, [this](int col, auto& member) { return into(col, member); }, members...);
    }

private:
    template <typename T>
    static Status store(Result<T> value, T& out) {
        if (!value) return std::unexpected(std::move(value.error()));
        out = std::move(*value);
        return ok();
    }
    // A NULL width in read_tab_rows, its column 3, gives "Invalid column type Null at index: 3,
    // name: width (expected Integer)".
    Error type_error_value(int col, std::string_view wanted) const {
        // Indexed by the value of ColumnType, so the names must stand in that enum's order,
        // counted from zero.
        static constexpr std::string_view kNames[] = {"Integer", "Real", "Text", "Blob", "Null"};
        return Error(Error::Kind::Database,
                     "Invalid column type " + std::string(kNames[static_cast<int>(stmt.column_type_code(col))]) +
                         " at index: " + std::to_string(col) + ", name: " + stmt.column_name(col) + " (expected " +
                         std::string(wanted) + ")");
    }
    std::unexpected<Error> type_error(int col, std::string_view wanted) const {
        return std::unexpected(type_error_value(col, wanted));
    }
};

std::string parse_message(const Error& error) { return error.message; }

}  // namespace

MediaJson parse_saved_json(std::string_view label, std::string_view text) {
    auto value = base::parse_ordered_json(text);
    if (value) return std::move(*value);
    base::logger(kLogTarget)
        ->warn("media project: the saved {} would not parse ({}); opened without it", label,
               parse_message(value.error()));
    // The caller goes on with null in place of this part, and the rest of the tab still loads.
    return MediaJson();
}

Result<std::optional<MediaJson>> require_saved_json(std::string_view label, const std::optional<std::string>& text) {
    // NULL means that nothing was saved, which is no failure. Text that is there must parse.
    if (!text) return std::optional<MediaJson>();
    auto value = base::parse_ordered_json(*text);
    if (value) return std::optional<MediaJson>(std::move(*value));
    base::logger(kLogTarget)
        ->error("media project: the saved {} would not parse ({}); the project is not opened, so nothing saves over it",
                label, parse_message(value.error()));
    return fail(Error::Kind::Database,
                "the saved " + std::string(label) + " would not parse: " + parse_message(value.error()));
}

namespace {

// With an id the row is read whether the tab is open or not, and an id the table does not hold
// gives an empty list, not a failure. Without one, only open tabs come back, in the order of their
// positions.
Result<std::vector<TabRow>> read_tab_rows(base::Connection& db, std::optional<std::string_view> tab_id) {
    constexpr std::string_view kColumns =
        "id, front, title, width, height, active_layer_id, source, view, selection, history_dropped, kept, thumb";
    auto stmt =
        QV_TRY(tab_id ? db.prepare("SELECT " + std::string(kColumns) + " FROM tabs WHERE id = ?1")
                      : db.prepare("SELECT " + std::string(kColumns) + " FROM tabs WHERE open = 1 ORDER BY position"));
    if (tab_id) QV_TRY(stmt.bind(1, *tab_id));
    std::vector<TabRow> rows;
    const RowReader r{stmt};
    while (QV_TRY(stmt.step())) {
        TabRow row;
        // The members must follow the order of kColumns. Width and height are both integers, so
        // swapping them here would go unnoticed by the type tests.
        QV_TRY(r.columns(0, row.id, row.front, row.title, row.width, row.height, row.active_layer_id, row.source,
                         row.view, row.selection, row.history_dropped, row.kept, row.thumb));
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::vector<Layer>> read_layers(base::Connection& db, const std::string& tab_id) {
    // The readers below go by column number: 0 to 14 are id to mask_enabled, 15 is the adjustment,
    // 16 to 19 are parent to label, 20 is smart and 21 effects. A column put in anywhere but at
    // the end shifts the numbers after it.
    auto stmt = QV_TRY(db.prepare(
        "SELECT id, name, kind, x, y, width, height, visible, opacity, blend, background, clipped, pixels_asset, "
        "mask_asset, mask_enabled, adjustment, parent, lock_pixels, lock_position, label, smart, effects\n"
        "         FROM layers WHERE tab_id = ?1 ORDER BY position"));
    QV_TRY(stmt.bind(1, tab_id));
    std::vector<Layer> layers;
    const RowReader r{stmt};
    while (QV_TRY(stmt.step())) {
        Layer l;
        QV_TRY(r.columns(0, l.id, l.name, l.kind, l.x, l.y, l.width, l.height, l.visible, l.opacity, l.blend,
                         l.background, l.clipped, l.pixels, l.mask, l.mask_enabled));
        l.adjustment = QV_TRY(require_saved_json("adjustment of a layer", QV_TRY(r.text_or_null(15))));
        QV_TRY(r.columns(16, l.parent, l.lock_pixels, l.lock_position, l.label));
        l.smart = QV_TRY(require_saved_json("smart object of a layer", QV_TRY(r.text_or_null(20))));
        l.effects = QV_TRY(require_saved_json("effects of a layer", QV_TRY(r.text_or_null(21))));
        layers.push_back(std::move(l));
    }
    return layers;
}

// Sorting by `undone` and then `seq` fills each of the two lists in the order of seq. The count of
// dropped steps comes from the tab's own row.
Result<History> read_history(base::Connection& db, const TabRow& row) {
    auto stmt =
        QV_TRY(db.prepare("SELECT undone, label, kind, data FROM history_steps WHERE tab_id = ?1 "
                          "ORDER BY undone, seq"));
    QV_TRY(stmt.bind(1, row.id));
    History history;
    history.dropped = row.history_dropped;
    const RowReader r{stmt};
    while (QV_TRY(stmt.step())) {
        const std::int64_t undone = QV_TRY(r.integer(0));
        Step step;
        step.label = QV_TRY(r.text(1));
        step.kind = QV_TRY(r.text(2));
        // A step whose data would not parse keeps its place with null data, so the number and
        // order of the steps stay as saved.
        step.data = parse_saved_json("undo step", QV_TRY(r.text(3)));
        (undone == 0 ? history.done : history.undone).push_back(std::move(step));
    }
    return history;
}

// Pairs each tab with its front flag. A failure in one tab ends the whole load, so the tabs
// already built are not handed out either. Layers and history are read first because both need
// row.id, which is moved into the tab further down.
Result<std::vector<std::pair<Tab, bool>>> load_tabs(base::Connection& db, std::optional<std::string_view> tab_id) {
    std::vector<std::pair<Tab, bool>> out;
    for (auto& row : QV_TRY(read_tab_rows(db, tab_id))) {
        Tab tab;
        tab.layers = QV_TRY(read_layers(db, row.id));
        tab.history = QV_TRY(read_history(db, row));
        tab.source = QV_TRY(require_saved_json("source of a tab", row.source));
        tab.view = parse_saved_json("view of a tab", row.view);
        if (row.selection) {
            MediaJson selection = parse_saved_json("selection of a tab", *row.selection);
            // A selection that is null or would not parse leaves the member unset, so the tab
            // counts as having none.
            if (!selection.is_null()) tab.selection = std::move(selection);
        }
        tab.id = std::move(row.id);
        tab.title = std::move(row.title);
        tab.width = row.width;
        tab.height = row.height;
        tab.active_layer_id = std::move(row.active_layer_id);
        tab.kept = row.kept;
        tab.thumb = std::move(row.thumb);
        // Comes last because the hash covers the members set above. It is taken from what was
        // loaded: a view that came out as null counts as null.
        tab.revision = tab_revision(tab);
        out.emplace_back(std::move(tab), row.front);
    }
    return out;
}

}  // namespace

// load_tabs fails with database errors, a strict part that would not parse among them; QV_DB turns
// these into the store's own "project db" failure.
Result<std::vector<std::pair<Tab, bool>>> load_media_tabs(base::Connection& db,
                                                          std::optional<std::string_view> tab_id) {
    return QV_DB(load_tabs(db, tab_id));
}

// The tab is asked for by id, so a closed file can be read too. A tab that is there but not kept
// gets the same NotFound as an id that is not in the project.
Result<Tab> read_media_file(std::string_view id, std::string_view file) {
    auto project = QV_TRY(open_media_project(id));
    for (auto& [tab, front] : QV_TRY(load_media_tabs(project.db, file))) {
        // The move is spelled out because `tab` is a structured binding, which a return does not
        // move from by itself.
        if (tab.kept) return std::move(tab);
    }
    return std::unexpected(media_not_found("No file " + std::string(file) + " in this project"));
}

// Relies on the caller's SELECT having its nine columns in the agreed order, as they are read by
// number: the source is column 2, and width to updated_at are 3 to 8.
Result<MediaFile> read_file_row(const base::Statement& stmt) {
    const RowReader r{stmt};
    MediaFile f;
    QV_TRY(r.columns(0, f.id, f.title));
    // A source that would not parse costs the row only its source, where load_tabs refuses to load
    // a tab for the same text.
    if (auto source = QV_TRY(r.text_or_null(2))) f.source = parse_saved_json("source of a file", *source);
    QV_TRY(r.columns(3, f.width, f.height, f.open, f.thumb, f.created_at, f.updated_at));
    return f;
}

}  // namespace quorvane::server
