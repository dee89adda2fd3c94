#pragma once
// The doors through which tools reach services that live in the embedding
// program (the server, the desktop application, the task daemon): its
// conversations, usage statistics, studio window, scripts and project API.
// The program implements each interface and hands the dispatcher a shared
// handle; tools pass the context's workspace root wherever an operation
// works on the project. Doors are shared and may be called from any thread.
//
// Requests and answers are the JSON records of the tools that use a door;
// a failure is the whole sentence the tool reports.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

class ToolContext;

using DoorAnswer = std::expected<nlohmann::json, std::string>;

// A message is a JSON object: conversation_id, message_id,
// conversation_title, role ("user", "assistant", "tool"), timestamp_ms
// (milliseconds since 1970, or null), content (possibly cut, ending
// "[cut at N of M characters]"), and tool_name for a tool call.
class ConversationsDoor {
public:
    virtual ~ConversationsDoor() = default;
    // The matching messages of the workspace's project; failure "Search conversations: {}".
    virtual std::expected<std::vector<nlohmann::json>, std::string> search_messages(
        const std::filesystem::path& workspace_root, std::string_view query, std::size_t limit) = 0;
    // One message, or none; failure "Read conversation message: {}".
    virtual std::expected<std::optional<nlohmann::json>, std::string> read_message(
        const std::filesystem::path& workspace_root, std::string_view message_id) = 0;
    // The conversation's title trimmed; none when unknown, empty, or the store fails.
    virtual std::optional<std::string> conversation_title(const std::filesystem::path& workspace_root,
                                                          std::string_view conversation_id) = 0;
};

class StatsDoor {
public:
    virtual ~StatsDoor() = default;
    virtual DoorAnswer overview(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer query(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer list_sessions(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer session_detail(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
};

class StudioDoor {
public:
    virtual ~StudioDoor() = default;
    // Sends the tool's request (its name and input, and who the call is for:
    // the context's conversation and agent ids) to the studio window and
    // waits for its answer; fails with "The Studio did not answer within {} s."
    // when none comes in time.
    virtual DoorAnswer ask(std::string_view tool_name, nlohmann::json input, const ToolContext& context) = 0;
};

class ScriptsDoor {
public:
    virtual ~ScriptsDoor() = default;
    virtual DoorAnswer list(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer output(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer run(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer stop(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer restart(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer list_saved(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer save(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer run_saved(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
};

class ProjectApiDoor {
public:
    virtual ~ProjectApiDoor() = default;
    virtual DoorAnswer status(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer turn_on(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer apply(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer query(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer add_records(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer requests(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer turn_off(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer define_collection(const std::filesystem::path& workspace_root,
                                         const nlohmann::json& request) = 0;
    virtual DoorAnswer remove_collection(const std::filesystem::path& workspace_root,
                                         const nlohmann::json& request) = 0;
    virtual DoorAnswer update_records(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer delete_records(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer events(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer set_sign_in(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer users(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer set_user(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer call(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
    virtual DoorAnswer set_secret(const std::filesystem::path& workspace_root, const nlohmann::json& request) = 0;
};

}  // namespace quorvane::agent_tools
