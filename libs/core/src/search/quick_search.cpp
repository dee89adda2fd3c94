// Quick search over file paths, symbol names and folder names.
#include "quorvane/core/search/quick_search.hpp"

#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/store/symbols.hpp"
#include "store/like_index.hpp"
#include "store/store_sql.hpp"

#include <algorithm>
#include <set>

namespace quorvane::core {

namespace {

std::string last_part(std::string_view path) {
    const auto cut = path.rfind('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A folder of the index, with its own name lower-cased for matching.
struct FolderName {
    std::string path;
    std::string lower_name;
};

// Every folder the index knows, in path order: those of the stored files'
// project-relative paths and the directory rows (the tree shows those too:
// a folder made empty, or holding only folders, is listed all the same).
std::vector<FolderName> stored_folders(const std::vector<FileRecord>& files,
                                       const std::vector<DirectoryRecord>& directories,
                                       const std::filesystem::path& root) {
    std::set<std::string> folders;
    for (const auto& directory : directories) {
        if (!directory.path.empty()) folders.insert(directory.path);
    }
    for (const auto& file : files) {
        const std::string relative = strip_project_root(file.path, root);
        for (auto slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
            folders.insert(relative.substr(0, slash));
        }
    }
    std::vector<FolderName> out;
    out.reserve(folders.size());
    for (const auto& folder : folders) out.push_back(FolderName{folder, base::to_lower(last_part(folder))});
    return out;
}

// Folders of the stored files whose own name contains the lower-cased query.
std::vector<DirectoryHit> matching_directories(const std::vector<FolderName>& folders, std::string_view query,
                                               std::int64_t limit) {
    const std::string needle = base::to_lower(query);
    std::vector<DirectoryHit> hits;
    for (const auto& folder : folders) {
        if (static_cast<std::int64_t>(hits.size()) >= limit) break;
        if (folder.lower_name.find(needle) != std::string::npos)
            hits.push_back(DirectoryHit{last_part(folder.path), folder.path});
    }
    return hits;
}

// The symbols whose name holds the query, as search_symbols finds them; in a
// read, from the names kept in memory for every read until the next write.
Result<std::vector<SymbolHit>> symbols_matching(Store& store, const std::string& query, std::int64_t limit,
                                                const std::filesystem::path& root) {
    if (store.read_version()) {
        const auto names = QV_TRY(cached_for_read<detail::LikeIndex>(store, "like.symbol_names", [&] {
            return detail::LikeIndex::load(store, "SELECT id, name FROM symbols ORDER BY name, id");
        }));
        const auto wanted = static_cast<std::size_t>(limit);
        std::vector<SymbolHit> hits;
        auto row = QV_DB(store.connection().prepare(
            "SELECT s.name, s.kind, f.path, s.line_start FROM symbols s JOIN files f ON f.id = s.file_id WHERE s.id = ?1"));
        for (std::size_t seen = 0; names->exact();) {
            const std::size_t missing = wanted - hits.size();
            const auto ids = names->matching(query, seen, missing);
            if (!ids) break;  // a query only the SQL reads right
            for (const auto id : *ids) {
                QV_DB(row.bind(1, id));
                // A symbol whose file row is gone is no hit, as in the SQL.
                if (QV_DB(row.step())) {
                    hits.push_back(SymbolHit{row.column<std::string>(0), row.column<std::string>(1),
                                             strip_project_root(row.column<std::string>(2), root),
                                             row.column<std::int64_t>(3)});
                }
                row.reset();
            }
            if (hits.size() >= wanted || ids->size() < missing) return hits;
            seen += ids->size();
        }
    }
    std::vector<SymbolHit> hits;
    for (auto& found : QV_TRY(search_symbols(store, query, std::nullopt, std::nullopt, limit))) {
        hits.push_back(SymbolHit{std::move(found.symbol.name), std::move(found.symbol.kind),
                                 strip_project_root(found.path, root), found.symbol.line_start});
    }
    return hits;
}

}  // namespace

nlohmann::ordered_json FileHit::to_json() const {
    nlohmann::ordered_json json{{"name", name}, {"path", path}};
    if (language) json["language"] = *language;
    return json;
}

nlohmann::ordered_json SymbolHit::to_json() const {
    return {{"name", name}, {"kind", kind}, {"file", file}, {"line", line}};
}

nlohmann::ordered_json DirectoryHit::to_json() const { return {{"name", name}, {"path", path}}; }

nlohmann::ordered_json QuickSearchResults::to_json() const {
    auto list = [](const auto& items) {
        auto array = nlohmann::ordered_json::array();
        for (const auto& item : items) array.push_back(item.to_json());
        return array;
    };
    return {{"files", list(files)}, {"symbols", list(symbols)}, {"directories", list(directories)}};
}

Result<QuickSearchResults> search_project(Store& store, std::string_view query, std::int64_t limit) {
    QuickSearchResults results;
    const std::string q(base::trim_unicode_whitespace(query));
    if (q.empty()) return results;
    if (const auto chars = base::char_count(q); chars > kQuickSearchMaxQueryChars) {
        return fail(refused_error("The search text is too long (" + std::to_string(chars) + " characters); at most " +
                                  std::to_string(kQuickSearchMaxQueryChars) + " characters can be searched."));
    }
    // No name holds a NUL, and SQLite's LIKE would read the pattern only up
    // to one (a text that starts with it would match every name).
    if (q.find('\0') != std::string::npos) return results;
    const std::filesystem::path root = QV_TRY(store.project_root());
    const std::int64_t n = std::clamp<std::int64_t>(limit, 0, kQuickSearchMaxPerList);
    if (n == 0) return results;

    // Matched below the project's folder: the folder's own path is in every
    // stored path, so a word of it (the project's name) would list every file.
    const std::string stored_root = to_slash_path(path_text(root));
    const std::size_t below =
        stored_root.empty() || stored_root.ends_with('/') ? stored_root.size() : stored_root.size() + 1;
    for (auto& file : QV_TRY(store.find_files(q, n, below))) {
        FileHit hit;
        hit.path = strip_project_root(file.path, root);
        hit.name = last_part(hit.path);
        hit.language = std::move(file.language);
        results.files.push_back(std::move(hit));
    }
    results.symbols = QV_TRY(symbols_matching(store, q, n, root));
    // The folder list changes only with the index's writes: reads share one copy.
    const auto folders = QV_TRY(cached_for_read<std::vector<FolderName>>(
        store, "quick_search.folders", [&]() -> Result<std::vector<FolderName>> {
            return stored_folders(QV_TRY(store.list_files()), QV_TRY(store.list_directories()), root);
        }));
    results.directories = matching_directories(*folders, q, n);
    return results;
}

}  // namespace quorvane::core
