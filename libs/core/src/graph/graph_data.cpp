// Relation counts between files, symbol counts and the directory snapshot.
#include "quorvane/core/graph/graph_data.hpp"

#include "graph/edge_counts.hpp"

#include "quorvane/core/path.hpp"
#include "store/store_sql.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorvane::core {

namespace {

// Symbol id -> file id (0: none). A dense table when the ids are packed
// closely enough; a hash map when they are sparse, so that memory follows
// the number of symbols and never the size of the largest id.
class SymbolFiles {
public:
    SymbolFiles(std::int64_t max_id, std::int64_t count) : max_id_(std::max<std::int64_t>(max_id, 0)) {
        dense_ = max_id_ <= 2 * count + 1024;
        if (dense_)
            table_.assign(static_cast<std::size_t>(max_id_) + 1, 0);
        else
            map_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    }

    // Ids past the maximum read at the start (another writer) are passed over.
    void put(std::int64_t symbol_id, std::int64_t file_id) {
        if (symbol_id < 0 || symbol_id > max_id_) return;
        if (dense_)
            table_[static_cast<std::size_t>(symbol_id)] = file_id;
        else
            map_[symbol_id] = file_id;
    }

    std::int64_t file_of(std::int64_t symbol_id) const {
        if (symbol_id < 0 || symbol_id > max_id_) return 0;
        if (dense_) return table_[static_cast<std::size_t>(symbol_id)];
        const auto found = map_.find(symbol_id);
        return found == map_.end() ? 0 : found->second;
    }

private:
    std::int64_t max_id_;
    bool dense_ = true;
    std::vector<std::int64_t> table_;
    std::unordered_map<std::int64_t, std::int64_t> map_;
};

Result<std::unordered_set<std::int64_t>> file_ids(Store& store) {
    auto stmt = QV_DB(store.connection().prepare_uncached("SELECT id FROM files"));
    std::unordered_set<std::int64_t> ids;
    while (QV_DB(stmt.step())) ids.insert(stmt.column<std::int64_t>(0));
    return ids;
}

Result<SymbolFiles> symbol_files(Store& store, const std::unordered_set<std::int64_t>& files) {
    auto bounds = QV_DB(store.connection().prepare_uncached("SELECT COALESCE(MAX(id), 0), COUNT(*) FROM symbols"));
    QV_DB(bounds.step());
    SymbolFiles table(bounds.column<std::int64_t>(0), bounds.column<std::int64_t>(1));
    auto stmt = QV_DB(store.connection().prepare_uncached("SELECT id, file_id FROM symbols"));
    while (QV_DB(stmt.step())) {
        const auto file_id = stmt.column<std::int64_t>(1);
        if (files.contains(file_id)) table.put(stmt.column<std::int64_t>(0), file_id);
    }
    return table;
}

// Room for the relation rows, so that they are gathered without regrowing:
// the largest id, which the number of rows (distinct ids from 1 up) does not
// exceed. Bounded, so that an id far past the count reserves little.
Result<std::size_t> relation_rows_hint(Store& store) {
    auto stmt = QV_DB(store.connection().prepare_uncached("SELECT COALESCE(MAX(id), 0) FROM relations"));
    QV_DB(stmt.step());
    constexpr std::int64_t kMostReserved = std::int64_t{1} << 22;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(stmt.column<std::int64_t>(0), 0, kMostReserved));
}

}  // namespace

Result<std::vector<FileEdgeCount>> load_graph_data(Store& store) {
    const auto files = QV_TRY(file_ids(store));
    const auto symbols = QV_TRY(symbol_files(store, files));

    auto stmt =
        QV_DB(store.connection().prepare_uncached("SELECT source_id, target_id, target_file_id, kind FROM relations\n"
                                                  "WHERE target_id IS NOT NULL OR target_file_id IS NOT NULL"));
    sqlite3_stmt* const row = stmt.raw();
    std::vector<std::string> kinds;
    std::size_t last_kind = 0;
    std::vector<detail::EdgeKey> edges;
    edges.reserve(QV_TRY(relation_rows_hint(store)));
    while (QV_DB(stmt.step())) {
        const std::int64_t source = symbols.file_of(sqlite3_column_int64(row, 0));
        if (source == 0) continue;
        std::int64_t target = 0;
        const bool by_file = sqlite3_column_type(row, 2) != SQLITE_NULL;
        if (by_file) {
            target = sqlite3_column_int64(row, 2);
        } else if (sqlite3_column_type(row, 1) != SQLITE_NULL) {
            target = symbols.file_of(sqlite3_column_int64(row, 1));
        }
        if (target == 0 || target == source) continue;
        if (sqlite3_column_type(row, 3) != SQLITE_TEXT) {
            return fail(database_error("a relation kind is not text"));
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 3));
        const std::string_view kind(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(row, 3)));
        // Rows of one kind come in runs: try the last kind first.
        if (last_kind >= kinds.size() || kinds[last_kind] != kind) {
            const auto known = std::find(kinds.begin(), kinds.end(), kind);
            last_kind = static_cast<std::size_t>(known - kinds.begin());
            if (known == kinds.end()) kinds.emplace_back(kind);
        }
        edges.push_back(detail::EdgeKey{source, target, static_cast<std::uint32_t>(last_kind), by_file});
    }

    const auto counted = detail::count_edges(edges);
    std::vector<FileEdgeCount> records;
    records.reserve(counted.size());
    for (const auto& [key, count] : counted) {
        records.push_back(FileEdgeCount{kinds[key.kind], key.source, key.target, count});
    }
    return records;
}

Result<std::vector<std::pair<std::int64_t, std::int64_t>>> symbol_counts_by_file(Store& store) {
    auto stmt = QV_DB(store.connection().prepare_uncached("SELECT file_id, COUNT(*) FROM symbols GROUP BY file_id"));
    std::vector<std::pair<std::int64_t, std::int64_t>> counts;
    while (QV_DB(stmt.step())) counts.emplace_back(stmt.column<std::int64_t>(0), stmt.column<std::int64_t>(1));
    return counts;
}

Result<GraphFileTables> graph_file_tables(Store& store) {
    GraphFileTables tables;
    for (const auto& [file_id, count] : QV_TRY(symbol_counts_by_file(store))) tables.symbol_counts[file_id] = count;
    tables.root = QV_TRY(store.project_root());
    tables.files = QV_TRY(store.list_files());
    for (const auto& file : tables.files) tables.path_by_id[file.id] = strip_project_root(file.path, tables.root);
    tables.sorted_paths = directory_rollup(tables.files, tables.path_by_id);
    std::sort(tables.sorted_paths.begin(), tables.sorted_paths.end());
    return tables;
}

Result<std::shared_ptr<const GraphSnapshot>> graph_snapshot(Store& store, const std::string& key) {
    const std::string stamp = QV_TRY(store.data_version());
    // Readers that ask at once wait for one of them to build it.
    return store.memo()->get_or_compute<GraphSnapshot>(key, stamp, [&]() -> Result<GraphSnapshot> {
        GraphSnapshot snapshot;
        for (const auto& record : QV_TRY(load_graph_data(store))) {
            snapshot.edges_by_file[record.source_file].emplace_back(record.target_file, record.count);
        }
        static_cast<GraphFileTables&>(snapshot) = QV_TRY(graph_file_tables(store));
        return snapshot;
    });
}

}  // namespace quorvane::core
