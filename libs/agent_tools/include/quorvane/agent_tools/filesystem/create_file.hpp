#pragma once
// create_file, create_files and create_dirs: new files and folders in the
// workspace, each announced to the project index (index_sync.hpp). Files are
// written through a temporary file and a rename (write_file.hpp), so a failed
// write leaves an existing file whole.
#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/filesystem/index_sync.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

// The most files create_files writes in one call.
inline constexpr std::size_t kMaxFilesPerCreate = 2;

// What one written file answers. JSON: {"created", "path", "size_bytes"}.
struct CreateResult {
    std::string path;
    std::uint64_t size_bytes = 0;

    nlohmann::json to_json() const;
};

// Writes one file: refuses an existing path unless `overwrite` ("File
// already exists: {} (use overwrite: true to replace)"), creates missing
// parent folders when `create_dirs`, writes `content` byte for byte and
// tells `sync`.
Result<CreateResult> create_file_at(const ToolContext& context, IndexSync& sync, std::string_view path,
                                    std::string_view content, bool create_dirs, bool overwrite);

class CreateFileTool final : public LibraryTool {
public:
    explicit CreateFileTool(StoreHandle store) : store_(std::move(store)) {}
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    StoreHandle store_;
};

class CreateFilesTool final : public LibraryTool {
public:
    explicit CreateFilesTool(StoreHandle store) : store_(std::move(store)) {}
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    StoreHandle store_;
};

class CreateDirsTool final : public LibraryTool {
public:
    explicit CreateDirsTool(StoreHandle store) : store_(std::move(store)) {}
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    StoreHandle store_;
};

}  // namespace quorvane::agent_tools
