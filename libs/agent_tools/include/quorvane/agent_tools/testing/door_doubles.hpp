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
    nlohmann::json request;                // the request, or the operation's own arguments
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
    Result<std::vector<nlohmann::json>> search_messages(const std::filesystem::path& root, std::string_view query,
                                                        std::size_t limit) override;
    Result<std::optional<nlohmann::json>> read_message(const std::filesystem::path& root,
                                                       std::string_view message_id) override;
    std::optional<std::string> conversation_title(const std::filesystem::path& root,
                                                  std::string_view conversation_id) override;
};

// Operations are recorded by name with their arguments as JSON; `session`
// reads a scripted null as none.
class FakeStatsDoor final : public StatsDoor, public DoorScript {
public:
    DoorAnswer overview(const std::filesystem::path& root, const StatsWindow& window, bool compare) override;
    DoorAnswer query(const std::filesystem::path& root, const StatsQuery& query) override;
    DoorAnswer sessions(const std::filesystem::path& root, const SessionsQuery& query) override;
    Result<std::optional<nlohmann::json>> session(const std::filesystem::path& root, std::string_view session) override;
};

class FakeStudioDoor final : public StudioDoor, public DoorScript {
public:
    // Recorded as {"name", "input"}.
    DoorAnswer ask(std::string_view tool_name, nlohmann::json input, const ToolContext& context) override;
};

// `output` answers a scripted string (anything else, or a failure, as none);
// `stop` a scripted boolean; run, restart and run_saved succeed on any
// scripted value.
class FakeScriptsDoor final : public ScriptsDoor, public DoorScript {
public:
    DoorAnswer list(const std::filesystem::path& root) override;
    std::optional<std::string> output(const std::filesystem::path& root, std::string_view dir, std::string_view script,
                                      std::size_t max_bytes) override;
    DoorDone run(const std::filesystem::path& root, std::string_view dir, std::string_view script) override;
    Result<bool> stop(const std::filesystem::path& root, std::string_view dir, std::string_view script) override;
    DoorDone restart(const std::filesystem::path& root, std::string_view dir, std::string_view script) override;
    DoorAnswer list_saved(const std::filesystem::path& root) override;
    DoorAnswer save(const std::filesystem::path& root, const nlohmann::json& draft,
                    const std::optional<std::string>& conversation_id,
                    const std::optional<std::string>& agent_id) override;
    DoorDone run_saved(const std::filesystem::path& root, std::string_view id,
                       const std::map<std::string, std::string>& values, bool restart) override;
};

// Each operation is recorded under its scripted name ("delete" for
// delete_record) with its arguments as one JSON object.
class FakeProjectApiDoor final : public ProjectApiDoor, public DoorScript {
public:
    DoorAnswer status(const std::filesystem::path& root) override;
    DoorDone turn_on(const std::filesystem::path& root) override;
    DoorAnswer apply(const std::filesystem::path& root, bool allow_delete) override;
    DoorAnswer query(const std::filesystem::path& root, std::string_view collection,
                     const QueryParams& params) override;
    DoorAnswer add(const std::filesystem::path& root, std::string_view collection,
                   const nlohmann::json& record) override;
    DoorAnswer requests(const std::filesystem::path& root, std::optional<std::uint64_t> after) override;
    DoorDone turn_off(const std::filesystem::path& root) override;
    DoorAnswer define_collection(const std::filesystem::path& root, std::string_view name,
                                 const nlohmann::json& change) override;
    DoorAnswer remove_collection(const std::filesystem::path& root, std::string_view name) override;
    DoorAnswer update(const std::filesystem::path& root, std::string_view collection, std::string_view id,
                      const nlohmann::json& changes) override;
    DoorDone delete_record(const std::filesystem::path& root, std::string_view collection,
                           std::string_view id) override;
    DoorAnswer events(const std::filesystem::path& root, std::optional<std::uint64_t> since, std::uint32_t limit,
                      const std::vector<std::string>& collections) override;
    DoorDone set_sign_in(const std::filesystem::path& root, const std::optional<nlohmann::json>& settings) override;
    DoorAnswer users(const std::filesystem::path& root, const std::optional<std::string>& like,
                     std::uint32_t limit) override;
    DoorAnswer set_user(const std::filesystem::path& root, std::string_view who, const nlohmann::json& change) override;
    DoorAnswer call(const std::filesystem::path& root, std::string_view method, std::string_view path,
                    const std::optional<nlohmann::json>& body, const std::optional<std::string>& as) override;
    DoorDone set_secret(const std::filesystem::path& root, std::string_view name,
                        const std::optional<std::string>& value) override;
};

}  // namespace quorvane::agent_tools::testing
