#include "quorvane/server/tools/interim_doors.hpp"

#include <string>

namespace quorvane::server {

namespace {

using agent_tools::DoorAnswer;
using Root = std::filesystem::path;
using Json = nlohmann::json;

DoorAnswer missing(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

constexpr std::string_view kNoStats = "Usage statistics are not available in this server yet.";
constexpr std::string_view kNoScripts = "Scripts are not available in this server yet.";
constexpr std::string_view kNoProjectApi = "The project API is not available in this server yet.";

class NoStats final : public agent_tools::StatsDoor {
public:
    DoorAnswer overview(const Root&, const Json&) override { return missing(kNoStats); }
    DoorAnswer query(const Root&, const Json&) override { return missing(kNoStats); }
    DoorAnswer list_sessions(const Root&, const Json&) override { return missing(kNoStats); }
    DoorAnswer session_detail(const Root&, const Json&) override { return missing(kNoStats); }
};

class NoScripts final : public agent_tools::ScriptsDoor {
public:
    DoorAnswer list(const Root&, const Json&) override { return missing(kNoScripts); }
    DoorAnswer output(const Root&, const Json&) override { return missing(kNoScripts); }
    DoorAnswer run(const Root&, const Json&) override { return missing(kNoScripts); }
    DoorAnswer stop(const Root&, const Json&) override { return missing(kNoScripts); }
    DoorAnswer restart(const Root&, const Json&) override { return missing(kNoScripts); }
    DoorAnswer list_saved(const Root&, const Json&) override { return missing(kNoScripts); }
    DoorAnswer save(const Root&, const Json&) override { return missing(kNoScripts); }
    DoorAnswer run_saved(const Root&, const Json&) override { return missing(kNoScripts); }
};

class NoProjectApi final : public agent_tools::ProjectApiDoor {
public:
    DoorAnswer status(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer turn_on(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer apply(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer query(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer add_records(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer requests(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer turn_off(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer define_collection(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer remove_collection(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer update_records(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer delete_records(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer events(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer set_sign_in(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer users(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer set_user(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer call(const Root&, const Json&) override { return missing(kNoProjectApi); }
    DoorAnswer set_secret(const Root&, const Json&) override { return missing(kNoProjectApi); }
};

}  // namespace

std::shared_ptr<agent_tools::StatsDoor> interim_stats_door() { return std::make_shared<NoStats>(); }
std::shared_ptr<agent_tools::ScriptsDoor> interim_scripts_door() { return std::make_shared<NoScripts>(); }
std::shared_ptr<agent_tools::ProjectApiDoor> interim_project_api_door() { return std::make_shared<NoProjectApi>(); }

}  // namespace quorvane::server
