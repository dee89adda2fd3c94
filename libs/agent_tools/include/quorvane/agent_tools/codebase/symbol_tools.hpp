#pragma once
// symbols and references: definitions and references as the last indexing
// stored them. Both hold the store lock for the whole call and answer file
// paths relative to the stored project root.
#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstdint>

namespace quorvane::agent_tools {

// {name, kind, file, limit = 50 (at most 200)} -> {"symbols": [{"file",
// "kind", "line", "name", "signature"}], "total"}. The name and file filters
// match anywhere, as SQL LIKE ("_" and "%" are wildcards, the name in any
// ASCII letter case); the kind matches exactly. Unusable values count as absent.
class SymbolsTool final : public LibraryTool {
public:
    static constexpr std::uint64_t kDefaultLimit = 50;
    static constexpr std::uint64_t kMaxLimit = 200;

    explicit SymbolsTool(StoreHandle store) : store_(std::move(store)) {}

    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    StoreHandle store_;
};

// {symbol} -> {"references": [{"file", "kind", "line", "source", "target"}],
// "symbol", "total"}: every relation whose target name is exactly `symbol`,
// by file and line. InvalidArgument "symbol is required" without a string.
class ReferencesTool final : public LibraryTool {
public:
    explicit ReferencesTool(StoreHandle store) : store_(std::move(store)) {}

    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    StoreHandle store_;
};

}  // namespace quorvane::agent_tools
