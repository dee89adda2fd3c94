/*
 * Decodes the arguments of the file-creating tools, applies them inside the workspace and reports
 * successful changes to IndexSync. A single file and a batch both go through create_file_at, so
 * they share one order of steps: resolve the path, refuse an existing target unless overwriting,
 * see to the parent folder, write, then tell the index. The index comes last because a failed
 * write returns early and must leave it as it was. Directories take another route: a path that
 * fails is listed in the answer and the loop goes on.
 */
#include "quorvane/agent_tools/filesystem/create_file.hpp"

#include "filesystem/write_file.hpp"
#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/core/path.hpp>

#include <system_error>
#include <vector>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

// One element of the `files` array. decode_file_spec returns it only with both fields decoded, so
// the batch loop never meets a half-filled one.
struct FileSpec {
    std::string path;
    std::string content;
};

Result<FileSpec> decode_file_spec(const nlohmann::json& value) {
    const auto reader = QV_TRY(ParamReader::read(value, "struct FileSpec", {"path", "content"}));
    FileSpec file;
    file.path = QV_TRY(reader.field<std::string>("path", decode_string));
    file.content = QV_TRY(reader.field<std::string>("content", decode_string));
    return file;
}

// stdfs::status follows links, so a link whose target is gone counts as absent. The error_code
// overload keeps a failed lookup from throwing; `ec` itself is not consulted.
bool exists_following_links(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::exists(stdfs::status(path, ec));
}

}  // namespace

// `created` is a constant because a failed creation leaves create_file_at as an error and yields
// no CreateResult.
nlohmann::json CreateResult::to_json() const {
    return nlohmann::json{{"created", true}, {"path", path}, {"size_bytes", size_bytes}};
}

Result<CreateResult> create_file_at(const ToolContext& context, IndexSync& sync, std::string_view path,
                                    std::string_view content, bool create_dirs, bool overwrite) {
    const stdfs::path target = QV_TRY(resolve_workspace_write_path(context, path));
    // Messages and results carry the resolved path, not the text the caller sent.
    const std::string shown = core::path_text(target);
    if (!overwrite && exists_following_links(target)) {
        return std::unexpected(
            already_exists_error("File already exists: " + shown + " (use overwrite: true to replace)"));
    }
    if (target.has_parent_path() && !exists_following_links(target.parent_path())) {
        // The atomic writer would make the folders itself; without create_dirs
        // a missing folder is the caller's mistake.
        if (!create_dirs) {
            return std::unexpected(io_error(std::make_error_code(std::errc::no_such_file_or_directory).message()));
        }
        // A value here is an error text; an empty optional means the folders are there. The `true`
        // asks for missing folders further up as well, the argument for which CreateDirsTool
        // passes create_parents.
        if (auto error = make_workspace_folders(context, target.parent_path(), true))
            return std::unexpected(io_error(*error));
    }
    QV_TRY(write_workspace_file(context, target, content));
    sync.file_changed(context, target);
    // The size is in bytes, not characters: a UTF-8 "é" adds 2.
    return CreateResult{shown, content.size()};
}

ToolDefinition CreateFileTool::definition() const {
    return ToolDefinition{
        "create_file",
        "Create a new file with content",
        "filesystem",
        {
            {"path", "Path for the new file", ParamType::String, true, std::nullopt},
            {"estimated_lines",
             "Your rough estimate of the finished file's line count — always declare it, before content",
             ParamType::Integer, false, std::nullopt},
            {"content", "File content", ParamType::String, true, std::nullopt},
            {"create_dirs", "Create parent directories if needed", ParamType::Boolean, false, nlohmann::json(true)},
            {"overwrite", "Overwrite if file exists", ParamType::Boolean, false, nlohmann::json(false)},
        },
    };
}

Result<nlohmann::json> CreateFileTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader =
        QV_TRY(ParamReader::open(args, "CreateParams", {"path", "content", "create_dirs", "overwrite"}));
    const auto path = QV_TRY(reader.required<std::string>("path", decode_string));
    const auto content = QV_TRY(reader.required<std::string>("content", decode_string));
    // The fallbacks here and the defaults in definition() are written out separately, so a changed
    // default has to be changed in both places.
    const bool create_dirs = QV_TRY(reader.or_default<bool>("create_dirs", decode_bool, true));
    const bool overwrite = QV_TRY(reader.or_default<bool>("overwrite", decode_bool, false));

    IndexSync sync = IndexSync::open(store_, context);
    const CreateResult result = QV_TRY(create_file_at(context, sync, path, content, create_dirs, overwrite));
    return result.to_json();
}

// The description and the `files` text spell the limit out as a literal 2, while execute() tests
// kMaxFilesPerCreate; a new limit has to be carried into both texts by hand.
ToolDefinition CreateFilesTool::definition() const {
    return ToolDefinition{
        "create_files",
        "Create multiple files in a single call (batched write; max 2 files per call — split larger work into "
        "sequential calls)",
        "filesystem",
        {
            {"files",
             "Array of { path, estimated_lines, content } objects — one per file to create (max 2 per call). "
             "estimated_lines = rough final line count, declared before content",
             ParamType::Array, true, std::nullopt},
            {"create_dirs", "Create parent directories if needed (applies to all)", ParamType::Boolean, false,
             nlohmann::json(true)},
            {"overwrite", "Overwrite existing files (applies to all)", ParamType::Boolean, false,
             nlohmann::json(false)},
        },
    };
}

Result<nlohmann::json> CreateFilesTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader = QV_TRY(ParamReader::open(args, "BatchCreateParams", {"files", "create_dirs", "overwrite"}));
    // The whole list is decoded before the loop starts, so a malformed second entry ends the call
    // before the first file is written. The size check below likewise comes before any write.
    const auto files = QV_TRY(reader.required<std::vector<FileSpec>>("files", decode_list<FileSpec>(decode_file_spec)));
    const bool create_dirs = QV_TRY(reader.or_default<bool>("create_dirs", decode_bool, true));
    const bool overwrite = QV_TRY(reader.or_default<bool>("overwrite", decode_bool, false));
    // The sentence keeps the tool's earlier name, which models were taught.
    if (files.size() > kMaxFilesPerCreate) {
        return std::unexpected(invalid_argument("write_files accepts at most " + std::to_string(kMaxFilesPerCreate) +
                                                " files per call (got " + std::to_string(files.size()) +
                                                "). Split the work into multiple sequential write_files calls."));
    }

    // One IndexSync serves the whole batch and is lent to create_file_at by reference.
    IndexSync sync = IndexSync::open(store_, context);
    nlohmann::json written = nlohmann::json::array();
    // Files are written in the order given, and each one sees the effects of those before it. If
    // the same path comes twice, the second entry is refused as existing without overwrite, and
    // with overwrite its content replaces the first.
    for (const auto& file : files) {
        // The first failure ends the call; files written before it stay.
        const CreateResult result =
            QV_TRY(create_file_at(context, sync, file.path, file.content, create_dirs, overwrite));
        // This list reaches the caller only when every file succeeds; an early return drops it and
        // leaves just the error.
        written.push_back(result.to_json());
    }
    return written;
}

ToolDefinition CreateDirsTool::definition() const {
    return ToolDefinition{
        "create_dirs",
        "Create one or more directories. With create_parents (default true), intermediate dirs are created like "
        "`mkdir -p`.",
        "filesystem",
        {
            {"paths", "Array of directory paths to create", ParamType::Array, true, std::nullopt},
            {"create_parents",
             "If true (default), create intermediate parent dirs; if false, error when parent is missing",
             ParamType::Boolean, false, nlohmann::json(true)},
        },
    };
}

Result<nlohmann::json> CreateDirsTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader = QV_TRY(ParamReader::open(args, "CreateDirsParams", {"paths", "create_parents"}));
    const auto paths = QV_TRY(reader.required<std::vector<std::string>>("paths", decode_string_list));
    const bool create_parents = QV_TRY(reader.or_default<bool>("create_parents", decode_bool, true));

    // Each path ends up in exactly one of these lists. For a new directory named twice, the first
    // mention goes to `created` and the second to `existed`, since the folder is on disk by then.
    nlohmann::json created = nlohmann::json::array();
    nlohmann::json existed = nlohmann::json::array();
    nlohmann::json failed = nlohmann::json::array();
    std::vector<stdfs::path> made;
    for (const auto& text : paths) {
        auto resolved = resolve_workspace_write_path(context, text);
        if (!resolved) {
            // No resolved path exists at this point, so the caller's own text identifies the
            // entry.
            failed.push_back({{"error", resolved.error().display()}, {"path", text}});
            continue;
        }
        const std::string shown = core::path_text(*resolved);
        std::error_code ec;
        // Links are followed: a link to a directory counts as an existing directory, and a link to
        // a file lands in `failed`.
        const auto status = stdfs::status(*resolved, ec);
        if (stdfs::exists(status)) {
            if (stdfs::is_directory(status)) {
                existed.push_back(shown);
            } else {
                failed.push_back({{"error", "Path exists but is not a directory"}, {"path", shown}});
            }
            continue;
        }
        if (auto error = make_workspace_folders(context, *resolved, create_parents)) {
            failed.push_back({{"error", *error}, {"path", shown}});
            continue;
        }
        created.push_back(shown);
        // Kept as a path beside the text in `created`, because the index call after the loop needs
        // the path itself.
        made.push_back(*resolved);
    }

    // The index is opened only when there is something to report; a call whose paths all existed
    // or failed does not touch it.
    if (!made.empty()) {
        IndexSync sync = IndexSync::open(store_, context);
        for (const auto& dir : made) sync.dir_created(context, dir);
    }
    return nlohmann::json{
        {"created", std::move(created)}, {"existed", std::move(existed)}, {"failed", std::move(failed)}};
}

}  // namespace quorvane::agent_tools
