#pragma once
// code_search: the project's full-text index (SQLite FTS5, BM25 ranking)
// asked for the files most relevant to a query.
#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstdint>

namespace quorvane::agent_tools {

// {query, limit = 20 (at most 50)} -> {"matches": [{"language", "path",
// "score", "snippet"}], "query", "total"}, best first. A limit of 0 answers
// no matches without asking the index. The index is opened for the call
// under the store lock, so a search waits for indexing.
class CodeSearchTool final : public LibraryTool {
public:
    static constexpr std::uint64_t kDefaultLimit = 20;
    static constexpr std::uint64_t kMaxLimit = 50;

    explicit CodeSearchTool(StoreHandle store) : store_(std::move(store)) {}

    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    StoreHandle store_;
};

// A 32-bit score as JSON: the shortest decimal that reads back as the same
// float (1.5f -> 1.5, not 1.5000000xx); null when it is not finite.
nlohmann::json score_json(float score);

}  // namespace quorvane::agent_tools
