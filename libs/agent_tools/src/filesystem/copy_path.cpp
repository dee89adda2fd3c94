#include "quorvane/agent_tools/filesystem/copy_path.hpp"

#include "filesystem/remove_tree.hpp"
#include "filesystem/transfer_args.hpp"
#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/core/path.hpp>

#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

struct CopyReport {
    nlohmann::json copied = nlohmann::json::array();
    nlohmann::json failed = nlohmann::json::array();

    void fail(const std::string& path, const std::string& error) {
        failed.push_back({{"path", path}, {"error", error}});
    }
};

// One source of the call; every problem is a failed entry of the report.
void copy_one(const ToolContext& context, const std::string& source_text, const stdfs::path& destination,
              bool destination_is_dir, bool overwrite, CopyReport& report) {
    auto resolved = resolve_workspace_path(context, source_text);
    if (!resolved) return report.fail(source_text, resolved.error().display());
    const stdfs::path& source = *resolved;
    const std::string shown = core::path_text(source);

    std::error_code ec;
    const auto own_status = stdfs::symlink_status(source, ec);
    if (ec || !stdfs::exists(own_status)) return report.fail(shown, "Source does not exist");
    if (stdfs::is_symlink(own_status)) return report.fail(shown, "symbolic links are not copied");
    if (!stdfs::is_directory(own_status) && !stdfs::is_regular_file(own_status)) {
        return report.fail(shown, "only regular files and folders are copied");
    }

    stdfs::path target = destination;
    if (destination_is_dir) {
        if (!source.has_filename()) return report.fail(shown, "Source has no basename");
        target = destination / source.filename();
    }
    if (auto outside = outside_tool_folders(context, target, core::path_text(target)); !outside)
        return report.fail(shown, outside.error().display());
    if (same_place(source, target)) return report.fail(shown, "source and target are the same path");
    if (stdfs::is_directory(own_status) && place_within(target, source)) {
        return report.fail(shown, "cannot copy a directory into itself");
    }

    const auto target_status = stdfs::symlink_status(target, ec);
    if (!stdfs::exists(target_status)) {
        if (target.has_parent_path() && !stdfs::exists(target.parent_path(), ec)) {
            stdfs::create_directories(target.parent_path(), ec);
            if (ec) return report.fail(shown, ec.message());
        }
    } else if (!overwrite) {
        return report.fail(shown,
                           "Target already exists: " + core::path_text(target) + " (use overwrite: true to replace)");
    } else {
        // Replacing a folder that holds the source would remove the source with it.
        if (place_within(source, target))
            return report.fail(shown, "target holds the source: " + core::path_text(target));
        // A link is removed itself, never what it points to.
        if (auto error = remove_path(target, true)) return report.fail(shown, *error);
    }

    if (auto error = copy_recursive(source, target)) return report.fail(shown, *error);
    report.copied.push_back({{"from", shown}, {"to", core::path_text(target)}});
}

}  // namespace

ToolDefinition CopyPathTool::definition() const {
    return ToolDefinition{
        "copy_path",
        "Copy files and directories. If `destination` is an existing directory, each source is copied into it "
        "(keeping its basename). Otherwise (single source only), `destination` is the new path. Recursive for "
        "directories. New files are picked up by the watcher.",
        "filesystem",
        {
            {"sources", "Array of source paths (files or directories) to copy", ParamType::Array, true, std::nullopt},
            {"destination",
             "Target path. Existing directory → sources are copied into it; otherwise target is the new path (single "
             "source only).",
             ParamType::String, true, std::nullopt},
            {"overwrite", "If true, replace target when it already exists", ParamType::Boolean, false,
             nlohmann::json(false)},
        },
    };
}

Result<nlohmann::json> CopyPathTool::execute(nlohmann::json args, const ToolContext& context) const {
    const TransferArgs call = QV_TRY(read_transfer_args(args, "CopyParams", "copying", context));
    CopyReport report;
    for (const auto& source : call.sources) {
        copy_one(context, source, call.destination, call.destination_is_dir, call.overwrite, report);
    }
    return nlohmann::json{{"copied", std::move(report.copied)}, {"failed", std::move(report.failed)}};
}

std::optional<std::string> copy_recursive(const stdfs::path& source, const stdfs::path& target) {
    std::error_code ec;
    const auto status = stdfs::symlink_status(source, ec);
    if (ec) return ec.message();
    if (stdfs::is_symlink(status)) return std::nullopt;  // never copied, never followed
    // Pipes, sockets and devices have no contents to copy (and opening a pipe
    // would wait for a writer): they are left out like links.
    if (!stdfs::is_directory(status) && !stdfs::is_regular_file(status)) return std::nullopt;
    if (!stdfs::is_directory(status)) {
        stdfs::copy_file(source, target, stdfs::copy_options::none, ec);
        if (ec) return ec.message();
        return std::nullopt;
    }
    stdfs::create_directories(target, ec);
    if (ec) return ec.message();
    stdfs::directory_iterator it(source, ec);
    if (ec) return ec.message();
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (auto error = copy_recursive(it->path(), target / it->path().filename())) return error;
    }
    if (ec) return ec.message();
    return std::nullopt;
}

}  // namespace quorvane::agent_tools
