#pragma once
// code_grep: a regular expression over the project's files on disk
// (grep_workspace), each match annotated with the indexed symbol around it.
#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstdint>

namespace quorvane::agent_tools {

// {pattern, path, ignore_case = false, context = 0, limit = 50 (at most 200)}
// -> {"matches": [GrepMatch], "pattern", "total", "truncated"}. The store
// lock is held for the whole call. `path` (relative to the stored project
// root, or absolute under it) must stay inside the root also once its
// symbolic links are resolved. A limit of 0 answers no matches (truncated).
class CodeGrepTool final : public LibraryTool {
public:
    static constexpr std::uint64_t kDefaultLimit = 50;
    static constexpr std::uint64_t kMaxLimit = 200;

    explicit CodeGrepTool(StoreHandle store) : store_(std::move(store)) {}

    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    StoreHandle store_;
};

}  // namespace quorvane::agent_tools
