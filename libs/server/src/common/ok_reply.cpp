/*
 * Builds the JSON reply {"ok": true} with the caller's status code.
 */
#include "quorvane/server/common/ok_reply.hpp"

#include <nlohmann/json.hpp>

namespace quorvane::server {

net::Response ok_reply(int status) { return net::Response::json(nlohmann::json{{"ok", true}}, status); }

}  // namespace quorvane::server
