// Import resolution.
#include "quorvane/core/index/resolver.hpp"

#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/stored_targets.hpp"
#include "store/waiting_relations.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>
#include <span>
#include <vector>

namespace quorvane::core {

namespace {

constexpr const char* kUnresolvedStart =
    "SELECT r.id, r.target_name, f.path AS source_file_path, f.id\n"
    "         FROM relations r\n"
    "         JOIN symbols s ON s.id = r.source_id\n"
    "         JOIN files f ON f.id = s.file_id";

struct PendingImport {
    std::int64_t relation_id = 0;
    std::string target;
    std::string source_path;
    std::int64_t source_file = 0;
};

Status read_pending(base::Statement& stmt, std::vector<PendingImport>& out) {
    while (QV_DB(stmt.step())) {
        PendingImport row;
        row.relation_id = stmt.column<std::int64_t>(0);
        row.target = stmt.column<std::string>(1);  // NULL target text reads as empty: never a file
        row.source_path = stmt.column<std::string>(2);
        row.source_file = stmt.column<std::int64_t>(3);
        out.push_back(std::move(row));
    }
    return {};
}

// The imports of other files without a file whose path ends in one of the
// file `names`, from the kept list (store/waiting_relations.hpp): reading
// them from the table visits every relation without a target file.
Status imports_that_may_name(Store& store, std::span<const std::string_view> names, std::vector<PendingImport>& rows) {
    detail::WaitingRelations& kept = detail::waiting_relations(store);
    QV_TRY(kept.sync(store));
    const std::vector<std::int64_t> ids = QV_TRY(kept.imports_named(store, names));
    if (ids.empty()) return {};
    auto stmt = QV_DB(store.connection().prepare(
        std::string(kUnresolvedStart) +
        " WHERE r.id IN (SELECT value FROM json_each(?1)) AND r.target_file_id IS NULL AND r.kind = 'imports'"
        " ORDER BY r.id"));
    QV_DB(stmt.bind(1, nlohmann::json(ids).dump()));
    return read_pending(stmt, rows);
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
        auto stmt =
            QV_DB(conn.prepare_uncached(std::string(kUnresolvedStart) +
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
        // Other files' imports: the file's own are read above.
        std::vector<PendingImport> others;
        const std::string_view names[] = {name};
        QV_TRY(imports_that_may_name(store, names, others));
        for (PendingImport& row : others) {
            if (row.source_file != file.file_id) rows.push_back(std::move(row));
        }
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
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.reversed < b.reversed; });
}

std::shared_ptr<const ImportPaths> ImportPaths::with_changes(
    const std::shared_ptr<const ImportPaths>& paths, const std::vector<std::pair<std::string, std::int64_t>>& added,
    const std::vector<std::int64_t>& removed) {
    if (!paths) return nullptr;
    const std::shared_ptr<const ImportPaths>& base = paths->base_ ? paths->base_ : paths;
    // Every removed id is hidden in the base: a base file of an id that is
    // added again was removed before its id could be given again.
    std::vector<std::int64_t> gone = paths->removed_;
    gone.insert(gone.end(), removed.begin(), removed.end());
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    // The files added before stay unless removed since or given again.
    std::unordered_set<std::int64_t> replaced(removed.begin(), removed.end());
    for (const auto& entry : added) replaced.insert(entry.second);
    std::vector<std::pair<std::string, std::int64_t>> all;
    for (const auto& entry : paths->added_) {
        if (!replaced.contains(entry.second)) all.push_back(entry);
    }
    all.insert(all.end(), added.begin(), added.end());
    // Past an eighth of the list (and a few hundred files), one sort of the
    // whole is cheaper than the two lookups of every find.
    const std::size_t changed = all.size() + gone.size();
    if (changed > 256 && changed > base->size() / 8) return nullptr;
    std::sort(all.begin(), all.end());
    auto layered = std::make_shared<ImportPaths>(all);
    layered->base_ = base;
    layered->added_ = std::move(all);
    layered->removed_ = std::move(gone);
    return layered;
}

const ImportPaths::Entry* ImportPaths::best_entry(const std::string& reversed,
                                                  const std::vector<std::int64_t>& removed) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), reversed,
                               [](const Entry& entry, const std::string& k) { return entry.reversed < k; });
    const Entry* best = nullptr;
    for (; it != entries_.end() && it->reversed.starts_with(reversed); ++it) {
        // The whole path, or a part of it that starts after a '/'.
        const bool whole = it->reversed.size() == reversed.size() || it->reversed[reversed.size()] == '/';
        if (!whole || (best && it->order >= best->order)) continue;
        if (!removed.empty() && std::binary_search(removed.begin(), removed.end(), it->id)) continue;
        best = &*it;
    }
    return best;
}

std::optional<std::int64_t> ImportPaths::find(std::string_view key) const {
    const std::string reversed(key.rbegin(), key.rend());
    const Entry* best = best_entry(reversed, {});
    if (base_) {
        // The first in path order of the base's best and the added files' best.
        const Entry* older = base_->best_entry(reversed, removed_);
        if (!best) best = older;
        if (older && best != older) {
            const std::string newer_path(best->reversed.rbegin(), best->reversed.rend());
            const std::string older_path(older->reversed.rbegin(), older->reversed.rend());
            if (older_path < newer_path) best = older;
        }
    }
    if (!best) return std::nullopt;
    return best->id;
}

std::string import_file_name(std::string_view target_name) {
    std::string_view spec = base::trim_unicode_whitespace(target_name);
    spec = base::trim_chars(base::trim_chars(spec, "\""), "'");
    const std::string path = normalize_slash_path(spec);
    const auto cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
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

// With `rechoose_except`, the files whose imports now lead to another file
// (but that one) have their relations naming that file's symbols chosen
// again (detail::rechoose_for_imported_files).
Result<std::int64_t> link_imports(Store& store, const std::vector<PendingImport>& rows,
                                  std::optional<std::int64_t> rechoose_except = std::nullopt);

namespace {

// An include of a C or C++ header also brings the sources beside it of the
// same stem (resolve_file_imports_of pairs them), so when either comes the
// files that include the header may now rank its symbols and the source's
// above their namesakes elsewhere, as a fresh build does. A source has no
// include linked to it, and an angle-bracket include (`<common.h>`) has no
// link to its header either, so neither their importers nor the relations
// waiting for their names find those files.
Status rechoose_for_paired_file(Store& store, const FileImports& file) {
    const std::string& path = file.stored_path;
    // Without a recorded root no include finds a file (StoredTargets).
    const auto root = store.project_root();
    if (!root) return {};
    const auto relative = relative_to_root(path, *root);
    if (!relative) return {};
    const auto paired = detail::paired_c_files(*relative);
    if (paired.empty()) return {};
    const bool is_source = paired.front().ends_with(".h");  // a source's pairs are headers
    const auto files = QV_TRY(detail::project_files_of(store));
    std::vector<std::pair<std::string, std::int64_t>> headers;
    std::vector<std::int64_t> brought;  // the files an include of those headers brings
    if (is_source) {
        for (const std::string& header : paired) {
            if (const auto id = files->file_at(header)) headers.emplace_back(header, *id);
        }
        brought.push_back(file.file_id);
    } else {
        headers.emplace_back(*relative, file.file_id);
        brought.push_back(file.file_id);
        for (const std::string& source : paired) {
            if (const auto id = files->file_at(source)) brought.push_back(*id);
        }
    }
    if (headers.empty()) return {};
    std::set<std::int64_t> includers;
    QV_TRY(detail::add_includers(store, headers, includers));
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    for (const std::int64_t includer : includers) {
        for (const std::int64_t into : brought) {
            if (includer != into) pairs.emplace_back(includer, into);
        }
    }
    return detail::rechoose_for_imported_files(store, pairs);
}

}  // namespace

Result<std::int64_t> resolve_file_imports(Store& store, const ImportScope& scope) {
    // Other files' imports that now lead to a new file: what those files'
    // relations chose may change.
    const auto* file = std::get_if<FileImports>(&scope);
    const std::optional<std::int64_t> rechoose_except =
        file && file->is_new ? std::optional<std::int64_t>(file->file_id) : std::nullopt;
    const std::int64_t linked = QV_TRY(link_imports(store, QV_TRY(unresolved_imports(store, scope)), rechoose_except));
    if (file && file->is_new) QV_TRY(rechoose_for_paired_file(store, *file));
    return linked;
}

Result<std::int64_t> resolve_held_imports(Store& store) {
    const auto held = store.take_held_import_names();
    if (!held || held->empty()) return std::int64_t{0};
    // An import can lead to a file only when its path ends in the file's name.
    const std::vector<std::string_view> names(held->begin(), held->end());
    std::vector<PendingImport> rows;
    QV_TRY(imports_that_may_name(store, names, rows));
    return link_imports(store, rows, std::int64_t{0});
}

Result<std::int64_t> link_imports(Store& store, const std::vector<PendingImport>& rows,
                                  std::optional<std::int64_t> rechoose_except) {
    if (rows.empty()) return std::int64_t{0};
    const auto files = QV_TRY(store.import_paths());

    auto& conn = store.connection();
    auto write = QV_TRY(detail::WriteScope::begin_index(conn));
    auto update = QV_DB(conn.prepare("UPDATE relations SET target_file_id = ?1 WHERE id = ?2"));
    std::int64_t linked = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> importers;
    for (const auto& row : rows) {
        const auto target = detail::import_target(row.target, row.source_path, *files);
        if (!target) continue;
        update.reset();
        QV_DB(update.bind_all(*target, row.relation_id));
        QV_DB(update.run());
        ++linked;
        if (rechoose_except && row.source_file != *rechoose_except && row.source_file != *target) {
            importers.emplace_back(row.source_file, *target);
        }
    }
    if (!importers.empty()) QV_TRY(detail::rechoose_for_imported_files(store, importers));
    QV_TRY(write.commit());
    return linked;
}

}  // namespace quorvane::core
