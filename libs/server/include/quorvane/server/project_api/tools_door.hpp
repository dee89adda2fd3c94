#pragma once
// The agent tools' way into the project's built-in API: the seventeen
// operations of ProjectApiDoor over the server's host of the running API.
// A new door is made per request; it keeps nothing between calls.
//
// Requests (JSON objects, members as the tools send them):
//   apply {allow_delete}, query {collection, params: [[name, value], ...]},
//   add_records {collection, record}, requests {after}, define_collection
//   {name, params}, remove_collection {name}, update_records {collection, id,
//   changes}, delete_records {collection, id}, events {since?, limit,
//   collections}, set_sign_in {settings?}, users {like?, limit}, set_user
//   {who, params}, call {method, path, body?, as?}, set_secret {name, value?}.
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
    agent_tools::DoorAnswer status(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer turn_on(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer apply(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer query(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer add_records(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer requests(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer turn_off(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer define_collection(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer remove_collection(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer update_records(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer delete_records(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer events(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer set_sign_in(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer users(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer set_user(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer call(const Root& root, const Json& request) override;
    agent_tools::DoorAnswer set_secret(const Root& root, const Json& request) override;

private:
    std::shared_ptr<ProjectApiHost> host_;
};

}  // namespace quorvane::server
