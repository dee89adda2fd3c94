#include "quorvane/vizede/set_result_tool.hpp"

#include "quorvane/tasks/result_file.hpp"

namespace quorvane::vizede {

agent_tools::ToolDefinition SetResultTool::definition() const {
    using agent_tools::ParamType;
    return {"set_result",
            "Hand this run its result: `data` is a JSON object with the facts the user should see (the same keys "
            "on every run); `files` lists the files you saved in the run's data directory, by relative path.",
            "tasks",
            {{"data", "The result data, a JSON object.", ParamType::Object, true, std::nullopt},
             {"files", "Files saved in the data directory: paths or {\"path\", \"kind\"} objects.", ParamType::Array,
              false, std::nullopt}}};
}

agent_tools::ToolResult<nlohmann::json> SetResultTool::execute(nlohmann::json args,
                                                               const agent_tools::ToolContext&) const {
    if (!args.is_object() || !args.contains("data"))
        return std::unexpected(agent_tools::ToolError::invalid_parameters("missing field `data`"));
    std::vector<nlohmann::json> files;
    if (auto it = args.find("files"); it != args.end() && !it->is_null()) {
        if (!it->is_array())
            return std::unexpected(agent_tools::ToolError::invalid_parameters("`files` must be an array"));
        for (const auto& file : *it) files.push_back(file.is_string() ? nlohmann::json{{"path", file}} : file);
    }
    auto written = tasks::write_run_result(run_folder_, args["data"], files);
    if (!written) return std::unexpected(agent_tools::ToolError::io(written.error().message));
    return nlohmann::json("result saved to result.json");
}

}  // namespace quorvane::vizede
