#include "quorvane/vizede/permissions.hpp"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

#include <fmt/format.h>

#include "quorvane/agent_tools/memory/memory_client.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/core/store/store.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/sdk/native_tool_switches.hpp"
#include "quorvane/vizede/set_result_tool.hpp"

namespace quorvane::vizede {
namespace {

using tasks::TaskReason;

constexpr std::array<std::string_view, 13> kDefaultTools = {
    "read_file",  "read_files",   "search_files", "list_dir",     "code_grep",    "code_search", "symbols",
    "references", "check_errors", "git_read",     "channel_post", "channel_read", "set_result"};
constexpr std::array<std::string_view, 6> kEditTools = {"create_file", "create_files", "edit_file",
                                                        "create_dirs", "move_path",    "copy_path"};
constexpr std::array<std::string_view, 2> kBypassTools = {"run_command", "delete"};
// The granted tools of the library "memory", which the studio's turns lose with the memory switch.
constexpr std::array<std::string_view, 2> kMemoryLibraryTools = {"channel_post", "channel_read"};

// 49c136b1-49f9-4761-acae-3db6d718c431
constexpr std::array<unsigned char, 16> kAgentIdNamespace = {0x49, 0xc1, 0x36, 0xb1, 0x49, 0xf9, 0x47, 0x61,
                                                             0xac, 0xae, 0x3d, 0xb6, 0xd7, 0x18, 0xc4, 0x31};

}  // namespace

quorvane::Result<std::vector<std::string>> tools_for_permission_mode(const std::optional<std::string>& mode) {
    const std::string word = mode.value_or("default");
    std::vector<std::string> out(kDefaultTools.begin(), kDefaultTools.end());
    if (word == "default") return out;
    if (word != "acceptEdits" && word != "bypassPermissions")
        return fail(tasks::runner_error(fmt::format("unknown permission mode: \"{}\"", word)));
    out.insert(out.end(), kEditTools.begin(), kEditTools.end());
    if (word == "bypassPermissions") out.insert(out.end(), kBypassTools.begin(), kBypassTools.end());
    return out;
}

quorvane::Result<std::vector<std::string>> tools_granted_to_run(const std::optional<std::string>& mode) {
    std::vector<std::string> granted = QV_TRY(tools_for_permission_mode(mode));
    const std::vector<std::string> off = sdk::switched_off_native_tools();
    std::erase_if(granted, [&](const std::string& tool) { return std::ranges::find(off, tool) != off.end(); });
    // Asked of the service only while one of them is still granted.
    if (std::ranges::any_of(granted, memory_library_tool) && !agent_tools::user_memory_setting())
        std::erase_if(granted, memory_library_tool);
    return granted;
}

bool memory_library_tool(std::string_view tool) {
    return std::ranges::find(kMemoryLibraryTools, tool) != kMemoryLibraryTools.end();
}

std::optional<std::string> mode_for_tool(std::string_view tool) {
    for (auto name : kEditTools)
        if (name == tool) return "acceptEdits";
    for (auto name : kBypassTools)
        if (name == tool) return "bypassPermissions";
    return std::nullopt;
}

std::string derive_agent_id(const std::string& task_id, const std::optional<std::string>& agent_id) {
    if (agent_id) return *agent_id;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    EVP_DigestUpdate(context, kAgentIdNamespace.data(), kAgentIdNamespace.size());
    EVP_DigestUpdate(context, task_id.data(), task_id.size());
    EVP_DigestFinal_ex(context, digest.data(), &length);
    EVP_MD_CTX_free(context);
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", digest[static_cast<std::size_t>(i)]);
    }
    return out;
}

RunIdentity run_identity(const std::string& task_id, const std::optional<std::string>& channel,
                         const std::optional<std::string>& agent_id) {
    RunIdentity identity{derive_agent_id(task_id, agent_id), task_id, std::nullopt};
    if (channel) {
        std::string trimmed(base::trim_unicode_whitespace(*channel));
        if (!trimmed.empty()) identity.channel = std::move(trimmed);
    }
    return identity;
}

agent_tools::ToolContext tool_context_for(const std::filesystem::path& root, const RunIdentity& identity) {
    agent_tools::ToolContext context(root);
    context.agent_id = identity.agent_id;
    context.task_id = identity.task_id;
    context.shared_channel = identity.channel;
    return context;
}

quorvane::Result<ToolWorkspace> resolve_tool_workspace(const std::string& workdir,
                                                       const std::optional<std::filesystem::path>& run_folder,
                                                       const RunIdentity& identity, std::stop_token stop,
                                                       agent_tools::GroupRecorder on_group) {
    std::error_code code;
    if (!std::filesystem::is_directory(workdir, code))
        return fail(tasks::runner_error(
            fmt::format("agent workdir \"{}\" is not a directory — tool runs require a real workspace", workdir)));
    const auto root = std::filesystem::canonical(workdir, code);
    if (code)
        return fail(
            tasks::runner_error(fmt::format("cannot canonicalize workdir \"{}\": {}", workdir, code.message())));
    auto workspace = core::project_workspace_dir(root);
    if (!workspace) return fail(tasks::runner_error("workspace index dir: " + workspace.error().message));
    std::filesystem::create_directories(*workspace / "index", code);
    if (code) return fail(tasks::runner_error("workspace index dir: " + code.message()));
    auto db = core::index_db_path(root);
    if (!db) return fail(tasks::runner_error("workspace db path: " + db.error().message));
    auto store = core::Store::open(*db);
    if (!store) return fail(tasks::runner_error("open workspace store: " + store.error().message));

    auto handle = std::make_shared<core::StoreLock>(std::move(*store));
    auto context = tool_context_for(root, identity);
    context.extra_root = run_folder;
    context.stop = std::move(stop);
    context.on_group = std::move(on_group);
    auto tools = std::make_shared<agent_tools::ToolDispatcher>(agent_tools::ToolDispatcher::standard(context, handle));
    if (run_folder) tools->register_tool(std::make_shared<SetResultTool>(*run_folder));
    return ToolWorkspace{std::move(handle), std::move(tools)};
}

std::shared_ptr<agent_tools::ToolDispatcher> keep_granted_tools(const agent_tools::ToolDispatcher& tools,
                                                                const std::vector<std::string>& granted) {
    auto kept = std::make_shared<agent_tools::ToolDispatcher>(tools.context());
    for (const auto& definition : tools.definitions())
        if (std::find(granted.begin(), granted.end(), definition.name) != granted.end())
            kept->register_tool(tools.tool(definition.name));
    return kept;
}

}  // namespace quorvane::vizede
