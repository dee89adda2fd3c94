#pragma once
// set_result: an agent hands the run its result data (and the files it
// saved) as the run folder's result.json. Parallel callers never mix: each
// write goes through a temporary file of its own and a rename.
#include <filesystem>

#include "quorvane/agent_tools/executor/tool.hpp"

namespace quorvane::vizede {

class SetResultTool final : public agent_tools::LibraryTool {
public:
    explicit SetResultTool(std::filesystem::path run_folder) : run_folder_(std::move(run_folder)) {}

    agent_tools::ToolDefinition definition() const override;
    quorvane::Result<nlohmann::json> execute(nlohmann::json args,
                                             const agent_tools::ToolContext& context) const override;

private:
    std::filesystem::path run_folder_;
};

}  // namespace quorvane::vizede
