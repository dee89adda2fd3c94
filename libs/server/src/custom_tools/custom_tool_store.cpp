/*
 * Keeps each custom tool as one JSON file in a "tools" folder, either the user's own or that of
 * the active workspace. Loading reads both folders, lets a workspace tool take the place of a user
 * tool with the same name, and returns the rest sorted; a lookup by name searches that merged
 * list. Saving validates the tool, builds its path from scope and name, and writes the file
 * atomically. Create and update hold the record file lock from their existence check through the
 * write, so the answer to the check still holds when the file is written.
 */
#include "quorvane/server/custom_tools/custom_tool_store.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/save_base.hpp"
#include "quorvane/server/user_records/front_matter.hpp"
#include "quorvane/server/user_records/record_files.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::global_data::custom_tools";

// Compares names byte by byte, so "Zip" comes before "awk". Equal names keep the order they came
// in.
void sort_by_name(std::vector<CustomTool>& tools) {
    std::stable_sort(tools.begin(), tools.end(),
                     [](const CustomTool& a, const CustomTool& b) { return a.name < b.name; });
}

// The path and the reason are both escaped because file names and parser messages can carry
// control characters into the log.
void skip(std::string_view what, const stdfs::path& path, std::string_view why) {
    base::logger(kLogTarget)
        ->warn("Skipping tool {}: {}: {}", base::escape_control_chars(path.string()), what,
               base::escape_control_chars(why));
}

}  // namespace

stdfs::path user_tools_dir() { return user_scope_dir() / "tools"; }

// The name is validated before it becomes part of a path. With no project root, a workspace tool
// fails with the message given here.
Result<stdfs::path> tool_file_path(Scope scope, std::string_view name, const OptionalRoot& root) {
    if (auto broken = validate_tool_name(name)) return fail(Error::Kind::InvalidInput, *broken);
    const stdfs::path folder =
        QV_TRY(scope_folder(scope, root, "Cannot resolve workspace tool path: no active project"));
    return folder / "tools" / (std::string(name) + ".json");
}

// Follows symbolic links, so a link whose target is gone counts as no tool.
Result<bool> custom_tool_exists(Scope scope, std::string_view name, const OptionalRoot& root) {
    const stdfs::path path = QV_TRY(tool_file_path(scope, name, root));
    std::error_code ec;
    return stdfs::exists(stdfs::status(path, ec));
}

Result<std::vector<CustomTool>> load_tools_dir(const stdfs::path& folder, Scope scope) {
    std::vector<CustomTool> tools;
    std::error_code ec;
    // A folder that was never made is an empty list, not an error.
    if (!stdfs::exists(stdfs::status(folder, ec))) return tools;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(file_error(folder, ec));
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(file_error(folder, ec));
        const stdfs::path& path = it->path();
        // A separate error code keeps a failed look at one entry from being taken for a failure of
        // the folder walk.
        std::error_code status_ec;
        if (!stdfs::is_regular_file(stdfs::status(path, status_ec)) || path.extension() != ".json") continue;
        const std::string stem = path.stem().string();
        if (stem.empty() || !base::is_valid_utf8(stem)) continue;
        auto text = base::read_file(path);
        // Bad encoding is turned into a read error, so it takes the same skip path as an
        // unreadable file and the other tools still load.
        if (text && !base::is_valid_utf8(*text))
            text = fail(Error::Kind::InvalidInput, "stream did not contain valid UTF-8");
        if (!text) {
            skip("read error", path, text.error().message);
            continue;
        }
        auto tool = CustomTool::read(*text);
        if (!tool) {
            skip("parse error", path, tool.error().message);
            continue;
        }
        // The file's place decides name and scope, whatever its text says: a.json copied to b.json
        // loads as tool "b".
        tool->name = stem;
        tool->scope = scope;
        tools.push_back(std::move(*tool));
    }
    // A failed increment moves the iterator to the end, which stops the loop, so the error has to
    // be looked for here.
    if (ec) return std::unexpected(file_error(folder, ec));
    sort_by_name(tools);
    return tools;
}

Result<std::vector<CustomTool>> load_custom_tools(const OptionalRoot& root) {
    std::vector<CustomTool> merged = QV_TRY(load_tools_dir(user_tools_dir(), Scope::User));
    if (!root) return merged;
    const stdfs::path folder = QV_TRY(scope_folder(Scope::Workspace, root, "")) / "tools";
    std::vector<CustomTool> own = QV_TRY(load_tools_dir(folder, Scope::Workspace));
    // With user tools a and b and workspace tools b and c, the user's b is dropped and the result
    // is a, the workspace's b, and c.
    std::erase_if(merged, [&](const CustomTool& user) {
        return std::any_of(own.begin(), own.end(), [&](const CustomTool& tool) { return tool.name == user.name; });
    });
    merged.insert(merged.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    // Both halves are sorted already, but joined end to end they are not.
    sort_by_name(merged);
    return merged;
}

// An empty optional means no such tool; an error means the folders could not be read.
Result<std::optional<CustomTool>> find_custom_tool(std::string_view name, const OptionalRoot& root) {
    for (auto& tool : QV_TRY(load_custom_tools(root))) {
        if (tool.name == name) return std::optional<CustomTool>(std::move(tool));
    }
    return std::optional<CustomTool>();
}

// Overwrites an existing file and takes no lock itself; the create and update functions hold it
// around this call.
Status save_custom_tool(const CustomTool& tool, const OptionalRoot& root) {
    if (auto broken = validate_custom_tool(tool)) return fail(Error::Kind::InvalidInput, *broken);
    const stdfs::path path = QV_TRY(tool_file_path(tool.scope, tool.name, root));
    std::string text;
    // The JSON library throws on text it cannot encode, such as invalid UTF-8; callers expect a
    // Status instead.
    try {
        text = custom_tool_file_text(tool);
    } catch (const nlohmann::json::exception& error) {
        return fail(Error::Kind::Internal, std::string("serialize tool: ") + error.what());
    }
    return base::write_file_atomic(path, text, base::FileMode::keep_or(0600));
}

Status create_custom_tool(const CustomTool& tool, const OptionalRoot& root) {
    auto lock = lock_record_files();
    if (QV_TRY(custom_tool_exists(tool.scope, tool.name, root)))
        return fail(Error::Kind::AlreadyExists, "tool '" + tool.name + "' already exists at this scope");
    return save_custom_tool(tool, root);
}

// When a base is given, the stored tool is put in the same reply form and checked against it
// before the write. Without one, the stored file is replaced unchecked.
Status update_custom_tool(const CustomTool& tool, const OptionalRoot& root, const std::optional<nlohmann::json>& base) {
    auto lock = lock_record_files();
    if (!QV_TRY(custom_tool_exists(tool.scope, tool.name, root)))
        return fail(Error::Kind::NotFound, "tool '" + tool.name + "' not found at this scope");
    if (base) {
        std::optional<nlohmann::json> stored;
        const stdfs::path path = QV_TRY(tool_file_path(tool.scope, tool.name, root));
        if (auto text = base::read_file(path))
            if (auto read = CustomTool::read(*text)) {
                // Name and scope are filled in as loading does, so the reply built here matches
                // the one a reader gets for this file.
                read->name = tool.name;
                read->scope = tool.scope;
                stored = custom_tool_reply_json(*read);
            }
        QV_TRY(check_save_base(stored, *base, "this tool"));
    }
    return save_custom_tool(tool, root);
}

Status delete_custom_tool(Scope scope, std::string_view name, const OptionalRoot& root) {
    return remove_record_file(QV_TRY(tool_file_path(scope, name, root)));
}

}  // namespace quorvane::server
