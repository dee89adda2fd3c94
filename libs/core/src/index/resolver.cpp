// Import resolution.
#include "quorvane/core/index/resolver.hpp"

#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace quorvane::core {

namespace {

constexpr const char* kUnresolvedStart =
    "SELECT r.id, r.target_name, f.path AS source_file_path\n"
    "         FROM relations r\n"
    "         JOIN symbols s ON s.id = r.source_id\n"
    "         JOIN files f ON f.id = s.file_id";

struct PendingImport {
    std::int64_t relation_id = 0;
    std::string target;
    std::string source_path;
};

Status read_pending(base::Statement& stmt, std::vector<PendingImport>& out) {
    while (QV_DB(stmt.step())) {
        PendingImport row;
        row.relation_id = stmt.column<std::int64_t>(0);
        row.target = stmt.column<std::string>(1);  // NULL target text reads as empty: never a file
        row.source_path = stmt.column<std::string>(2);
        out.push_back(std::move(row));
    }
    return {};
}

Result<std::vector<PendingImport>> unresolved_imports(Store& store, const ImportScope& scope) {
    auto& conn = store.connection();
    std::vector<PendingImport> rows;
    if (std::holds_alternative<AllImports>(scope)) {
        auto stmt = QV_DB(conn.prepare_uncached(std::string(kUnresolvedStart) +
                                                " WHERE r.target_file_id IS NULL AND r.kind = 'imports'"));
        QV_TRY(read_pending(stmt, rows));
        return rows;
    }
    const auto& file = std::get<FileImports>(scope);
    {
        auto stmt = QV_DB(conn.prepare_uncached(
            std::string(kUnresolvedStart) +
            " WHERE +r.target_file_id IS NULL AND r.kind = 'imports' AND s.file_id = ?1"));
        QV_DB(stmt.bind(1, file.file_id));
        QV_TRY(read_pending(stmt, rows));
    }
    if (file.is_new) {
        const std::string slash = to_slash_path(file.stored_path);
        const auto cut = slash.rfind('/');
        const std::string name = cut == std::string::npos ? slash : slash.substr(cut + 1);
        if (auto& held = store.held_import_names()) {
            held->push_back(name);
            return rows;
        }
        auto stmt = QV_DB(conn.prepare_uncached(std::string(kUnresolvedStart) +
                                                " WHERE r.target_file_id IS NULL AND r.kind = 'imports'\n"
                                                "                           AND s.file_id != ?1 AND "
                                                "instr(r.target_name, ?2) > 0"));
        QV_DB(stmt.bind_all(file.file_id, name));
        QV_TRY(read_pending(stmt, rows));
    }
    return rows;
}

}  // namespace

namespace detail {

ImportPaths::ImportPaths(const std::vector<std::pair<std::string, std::int64_t>>& files_in_path_order) {
    entries_.reserve(files_in_path_order.size());
    for (std::size_t i = 0; i < files_in_path_order.size(); ++i) {
        std::string reversed = to_slash_path(files_in_path_order[i].first);
        std::reverse(reversed.begin(), reversed.end());
        entries_.push_back(Entry{std::move(reversed), i, files_in_path_order[i].second});
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.reversed < b.reversed; });
}

std::optional<std::int64_t> ImportPaths::find(std::string_view key) const {
    const std::string reversed(key.rbegin(), key.rend());
    auto it = std::lower_bound(entries_.begin(), entries_.end(), reversed,
                               [](const Entry& entry, const std::string& k) { return entry.reversed < k; });
    const Entry* best = nullptr;
    for (; it != entries_.end() && it->reversed.starts_with(reversed); ++it) {
        // The whole path, or a part of it that starts after a '/'.
        const bool whole = it->reversed.size() == reversed.size() || it->reversed[reversed.size()] == '/';
        if (whole && (!best || it->order < best->order)) best = &*it;
    }
    if (!best) return std::nullopt;
    return best->id;
}

std::optional<std::int64_t> import_target(std::string_view target_name, std::string_view source_path,
                                          const ImportPaths& files) {
    std::string_view spec = base::trim_unicode_whitespace(target_name);
    spec = base::trim_chars(base::trim_chars(spec, "\""), "'");
    if (!looks_like_file_import(spec)) return std::nullopt;
    const std::string dir = slash_parent_dir(to_slash_path(source_path));
    const std::string candidate = normalize_slash_path(dir.empty() ? std::string(spec) : dir + "/" + std::string(spec));
    return files.find(candidate);
}

}  // namespace detail

bool looks_like_file_import(std::string_view spec) {
    if (spec.empty()) return false;
    if (spec.starts_with("http://") || spec.starts_with("https://")) return false;
    if (spec.front() == '#' || spec.starts_with("//")) return false;
    if (spec.find(' ') != std::string_view::npos) return false;
    if (spec.find('/') != std::string_view::npos) return true;
    const auto dot = spec.rfind('.');
    return dot != std::string_view::npos && dot != 0 && dot != spec.size() - 1;
}

std::string normalize_slash_path(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& segment : kept) {
        if (!out.empty()) out += '/';
        out += segment;
    }
    return out;
}

Result<std::int64_t> link_imports(Store& store, const std::vector<PendingImport>& rows);

Result<std::int64_t> resolve_file_imports(Store& store, const ImportScope& scope) {
    return link_imports(store, QV_TRY(unresolved_imports(store, scope)));
}

Result<std::int64_t> resolve_held_imports(Store& store) {
    const auto held = store.take_held_import_names();
    if (!held || held->empty()) return std::int64_t{0};
    const std::unordered_set<std::string> names(held->begin(), held->end());
    // An import can lead to a file only when its path ends in the file's name.
    auto stmt = QV_DB(store.connection().prepare_uncached(std::string(kUnresolvedStart) +
                                                          " WHERE r.target_file_id IS NULL AND r.kind = 'imports'"));
    std::vector<PendingImport> rows;
    QV_TRY(read_pending(stmt, rows));
    std::erase_if(rows, [&](const PendingImport& row) {
        std::string_view spec = base::trim_unicode_whitespace(row.target);
        spec = base::trim_chars(base::trim_chars(spec, "\""), "'");
        const std::string path = normalize_slash_path(spec);
        const auto cut = path.rfind('/');
        return !names.contains(cut == std::string::npos ? path : path.substr(cut + 1));
    });
    return link_imports(store, rows);
}

Result<std::int64_t> link_imports(Store& store, const std::vector<PendingImport>& rows) {
    if (rows.empty()) return std::int64_t{0};
    const auto files = QV_TRY(store.import_paths());

    auto& conn = store.connection();
    auto write = QV_TRY(detail::WriteScope::begin(conn));
    auto update = QV_DB(conn.prepare("UPDATE relations SET target_file_id = ?1 WHERE id = ?2"));
    std::int64_t linked = 0;
    for (const auto& row : rows) {
        const auto target = detail::import_target(row.target, row.source_path, *files);
        if (!target) continue;
        update.reset();
        QV_DB(update.bind_all(*target, row.relation_id));
        QV_DB(update.run());
        ++linked;
    }
    QV_TRY(write.commit());
    return linked;
}

}  // namespace quorvane::core
