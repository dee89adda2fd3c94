/*
 * Runs an MCP server over standard input and output that offers an agent its memory tools and,
 * when a working folder is given, the channel tools. The command builders write the arguments a
 * client starts it with, and open_memory_mcp turns the same arguments into a MemoryMcpServer. Each
 * input line goes through memory_mcp_answer, which speaks JSON-RPC, to memory_mcp_call, which
 * picks a local tool or the remote door. Codex's listing skips the line protocol and calls
 * memory_mcp_call directly. Once opened, the server object is passed on as const.
 */
#include "quorvane/vizede/memory_mcp.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "quorvane/agent_tools/channels/channel_tools.hpp"
#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/agent_tools/memory/memory_client.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/relay/memory.hpp"
#include "quorvane/relay/stream_client.hpp"
#include "quorvane/relay/tool_schema.hpp"
#include "quorvane/sdk/native_tool_switches.hpp"
#include "quorvane/vizede/door.hpp"
#include "quorvane/vizede/paths.hpp"
#include "quorvane/vizede/permissions.hpp"

namespace quorvane::vizede {

namespace {

using nlohmann::json;

// Bounds the tool listing and each tool call to the door alike, so a door that hangs holds up the
// serving loop for a minute at most per request.
constexpr auto kDoorTimeLimit = std::chrono::seconds(60);

// "." and ".." would be folded away as dot segments; everything else is
// percent-encoded so a tool name cannot reach another door path.
std::string path_segment(std::string_view text) {
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    return agent_tools::percent_encode(text);
}

// A non-object, a missing key and a value of another type all give an empty string, so callers can
// pass unchecked JSON from the client or the door.
std::string string_member(const json& object, const char* key) {
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

// A missing key and an explicit null look the same in the answer; a caller that must tell them
// apart has to ask contains() as well.
json member_or_null(const json& object, const char* key) {
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end()) return *it;
    }
    return nullptr;
}

// GET of the door's tool list; the error texts name what went wrong.
Result<json> door_tool_list(const MemoryMcpServer& server) {
    auto path = relay::memory_agent_path(server.agent_id, "/tools");
    if (!path) return std::unexpected(path.error());
    // Checked before the request exists, so a refused base address never gets the bearer token.
    if (auto refused = relay::refuse_plain_http_base())
        return fail(Error::Kind::Unreachable, "memory door unreachable: " + *refused);
    net::ClientOptions options;
    options.timeouts.total = kDoorTimeLimit;
    net::HttpClient client(options);
    auto request = net::ClientRequest::get(core::api_url(*path));
    request.headers.set("Authorization", "Bearer " + server.token);
    auto reply = client.send(request);
    if (!reply) return fail(Error::Kind::Unreachable, "memory door unreachable: " + reply.error().message);
    // The door's status and body go into the message, and the status is also kept as the error's
    // code, so a caller need not read it back out of the text.
    if (!reply->ok())
        return fail(
            Error(Error::Kind::Upstream, fmt::format("memory door failed (HTTP {}): {}", reply->status, reply->body))
                .coded(reply->status));
    auto parsed = base::parse_json(reply->body);
    if (!parsed) return fail(Error::Kind::Parse, "memory door answered non-JSON: " + parsed.error().message);
    return std::move(*parsed);
}

}  // namespace

// The task flag is passed even without a task, with an empty value, while the others appear only
// when they apply. Agent "a1" with no task, folder or channel and memory off gives: memory-mcp,
// a1, --task, "", --no-memory.
std::vector<std::string> memory_mcp_command(const MemoryMcpArgs& args) {
    std::vector<std::string> out{"memory-mcp", args.agent_id, "--task", args.task_id.value_or("")};
    if (args.workdir) {
        out.push_back("--workdir");
        out.push_back(*args.workdir);
    }
    if (args.channel) {
        out.push_back("--channel");
        out.push_back(*args.channel);
    }
    if (!args.memory) out.push_back("--no-memory");
    return out;
}

// Claude's form is an object keyed by server name, so the name is the key and not a member of the
// entry.
json claude_mcp_config(const std::string& program, const MemoryMcpArgs& args) {
    json server = {{"args", memory_mcp_command(args)}, {"command", program}, {"type", "stdio"}};
    return {{"mcpServers", {{"quorvane", std::move(server)}}}};
}

// Codex's form is one flat record with the name inside it. The empty env is spelled json::array()
// because empty braces would become null.
json codex_mcp_servers(const std::string& program, const MemoryMcpArgs& args) {
    return {{"args", memory_mcp_command(args)}, {"command", program}, {"env", json::array()}, {"name", "quorvane"}};
}

// The account token is needed even when memory is off, so a run with only channel tools also fails
// to open without it. Without a working folder neither the context nor a local tool is set.
quorvane::Result<MemoryMcpServer> open_memory_mcp(const MemoryMcpArgs& args) {
    auto token = read_trimmed_file(account_token_path());
    if (!token) return std::unexpected(token.error());
    MemoryMcpServer server;
    server.token = std::move(*token);
    server.agent_id = args.agent_id;
    server.memory = args.memory;
    if (args.workdir) {
        std::error_code ec;
        // The error_code overload keeps a missing folder from throwing; the path is then used as
        // it was given, with its links unresolved.
        std::filesystem::path root = std::filesystem::canonical(*args.workdir, ec);
        if (ec) root = *args.workdir;
        RunIdentity identity{args.agent_id, args.task_id.value_or(""), args.channel};
        // Set before any local tool is added: memory_mcp_call dereferences the context whenever it
        // runs a local tool, so a non-empty local_tools must imply a context.
        server.context = tool_context_for(root, identity);
        // The channel tools are the memory library's, which the studio's turns lose while the
        // user's Quorvane Memory is off (Settings → Privacy), and each one switched off (Settings →
        // Tools → Native Tools): the run's agent loses them alike.
        if (agent_tools::user_memory_setting()) {
            const std::vector<std::string> off = sdk::switched_off_native_tools();
            const std::vector<agent_tools::SharedTool> channel_tools = {
                std::make_shared<agent_tools::ChannelPostTool>(), std::make_shared<agent_tools::ChannelReadTool>()};
            for (const auto& tool : channel_tools)
                if (std::ranges::find(off, tool->definition().name) == off.end()) server.local_tools.push_back(tool);
        }
    }
    return server;
}

// A tool's failure travels inside a normal result with isError set, so the agent can read the
// text. The extra braces keep content an array holding one text object.
json tool_call_result(const std::string& text, bool is_error) {
    return {{"content", json::array({{{"text", text}, {"type", "text"}}})}, {"isError", is_error}};
}

// Uses the door's own entry shape (name, description, parameters), so that both kinds can sit in
// one list and go through the same converters afterwards.
json local_tool_entries(const MemoryMcpServer& server) {
    json out = json::array();
    for (const auto& tool : server.local_tools) {
        const auto definition = tool->definition();
        const json schema = relay::tool_schema(definition);
        out.push_back({{"name", definition.name},
                       {"description", definition.description},
                       {"parameters", member_or_null(schema, "input_schema")}});
    }
    return out;
}

// Renames the door's "parameters" to MCP's "inputSchema". An input that is not an array gives an
// empty list.
json mcp_tool_entries(const json& door_entries) {
    json out = json::array();
    if (!door_entries.is_array()) return out;
    for (const auto& entry : door_entries) {
        json schema = member_or_null(entry, "parameters");
        // An entry without parameters still needs a schema, so it gets one that accepts any
        // object.
        if (!entry.is_object() || !entry.contains("parameters")) schema = {{"type", "object"}};
        out.push_back({{"name", member_or_null(entry, "name")},
                       {"description", member_or_null(entry, "description")},
                       {"inputSchema", std::move(schema)}});
    }
    return out;
}

// Keeps only name and description; the schemas are dropped.
json codex_tool_entries(const json& door_entries) {
    json out = json::array();
    if (!door_entries.is_array()) return out;
    for (const auto& entry : door_entries)
        out.push_back({{"name", member_or_null(entry, "name")}, {"description", member_or_null(entry, "description")}});
    return out;
}

// Any method other than "tools/list" is treated as a tool call, so callers must sort out the rest
// first. A listing never fails: a door error goes to the diagnostics and the local tools are still
// returned.
Result<json> memory_mcp_call(const MemoryMcpServer& server, std::string_view method, const json& params,
                             std::ostream& diagnostics) {
    if (method == "tools/list") {
        json tools = json::array();
        if (server.memory) {
            auto listed = door_tool_list(server);
            if (!listed) {
                diagnostics << "[memory-mcp] " << listed.error().message << "\n" << std::flush;
            } else if (auto it = listed->find("tools"); listed->is_object() && it != listed->end() && it->is_array()) {
                tools = *it;
            }
        }
        for (auto& entry : local_tool_entries(server)) tools.push_back(std::move(entry));
        return json{{"tools", std::move(tools)}};
    }

    const std::string name = string_member(params, "name");
    json arguments = json::object();
    // The contains() check is required, since reading a missing key from const JSON with [] is
    // undefined. Without arguments the tool gets an empty object.
    if (params.is_object() && params.contains("arguments")) arguments = params["arguments"];

    // Local tools are tried before the door, so one of them wins over a door tool of the same
    // name.
    for (const auto& tool : server.local_tools) {
        if (tool->definition().name != name) continue;
        auto answer = tool->execute(arguments, *server.context);
        if (!answer) return json{{"is_error", true}, {"output", answer.error().display()}};
        // A string goes out bare, since dumping it would add quotes and escapes: the value hi
        // stays hi, while {"n":1} becomes its JSON text. In dumped values, invalid UTF-8 is
        // replaced where the default would throw.
        if (answer->is_string()) return json{{"is_error", false}, {"output", answer->get<std::string>()}};
        return json{{"is_error", false}, {"output", answer->dump(-1, ' ', false, json::error_handler_t::replace)}};
    }
    // With memory off the door is never asked, not even for a name it might know.
    if (!server.memory)
        return fail(Error::Kind::NotFound, fmt::format("tool \"{}\" is not available in this run", name));
    auto path = relay::memory_agent_path(server.agent_id, "/tools/" + path_segment(name));
    if (!path) return std::unexpected(path.error());
    return relay::memory_door_request(server.token, *path, json{{"args", std::move(arguments)}}, kDoorTimeLimit);
}

// Failures end in an empty array and not an error, so the caller can go on without a tool list; a
// failed opening is also written to standard error.
json list_mcp_tools_for_codex(const MemoryMcpArgs& args) {
    auto server = open_memory_mcp(args);
    if (!server) {
        std::cerr << "[codex task] its tools could not be listed: " << server.error().message << "\n" << std::flush;
        return json::array();
    }
    auto listed = memory_mcp_call(*server, "tools/list", json::object(), std::cerr);
    if (!listed || !listed->is_object() || !listed->contains("tools")) return json::array();
    return codex_tool_entries((*listed)["tools"]);
}

// Gives no answer for a blank line, for unreadable input, which has no id to reply to, and for a
// message without an id, which JSON-RPC calls a notification. For example {"id":1,"method":"ping"}
// gives {"id":1,"jsonrpc":"2.0","result":{}}.
std::optional<json> memory_mcp_answer(const MemoryMcpServer& server, std::string_view line, std::ostream& diagnostics) {
    if (base::trim_ascii_whitespace(line).empty()) return std::nullopt;
    auto parsed =
        base::is_valid_utf8(line) ? base::parse_json(line) : Result<json>(fail(Error::Kind::InvalidInput, "not UTF-8"));
    if (!parsed) {
        diagnostics << "[memory-mcp] not JSON: " << base::utf8_lossy(line) << "\n" << std::flush;
        return std::nullopt;
    }
    const json& message = *parsed;
    if (!message.is_object() || !message.contains("id")) return std::nullopt;
    // Kept as JSON and not converted, because a client may use a number or a string and must get
    // the same value back.
    const json id = message["id"];
    const std::string method = string_member(message, "method");
    const json params = member_or_null(message, "params");

    json result;
    if (method == "ping") {
        result = json::object();
    } else if (method == "initialize") {
        json protocol = std::string(kMcpDefaultProtocol);
        // The client's version is echoed when it is a string; otherwise the default stands.
        if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string())
            protocol = params["protocolVersion"];
        result = {{"capabilities", {{"tools", json::object()}}},
                  {"protocolVersion", protocol},
                  {"serverInfo", {{"name", "quorvane"}, {"version", std::string(kMcpServerVersion)}}}};
    } else if (method == "tools/list") {
        auto listed = memory_mcp_call(server, method, params, diagnostics);
        json tools = json::array();
        if (listed && listed->is_object() && listed->contains("tools")) tools = mcp_tool_entries((*listed)["tools"]);
        result = {{"tools", std::move(tools)}};
    } else if (method == "tools/call") {
        auto called = memory_mcp_call(server, method, params, diagnostics);
        if (!called) {
            // A failed call becomes a tool result with isError true, not a JSON-RPC error, which
            // is used here only for unknown methods.
            result = tool_call_result(called.error().message, true);
        } else {
            // Only a real boolean true marks an error; a missing or differently typed is_error
            // counts as false, and an output that is not a string becomes empty text.
            const json is_error = member_or_null(*called, "is_error");
            result = tool_call_result(string_member(*called, "output"), is_error.is_boolean() && is_error.get<bool>());
        }
    } else {
        return json{
            {"error", {{"code", -32601}, {"message", "method not found: " + method}}}, {"id", id}, {"jsonrpc", "2.0"}};
    }
    return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

// Handles one message at a time, in order of arrival, until the input ends. End of input is the
// normal way to stop and returns ok.
Result<void> serve_memory_mcp_on(const MemoryMcpServer& server, std::istream& in, std::ostream& out,
                                 std::ostream& diagnostics) {
    std::string line;
    while (std::getline(in, line)) {
        // getline strips only the newline, so a client that ends lines with CR LF would leave the
        // CR behind.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto answer = memory_mcp_answer(server, line, diagnostics);
        if (!answer) continue;
        // Dumped without indentation, with newlines inside strings escaped, so an answer always
        // fills exactly one line, which is how the client tells messages apart.
        out << answer->dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
        // Flushed after each answer because the client may be waiting for it before it sends its
        // next line.
        out.flush();
        if (!out) return fail(Error::Kind::Io, "memory-mcp: cannot write an answer to standard output");
    }
    if (in.bad()) return fail(Error::Kind::Io, "memory-mcp: cannot read standard input");
    return ok();
}

// Standard output carries only protocol answers, so diagnostics go to standard error. Any failure
// to open is reported as InvalidInput, whatever its first kind was.
Result<void> serve_memory_mcp(const MemoryMcpArgs& args) {
    auto server = open_memory_mcp(args);
    if (!server) return fail(Error::Kind::InvalidInput, server.error().message);
    return serve_memory_mcp_on(*server, std::cin, std::cout, std::cerr);
}

}  // namespace quorvane::vizede
