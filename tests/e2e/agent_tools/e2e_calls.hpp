#pragma once
// Requests with JSON bodies and JSON answers, for the tests of this folder.
#include <string>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace quorvane::server::e2e {

inline Server::Call with_json(std::string method, std::string path, std::string body) {
    return Server::Call{.method = std::move(method),
                        .path = std::move(path),
                        .headers = {{"Content-Type", "application/json"}},
                        .body = std::move(body)};
}
inline Server::Call get(std::string path) { return Server::Call{.path = std::move(path)}; }
inline Server::Call del(std::string path) { return Server::Call{.method = "DELETE", .path = std::move(path)}; }

}  // namespace quorvane::server::e2e
