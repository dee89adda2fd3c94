/*
 * Answers a text query from the project's full-text index instead of reading the source files. The
 * store is opened only to find the project root, which gives the folder of the search index; the
 * hits from there are turned into JSON with project-relative paths. Scores pass through score_json
 * so that they print cleanly.
 */
#include "quorvane/agent_tools/codebase/code_search.hpp"

#include "index_access.hpp"
#include "quorvane/agent_tools/executor/picked_params.hpp"

#include <quorvane/core/path.hpp>
#include <quorvane/core/registry/project_paths.hpp>
#include <quorvane/core/search/search_index.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quorvane::agent_tools {

// Goes through the shortest text of the float so the JSON shows no widening noise: 0.1f cast
// straight to double prints as 0.10000000149011612, while this way it is 0.1. Infinity and NaN
// have no JSON number and become null.
nlohmann::json score_json(float score) {
    if (!std::isfinite(score)) return nullptr;
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, score);
    double value = score;
    std::from_chars(text, written.ptr, value);
    return value;
}

ToolDefinition CodeSearchTool::definition() const {
    return ToolDefinition{
        "code_search",
        "Full-text content search across all indexed files (SQLite FTS5-backed). Returns matching files with "
        "content snippets ranked by relevance.",
        "codebase",
        {
            {"query", "Search query (keyword, phrase, or identifier). Matched against file content and symbol names.",
             ParamType::String, true, std::nullopt},
            {"limit", "Maximum number of results (default 20, max 50)", ParamType::Number, false,
             nlohmann::json(kDefaultLimit)},
        },
    };
}

Result<nlohmann::json> CodeSearchTool::execute(nlohmann::json args, const ToolContext&) const {
    const auto query = picked_string(args, "query");
    if (!query) return std::unexpected(invalid_argument("query is required"));
    // A missing limit gets the default, and one above the maximum is lowered to it.
    const std::uint64_t limit = std::min(picked_count(args, "limit").value_or(kDefaultLimit), kMaxLimit);

    auto guard = QV_TRY(detail::read_index(store_));
    auto root = guard->project_root();
    if (!root) return std::unexpected(detail::index_failure(root.error()));
    // Root and folder are resolved even when the limit is 0, so a broken index setup is reported
    // in that case too.
    auto folder = core::search_index_dir(*root);
    if (!folder) return std::unexpected(detail::index_failure(folder.error()));

    nlohmann::json matches = nlohmann::json::array();
    // The index has no form for a limit of 0: nothing is asked.
    if (limit > 0) {
        auto index = core::SearchIndex::open(*folder);
        if (!index)
            return std::unexpected(internal_error("Failed to open search index: " + core::display(index.error())));
        auto hits = index->search(*query, static_cast<std::int64_t>(limit));
        if (!hits) return std::unexpected(detail::index_failure(hits.error()));
        for (const auto& hit : *hits) {
            matches.push_back(nlohmann::json{
                {"language", hit.language},
                {"path", core::strip_project_root(hit.path, *root)},
                {"score", score_json(hit.score)},
                {"snippet", hit.snippet},
            });
        }
    }
    // Taken before matches is moved from; it counts the returned hits, at most limit.
    const std::size_t total = matches.size();
    return nlohmann::json{{"matches", std::move(matches)}, {"query", *query}, {"total", total}};
}

}  // namespace quorvane::agent_tools
