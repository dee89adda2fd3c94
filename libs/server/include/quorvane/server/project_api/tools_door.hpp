#pragma once
// The agent tools' way into the project's built-in API: the seventeen
// operations of ProjectApiDoor over the server's host of the running API.
// A new door is made per request; it keeps nothing between calls.
//
// Each operation answers the JSON forms the api_ tools render (objects with
// their keys in ascending order) or an Error whose message is the whole
// sentence the tool reports.
#include <memory>

#include "quorvane/agent_tools/executor/doors.hpp"
#include "quorvane/server/project_api/host.hpp"

namespace quorvane::server {

inline constexpr const char* kNotRunningHint =
    "the project's API is not running. api_status says whether it is off, switched off for now, or failed to start.";

class ProjectApiToolsDoor final : public agent_tools::ProjectApiDoor {
public:
    explicit ProjectApiToolsDoor(std::shared_ptr<ProjectApiHost> host) : host_(std::move(host)) {}

    using Root = std::filesystem::path;
    using Json = nlohmann::json;
    agent_tools::DoorAnswer status(const Root& root) override;
    agent_tools::DoorDone turn_on(const Root& root) override;
    agent_tools::DoorAnswer apply(const Root& root, bool allow_delete) override;
    agent_tools::DoorAnswer query(const Root& root, std::string_view collection,
                                  const agent_tools::QueryParams& params) override;
    agent_tools::DoorAnswer add(const Root& root, std::string_view collection, const Json& record) override;
    agent_tools::DoorAnswer requests(const Root& root, std::optional<std::uint64_t> after) override;
    agent_tools::DoorDone turn_off(const Root& root) override;
    agent_tools::DoorAnswer define_collection(const Root& root, std::string_view name, const Json& change) override;
    agent_tools::DoorAnswer remove_collection(const Root& root, std::string_view name) override;
    agent_tools::DoorAnswer update(const Root& root, std::string_view collection, std::string_view id,
                                   const Json& changes) override;
    agent_tools::DoorDone delete_record(const Root& root, std::string_view collection, std::string_view id) override;
    agent_tools::DoorAnswer events(const Root& root, std::optional<std::uint64_t> since, std::uint32_t limit,
                                   const std::vector<std::string>& collections) override;
    agent_tools::DoorDone set_sign_in(const Root& root, const std::optional<Json>& settings) override;
    agent_tools::DoorAnswer users(const Root& root, const std::optional<std::string>& like,
                                  std::uint32_t limit) override;
    agent_tools::DoorAnswer set_user(const Root& root, std::string_view who, const Json& change) override;
    agent_tools::DoorAnswer call(const Root& root, std::string_view method, std::string_view path,
                                 const std::optional<Json>& body, const std::optional<std::string>& as) override;
    agent_tools::DoorDone set_secret(const Root& root, std::string_view name,
                                     const std::optional<std::string>& value) override;

private:
    std::shared_ptr<ProjectApiHost> host_;
};

}  // namespace quorvane::server
