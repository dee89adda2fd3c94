/*
 * Decodes and checks the shared transfer arguments before anything is touched. The destination
 * comes back resolved and cleared for writing, while the sources stay as raw text that the caller
 * still has to resolve.
 */
#include "filesystem/transfer_args.hpp"

#include <system_error>

#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

namespace quorvane::agent_tools {

Result<TransferArgs> read_transfer_args(const nlohmann::json& args, std::string_view record, std::string_view doing,
                                        const ToolContext& context) {
    const auto reader = QV_TRY(ParamReader::open(args, record, {"sources", "destination", "overwrite"}));
    TransferArgs out;
    out.sources = QV_TRY(reader.required<std::vector<std::string>>("sources", decode_string_list));
    const auto destination_text = QV_TRY(reader.required<std::string>("destination", decode_string));
    out.overwrite = QV_TRY(reader.or_default<bool>("overwrite", decode_bool, false));
    if (out.sources.empty()) return std::unexpected(invalid_argument("sources must not be empty"));

    out.destination = QV_TRY(resolve_workspace_write_path(context, destination_text));
    std::error_code ec;
    // A missing or unreadable destination counts as no folder. One source may then still name a
    // new path, but two sources are refused, since both would land on the same name.
    out.destination_is_dir = std::filesystem::is_directory(out.destination, ec);
    if (out.sources.size() > 1 && !out.destination_is_dir) {
        return std::unexpected(invalid_argument("destination must be an existing directory when " + std::string(doing) +
                                                " multiple sources"));
    }
    return out;
}

}  // namespace quorvane::agent_tools
