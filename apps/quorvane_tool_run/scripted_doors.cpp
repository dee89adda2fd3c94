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

std::expected<DoorAnswer, std::string> read_outcome(const std::string& key, const json& outcome) {
    const std::string where = "--doors: " + key + ": ";
    if (!outcome.is_object() || outcome.size() != 1) {
        return std::unexpected(where + "each outcome is {\"ok\": <value>} or {\"err\": \"<sentence>\"}");
    }
    if (const auto ok = outcome.find("ok"); ok != outcome.end()) return DoorAnswer(*ok);
    const auto err = outcome.find("err");
    if (err == outcome.end() || !err->is_string()) {
        return std::unexpected(where + "each outcome is {\"ok\": <value>} or {\"err\": \"<sentence>\"}");
    }
    return DoorAnswer(std::unexpected(err->get<std::string>()));
}

std::string root_text(const stdfs::path& root) { return base::utf8_lossy(root.string()); }

class ScriptedConversations final : public agent_tools::ConversationsDoor {
public:
    explicit ScriptedConversations(std::shared_ptr<DoorScriptFile> script) : script_(std::move(script)) {}

    std::expected<std::vector<json>, std::string> search_messages(const stdfs::path& root, std::string_view query,
                                                                  std::size_t limit) override {
        auto answer = script_->call("conversations", "search_messages", {root_text(root), query, limit});
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (answer->is_null()) return std::vector<json>();
        if (!answer->is_array()) return std::unexpected("scripted answer for conversations.search_messages is not a list");
        return std::vector<json>(answer->begin(), answer->end());
    }

    std::expected<std::optional<json>, std::string> read_message(const stdfs::path& root,
                                                                 std::string_view message_id) override {
        auto answer = script_->call("conversations", "read_message", {root_text(root), message_id});
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (answer->is_null()) return std::optional<json>();
        return std::optional(std::move(*answer));
    }

    std::optional<std::string> conversation_title(const stdfs::path& root,
                                                  std::string_view conversation_id) override {
        auto answer = script_->call("conversations", "conversation_title", {root_text(root), conversation_id});
        if (!answer || !answer->is_string()) return std::nullopt;
        return answer->get<std::string>();
    }

private:
    std::shared_ptr<DoorScriptFile> script_;
};

// The doors whose operations take the workspace root and a request record.
#define QV_SCRIPTED_OP(method, door_name, op_name)                                                    \
    DoorAnswer method(const stdfs::path& root, const json& request) override {                         \
        return script_->call(door_name, op_name, json::array({root_text(root), request}));            \
    }

class ScriptedStats final : public agent_tools::StatsDoor {
public:
    explicit ScriptedStats(std::shared_ptr<DoorScriptFile> script) : script_(std::move(script)) {}
    QV_SCRIPTED_OP(overview, "stats", "overview")
    QV_SCRIPTED_OP(query, "stats", "query")
    QV_SCRIPTED_OP(list_sessions, "stats", "sessions")
    QV_SCRIPTED_OP(session_detail, "stats", "session")

private:
    std::shared_ptr<DoorScriptFile> script_;
};

class ScriptedStudio final : public agent_tools::StudioDoor {
public:
    explicit ScriptedStudio(std::shared_ptr<DoorScriptFile> script) : script_(std::move(script)) {}
    DoorAnswer ask(std::string_view tool_name, json input, const agent_tools::ToolContext&) override {
        return script_->call("studio", "ask", json::array({tool_name, std::move(input)}));
    }

private:
    std::shared_ptr<DoorScriptFile> script_;
};

class ScriptedScripts final : public agent_tools::ScriptsDoor {
public:
    explicit ScriptedScripts(std::shared_ptr<DoorScriptFile> script) : script_(std::move(script)) {}
    QV_SCRIPTED_OP(list, "scripts", "list")
    QV_SCRIPTED_OP(output, "scripts", "output")
    QV_SCRIPTED_OP(run, "scripts", "run")
    QV_SCRIPTED_OP(stop, "scripts", "stop")
    QV_SCRIPTED_OP(restart, "scripts", "restart")
    QV_SCRIPTED_OP(list_saved, "scripts", "list_saved")
    QV_SCRIPTED_OP(save, "scripts", "save")
    QV_SCRIPTED_OP(run_saved, "scripts", "run_saved")

private:
    std::shared_ptr<DoorScriptFile> script_;
};

class ScriptedProjectApi final : public agent_tools::ProjectApiDoor {
public:
    explicit ScriptedProjectApi(std::shared_ptr<DoorScriptFile> script) : script_(std::move(script)) {}
    QV_SCRIPTED_OP(status, "project_api", "status")
    QV_SCRIPTED_OP(turn_on, "project_api", "turn_on")
    QV_SCRIPTED_OP(apply, "project_api", "apply")
    QV_SCRIPTED_OP(query, "project_api", "query")
    QV_SCRIPTED_OP(add_records, "project_api", "add")
    QV_SCRIPTED_OP(requests, "project_api", "requests")
    QV_SCRIPTED_OP(turn_off, "project_api", "turn_off")
    QV_SCRIPTED_OP(define_collection, "project_api", "define_collection")
    QV_SCRIPTED_OP(remove_collection, "project_api", "remove_collection")
    QV_SCRIPTED_OP(update_records, "project_api", "update")
    QV_SCRIPTED_OP(delete_records, "project_api", "delete")
    QV_SCRIPTED_OP(events, "project_api", "events")
    QV_SCRIPTED_OP(set_sign_in, "project_api", "set_sign_in")
    QV_SCRIPTED_OP(users, "project_api", "users")
    QV_SCRIPTED_OP(set_user, "project_api", "set_user")
    QV_SCRIPTED_OP(call, "project_api", "call")
    QV_SCRIPTED_OP(set_secret, "project_api", "set_secret")

private:
    std::shared_ptr<DoorScriptFile> script_;
};

#undef QV_SCRIPTED_OP

}  // namespace

std::expected<std::shared_ptr<DoorScriptFile>, std::string> DoorScriptFile::load(const stdfs::path& file) {
    auto text = base::read_file(file);
    if (!text) return std::unexpected("--doors: cannot read " + file.string() + ": " + text.error().message);
    auto parsed = base::parse_json_strict(*text);
    if (!parsed) return std::unexpected("--doors: " + file.string() + " is not JSON: " + parsed.error().message);
    if (!parsed->is_object()) return std::unexpected("--doors: " + file.string() + " must hold a JSON object");

    auto script = std::make_shared<DoorScriptFile>();
    for (const auto& [key, outcomes] : parsed->items()) {
        if (!outcomes.is_array()) return std::unexpected("--doors: " + key + ": the value must be a list of outcomes");
        Entry entry;
        for (const auto& outcome : outcomes) {
            auto read = read_outcome(key, outcome);
            if (!read) return std::unexpected(std::move(read.error()));
            entry.outcomes.push_back(std::move(*read));
        }
        if (!entry.outcomes.empty()) script->entries_.emplace(key, std::move(entry));
    }
    script->calls_file_ = file;
    script->calls_file_ += ".calls";
    return script;
}

DoorAnswer DoorScriptFile::call(std::string_view door, std::string_view op, json args) {
    const std::string key = std::string(door) + "." + std::string(op);
    const json line = {{"args", std::move(args)}, {"door", door}, {"op", op}};
    std::lock_guard lock(mutex_);
    {
        std::ofstream out(calls_file_, std::ios::app | std::ios::binary);
        out << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    }
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::unexpected("no scripted answer for " + key);
    Entry& entry = it->second;
    const std::size_t index = std::min(entry.used, entry.outcomes.size() - 1);
    ++entry.used;
    return entry.outcomes[index];
}

ScriptedDoors make_scripted_doors(std::shared_ptr<DoorScriptFile> script) {
    return ScriptedDoors{
        std::make_shared<ScriptedConversations>(script), std::make_shared<ScriptedStats>(script),
        std::make_shared<ScriptedStudio>(script),        std::make_shared<ScriptedScripts>(script),
        std::make_shared<ScriptedProjectApi>(script),
    };
}

}  // namespace quorvane::tool_run
