#pragma once
// The arguments copy_path and move_path share: the sources, the destination
// (and whether it is an existing folder) and `overwrite`.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/executor/tool.hpp"

namespace quorvane::agent_tools {

struct TransferArgs {
    std::vector<std::string> sources;
    std::filesystem::path destination;
    bool destination_is_dir = false;
    bool overwrite = false;
};

// Reads them as the record `record` ("CopyParams", "MoveParams"); several
// sources need an existing folder: "destination must be an existing
// directory when {doing} multiple sources".
Result<TransferArgs> read_transfer_args(const nlohmann::json& args, std::string_view record, std::string_view doing,
                                        const ToolContext& context);

}  // namespace quorvane::agent_tools
