/*
 * Stands in for the doors with scripted answers and a record of the calls made. A test first
 * stores an answer per operation name with answer, then runs the code under test, then inspects
 * calls. Each fake method packs its arguments into a JSON request and passes it to take, which
 * records the call and looks up the answer; the method then fits that answer to its own return
 * type. Answers are chosen by operation name alone, never by root or arguments. One mutex guards
 * both the answers and the record.
 */
#include "quorvane/agent_tools/testing/door_doubles.hpp"

#include <utility>

namespace quorvane::agent_tools::testing {

void DoorScript::answer(const std::string& operation, DoorAnswer answer) {
    std::lock_guard lock(mutex_);
    // Scripting an operation again replaces its earlier answer; a plain insert would keep the old
    // one.
    answers_.insert_or_assign(operation, std::move(answer));
}

std::vector<DoorCall> DoorScript::calls() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while other threads keep
    // calling the door.
    return calls_;
}

DoorAnswer DoorScript::take(std::string operation, std::filesystem::path root, nlohmann::json request) {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so a call without a scripted answer still shows up in calls. The
    // operation is copied, not moved, because the lookup and the error text below still need it.
    calls_.push_back(DoorCall{operation, std::move(root), std::move(request)});
    auto it = answers_.find(operation);
    if (it == answers_.end()) return fail(Error::Kind::Other, "no answer scripted for " + operation);
    // The answer is copied out and stays in the map, so repeated calls get the same one until it
    // is replaced.
    return it->second;
}

Result<std::vector<nlohmann::json>> FakeConversationsDoor::search_messages(const std::filesystem::path& root,
                                                                           std::string_view query, std::size_t limit) {
    // nlohmann turns a braced list of pairs that each start with a string into an object, here
    // with the keys query and limit. The limit is only recorded; a longer scripted list is
    // returned in full.
    auto answer = take("search_messages", root, {{"query", query}, {"limit", limit}});
    if (!answer) return std::unexpected(answer.error());
    std::vector<nlohmann::json> messages;
    // A scripted answer that is not an array gives an empty list, not an error.
    if (answer->is_array()) messages.assign(answer->begin(), answer->end());
    return messages;
}

Result<std::optional<nlohmann::json>> FakeConversationsDoor::read_message(const std::filesystem::path& root,
                                                                          std::string_view message_id) {
    auto answer = take("read_message", root, {{"message_id", message_id}});
    if (!answer) return std::unexpected(answer.error());
    // A scripted null means the message does not exist: a success holding an empty optional,
    // distinct from the error above.
    if (answer->is_null()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(std::move(*answer));
}

std::optional<std::string> FakeConversationsDoor::conversation_title(const std::filesystem::path& root,
                                                                     std::string_view conversation_id) {
    auto answer = take("conversation_title", root, {{"conversation_id", conversation_id}});
    // The return type has no room for an error, so a failed, unscripted or non-string answer
    // becomes "no title".
    if (!answer || !answer->is_string()) return std::nullopt;
    return answer->get<std::string>();
}

DoorAnswer FakeStudioDoor::ask(std::string_view tool_name, nlohmann::json input, const ToolContext&) {
    // This operation has no root, so an empty path is recorded, and the context is ignored. The
    // tool's name goes into the request, so one scripted answer serves all tool names.
    return take("ask", {}, {{"name", tool_name}, {"input", std::move(input)}});
}

DoorAnswer FakeStatsDoor::overview(const std::filesystem::path& root, const StatsWindow& window, bool compare) {
    return take("overview", root, {{"compare", compare}, {"window", to_json(window)}});
}

DoorAnswer FakeStatsDoor::query(const std::filesystem::path& root, const StatsQuery& query) {
    // The query's JSON is the whole request here, whereas overview puts its window under a key
    // beside compare.
    return take("query", root, to_json(query));
}

DoorAnswer FakeStatsDoor::sessions(const std::filesystem::path& root, const SessionsQuery& query) {
    return take("sessions", root, to_json(query));
}

Result<std::optional<nlohmann::json>> FakeStatsDoor::session(const std::filesystem::path& root,
                                                             std::string_view session) {
    auto answer = take("session", root, {{"session", session}});
    if (!answer) return std::unexpected(answer.error());
    // As in read_message, null stands for a session that was not found.
    if (answer->is_null()) return std::optional<nlohmann::json>();
    return std::optional(std::move(*answer));
}

namespace {
// Reduces an answer to success or failure for operations that return no data. Any scripted JSON
// value, null included, counts as success and its content is dropped.
DoorDone done(const DoorAnswer& answer) {
    if (!answer) return std::unexpected(answer.error());
    return {};
}
}  // namespace

// nullptr becomes a JSON null request, which marks an operation with no arguments besides the
// root.
DoorAnswer FakeScriptsDoor::list(const std::filesystem::path& root) { return take("list", root, nullptr); }

std::optional<std::string> FakeScriptsDoor::output(const std::filesystem::path& root, std::string_view dir,
                                                   std::string_view script, std::size_t max_bytes) {
    // max_bytes is recorded but not applied, so the scripted text comes back whole, whatever its
    // length.
    auto answer = take("output", root, {{"dir", dir}, {"script", script}, {"max_bytes", max_bytes}});
    if (!answer || !answer->is_string()) return std::nullopt;
    return answer->get<std::string>();
}

DoorDone FakeScriptsDoor::run(const std::filesystem::path& root, std::string_view dir, std::string_view script) {
    return done(take("run", root, {{"dir", dir}, {"script", script}}));
}

Result<bool> FakeScriptsDoor::stop(const std::filesystem::path& root, std::string_view dir, std::string_view script) {
    auto answer = take("stop", root, {{"dir", dir}, {"script", script}});
    if (!answer) return std::unexpected(answer.error());
    // Only a scripted true gives true. The type test comes first because get<bool> throws on other
    // types, which give false here.
    return answer->is_boolean() && answer->get<bool>();
}

DoorDone FakeScriptsDoor::restart(const std::filesystem::path& root, std::string_view dir, std::string_view script) {
    return done(take("restart", root, {{"dir", dir}, {"script", script}}));
}

DoorAnswer FakeScriptsDoor::list_saved(const std::filesystem::path& root) { return take("list_saved", root, nullptr); }

DoorAnswer FakeScriptsDoor::save(const std::filesystem::path& root, const nlohmann::json& draft,
                                 const std::optional<std::string>& conversation_id,
                                 const std::optional<std::string>& agent_id) {
    // A missing id is recorded as null under its key, so the request has the same three keys in
    // every call and can be compared as a whole.
    return take("save", root,
                {{"draft", draft},
                 {"conversation_id", conversation_id ? nlohmann::json(*conversation_id) : nlohmann::json()},
                 {"agent_id", agent_id ? nlohmann::json(*agent_id) : nlohmann::json()}});
}

DoorDone FakeScriptsDoor::run_saved(const std::filesystem::path& root, std::string_view id,
                                    const std::map<std::string, std::string>& values, bool restart) {
    // The map becomes a JSON object, with the value names as its keys.
    return done(take("run_saved", root, {{"id", id}, {"values", values}, {"restart", restart}}));
}

namespace {
// An absent value and a present JSON null both come out as null, so a recorded request cannot tell
// them apart.
nlohmann::json optional_json(const std::optional<nlohmann::json>& value) { return value ? *value : nlohmann::json(); }
// Absent text becomes null while an empty string stays "", so the two remain distinct in the
// record.
nlohmann::json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}
}  // namespace

DoorAnswer FakeProjectApiDoor::status(const std::filesystem::path& root) { return take("status", root, nullptr); }
DoorDone FakeProjectApiDoor::turn_on(const std::filesystem::path& root) { return done(take("turn_on", root, nullptr)); }
DoorAnswer FakeProjectApiDoor::apply(const std::filesystem::path& root, bool allow_delete) {
    return take("apply", root, {{"allow_delete", allow_delete}});
}
DoorAnswer FakeProjectApiDoor::query(const std::filesystem::path& root, std::string_view collection,
                                     const QueryParams& params) {
    return take("query", root, {{"collection", collection}, {"params", params}});
}
DoorAnswer FakeProjectApiDoor::add(const std::filesystem::path& root, std::string_view collection,
                                   const nlohmann::json& record) {
    return take("add", root, {{"collection", collection}, {"record", record}});
}
DoorAnswer FakeProjectApiDoor::requests(const std::filesystem::path& root, std::optional<std::uint64_t> after) {
    // No cursor is recorded as null and a cursor of 0 as 0, so a test can check which of the two
    // was passed.
    return take("requests", root, {{"after", after ? nlohmann::json(*after) : nlohmann::json()}});
}
DoorDone FakeProjectApiDoor::turn_off(const std::filesystem::path& root) {
    return done(take("turn_off", root, nullptr));
}
DoorAnswer FakeProjectApiDoor::define_collection(const std::filesystem::path& root, std::string_view name,
                                                 const nlohmann::json& change) {
    return take("define_collection", root, {{"name", name}, {"change", change}});
}
DoorAnswer FakeProjectApiDoor::remove_collection(const std::filesystem::path& root, std::string_view name) {
    return take("remove_collection", root, {{"name", name}});
}
DoorAnswer FakeProjectApiDoor::update(const std::filesystem::path& root, std::string_view collection,
                                      std::string_view id, const nlohmann::json& changes) {
    return take("update", root, {{"collection", collection}, {"id", id}, {"changes", changes}});
}
DoorDone FakeProjectApiDoor::delete_record(const std::filesystem::path& root, std::string_view collection,
                                           std::string_view id) {
    // The operation is named "delete", unlike the method, so answers must be scripted and calls
    // looked up under that name.
    return done(take("delete", root, {{"collection", collection}, {"id", id}}));
}
DoorAnswer FakeProjectApiDoor::events(const std::filesystem::path& root, std::optional<std::uint64_t> since,
                                      std::uint32_t limit, const std::vector<std::string>& collections) {
    // The limit and the collections are recorded without filtering the scripted events.
    return take(
        "events", root,
        {{"since", since ? nlohmann::json(*since) : nlohmann::json()}, {"limit", limit}, {"collections", collections}});
}
DoorDone FakeProjectApiDoor::set_sign_in(const std::filesystem::path& root,
                                         const std::optional<nlohmann::json>& settings) {
    // Missing settings are recorded as null under the settings key; the key itself is never left
    // out.
    return done(take("set_sign_in", root, {{"settings", optional_json(settings)}}));
}
DoorAnswer FakeProjectApiDoor::users(const std::filesystem::path& root, const std::optional<std::string>& like,
                                     std::uint32_t limit) {
    return take("users", root, {{"like", optional_text(like)}, {"limit", limit}});
}
DoorAnswer FakeProjectApiDoor::set_user(const std::filesystem::path& root, std::string_view who,
                                        const nlohmann::json& change) {
    return take("set_user", root, {{"who", who}, {"change", change}});
}
DoorAnswer FakeProjectApiDoor::call(const std::filesystem::path& root, std::string_view method, std::string_view path,
                                    const std::optional<nlohmann::json>& body, const std::optional<std::string>& as) {
    // All four keys are present in each recorded call; body and as are null when not given.
    return take("call", root,
                {{"method", method}, {"path", path}, {"body", optional_json(body)}, {"as", optional_text(as)}});
}
DoorDone FakeProjectApiDoor::set_secret(const std::filesystem::path& root, std::string_view name,
                                        const std::optional<std::string>& value) {
    // A missing value is recorded as null and an empty one as "", which lets a test tell the two
    // requests apart.
    return done(take("set_secret", root, {{"name", name}, {"value", optional_text(value)}}));
}

}  // namespace quorvane::agent_tools::testing
