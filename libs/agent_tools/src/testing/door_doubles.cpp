#include "quorvane/agent_tools/testing/door_doubles.hpp"

#include <utility>

namespace quorvane::agent_tools::testing {

void DoorScript::answer(const std::string& operation, DoorAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(operation, std::move(answer));
}

std::vector<DoorCall> DoorScript::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

DoorAnswer DoorScript::take(std::string operation, std::filesystem::path root, nlohmann::json request) {
    std::lock_guard lock(mutex_);
    calls_.push_back(DoorCall{operation, std::move(root), std::move(request)});
    auto it = answers_.find(operation);
    if (it == answers_.end()) return std::unexpected("no answer scripted for " + operation);
    return it->second;
}

std::expected<std::vector<nlohmann::json>, std::string> FakeConversationsDoor::search_messages(
    const std::filesystem::path& root, std::string_view query, std::size_t limit) {
    auto answer = take("search_messages", root, {{"query", query}, {"limit", limit}});
    if (!answer) return std::unexpected(answer.error());
    std::vector<nlohmann::json> messages;
    if (answer->is_array()) messages.assign(answer->begin(), answer->end());
    return messages;
}

std::expected<std::optional<nlohmann::json>, std::string> FakeConversationsDoor::read_message(
    const std::filesystem::path& root, std::string_view message_id) {
    auto answer = take("read_message", root, {{"message_id", message_id}});
    if (!answer) return std::unexpected(answer.error());
    if (answer->is_null()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(std::move(*answer));
}

std::optional<std::string> FakeConversationsDoor::conversation_title(const std::filesystem::path& root,
                                                                     std::string_view conversation_id) {
    auto answer = take("conversation_title", root, {{"conversation_id", conversation_id}});
    if (!answer || !answer->is_string()) return std::nullopt;
    return answer->get<std::string>();
}

DoorAnswer FakeStudioDoor::ask(std::string_view tool_name, nlohmann::json input, const ToolContext&) {
    return take("ask", {}, {{"name", tool_name}, {"input", std::move(input)}});
}

DoorAnswer FakeStatsDoor::overview(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("overview", root, request);
}

DoorAnswer FakeStatsDoor::query(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("query", root, request);
}

DoorAnswer FakeStatsDoor::list_sessions(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("list_sessions", root, request);
}

DoorAnswer FakeStatsDoor::session_detail(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("session_detail", root, request);
}

DoorAnswer FakeScriptsDoor::list(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("list", root, request);
}

DoorAnswer FakeScriptsDoor::output(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("output", root, request);
}

DoorAnswer FakeScriptsDoor::run(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("run", root, request);
}

DoorAnswer FakeScriptsDoor::stop(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("stop", root, request);
}

DoorAnswer FakeScriptsDoor::restart(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("restart", root, request);
}

DoorAnswer FakeScriptsDoor::list_saved(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("list_saved", root, request);
}

DoorAnswer FakeScriptsDoor::save(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("save", root, request);
}

DoorAnswer FakeScriptsDoor::run_saved(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("run_saved", root, request);
}

DoorAnswer FakeProjectApiDoor::status(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("status", root, request);
}

DoorAnswer FakeProjectApiDoor::turn_on(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("turn_on", root, request);
}

DoorAnswer FakeProjectApiDoor::apply(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("apply", root, request);
}

DoorAnswer FakeProjectApiDoor::query(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("query", root, request);
}

DoorAnswer FakeProjectApiDoor::add_records(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("add_records", root, request);
}

DoorAnswer FakeProjectApiDoor::requests(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("requests", root, request);
}

DoorAnswer FakeProjectApiDoor::turn_off(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("turn_off", root, request);
}

DoorAnswer FakeProjectApiDoor::define_collection(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("define_collection", root, request);
}

DoorAnswer FakeProjectApiDoor::remove_collection(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("remove_collection", root, request);
}

DoorAnswer FakeProjectApiDoor::update_records(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("update_records", root, request);
}

DoorAnswer FakeProjectApiDoor::delete_records(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("delete_records", root, request);
}

DoorAnswer FakeProjectApiDoor::events(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("events", root, request);
}

DoorAnswer FakeProjectApiDoor::set_sign_in(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("set_sign_in", root, request);
}

DoorAnswer FakeProjectApiDoor::users(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("users", root, request);
}

DoorAnswer FakeProjectApiDoor::set_user(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("set_user", root, request);
}

DoorAnswer FakeProjectApiDoor::call(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("call", root, request);
}

DoorAnswer FakeProjectApiDoor::set_secret(const std::filesystem::path& root, const nlohmann::json& request) {
    return take("set_secret", root, request);
}

}  // namespace quorvane::agent_tools::testing
