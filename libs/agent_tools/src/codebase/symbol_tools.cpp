#include "quorvane/agent_tools/codebase/symbol_tools.hpp"

#include "index_access.hpp"
#include "quorvane/agent_tools/executor/picked_params.hpp"

#include <quorvane/core/path.hpp>
#include <quorvane/core/store/symbols.hpp>

#include <algorithm>

namespace quorvane::agent_tools {

ToolDefinition SymbolsTool::definition() const {
    return ToolDefinition{
        "symbols",
        "Find symbol definitions (functions, classes, structs, etc.) in the codebase index. Supports filtering by "
        "name, kind, and file.",
        "codebase",
        {
            {"name", "Symbol name substring to search for", ParamType::String, false, std::nullopt},
            {"kind",
             "Symbol kind filter: function, class, struct, const, interface, type_alias, enum, trait, impl, element",
             ParamType::String, false, std::nullopt},
            {"file", "File path substring to filter symbols by file", ParamType::String, false, std::nullopt},
            {"limit", "Maximum number of results (default 50, max 200)", ParamType::Number, false,
             nlohmann::json(kDefaultLimit)},
        },
    };
}

Result<nlohmann::json> SymbolsTool::execute(nlohmann::json args, const ToolContext&) const {
    const auto name = picked_string(args, "name");
    const auto kind = picked_string(args, "kind");
    const auto file = picked_string(args, "file");
    const std::uint64_t limit = std::min(picked_count(args, "limit").value_or(kDefaultLimit), kMaxLimit);

    auto guard = QV_TRY(detail::read_index(store_));
    auto root = guard->project_root();
    if (!root) return std::unexpected(detail::index_failure(root.error()));
    auto rows = core::search_symbols(*guard, name, kind, file, static_cast<std::int64_t>(limit));
    if (!rows) return std::unexpected(detail::index_failure(rows.error()));

    nlohmann::json symbols = nlohmann::json::array();
    for (const auto& row : *rows) {
        symbols.push_back(nlohmann::json{
            {"file", core::strip_project_root(row.path, *root)},
            {"kind", row.symbol.kind},
            {"line", row.symbol.line_start},
            {"name", row.symbol.name},
            {"signature", row.symbol.signature ? nlohmann::json(*row.symbol.signature) : nlohmann::json(nullptr)},
        });
    }
    const std::size_t total = symbols.size();
    return nlohmann::json{{"symbols", std::move(symbols)}, {"total", total}};
}

ToolDefinition ReferencesTool::definition() const {
    return ToolDefinition{
        "references",
        "Find all references to a symbol across the codebase \xe2\x80\x94 who calls it, imports it, or uses its type.",
        "codebase",
        {
            {"symbol", "Symbol name to find references for", ParamType::String, true, std::nullopt},
        },
    };
}

Result<nlohmann::json> ReferencesTool::execute(nlohmann::json args, const ToolContext&) const {
    const auto symbol = picked_string(args, "symbol");
    if (!symbol) return std::unexpected(invalid_argument("symbol is required"));

    auto guard = QV_TRY(detail::read_index(store_));
    auto root = guard->project_root();
    if (!root) return std::unexpected(detail::index_failure(root.error()));
    auto rows = core::references_to_name(*guard, *symbol);
    if (!rows) return std::unexpected(detail::index_failure(rows.error()));

    nlohmann::json references = nlohmann::json::array();
    for (const auto& row : *rows) {
        references.push_back(nlohmann::json{
            {"file", core::strip_project_root(row.source_path, *root)},
            {"kind", row.relation.kind},
            {"line", row.relation.line},
            {"source", row.source_name},
            {"target", row.relation.target_name},
        });
    }
    const std::size_t total = references.size();
    return nlohmann::json{{"references", std::move(references)}, {"symbol", *symbol}, {"total", total}};
}

}  // namespace quorvane::agent_tools
