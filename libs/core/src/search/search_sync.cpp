// Pending full-text documents: written at the next chance after a failure.
#include "quorvane/base/json.hpp"
#include "quorvane/core/search/search_sync.hpp"

#include "core_log.hpp"
#include "quorvane/core/index/source_root.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/base/hash.hpp"
#include "store/store_sql.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <unordered_set>
#include <variant>

namespace quorvane::core {

namespace {

const char* const kSearchLog = "quorvane_core::search";
// Source files beyond this size are indexed without a document.
constexpr std::uint64_t kMaxDocumentBytes = 2'097'152;

struct DeleteDocument {
    std::string path;
};
using PendingAction = std::variant<SearchDocument, DeleteDocument>;

std::vector<std::string> parse_paths(const std::string& text) {
    std::vector<std::string> paths;
    const auto json = base::parse_json(text);
    if (!json || !json->is_array()) return paths;
    for (const auto& item : *json) {
        if (item.is_string()) paths.push_back(item.get<std::string>());
    }
    return paths;
}

Status write_paths(Store& store, const std::set<std::string>& paths) {
    if (paths.empty()) {
        auto stmt = QV_DB(store.connection().prepare("DELETE FROM metadata WHERE key = ?1"));
        QV_DB(stmt.bind(1, kPendingDocumentsKey));
        QV_DB(stmt.run());
        return {};
    }
    nlohmann::json array = nlohmann::json::array();
    for (const auto& path : paths) array.push_back(path);
    return store.set_metadata(kPendingDocumentsKey,
                              array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Adds `add` to the pending paths and removes `settled` from them, in one
// transaction so that two connections do not lose each other's paths.
Status update_pending(Store& store, std::span<const std::string> add, std::span<const std::string> settled) {
    auto scope = QV_TRY(detail::WriteScope::begin_index(store.connection()));
    auto current = QV_TRY(store.get_metadata(kPendingDocumentsKey));
    std::vector<std::string> listed = current ? parse_paths(*current) : std::vector<std::string>();
    std::set<std::string> paths(listed.begin(), listed.end());
    const std::size_t before = paths.size();
    for (const auto& path : settled) paths.erase(path);
    const bool removed = paths.size() != before;
    std::size_t added = 0;
    for (const auto& path : add) added += paths.insert(path).second ? 1 : 0;
    if (removed || added > 0) QV_TRY(write_paths(store, paths));
    return scope.commit();
}

void mark_pending(Store& store, std::span<const std::string> paths) {
    if (paths.empty()) return;
    if (auto marked = update_pending(store, paths, {}); !marked) {
        detail::core_logger(kSearchLog)
            ->warn("Cannot record {} files as missing from the search index: {}", paths.size(),
                   display(marked.error()));
    }
}

Result<std::string> symbol_names_of(Store& store, std::int64_t file_id) {
    auto stmt = QV_DB(store.connection().prepare("SELECT name FROM symbols WHERE file_id = ?1 ORDER BY id"));
    QV_DB(stmt.bind(1, file_id));
    std::string names;
    while (QV_DB(stmt.step())) {
        if (!names.empty()) names += ' ';
        names += stmt.column<std::string>(0);
    }
    return names;
}

// What bringing one pending path in line takes; nothing when the file has
// changed on disk since it was stored (its next store writes the document).
Result<std::optional<PendingAction>> action_for(Store& store, const std::string& path) {
    auto file = QV_TRY(store.get_file(path));
    if (!file || !file->language || file->language->empty()) {
        return std::optional<PendingAction>(DeleteDocument{path});
    }
    // Read as the index reads its files: below the project folder, no link followed.
    const auto root = store.project_root();
    const auto source_root = root ? SourceRoot::open(*root) : Result<SourceRoot>(std::unexpected(root.error()));
    // The stored path is the name's text: a name that is not UTF-8 is read by its bytes.
    auto content = source_root ? source_root->read_text(text_path(path), kMaxDocumentBytes) : std::nullopt;
    if (!content || base::blake3_hex(*content) != file->hash) return std::optional<PendingAction>();
    SearchDocument document;
    document.path = path;
    document.content = std::move(*content);
    document.language = *file->language;
    document.symbol_names = QV_TRY(symbol_names_of(store, file->id));
    return std::optional<PendingAction>(std::move(document));
}

struct Plan {
    std::vector<std::string> pending;  // every pending path looked at
    std::vector<PendingAction> actions;
};

// The pending paths that `superseded` does not already cover. A store that
// cannot be read leaves the pending paths for a later call.
Plan plan_pending(Store& store, const std::unordered_set<std::string>& superseded) {
    Plan plan;
    auto pending = pending_document_paths(store);
    if (!pending) return plan;
    for (auto& path : *pending) {
        if (!superseded.contains(path)) {
            auto action = action_for(store, path);
            if (!action) return Plan{};
            if (*action) plan.actions.push_back(std::move(**action));
        }
        plan.pending.push_back(std::move(path));
    }
    return plan;
}

Status apply(SearchWriter& writer, const PendingAction& action) {
    if (const auto* document = std::get_if<SearchDocument>(&action)) return writer.add_document(*document);
    return writer.delete_path(std::get<DeleteDocument>(action).path);
}

// One writer, one commit: the pending actions, then `write`. On failure the
// paths of `own` are recorded as pending.
template <typename Write>
Status write_with_pending(Store& store, SearchIndex& index, const std::vector<std::string>& own, const Plan& plan,
                          Write&& write) {
    auto result = [&]() -> Status {
        auto writer = QV_TRY(index.acquire_writer());
        for (const auto& action : plan.actions) QV_TRY(apply(writer, action));
        QV_TRY(write(writer));
        return writer.commit();
    }();
    if (!result) {
        mark_pending(store, own);
        return result;
    }
    if (!plan.pending.empty()) {
        if (auto cleared = update_pending(store, {}, plan.pending); !cleared) {
            detail::core_logger(kSearchLog)
                ->warn("Cannot clear the files written to the search index: {}", display(cleared.error()));
        }
    }
    return {};
}

// Deletes the documents of `deleted`, then writes `documents`, after any
// pending ones, with one writer and one commit; on failure the paths of both
// are recorded as pending and the error is returned.
Status write_search_changes(Store& store, SearchIndex& index, std::span<const std::string> deleted,
                            std::span<const SearchDocument> documents) {
    std::vector<std::string> own(deleted.begin(), deleted.end());
    std::unordered_set<std::string> superseded(deleted.begin(), deleted.end());
    for (const auto& document : documents) {
        own.push_back(document.path);
        superseded.insert(document.path);
    }
    const Plan plan = plan_pending(store, superseded);
    if (deleted.empty() && documents.empty() && plan.pending.empty()) return {};
    return write_with_pending(store, index, own, plan, [&](SearchWriter& writer) -> Status {
        for (const auto& path : deleted) QV_TRY(writer.delete_path(path));
        for (const auto& document : documents) QV_TRY(writer.add_document(document));
        return {};
    });
}

}  // namespace

SearchDocument search_document_for(const std::string& stored_path, const ParsedFile& file) {
    SearchDocument document;
    document.path = stored_path;
    document.content = file.content;
    document.language = file.language;
    for (const auto& symbol : file.symbols) {
        if (!document.symbol_names.empty()) document.symbol_names += ' ';
        document.symbol_names += symbol.name;
    }
    return document;
}

Result<std::vector<std::string>> pending_document_paths(Store& store) {
    auto text = QV_TRY(store.get_metadata(kPendingDocumentsKey));
    if (!text) return std::vector<std::string>();
    return parse_paths(*text);
}

Status write_search_documents(Store& store, SearchIndex& index, std::span<const SearchDocument> documents) {
    return write_search_changes(store, index, {}, documents);
}

Status delete_search_documents(Store& store, SearchIndex& index, std::span<const std::string> paths) {
    return write_search_changes(store, index, paths, {});
}

void mark_documents_pending(Store& store, std::span<const std::string> paths) { mark_pending(store, paths); }

Result<std::size_t> flush_pending_documents(Store& store, SearchIndex& index) {
    auto pending = QV_TRY(pending_document_paths(store));
    if (pending.empty()) return std::size_t{0};
    std::size_t settled = pending.size();
    QV_TRY(write_search_documents(store, index, {}));
    auto left = QV_TRY(pending_document_paths(store));
    return settled > left.size() ? settled - left.size() : 0;
}

}  // namespace quorvane::core
