#pragma once
// Test doubles of the five doors: each records the calls it gets and answers
// what the test scripted for the operation (by its name), or the failure
// "no answer scripted for <operation>".
#include <quorvane/agent_tools/executor/doors.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::agent_tools::testing {

struct DoorCall {
    std::string operation;
    std::filesystem::path workspace_root;  // empty for the studio
    nlohmann::json request;                 // the request, or the operation's own arguments
};

class DoorScript {
public:
    void answer(const std::string& operation, DoorAnswer answer);
    std::vector<DoorCall> calls() const;

protected:
    DoorAnswer take(std::string operation, std::filesystem::path root, nlohmann::json request);

private:
    mutable std::mutex mutex_;
    std::map<std::string, DoorAnswer> answers_;
    std::vector<DoorCall> calls_;
};

// search_messages answers the scripted JSON array's items; read_message the
// scripted value (null reads as none); conversation_title the scripted
// string (null or a failure read as none).
class FakeConversationsDoor final : public ConversationsDoor, public DoorScript {
public:
    std::expected<std::vector<nlohmann::json>, std::string> search_messages(const std::filesystem::path& root,
                                                                            std::string_view query,
                                                                            std::size_t limit) override;
    std::expected<std::optional<nlohmann::json>, std::string> read_message(const std::filesystem::path& root,
                                                                           std::string_view message_id) override;
    std::optional<std::string> conversation_title(const std::filesystem::path& root,
                                                  std::string_view conversation_id) override;
};

class FakeStatsDoor final : public StatsDoor, public DoorScript {
public:
    DoorAnswer overview(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer query(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer list_sessions(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer session_detail(const std::filesystem::path& root, const nlohmann::json& request) override;
};

class FakeStudioDoor final : public StudioDoor, public DoorScript {
public:
    // Recorded as {"name", "input"}.
    DoorAnswer ask(std::string_view tool_name, nlohmann::json input, const ToolContext& context) override;
};

class FakeScriptsDoor final : public ScriptsDoor, public DoorScript {
public:
    DoorAnswer list(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer output(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer run(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer stop(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer restart(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer list_saved(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer save(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer run_saved(const std::filesystem::path& root, const nlohmann::json& request) override;
};

class FakeProjectApiDoor final : public ProjectApiDoor, public DoorScript {
public:
    DoorAnswer status(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer turn_on(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer apply(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer query(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer add_records(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer requests(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer turn_off(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer define_collection(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer remove_collection(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer update_records(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer delete_records(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer events(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer set_sign_in(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer users(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer set_user(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer call(const std::filesystem::path& root, const nlohmann::json& request) override;
    DoorAnswer set_secret(const std::filesystem::path& root, const nlohmann::json& request) override;
};

}  // namespace quorvane::agent_tools::testing
