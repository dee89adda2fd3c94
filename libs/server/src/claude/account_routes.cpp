/*
 * Answers the account questions of the pages (providers, models, login, logout, default effort,
 * context usage, house name), mostly by sending one operation to the runner and passing its JSON
 * on. Model lists and effort defaults go through the shared control cache, and login and logout
 * empty it. A runner failure is not raised as a route error: it becomes a JSON body with an
 * "error" member. Query and body records are read first, so a malformed request ends before the
 * runner is asked.
 */
#include "quorvane/server/claude/account_routes.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/sdk/runner_request.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/claude/control_cache.hpp"
#include "quorvane/server/claude/house_name.hpp"
#include "quorvane/server/providers/cli_switches.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/runner/query_turn.hpp"
#include "quorvane/server/runner/runner_credentials.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

// Used for both the model list and the effort default; a kept answer is asked for again after five
// minutes.
constexpr std::chrono::seconds kCacheLife{300};

struct ProviderQuery {
    std::optional<std::string> provider;
    // An empty "provider=" in the query counts the same as none, so both end up at claude_code.
    std::string effective() const { return provider && !provider->empty() ? *provider : std::string("claude_code"); }
};
void read_query(net::QueryReader& reader, ProviderQuery& query) { reader.optional("provider", query.provider); }

struct EffortQuery {
    std::optional<std::string> provider;
    std::optional<std::string> model;
};
void read_query(net::QueryReader& reader, EffortQuery& query) {
    reader.optional("provider", query.provider);
    reader.optional("model", query.model);
}

// Adds the error text to the shape the caller passes in, so a page can read the usual members
// after a failure too: a failed model list becomes {"models": [], "error": "..."}.
net::Response answer_or(Result<Json> answer, Json failure) {
    if (answer) return net::Response::json(*answer);
    failure["error"] = answer.error().message;
    return net::Response::json(failure);
}

RouteResult get_providers(AppState&, net::Request&) {
    const auto switches = read_cli_provider_switches();
    auto answer = sdk::timed_runner_request(Json::object(), "", "list-providers", runner_credentials());
    Json out = answer ? std::move(*answer) : Json{{"providers", Json::array()}, {"error", answer.error().message}};
    // A null answer counts as an empty provider list record; without this line the next check
    // would report it as an error.
    if (out.is_null()) out = Json::object();
    if (!out.is_object())
        out = Json{{"providers", Json::array()}, {"error", "the runner's provider list is not an object"}};
    if (auto it = out.find("providers"); it != out.end() && it->is_array()) {
        for (auto& entry : *it) {
            if (!entry.is_object()) continue;
            const std::string id =
                entry.contains("id") && entry["id"].is_string() ? entry["id"].get<std::string>() : "";
            const auto on = switches.find(id);
            // Null says that no switch is stored for this provider, which a page can tell apart
            // from a stored false. An entry without a string id is looked up as "".
            entry["enabled"] = on == switches.end() ? Json() : Json(on->second);
        }
    }
    const auto cli = switches.find("claude_code");
    const auto key = switches.find("claude_code:api_key");
    // With nothing stored the two switches differ: the CLI itself counts as on, its use of an API
    // key as off.
    out["claude_code_enabled"] = cli == switches.end() ? true : cli->second;
    out["claude_code_api_key"] = key == switches.end() ? false : key->second;
    const auto problem = cli_provider_switches_problem();
    out["switches_problem"] = problem ? Json(*problem) : Json();
    auto anthropic = find_provider_connection("anthropic");
    // A failed lookup and a lookup that finds no connection both come out as false here.
    out["anthropic_connected"] = anthropic && anthropic->has_value();
    return net::Response::json(out);
}

RouteResult get_models(AppState&, net::Request& request) {
    const auto query = QV_TRY(net::query<ProviderQuery>(request));
    const std::string provider = query.effective();
    // The key, such as "list-models|claude_code", names the operation and the provider but not the
    // credentials. A change of account therefore has to clear the cache.
    auto answer = cached_runner_answer("list-models|" + provider, kCacheLife, {Json::object(), provider, "list-models"},
                                       runner_credentials());
    return answer_or(std::move(answer), Json{{"models", Json::array()}});
}

RouteResult post_login(AppState&, net::Request& request) {
    const auto query = QV_TRY(net::query<ProviderQuery>(request));
    Json payload = Json::object();
    // A body that is not a login record is no error: the login goes on without a key.
    if (auto body = base::parse_json(request.body); body && body->is_object()) {
        // Only a string api_key is passed on; other members of the body are dropped.
        if (auto it = body->find("api_key"); it != body->end() && it->is_string()) payload["api_key"] = *it;
    }
    // Stands before the runner request, so the kept answers are gone even when the login then
    // fails.
    clear_control_cache();
    return answer_or(sdk::timed_runner_request(payload, query.effective(), "login", runner_credentials()),
                     Json{{"ok", false}});
}

RouteResult post_logout(AppState&, net::Request& request) {
    const auto query = QV_TRY(net::query<ProviderQuery>(request));
    clear_control_cache();
    return answer_or(sdk::timed_runner_request(Json::object(), query.effective(), "logout", runner_credentials()),
                     Json{{"ok", false}});
}

RouteResult get_effort_default(AppState&, net::Request& request) {
    const auto query = QV_TRY(net::query<EffortQuery>(request));
    const std::string provider = query.provider && !query.provider->empty() ? *query.provider : "claude_code";
    // The runner is told of an absent model with null. The model is also part of the cache key
    // below, as in "effort-default|claude_code|m1", because each model has its own default.
    const Json payload{{"model", query.model ? Json(*query.model) : Json()}};
    auto answer = cached_runner_answer("effort-default|" + provider + "|" + query.model.value_or(""), kCacheLife,
                                       {payload, provider, "effort-default"}, runner_credentials());
    return answer_or(std::move(answer), Json{{"ok", false}});
}

// Every member is optional, so an empty object is a valid request; the handler fills in the
// provider and the folder.
struct ContextUsageRequest {
    std::optional<std::string> provider, resume, cwd, model, effort, system_prompt, instructions, detail;
    std::optional<bool> thinking;
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// A specialization has to stand in the namespace of its template, which is why the server
// namespace is closed above and opened again below. Each string is the JSON name of the member
// beside it.
template <>
struct RecordForm<server::ContextUsageRequest> {
    using R = server::ContextUsageRequest;
    static constexpr std::string_view expecting = "struct ContextUsageRequest";
    static constexpr std::array fields{
        field<&R::provider>("provider", Opt),
        field<&R::resume>("resume", Opt),
        field<&R::cwd>("cwd", Opt),
        field<&R::model>("model", Opt),
        field<&R::effort>("effort", Opt),
        field<&R::thinking>("thinking", Opt),
        field<&R::system_prompt>("system_prompt", Opt),
        field<&R::instructions>("instructions", Opt),
        field<&R::detail>("detail", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

// Keeps the member in the payload as null instead of leaving it out.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

RouteResult post_context_usage(AppState& state, net::Request& request) {
    // Holds the same nine names as the RecordForm above; a new member has to be added to both.
    static constexpr std::string_view kMembers[] = {"provider", "resume",        "cwd",          "model", "effort",
                                                    "thinking", "system_prompt", "instructions", "detail"};
    auto body = QV_TRY(net::json_record(request, kMembers, "struct ContextUsageRequest"));
    auto read = base::form::read_record_object<ContextUsageRequest>(body);
    if (!read) return net::reject_json_data(read.error().message);
    auto root = agent_project_root(state);
    if (!root) return net::Response::json(Json{{"error", "failed to resolve project root"}, {"ok", false}});
    // A given folder is taken from the project root: with the root /p, "sub" becomes /p/sub, while
    // an empty or absent cwd gives /p.
    const std::filesystem::path cwd = read->cwd && !read->cwd->empty() ? *root / *read->cwd : *root;
    const std::string provider = read->provider && !read->provider->empty() ? *read->provider : "claude_code";
    // An empty prompt is turned into none first, so the step below sees a single form of "no
    // prompt given".
    std::optional<std::string> prompt =
        read->system_prompt && !read->system_prompt->empty() ? read->system_prompt : std::nullopt;
    // The instructions have no member of their own in the payload. They reach the runner only
    // inside the claude_code prompt, and for another provider they have no effect.
    if (provider == "claude_code")
        prompt = with_instructions(claude_code_system_prompt(std::move(prompt)), read->instructions);
    // A path may hold bytes that are not UTF-8, and writing such a string as JSON would throw, so
    // the folder is converted first.
    const Json payload{{"cwd", base::utf8_lossy(cwd.string())},
                       {"detail", text_or_null(read->detail)},
                       {"effort", text_or_null(read->effort)},
                       {"model", text_or_null(read->model)},
                       {"resume", text_or_null(read->resume)},
                       {"system_prompt", text_or_null(prompt)},
                       {"thinking", read->thinking ? Json(*read->thinking) : Json()}};
    return answer_or(sdk::timed_runner_request(payload, provider, "context-usage", runner_credentials()),
                     Json{{"ok", false}});
}

RouteResult get_house_name(AppState& state, net::Request&) {
    auto root = state.with_store([](core::Store& store) { return store.project_root(); });
    std::optional<std::filesystem::path> folder;
    // When the project root cannot be read, the name is asked for without a folder and the route
    // still answers.
    if (root) folder = *root;
    return net::Response::json(house_name_for(folder));
}

}  // namespace

// The handlers are local to this source file, so this table is what makes them reachable.
void register_claude_account_routes(Routes& routes) {
    routes.get("/api/claude/providers", get_providers);
    routes.get("/api/claude/models", get_models);
    routes.post("/api/claude/login", post_login);
    routes.post("/api/claude/logout", post_logout);
    routes.get("/api/claude/effort-default", get_effort_default);
    routes.get("/api/claude/home/name", get_house_name);
    routes.post("/api/claude/context-usage", post_context_usage);
}

}  // namespace quorvane::server
