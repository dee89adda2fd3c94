#pragma once
// The MCP server list as the page is given it: the credentials the list
// holds (a variable or header named as a secret, a key in an address's
// query or path, an address's password, a key among a program's words) in
// their masked form, and the way back: a save that sends a masked value
// unchanged keeps the stored credential.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::server::mcp {

// `list` with each server's credentials masked; members that are no
// credential, and entries that are not objects, stay as they are.
nlohmann::json masked_server_list(const nlohmann::json& list);

// `sent` with every value that is the masked form of the credential `stored`
// holds at the same place (the same server, the same variable, header or
// address) put back to that credential. A masked value left in place under a
// new name (a variable, header or query value renamed, a part of an address
// edited around it, the server renamed or copied) is put back to the one
// stored credential of that server (of any server, for a server new to the
// list) it is the mask of; one that is the mask of several different ones is
// refused, in a sentence that names where it was sent. A mask is never kept
// as a credential.
std::expected<nlohmann::json, std::string> with_kept_credentials(nlohmann::json sent, const nlohmann::json& stored);

}  // namespace quorvane::server::mcp
