#pragma once
// The GET and DELETE calls of the tests of this folder.
#include <string>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace quorvane::server::e2e {

inline Server::Call get(std::string path) { return Server::Call{.path = std::move(path)}; }
inline Server::Call del(std::string path) { return Server::Call{.method = "DELETE", .path = std::move(path)}; }

}  // namespace quorvane::server::e2e
