#include "quorvane/server/mcp/mcp_routes.hpp"

#include <sys/stat.h>

#include <array>
#include <future>
#include <mutex>
#include <optional>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/mcp/masked_list.hpp"
#include "quorvane/server/mcp/mcp_host.hpp"
#include "quorvane/server/mcp/server_list.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {
namespace {

using Json = nlohmann::json;
namespace stdfs = std::filesystem;

auto log() { return base::logger("quorvane_server::routes::mcp"); }

// Names the copy a damaged list was set aside as, on an answer that reads as no servers.
constexpr std::string_view kSetAsideHeader = "X-Quorvane-Set-Aside";

// The detail reply, with its sentence noted for the request log as the
// shared error reply notes its own.
net::Response detail(int status, const std::string& message) {
    net::Response response = net::Response::json(Json{{"detail", message}}, status);
    response.extensions.insert(ErrorNote{message});
    return response;
}

// ---- the list ----------------------------------------------------------------

RouteResult get_server_list(AppState&, net::Request&) {
    auto path = mcp::mcp_servers_path();
    Result<std::optional<Json>> read = path ? mcp::read_server_list_file(*path, "quorvane_server::routes::mcp_servers")
                                            : Result<std::optional<Json>>(std::unexpected(path.error()));
    if (!read) {
        log()->warn("the MCP server list was not served: {}", read.error().message);
        return detail(500,
                      "Your MCP server list could not be read (" + read.error().message + "). Nothing was changed.");
    }
    // The page is given the list with its credentials masked; a save of a
    // masked value unchanged keeps the credential (put_server_list).
    if (*read) return net::Response::json(mcp::masked_server_list(**read));
    net::Response empty = net::Response::json(Json::object());
    // A list set aside as damaged reads as none: the answer says where its
    // servers went (a header, so the list's own members stay server names).
    if (auto copy = mcp::set_aside_list_copy(*path)) {
        empty.headers.set(std::string(kSetAsideHeader), *copy);
        empty.headers.set("Access-Control-Expose-Headers", std::string(kSetAsideHeader));
    }
    return empty;
}

// The list's tag: the SHA-256 of the listing's body, quoted, as a page that
// changed the list it read names it in If-Match.
std::string listing_tag(const std::optional<Json>& stored) {
    const std::string body = stored ? net::Response::json(mcp::masked_server_list(*stored)).body : std::string("{}");
    return "\"" + base::sha256_hex(body) + "\"";
}

// One change of the list at a time, so a change made over the list as it was
// read checks and writes with nothing in between.
std::mutex& server_list_lock() {
    static std::mutex lock;
    return lock;
}

// 0600, or the file's own bits when they are stricter still (it may hold keys).
base::FileMode list_mode(const stdfs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return base::FileMode{static_cast<std::uint32_t>(st.st_mode & 0600), false};
    return base::FileMode::secret();
}

RouteResult put_server_list(AppState&, net::Request& request) {
    auto body = QV_TRY(net::json_value(request));
    if (auto refused = mcp::check_server_list(body)) return detail(422, *refused);
    auto path = mcp::mcp_servers_path();
    std::lock_guard lock(server_list_lock());
    // A list damaged by hand since it was last read is set aside (a copy kept)
    // before the new one takes its name; one that cannot be is left as it is.
    Result<std::optional<Json>> current =
        path ? mcp::read_server_list_file(*path, "quorvane_server::routes::mcp_servers")
             : Result<std::optional<Json>>(std::optional<Json>());
    // A change made over the list as the page read it (If-Match: its tag) is
    // refused when the list reads otherwise now.
    if (auto read_as = request.header("If-Match"); read_as && current && *read_as != listing_tag(*current))
        return detail(409,
                      "your MCP server list was changed since it was loaded (in another window, or by a script), so "
                      "nothing was saved — load it again to see the change");
    // The page holds the credentials masked (get_server_list): those it sends
    // back unchanged are the stored ones.
    if (current && *current) {
        auto kept = mcp::with_kept_credentials(std::move(body), **current);
        if (!kept) return detail(400, kept.error());
        body = std::move(*kept);
    }
    std::string text;
    try {
        text = mcp::server_list_text(body);
    } catch (const std::exception& e) {
        return detail(422, std::string("serialize failed: ") + e.what());
    }
    if (!path) return detail(422, "resolve path: " + path.error().message);
    if (!current) {
        log()->warn("the MCP server list was not saved: {}", current.error().message);
        return detail(
            500, "Your MCP server list could not be saved (" + current.error().message + "). Nothing was changed.");
    }
    auto written = base::write_file_atomic(*path, text, list_mode(*path));
    if (!written) {
        log()->warn("the MCP server list was not saved: {}", written.error().message);
        return detail(500, "Your MCP server list could not be saved (" + written.error().message + ").");
    }
    return ok_reply();
}

// ---- the host ------------------------------------------------------------------

Json tool_entry(const std::string& server, const Json& tool) {
    const std::string name = tool.value("name", "");
    Json entry = Json::object();
    entry["name"] = "mcp__" + server + "__" + name;
    entry["server"] = server;
    entry["tool"] = name;
    auto description = tool.find("description");
    entry["description"] = description != tool.end() && description->is_string() ? *description : Json("");
    auto schema = tool.find("inputSchema");
    entry["input_schema"] = schema != tool.end() ? *schema : Json::object();
    return entry;
}

Json error_entry(const std::string& message) { return Json{{"state", "error"}, {"error", message}}; }

RouteResult mcp_tools(AppState& state, net::Request&) {
    state.mcp->sync(false);
    std::vector<std::pair<std::string, std::shared_ptr<mcp::McpClient>>> connected;
    for (auto& [name, entry] : state.mcp->snapshot()) {
        if (auto* c = std::get_if<mcp::Connected>(&entry.state)) connected.emplace_back(name, c->client);
    }
    std::vector<std::future<Result<std::vector<Json>>>> listings;
    for (auto& [name, client] : connected) {
        listings.push_back(std::async(std::launch::async, [client] { return mcp::mcp_host_list_tools(*client); }));
    }
    Json tools = Json::array();
    Json errors = Json::object();
    for (std::size_t i = 0; i < connected.size(); ++i) {
        auto listed = listings[i].get();
        const std::string& name = connected[i].first;
        if (!listed) {
            state.mcp->mark_failed(name, *connected[i].second, listed.error().message);
            errors[name] = error_entry(listed.error().message);
            continue;
        }
        for (const auto& tool : *listed) tools.push_back(tool_entry(name, tool));
    }
    Json answer = Json::object();
    answer["tools"] = std::move(tools);
    answer["errors"] = std::move(errors);
    return net::Response::json(answer);
}

struct RefreshQuery {
    bool refresh = false;
};
void read_query(net::QueryReader& reader, RefreshQuery& query) { reader.with_default("refresh", query.refresh); }

RouteResult mcp_status(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<RefreshQuery>(request));
    state.mcp->sync(query.refresh);
    Json servers = Json::object();
    for (auto& [name, entry] : state.mcp->snapshot()) {
        if (auto* c = std::get_if<mcp::Connected>(&entry.state)) {
            servers[name] = c->client->closed() ? error_entry("transport closed") : Json{{"state", "connected"}};
        } else if (auto* f = std::get_if<mcp::Failed>(&entry.state)) {
            servers[name] = error_entry(f->message);
        } else {
            servers[name] = Json{{"state", "disabled"}};
        }
    }
    return net::Response::json(Json{{"servers", std::move(servers)}});
}

struct CallBody {
    std::optional<std::string> name;
    std::optional<std::string> server;
    std::optional<std::string> tool;
    std::optional<Json> arguments;

    static Result<CallBody> read(std::string_view text);
};

// The tool's arguments: an object, taken as it came; absent or null is none.
Result<std::optional<Json>> read_arguments(const base::OrderedJson& object, std::string_view name) {
    const auto* arguments = QV_TRY(base::find_member_as(object, name, base::Presence::Optional));
    if (!arguments) return std::optional<Json>();
    if (!arguments->is_object())
        return std::unexpected(base::member_type_error(*arguments, "a map", base::json_member_path(object, name)));
    return std::optional<Json>(Json(*arguments));
}

base::OrderedJson write_arguments(const std::optional<Json>& arguments) {
    return arguments ? base::OrderedJson(*arguments) : base::OrderedJson(nullptr);
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::CallBody> {
    using R = server::CallBody;
    static constexpr std::string_view expecting = "struct CallBody";
    static constexpr std::array fields{
        field<&R::name>("name", Opt),
        field<&R::server>("server", Opt),
        field<&R::tool>("tool", Opt),
        field<&R::arguments, server::read_arguments, server::write_arguments>("arguments", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

Result<CallBody> CallBody::read(std::string_view text) {
    static constexpr std::string_view kMembers[] = {"name", "server", "tool", "arguments"};
    const auto json = QV_TRY(base::read_record(text, kMembers, "struct CallBody"));
    return base::form::read_members<CallBody>(json);
}

// The longest server name S with "mcp__" S "__" tool.
std::optional<std::pair<std::string, std::string>> resolve_tool_name(const std::string& name,
                                                                     const std::vector<std::string>& servers) {
    if (!name.starts_with("mcp__")) return std::nullopt;
    const std::string rest = name.substr(5);
    std::optional<std::pair<std::string, std::string>> best;
    for (const auto& server : servers) {
        if (rest.size() < server.size() + 2 || !rest.starts_with(server) || rest.compare(server.size(), 2, "__") != 0)
            continue;
        if (!best || server.size() > best->first.size()) best.emplace(server, rest.substr(server.size() + 2));
    }
    return best;
}

RouteResult mcp_call(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<CallBody>(request));
    state.mcp->sync(false);
    std::string server, tool;
    if (body.server && body.tool) {
        server = *body.server;
        tool = *body.tool;
    } else if (!body.name) {
        return detail(422, "pass {server, tool} or {name}");
    } else {
        auto resolved = resolve_tool_name(*body.name, state.mcp->names());
        if (!resolved) return detail(404, "no configured server matches '" + *body.name + "'");
        std::tie(server, tool) = *resolved;
    }
    // A server that another request is still starting is called once it is up
    // (or answered as down); other servers' starts are not waited for.
    state.mcp->await_start(server);
    auto entry = state.mcp->find(server);
    if (!entry) return detail(502, "unknown MCP server '" + server + "'");
    if (auto* f = std::get_if<mcp::Failed>(&entry->state))
        return detail(502, "server '" + server + "' is down: " + f->message);
    if (std::holds_alternative<mcp::Disabled>(entry->state)) return detail(502, "server '" + server + "' is disabled");
    auto client = std::get<mcp::Connected>(entry->state).client;

    Json params = {{"name", tool}};
    if (body.arguments) params["arguments"] = *body.arguments;
    // A page that stopped its turn (or closed its conversation) closes the
    // call's connection: the call ends there and is cancelled at the server.
    const mcp::AskerGone gone =
        request.connection
            ? mcp::AskerGone([connection = request.connection] { return connection->client_gone.load(); })
            : mcp::AskerGone();
    auto result = client->request("tools/call", std::move(params), mcp::Clock::now() + mcp::kCallTimeout, gone);
    if (!result) {
        if (result.error().kind == Error::Kind::Timeout) return detail(502, "tool '" + tool + "' timed out after 120s");
        if (result.error().kind == Error::Kind::Cancelled)
            return detail(502, "tool '" + tool + "' was abandoned: the caller went away");
        std::string message = "tool '" + tool + "' failed: " + result.error().message;
        if (client->closed()) state.mcp->mark_failed(server, *client, "transport closed during call");
        return detail(502, message);
    }
    if (!result->is_object() || !result->contains("content") || !(*result)["content"].is_array()) {
        return detail(502, "tool '" + tool + "' failed: the answer is not a tool-call result");
    }
    Json answer = Json::object();
    for (const char* member : {"content", "structuredContent", "isError", "_meta"}) {
        if (auto it = result->find(member); it != result->end()) answer[member] = *it;
    }
    // A tool that prints its environment quotes its server's credentials (or
    // another stored secret): the answer goes on with "[key]" in their place,
    // as a conversation keeps a tool's output.
    state.mcp->mask_answer(answer);
    try {
        return net::Response::json_text(answer.dump());
    } catch (const std::exception& e) {
        return detail(500, std::string("serialize: ") + e.what());
    }
}

}  // namespace

void register_mcp_routes(Routes& routes) {
    routes.get("/api/mcp-servers", get_server_list);
    routes.put("/api/mcp-servers", put_server_list);
    routes.get("/api/mcp/tools", mcp_tools);
    routes.get("/api/mcp/status", mcp_status);
    routes.post("/api/mcp/call", mcp_call);
}

}  // namespace quorvane::server
