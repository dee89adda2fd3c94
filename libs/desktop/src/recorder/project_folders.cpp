/*
 * Builds a callable that asks the local server, over loopback HTTP, for the folders of its
 * projects. Each call reads the token anew and yields nullopt when no usable answer comes, which
 * WebFiles::project_folders() takes as the cue to read the registry file instead. An empty list is
 * a real answer and does not lead to that fallback.
 */
#include "quorvane/desktop/recorder/project_folders.hpp"

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/desktop/commands/states.hpp"
#include "quorvane/net/client.hpp"

namespace quorvane::desktop::screen_recorder::web {

ProjectFolders server_project_folders(std::uint16_t port, std::shared_ptr<const LocalToken> token) {
    auto client = std::make_shared<net::HttpClient>();
    return [client, port, token]() -> std::optional<std::vector<std::filesystem::path>> {
        net::ClientRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/projects";
        if (auto value = token->get()) request.headers.set("x-quorvane-token", *value);
        request.timeouts =
            net::Timeouts{std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::milliseconds(0)};
        auto answer = client->send(request);
        if (!answer || answer->status != 200) return std::nullopt;
        // A body that does not parse becomes JSON null here and so fails the array test below.
        const nlohmann::json list = base::parse_json(answer->body).value_or(nlohmann::json());
        if (!list.is_array()) return std::nullopt;
        std::vector<std::filesystem::path> folders;
        for (const auto& entry : list) {
            if (entry.is_object() && entry.contains("path") && entry["path"].is_string())
                folders.emplace_back(entry["path"].get<std::string>());
        }
        return folders;
    };
}

}  // namespace quorvane::desktop::screen_recorder::web
