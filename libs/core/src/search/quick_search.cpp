// Quick search over file paths, symbol names and folder names.
#include "quorvane/core/search/quick_search.hpp"

#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/store/symbols.hpp"

#include <algorithm>
#include <set>

namespace quorvane::core {

namespace {

std::string last_part(std::string_view path) {
    const auto cut = path.rfind('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Folders of the stored files whose own name contains the lower-cased query.
std::vector<DirectoryHit> matching_directories(const std::vector<FileRecord>& files,
                                               const std::filesystem::path& root, std::string_view query,
                                               std::int64_t limit) {
    const std::string needle = base::to_lower(query);
    std::set<std::string> folders;
    for (const auto& file : files) {
        const std::string relative = strip_project_root(file.path, root);
        for (auto slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
            std::string folder = relative.substr(0, slash);
            if (folders.contains(folder)) continue;
            if (base::to_lower(last_part(folder)).find(needle) != std::string::npos) folders.insert(std::move(folder));
        }
    }
    std::vector<DirectoryHit> hits;
    for (const auto& folder : folders) {
        if (static_cast<std::int64_t>(hits.size()) >= limit) break;
        hits.push_back(DirectoryHit{last_part(folder), folder});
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

CoreResult<QuickSearchResults> search_project(Store& store, std::string_view query, std::int64_t limit) {
    QuickSearchResults results;
    const std::string q(base::trim_unicode_whitespace(query));
    if (q.empty()) return results;
    if (const auto chars = base::char_count(q); chars > kQuickSearchMaxQueryChars) {
        return core_fail(CoreError::Kind::Refused,
                         "The search text is too long (" + std::to_string(chars) + " characters); at most " +
                             std::to_string(kQuickSearchMaxQueryChars) + " characters can be searched.");
    }
    const std::filesystem::path root = QV_TRY(store.project_root());
    const std::int64_t n = std::clamp<std::int64_t>(limit, 0, kQuickSearchMaxPerList);
    if (n == 0) return results;

    for (auto& file : QV_TRY(store.find_files(q, n))) {
        FileHit hit;
        hit.path = strip_project_root(file.path, root);
        hit.name = last_part(hit.path);
        hit.language = std::move(file.language);
        results.files.push_back(std::move(hit));
    }
    for (auto& row : QV_TRY(search_symbols(store, q, std::nullopt, std::nullopt, n))) {
        results.symbols.push_back(SymbolHit{std::move(row.symbol.name), std::move(row.symbol.kind),
                                            strip_project_root(row.path, root), row.symbol.line_start});
    }
    results.directories = matching_directories(QV_TRY(store.list_files()), root, q, n);
    return results;
}

}  // namespace quorvane::core
