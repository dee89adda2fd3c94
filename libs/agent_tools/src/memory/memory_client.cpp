/*
 * Talks to the remote service that keeps agent memories and standing orders, and works out whose
 * memory a conversation uses. The named operations build a path and go through `memory_get` or
 * `memory_post`, which send it with the account token and turn bad statuses and unreadable bodies
 * into errors; deleting sends its own request in the same way. To find the owner,
 * `resolve_agent_field` takes the conversation's agent if it has one, and otherwise goes from the
 * workspace folder through the local project registry to a project id and that project's agent.
 */
#include "quorvane/agent_tools/memory/memory_client.hpp"

#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/agent_tools/remote/remote_request.hpp"

#include <quorvane/base/file_io.hpp>
#include <quorvane/base/json.hpp>
#include <quorvane/base/paths.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/services/git_remote.hpp>
#include <quorvane/core/services/remote_service.hpp>

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;

// The URL as an error sentence shows it: without any user:password of the base.
std::string shown_url(const std::string& url) { return core::strip_url_user_info(url); }

std::string segment(std::string_view id) { return percent_encode(id); }

// The registry comparison, the lookup URL and the JSON bodies need valid UTF-8, which a file name
// on disk need not be. Going through one function gives each of them the same spelling of a root.
std::string root_text(const stdfs::path& root) { return base::utf8_lossy(root.string()); }

// The `projects` array of ~/.quorvane/projects.json; none when the file is
// missing, unreadable or of another shape.
std::optional<nlohmann::json> registry_projects() {
    auto text = base::read_file(home_data_dir() / "projects.json");
    if (!text) return std::nullopt;
    auto parsed = base::parse_json(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto projects = parsed->find("projects");
    if (projects == parsed->end() || !projects->is_array()) return std::nullopt;
    return std::move(*projects);
}

// The pointer leads into `object` and is good only while that lives, so callers copy the text out
// before returning it. A value that is not an object gives null, which lets callers pass a member
// on without checking its type first.
const nlohmann::json* string_member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Only the JSON boolean `true` counts; 1 or "true" does not.
bool is_active(const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    const auto it = entry.find("active");
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// Compares the text exactly, without resolving links or trailing slashes: an entry "/home/u/app"
// is not found for "/home/u/app/". The result points into `projects`.
const nlohmann::json* entry_for_root(const nlohmann::json& projects, const std::string& root) {
    for (const auto& entry : projects) {
        const nlohmann::json* path = string_member(entry, "path");
        if (path != nullptr && path->get_ref<const std::string&>() == root) return &entry;
    }
    return nullptr;
}

// When several entries are marked active, the one listed earliest wins.
const nlohmann::json* first_active(const nlohmann::json& projects) {
    for (const auto& entry : projects) {
        if (is_active(entry)) return &entry;
    }
    return nullptr;
}

// The field as trimmed non-empty text, or none.
std::optional<std::string> trimmed_field(const nlohmann::json& object, std::string_view field) {
    const nlohmann::json* value = string_member(object, field);
    if (value == nullptr) return std::nullopt;
    const std::string_view text = base::trim_unicode_whitespace(value->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace

// Prefers the service's own sentence. {"detail": "x"} and {"detail": {"message": "x"}} both give
// "<operation>: x"; any other body, such as a list under `detail` or plain HTML, falls back to the
// HTTP status.
Error service_error(std::string_view operation, int status, std::string_view body) {
    const std::string lead = std::string(operation) + ": ";
    if (auto parsed = base::parse_json(body); parsed && parsed->is_object()) {
        if (const auto detail = parsed->find("detail"); detail != parsed->end()) {
            if (detail->is_string()) return internal_error(lead + detail->get<std::string>());
            if (const nlohmann::json* message = string_member(*detail, "message")) {
                return internal_error(lead + message->get<std::string>());
            }
        }
    }
    return internal_error(lead + "HTTP " + status_with_reason(status));
}

// Has three outcomes: an error, the parsed body, or an empty value for 404. What a missing record
// means is left to the caller: `fetch_memory` blames the name, `lookup_project_id` reports no
// project, and `get_standing_orders` treats it as a fault of the service.
Result<std::optional<nlohmann::json>> memory_get(std::string_view prefix, std::string_view tail) {
    const std::string url = core::api_url(std::string(prefix) + std::string(tail));
    // This text leads error messages, so it is built from the URL without its user and password,
    // while the request below uses the full one.
    const std::string operation = "GET " + shown_url(url);
    auto response = send_with_account_token(operation, "GET", url);
    if (!response) return std::unexpected(std::move(response.error()));
    // Has to come before the `ok` check, which would turn a missing record into a service error.
    if (response->status == 404) return std::optional<nlohmann::json>();
    if (!response->ok()) return std::unexpected(service_error(operation, response->status, response->body));
    auto parsed = base::parse_json(response->body);
    if (!parsed) return std::unexpected(internal_error("parse response: " + parsed.error().message));
    return std::optional(std::move(*parsed));
}

// Unlike `memory_get`, a 404 is an error here, and a successful answer must carry JSON.
Result<nlohmann::json> memory_post(std::string_view tail, const nlohmann::json& body) {
    const std::string url = core::api_url(std::string(kMemoryPrefix) + std::string(tail));
    const std::string operation = "POST " + shown_url(url);
    auto response = send_with_account_token(operation, "POST", url, &body);
    if (!response) return std::unexpected(std::move(response.error()));
    if (!response->ok()) return std::unexpected(service_error(operation, response->status, response->body));
    auto parsed = base::parse_json(response->body);
    if (!parsed) return std::unexpected(internal_error("parse response: " + parsed.error().message));
    return std::move(*parsed);
}

Result<void> delete_standing_order(std::string_view agent_id, std::string_view order_id) {
    const std::string url =
        core::api_url(std::string(kMemoryPrefix) + "/agents/" + segment(agent_id) + "/pins/" + segment(order_id));
    const std::string operation = "DELETE " + shown_url(url);
    auto response = send_with_account_token(operation, "DELETE", url);
    if (!response) return std::unexpected(std::move(response.error()));
    // A 404 is an error too, so deleting an order that is already gone reports a failure. On
    // success the body is not looked at.
    if (!response->ok()) return std::unexpected(service_error(operation, response->status, response->body));
    return {};
}

Result<nlohmann::json> fetch_memory(std::string_view agent_id, std::string_view name) {
    auto record = memory_get(kMemoryPrefix, "/agents/" + segment(agent_id) + "/memories/" + percent_encode(name));
    if (!record) return std::unexpected(std::move(record.error()));
    // The name comes from the model, so a miss is reported as an invalid argument and says where
    // the right label is found.
    if (!*record) {
        return std::unexpected(invalid_argument("no memory named \"" + std::string(name) +
                                                "\" \u2014 use the exact [name] label from your agent-memory block"));
    }
    return std::move(**record);
}

Result<nlohmann::json> post_agent_memory(std::string_view agent_id, const nlohmann::json& record) {
    return memory_post("/agents/" + segment(agent_id) + "/memories", record);
}

Result<nlohmann::json> get_standing_orders(std::string_view agent_id) {
    auto answer = memory_get(kMemoryPrefix, "/agents/" + segment(agent_id) + "/pins");
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) return std::unexpected(internal_error("pins endpoint returned nothing"));
    return std::move(**answer);
}

Result<nlohmann::json> post_standing_order(std::string_view agent_id, const nlohmann::json& body) {
    return memory_post("/agents/" + segment(agent_id) + "/pins", body);
}

// Answers true only when the settings say so outright: `localOnly` must be present and false, and
// `quorvane_memory` present and true. A failed request, a missing field or another type all read
// as off, so a caller cannot tell "off" from "could not ask".
bool user_memory_setting() {
    auto answer = memory_get(kApiPrefix, "/user-settings");
    if (!answer || !*answer || !(*answer)->is_object()) return false;
    const nlohmann::json& top = **answer;
    const auto settings = top.find("settings");
    if (settings == top.end() || !settings->is_object()) return false;
    const auto local_only = settings->find("localOnly");
    const auto memory = settings->find("quorvane_memory");
    return local_only != settings->end() && local_only->is_boolean() && !local_only->get<bool>() &&
           memory != settings->end() && memory->is_boolean() && memory->get<bool>();
}

// The root itself when the registry lists it; otherwise the path of the first active project, and
// the root again when there is no usable registry or active path. With only "/home/u/app" listed
// and active, a workspace at "/home/u/tmp" answers "/home/u/app".
std::string registry_project_path(const stdfs::path& workspace_root) {
    std::string root = root_text(workspace_root);
    const auto projects = registry_projects();
    if (!projects) return root;
    if (entry_for_root(*projects, root) != nullptr) return root;
    if (const nlohmann::json* active = first_active(*projects)) {
        if (const nlohmann::json* path = string_member(*active, "path")) return path->get<std::string>();
    }
    return root;
}

// Looks in the same order as `registry_project_path`, but for labels, and ends at the folder's own
// name.
std::string registry_project_label(const stdfs::path& workspace_root) {
    const auto projects = registry_projects();
    if (!projects) return folder_label(workspace_root);
    if (const nlohmann::json* own = entry_for_root(*projects, root_text(workspace_root))) {
        if (const nlohmann::json* label = string_member(*own, "label")) return label->get<std::string>();
    }
    if (const nlohmann::json* active = first_active(*projects)) {
        if (const nlohmann::json* label = string_member(*active, "label")) return label->get<std::string>();
    }
    return folder_label(workspace_root);
}

std::string folder_label(const stdfs::path& workspace_root) {
    // Trailing slashes are dropped below because the file name of "/home/u/app/" is empty, while
    // that of "/home/u/app" is "app". The last character is kept, so "/" stays a path.
    std::string text = workspace_root.string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const stdfs::path name = stdfs::path(text).filename();
    // "/" has no file name, and "." or ".." would say nothing as a label, so these get a fixed
    // name.
    if (name.empty() || name == "." || name == ".." || name == "/") return "studio";
    return base::utf8_lossy(name.string());
}

std::string workspace_root_text(const ToolContext& context) { return root_text(context.workspace_root); }

// Keeps "could not ask" apart from "not registered": the first is an error, the second an empty
// value. An answer without a text `id` also counts as not registered.
Result<std::optional<std::string>> lookup_project_id(const stdfs::path& workspace_root) {
    auto answer = memory_get(
        kApiPrefix, "/projects/lookup?workspace_path=" + percent_encode(registry_project_path(workspace_root)));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) return std::optional<std::string>();
    if (const nlohmann::json* id = string_member(**answer, "id")) return std::optional(id->get<std::string>());
    return std::optional<std::string>();
}

Result<std::string> require_project_id(const stdfs::path& workspace_root) {
    auto id = lookup_project_id(workspace_root);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!*id) {
        return std::unexpected(internal_error("no registered project for " + registry_project_path(workspace_root) +
                                              " \u2014 open this folder as a project to use its memory"));
    }
    return std::move(**id);
}

// Tries the sources in a fixed order: the conversation's own agent, then the refusal for a
// conversation without one, then the project's agent. `field` names the member of the agent record
// to return.
Result<std::string> resolve_agent_field(const ToolContext& context, std::string_view field) {
    // An id of nothing but whitespace is treated as no agent. The view points into `context`,
    // which outlives this call.
    const std::string_view agent =
        context.agent_id ? base::trim_unicode_whitespace(*context.agent_id) : std::string_view();
    if (!agent.empty()) {
        // The id is already known, so no request is made; whether the service still has that agent
        // shows only when the id is used.
        if (field == "agent_id") return std::string(agent);
        auto record = memory_get(kMemoryPrefix, "/agents/" + segment(agent));
        if (!record) return std::unexpected(std::move(record.error()));
        // A record that is gone and one without usable text in `field` end in the same refusal
        // below.
        if (*record) {
            if (auto value = trimmed_field(**record, field)) return std::move(*value);
        }
        return std::unexpected(
            invalid_argument("the agent this conversation uses (" + std::string(agent) +
                             ") is not one of yours any more \u2014 pick its memory again in the model picker"));
    }
    // Stands before the project route, so a conversation set to have no agent does not end up
    // using the project's memory.
    if (context.agentless) {
        return std::unexpected(invalid_argument(
            "this conversation has no agent, so it keeps no memory \u2014 the user can pick one in the model "
            "picker's Agent row"));
    }

    const std::string label = registry_project_label(context.workspace_root);
    auto project = require_project_id(context.workspace_root);
    if (!project) return std::unexpected(std::move(project.error()));
    nlohmann::json body = {{"name", label},
                           {"description", "Project memory for " + label + " \u2014 grown by /sleep"},
                           {"origin", "studio"}};
    // The label and description travel with the request to name the memory, while the project is
    // identified by the id in the path.
    auto answer = memory_post("/projects/" + segment(*project) + "/resolve", body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->is_object()) {
        // Here even `agent_id` is read from the returned record, since no id was known beforehand.
        // An answer without a usable `agent` is taken to mean that the project has memory turned
        // off.
        if (const auto agent_record = answer->find("agent"); agent_record != answer->end()) {
            if (auto value = trimmed_field(*agent_record, field)) return std::move(*value);
        }
    }
    return std::unexpected(
        invalid_argument("this project keeps no memory \u2014 turn on Quorvane Memory for it to recall or carve"));
}

}  // namespace quorvane::agent_tools
