#pragma once
// The studio's own secrets kept out of what a conversation stores: a tool's
// output or an agent's error that quotes the local token or a stored
// provider key (an agent that printed its environment, or read the door
// file) is saved with "[key]" in its place, so the conversation file, its
// search and its exports never carry them.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::server {

// The local token and every stored provider key (trimmed); a key store that
// cannot be read leaves its keys out (the save goes on, and says so in the log).
std::vector<std::string> studio_secrets();

// Every text in `value` (members' values, array elements; not member names)
// with each of `secrets` put as "[key]", as the server's errors put them.
void mask_secrets(nlohmann::json& value, const std::vector<std::string>& secrets);

}  // namespace quorvane::server
