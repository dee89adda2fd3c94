#pragma once
// The user's MCP server list, USER/mcp-servers.json: one JSON object, each
// member a server's name and its entry.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::server::mcp {

inline constexpr std::string_view kServerListLabel = "the MCP server list";

struct ServerConfig {
    std::string type;
    std::optional<std::string> url;
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> headers;
};
// From an object (only `type` required) or an array [type, url, command,
// args?, env?, headers?]; the error is the reader's sentence.
Result<ServerConfig> read_server_config(const nlohmann::json& value);

// ~/.quorvane/USER/mcp-servers.json
Result<std::filesystem::path> mcp_servers_path();

// The file through the guarded settings reader: the object, none (missing,
// blank, or not a JSON object and set aside), or the error (already logged).
Result<std::optional<nlohmann::json>> read_server_list_file(const std::filesystem::path& path, std::string log_target);

// The name of the copy a damaged list was set aside as ("mcp-servers.json.damaged")
// when one lies beside `path`; none when there is none.
std::optional<std::string> set_aside_list_copy(const std::filesystem::path& path);

// The list through the guarded settings reader: a map, none (missing, blank
// or set aside as damaged), or the error (already logged).
Result<std::optional<std::map<std::string, nlohmann::json>>> read_mcp_servers_json();

// The first refusal of a list to save, in name order; none when it may be saved.
std::optional<std::string> check_server_list(const nlohmann::json& list);

// Two-space indentation, members in byte order, one line feed.
std::string server_list_text(const nlohmann::json& list);

}  // namespace quorvane::server::mcp
