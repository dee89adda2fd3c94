/*
 * Turns a JSON script into canned answers for the five door interfaces. DoorScriptFile::load
 * checks the whole script up front, and make_scripted_doors hands the one loaded object to five
 * thin adapters. An adapter method packs its arguments into a JSON array, passes them to
 * DoorScriptFile::call under a door and operation name, and reshapes the value or error that comes
 * back into the type its interface wants. The arguments go to the call log and play no part in
 * choosing the answer. During calls, the log and each operation's position in its outcomes are
 * guarded by one mutex.
 */
#include "scripted_doors.hpp"

#include <quorvane/base/file_io.hpp>
#include <quorvane/base/json.hpp>
#include <quorvane/base/text.hpp>

#include <fstream>

namespace quorvane::tool_run {
namespace {

namespace stdfs = std::filesystem;
using agent_tools::DoorAnswer;
using nlohmann::json;

// The result has two layers: the outer error means the script itself is malformed and makes load
// refuse the file, while the inner DoorAnswer is what a door will later answer, which may itself
// be an error.
Result<DoorAnswer> read_outcome(const std::string& key, const json& outcome) {
    const std::string where = "--doors: " + key + ": ";
    // Exactly one key is allowed, so an outcome holding both "ok" and "err" is refused instead of
    // one of them winning.
    if (!outcome.is_object() || outcome.size() != 1) {
        return fail(Error::Kind::InvalidInput,
                    where + "each outcome is {\"ok\": <value>} or {\"err\": \"<sentence>\"}");
    }
    // Tests for the key, not its value, so {"ok": null} counts as a success that carries null.
    if (const auto ok = outcome.find("ok"); ok != outcome.end()) return DoorAnswer(*ok);
    const auto err = outcome.find("err");
    if (err == outcome.end() || !err->is_string()) {
        return fail(Error::Kind::InvalidInput,
                    where + "each outcome is {\"ok\": <value>} or {\"err\": \"<sentence>\"}");
    }
    // The explicit DoorAnswer keeps the scripted failure in the inner layer. Returning the bare
    // fail(...) would make it the outer error, and load would reject a valid script.
    return DoorAnswer(fail(Error::Kind::Other, err->get<std::string>()));
}

std::string root_text(const stdfs::path& root) { return base::utf8_lossy(root.string()); }

class ScriptedConversations final : public agent_tools::ConversationsDoor {
public:
    explicit ScriptedConversations(std::shared_ptr<DoorScriptFile> script) : script_(std::move(script)) {}

    // The limit is logged but not applied: a script listing 5 messages returns all 5 even when
    // limit is 2. Null stands for an empty list, and any other value that is not a list becomes an
    // error.
    Result<std::vector<json>> search_messages(const stdfs::path& root, std::string_view query,
                                              std::size_t limit) override {
        auto answer = script_->call("conversations", "search_messages", {root_text(root), query, limit});
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (answer->is_null()) return std::vector<json>();
        if (!answer->is_array())
            return fail(Error::Kind::Other, "scripted answer for conversations.search_messages is not a list");
        return std::vector<json>(answer->begin(), answer->end());
    }

    Result<std::optional<json>> read_message(const stdfs::path& root, std::string_view message_id) override {
        auto answer = script_->call("conversations", "read_message", {root_text(root), message_id});
        if (!answer) return std::unexpected(std::move(answer.error()));
        // Null means the message was not found, which is a success holding no value and is
        // distinct from a scripted error.
        if (answer->is_null()) return std::optional<json>();
        return std::optional(std::move(*answer));
    }

    // The return type has no room for an error, so a scripted error, a missing entry and a value
    // that is not a string all come out as no title. The call is still logged, and a scripted
    // outcome is still used up.
    std::optional<std::string> conversation_title(const stdfs::path& root, std::string_view conversation_id) override {
        auto answer = script_->call("conversations", "conversation_title", {root_text(root), conversation_id});
        if (!answer || !answer->is_string()) return std::nullopt;
        return answer->get<std::string>();
    }

private:
    std::shared_ptr<DoorScriptFile> script_;
};

class ScriptedStats final : public agent_tools::StatsDoor {
public:
    explicit ScriptedStats(std::shared_ptr<DoorScriptFile> script) : script_(std::move(script)) {}
    DoorAnswer overview(const stdfs::path& root, const agent_tools::StatsWindow& window, bool compare) override {
        // json::array fixes the shape of the arguments. A plain braced list is turned into an
        // object by nlohmann::json when every element is a pair that starts with a string.
        return script_->call("stats", "overview", json::array({root_text(root), to_json(window), compare}));
    }
    DoorAnswer query(const stdfs::path& root, const agent_tools::StatsQuery& query) override {
        return script_->call("stats", "query", json::array({root_text(root), to_json(query)}));
    }
    DoorAnswer sessions(const stdfs::path& root, const agent_tools::SessionsQuery& query) override {
        return script_->call("stats", "sessions", json::array({root_text(root), to_json(query)}));
    }
    // Follows the same convention as read_message: null is a successful answer of no session, and
    // anything else is passed on unchecked.
    Result<std::optional<json>> session(const stdfs::path& root, std::string_view text) override {
        auto answer = script_->call("stats", "session", json::array({root_text(root), text}));
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (answer->is_null()) return std::optional<json>();
        return std::optional(std::move(*answer));
    }

private:
    std::shared_ptr<DoorScriptFile> script_;
};

class ScriptedStudio final : public agent_tools::StudioDoor {
public:
    explicit ScriptedStudio(std::shared_ptr<DoorScriptFile> script) : script_(std::move(script)) {}
    // No workspace root is logged for this operation, since the interface passes none and the tool
    // context is ignored. The arguments are just the tool name and its input.
    DoorAnswer ask(std::string_view tool_name, json input, const agent_tools::ToolContext&) override {
        return script_->call("studio", "ask", json::array({tool_name, std::move(input)}));
    }

private:
    std::shared_ptr<DoorScriptFile> script_;
};

// {"ok": null} (or any value) is a success of run, restart and run_saved;
// output answers a string or, for anything else, none; stop a boolean.
class ScriptedScripts final : public agent_tools::ScriptsDoor {
public:
    explicit ScriptedScripts(std::shared_ptr<DoorScriptFile> script) : script_(std::move(script)) {}
    DoorAnswer list(const stdfs::path& root) override {
        return script_->call("scripts", "list", json::array({root_text(root)}));
    }
    // max_bytes is only logged, so a scripted string longer than that comes back uncut. Errors are
    // folded into an empty result as well.
    std::optional<std::string> output(const stdfs::path& root, std::string_view dir, std::string_view script,
                                      std::size_t max_bytes) override {
        auto answer = script_->call("scripts", "output", json::array({root_text(root), dir, script, max_bytes}));
        if (!answer || !answer->is_string()) return std::nullopt;
        return answer->get<std::string>();
    }
    agent_tools::DoorDone run(const stdfs::path& root, std::string_view dir, std::string_view script) override {
        return done(script_->call("scripts", "run", json::array({root_text(root), dir, script})));
    }
    Result<bool> stop(const stdfs::path& root, std::string_view dir, std::string_view script) override {
        auto answer = script_->call("scripts", "stop", json::array({root_text(root), dir, script}));
        if (!answer) return std::unexpected(std::move(answer.error()));
        // The type test comes first because get<bool> throws on a value that is not a boolean.
        // {"ok": null} therefore answers false, not an error.
        return answer->is_boolean() && answer->get<bool>();
    }
    agent_tools::DoorDone restart(const stdfs::path& root, std::string_view dir, std::string_view script) override {
        return done(script_->call("scripts", "restart", json::array({root_text(root), dir, script})));
    }
    DoorAnswer list_saved(const stdfs::path& root) override {
        return script_->call("scripts", "list_saved", json::array({root_text(root)}));
    }
    DoorAnswer save(const stdfs::path& root, const json& draft, const std::optional<std::string>& conversation_id,
                    const std::optional<std::string>& agent_id) override {
        // A missing id is written as null instead of being left out, so the log line always has
        // four arguments and the agent id is always the fourth.
        return script_->call("scripts", "save",
                             json::array({root_text(root), draft, conversation_id ? json(*conversation_id) : json(),
                                          agent_id ? json(*agent_id) : json()}));
    }
    // The values map is logged as a JSON object, {} when empty. The restart flag is just another
    // argument: the answer comes from "scripts.run_saved" whether it is set or not.
    agent_tools::DoorDone run_saved(const stdfs::path& root, std::string_view id,
                                    const std::map<std::string, std::string>& values, bool restart) override {
        return done(script_->call("scripts", "run_saved", json::array({root_text(root), id, values, restart})));
    }

private:
    // Keeps only success or failure; the value of an "ok" outcome is dropped.
    static agent_tools::DoorDone done(const DoorAnswer& answer) {
        if (!answer) return std::unexpected(answer.error());
        return {};
    }
    std::shared_ptr<DoorScriptFile> script_;
};

// These three helpers write an absent optional as JSON null, which keeps every later argument at a
// fixed position in the logged array.
json optional_value(const std::optional<json>& value) { return value ? *value : json(); }
json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(); }
json optional_count(std::optional<std::uint64_t> value) { return value ? json(*value) : json(); }

// Does for ScriptedProjectApi what the private member of the same name does for ScriptedScripts.
agent_tools::DoorDone done(const DoorAnswer& answer) {
    if (!answer) return std::unexpected(answer.error());
    return {};
}

// The call log holds each operation's arguments after the workspace root.
class ScriptedProjectApi final : public agent_tools::ProjectApiDoor {
public:
    explicit ScriptedProjectApi(std::shared_ptr<DoorScriptFile> script) : script_(std::move(script)) {}
    DoorAnswer status(const stdfs::path& root) override { return ask("status", root, json::array()); }
    agent_tools::DoorDone turn_on(const stdfs::path& root) override {
        return done(ask("turn_on", root, json::array()));
    }
    DoorAnswer apply(const stdfs::path& root, bool allow_delete) override {
        return ask("apply", root, json::array({allow_delete}));
    }
    DoorAnswer query(const stdfs::path& root, std::string_view collection,
                     const agent_tools::QueryParams& params) override {
        return ask("query", root, json::array({collection, params}));
    }
    DoorAnswer add(const stdfs::path& root, std::string_view collection, const json& record) override {
        return ask("add", root, json::array({collection, record}));
    }
    DoorAnswer requests(const stdfs::path& root, std::optional<std::uint64_t> after) override {
        return ask("requests", root, json::array({optional_count(after)}));
    }
    agent_tools::DoorDone turn_off(const stdfs::path& root) override {
        return done(ask("turn_off", root, json::array()));
    }
    DoorAnswer define_collection(const stdfs::path& root, std::string_view name, const json& change) override {
        return ask("define_collection", root, json::array({name, change}));
    }
    DoorAnswer remove_collection(const stdfs::path& root, std::string_view name) override {
        return ask("remove_collection", root, json::array({name}));
    }
    DoorAnswer update(const stdfs::path& root, std::string_view collection, std::string_view id,
                      const json& changes) override {
        return ask("update", root, json::array({collection, id, changes}));
    }
    // The operation is named "delete", unlike the method, so the script key is
    // "project_api.delete".
    agent_tools::DoorDone delete_record(const stdfs::path& root, std::string_view collection,
                                        std::string_view id) override {
        return done(ask("delete", root, json::array({collection, id})));
    }
    // The collection names stay together as one nested list. With no since, a limit of 10 and
    // collections a and b, the arguments after the root are null, 10, ["a","b"].
    DoorAnswer events(const stdfs::path& root, std::optional<std::uint64_t> since, std::uint32_t limit,
                      const std::vector<std::string>& collections) override {
        return ask("events", root, json::array({optional_count(since), limit, collections}));
    }
    agent_tools::DoorDone set_sign_in(const stdfs::path& root, const std::optional<json>& settings) override {
        return done(ask("set_sign_in", root, json::array({optional_value(settings)})));
    }
    DoorAnswer users(const stdfs::path& root, const std::optional<std::string>& like, std::uint32_t limit) override {
        return ask("users", root, json::array({optional_text(like), limit}));
    }
    DoorAnswer set_user(const stdfs::path& root, std::string_view who, const json& change) override {
        return ask("set_user", root, json::array({who, change}));
    }
    // An absent body and a body that is JSON null look the same in the log, as both are written as
    // null.
    DoorAnswer call(const stdfs::path& root, std::string_view method, std::string_view path,
                    const std::optional<json>& body, const std::optional<std::string>& as) override {
        return ask("call", root, json::array({method, path, optional_value(body), optional_text(as)}));
    }
    agent_tools::DoorDone set_secret(const stdfs::path& root, std::string_view name,
                                     const std::optional<std::string>& value) override {
        return done(ask("set_secret", root, json::array({name, optional_text(value)})));
    }

private:
    // Puts the root in front of the operation's own arguments, so callers must pass an array
    // without it. For root /w, apply with allow_delete true is logged as ["/w",true], and status,
    // which passes an empty array, as ["/w"].
    DoorAnswer ask(std::string_view op, const stdfs::path& root, json args) {
        args.insert(args.begin(), root_text(root));
        return script_->call("project_api", op, std::move(args));
    }
    std::shared_ptr<DoorScriptFile> script_;
};

}  // namespace

// Every outcome is checked here, so a malformed one is reported before any tool runs, even for an
// operation that is never called. Keys are not compared with the known operations; one that no
// door asks for is just never looked up.
Result<std::shared_ptr<DoorScriptFile>> DoorScriptFile::load(const stdfs::path& file) {
    auto text = base::read_file(file);
    if (!text) return fail(text.error().kind, "--doors: cannot read " + file.string() + ": " + text.error().message);
    auto parsed = base::parse_json_strict(*text);
    if (!parsed)
        return fail(Error::Kind::Parse, "--doors: " + file.string() + " is not JSON: " + parsed.error().message);
    if (!parsed->is_object())
        return fail(Error::Kind::InvalidInput, "--doors: " + file.string() + " must hold a JSON object");

    auto script = std::make_shared<DoorScriptFile>();
    for (const auto& [key, outcomes] : parsed->items()) {
        if (!outcomes.is_array())
            return fail(Error::Kind::InvalidInput, "--doors: " + key + ": the value must be a list of outcomes");
        Entry entry;
        for (const auto& outcome : outcomes) {
            auto read = read_outcome(key, outcome);
            if (!read) return std::unexpected(std::move(read.error()));
            entry.outcomes.push_back(std::move(*read));
        }
        // An empty list is skipped, so its operation behaves as if it had no entry. This also
        // guarantees that a stored entry has at least one outcome, which call relies on when it
        // subtracts 1 from the size.
        if (!entry.outcomes.empty()) script->entries_.emplace(key, std::move(entry));
    }
    script->calls_file_ = file;
    // The += operator on a path appends text without a separator, so doors.json gives
    // doors.json.calls beside it, where /= would name a file inside doors.json.
    script->calls_file_ += ".calls";
    return script;
}

DoorAnswer DoorScriptFile::call(std::string_view door, std::string_view op, json args) {
    const std::string key = std::string(door) + "." + std::string(op);
    const json line = {{"args", std::move(args)}, {"door", door}, {"op", op}};
    // Held across both the log write and the choice of outcome, so concurrent calls appear in the
    // log in the order in which they took their answers.
    std::lock_guard lock(mutex_);
    {
        // Written before the lookup, so calls without a scripted answer are logged too. Append
        // mode keeps the lines of earlier runs, and the inner block closes the file before the
        // answer is returned.
        std::ofstream out(calls_file_, std::ios::app | std::ios::binary);
        out << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    }
    const auto it = entries_.find(key);
    if (it == entries_.end()) return fail(Error::Kind::Other, "no scripted answer for " + key);
    Entry& entry = it->second;
    // Stops at the last outcome. With two outcomes, used runs 0, 1, 2, 3 and the index 0, 1, 1, 1.
    const std::size_t index = std::min(entry.used, entry.outcomes.size() - 1);
    ++entry.used;
    // Returns a copy, because the last outcome may have to be given again.
    return entry.outcomes[index];
}

// All five doors share ownership of the same script, so their calls go to one log in one order,
// and the script lives as long as any door does.
ScriptedDoors make_scripted_doors(std::shared_ptr<DoorScriptFile> script) {
    return ScriptedDoors{
        std::make_shared<ScriptedConversations>(script), std::make_shared<ScriptedStats>(script),
        std::make_shared<ScriptedStudio>(script),        std::make_shared<ScriptedScripts>(script),
        std::make_shared<ScriptedProjectApi>(script),
    };
}

}  // namespace quorvane::tool_run
