#pragma once
// The endpoint folder api/routes: one script per route, bracketed names for
// parameters ([id].js, [slug]/index.js). Matching a request path to a script,
// and the catalogue of the folder.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::api {

struct EndpointMatch {
    std::filesystem::path file;
    std::string route_file;  // api/routes/users/[id].js
    std::map<std::string, std::string> params;
};

struct Endpoint {
    std::string path;  // /users/:id
    std::string file;  // api/routes/users/[id].js
    std::vector<std::string> methods;
    std::optional<std::string> access;
    std::optional<std::string> problem;
};

// Links under api/routes that lead outside the project folder are not followed.
std::optional<EndpointMatch> find_endpoint(const std::filesystem::path& project, std::string_view path);
std::vector<Endpoint> list_endpoints(const std::filesystem::path& project);
nlohmann::json endpoint_json(const Endpoint& endpoint);

}  // namespace quorvane::api
