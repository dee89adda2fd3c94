#include "quorvane/server/search/intel.hpp"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvane/core/search/references.hpp"
#include "quorvane/core/search/symbol_intel.hpp"
#include "quorvane/core/store/symbols.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"

namespace quorvane::server {
namespace {

struct DefinitionQuery {
    std::string file;
    std::int64_t line = 0;
    std::int64_t col = 0;
};

void read_query(net::QueryReader& reader, DefinitionQuery& query) {
    reader.required("file", query.file);
    reader.required("line", query.line);
    reader.with_default("col", query.col);
}

struct IntelQuery {
    core::SymbolIntelQuery query;
};

void read_query(net::QueryReader& reader, IntelQuery& wrapped) {
    auto& query = wrapped.query;
    reader.required("file", query.file);
    reader.required("line", query.line);
    reader.with_default("col", query.col);
    reader.optional("token", query.token);
}

struct ReferencesQuery {
    std::string file;
    std::int64_t line = 0;
    std::optional<std::string> name;
    std::int64_t offset = 0;
    std::int64_t limit = core::kReferencesDefaultLimit;
};

void read_query(net::QueryReader& reader, ReferencesQuery& query) {
    reader.required("file", query.file);
    reader.required("line", query.line);
    reader.optional("name", query.name);
    reader.with_default("offset", query.offset);
    reader.with_default("limit", query.limit);
    if (reader.ok() && query.offset < 0) reader.fail("offset: must not be negative");
    if (reader.ok() && (query.limit < 1 || query.limit > core::kReferencesMaxLimit)) {
        reader.fail("limit: must be between 1 and 1000");
    }
}

}  // namespace

RouteResult get_definition(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<DefinitionQuery>(request));
    auto found = QV_TRY(state.with_store_read([query = std::move(query)](core::Store& store) {
        return core::definition_at(store, query.file, query.line, query.col);
    }));
    if (!found) return std::unexpected(ApiError::not_found("No definition found"));
    return net::Response::json(nlohmann::json{
        {"name", found->name}, {"kind", found->kind}, {"file", found->file}, {"line", found->line}});
}

RouteResult get_symbol_intel(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<IntelQuery>(request));
    auto card = QV_TRY(state.with_store_read([query = std::move(query.query)](core::Store& store) {
        return core::symbol_intel(store, query);
    }));
    if (!card) return net::Response::json_text("null");
    return net::Response::json(card->to_json());
}

RouteResult get_references(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<ReferencesQuery>(request));
    auto page = QV_TRY(state.with_store_read([query = std::move(query)](core::Store& store) {
        return core::references_page(store, query.file, query.line, query.name, query.offset, query.limit);
    }));
    if (!page) return std::unexpected(ApiError::not_found("No symbol starts at that place"));
    return net::Response::json(page->to_json());
}

void register_intel_routes(Routes& routes) {
    routes.get("/api/goto-definition", get_definition);
    routes.get("/api/symbol-intel", get_symbol_intel);
    routes.get("/api/references", get_references);
}

}  // namespace quorvane::server
