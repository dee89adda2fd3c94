#pragma once
// The MCP server list as the page is given it: the credentials the list
// holds (a variable or header named as a secret, a key in an address's
// query, an address's password) in their masked form, and the way back: a
// save that sends a masked value unchanged keeps the stored credential.
#include <nlohmann/json.hpp>

namespace quorvane::server::mcp {

// `list` with each server's credentials masked; members that are no
// credential, and entries that are not objects, stay as they are.
nlohmann::json masked_server_list(const nlohmann::json& list);

// `sent` with every value that is the masked form of the credential `stored`
// holds at the same place (the same server, the same variable, header or
// address) put back to that credential.
nlohmann::json with_kept_credentials(nlohmann::json sent, const nlohmann::json& stored);

}  // namespace quorvane::server::mcp
