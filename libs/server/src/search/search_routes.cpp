// The quick search of the open project and its index counts.
#include "quorvane/server/search/search_routes.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "quorvane/core/search/quick_search.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"

namespace quorvane::server {

namespace {

struct SearchQuery {
    std::string q;
    std::uint64_t limit = 20;
    std::optional<std::string> project;  // the project the page shows (open_project.hpp)
};

void read_query(net::QueryReader& reader, SearchQuery& query) {
    reader.with_default("q", query.q);
    reader.with_default("limit", query.limit);
    reader.optional("project", query.project);
}

// True while the open project's index is not yet built whole (its first
// build runs, or it ended before it was done): the live index then holds
// only what the watcher put in, and a search answers for some files alone.
// A build that failed leaves it so until another one succeeds; the answer
// then names the failure ("index_error").
bool index_incomplete(const AppState& state) {
    const auto active = state.active_project();
    return active && !active->indexed;
}

RouteResult search(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<SearchQuery>(request));
    const auto limit = static_cast<std::int64_t>(
        std::min<std::uint64_t>(query.limit, static_cast<std::uint64_t>(core::kQuickSearchMaxPerList)));
    // Asked before the read: a project marked indexed had its built index
    // put in place before the mark, so the read sees all of it.
    const bool partial = index_incomplete(state);
    // A first build that ended in failure is not coming: the answer says why.
    const auto failure = partial ? state.active_index_failure() : std::nullopt;
    auto results = QV_TRY(state.with_store_read([q = std::move(query.q), limit, project = std::move(query.project)](
                                                    core::Store& store) -> ApiResult<core::QuickSearchResults> {
        QV_TRY(check_open_project(store, project));
        return QV_TRY(core::search_project(store, q, limit));
    }));
    // Replies built as JSON values list members in name order.
    nlohmann::json reply(results.to_json());
    if (partial) reply["partial"] = true;
    if (failure) reply["index_error"] = *failure;
    return net::Response::json(reply);
}

RouteResult stats(AppState& state, net::Request&) {
    auto counts = QV_TRY(state.with_store_read([](core::Store& store) { return store.counts(); }));
    return net::Response::json(nlohmann::json{
        {"directory_count", counts.directory_count},
        {"file_count", counts.file_count},
        {"relation_count", counts.relation_count},
        {"symbol_count", counts.symbol_count},
    });
}

}  // namespace

void register_search_routes(Routes& routes) {
    routes.get("/api/search", search);
    routes.get("/api/stats", stats);
}

}  // namespace quorvane::server
