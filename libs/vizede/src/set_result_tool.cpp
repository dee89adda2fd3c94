#include "quorvane/vizede/set_result_tool.hpp"

#include <fmt/format.h>

#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/tasks/result_file.hpp"

namespace quorvane::vizede {
namespace {

using quorvane::Error;

std::string data_size(std::size_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / 1024.0);
}

}  // namespace

agent_tools::ToolDefinition SetResultTool::definition() const {
    using agent_tools::ParamType;
    return {"set_result",
            "Return this run's RESULT as data: call it once, when the work is done, before your final answer. "
            "\"data\" is the result as JSON (an object: counts, lists, fields — the facts the user will read as a "
            "card; under 64 KiB; big data goes in a file instead). \"files\" lists what you saved in the run's data "
            "directory ($QUORVANE_TASK_DATA_DIR), by path relative to it, each with an optional \"kind\" (data, "
            "report, image…). Calling it again replaces the result. Without it the run has no data, only its log.",
            "task",
            {{"data",
              "The result, as a JSON object. Its shape is yours; keep keys stable across runs so the same card draws "
              "every run.",
              ParamType::Object, true, std::nullopt},
             {"files",
              "Files this run made in its data directory: an array of { \"path\": \"relative/to/the/data/dir\", "
              "\"kind\"?: \"data\" }. Omit when none.",
              ParamType::Array, false, std::nullopt}}};
}

quorvane::Result<nlohmann::json> SetResultTool::execute(nlohmann::json args, const agent_tools::ToolContext&) const {
    if (run_folder_.empty())
        return std::unexpected(
            agent_tools::internal_error("this run has no data directory, so it cannot return a result"));
    const nlohmann::json object = args.is_object() ? args : nlohmann::json::object();
    auto data = object.find("data");
    if (data == object.end()) return std::unexpected(agent_tools::invalid_argument("\"data\" is required"));
    if (!data->is_object())
        return std::unexpected(
            agent_tools::invalid_argument("\"data\" must be a JSON object, e.g. { \"total\": 159 }"));
    std::vector<nlohmann::json> files;
    if (auto it = object.find("files"); it != object.end() && !it->is_null()) {
        if (!it->is_array())
            return std::unexpected(
                agent_tools::invalid_argument("\"files\" must be an array of { \"path\", \"kind\"? }"));
        files.assign(it->begin(), it->end());
    }
    auto written = tasks::write_run_result(run_folder_, *data, files);
    if (!written) return std::unexpected(agent_tools::invalid_argument(written.error().message));
    std::size_t measured = 0;
    try {
        measured = data->dump().size();
    } catch (const nlohmann::json::exception&) {
        measured = 0;
    }
    std::uint64_t file_bytes = 0;
    for (const auto& file : written->files) file_bytes += file.bytes;
    const std::size_t count = written->files.size();
    return nlohmann::json{{"text", fmt::format("Result set: {} of data, {} file{} ({} bytes).", data_size(measured),
                                               count, count == 1 ? "" : "s", file_bytes)}};
}

}  // namespace quorvane::vizede
