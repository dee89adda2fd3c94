/*
 * Provides statistics and scripts doors that do no work. Their methods ignore the arguments and
 * hand back one fixed sentence per door as the error, except the script output call, which answers
 * with an empty optional. The doors hold no state, so a call changes nothing and the order of
 * calls doesn't matter. The two functions at the end each make a new door and return it behind its
 * interface, so callers depend on the interface alone.
 */
#include "quorvane/server/tools/interim_doors.hpp"

#include <string>

namespace quorvane::server {

namespace {

using agent_tools::DoorAnswer;
using agent_tools::DoorDone;
using Root = std::filesystem::path;
using Json = nlohmann::json;

constexpr std::string_view kNoStats = "Usage statistics are not available in this server yet.";
constexpr std::string_view kNoScripts = "Scripts are not available in this server yet.";

// Returning a bare unexpected lets one helper serve methods with different success types, since it
// converts to any expected whose error is a string.
std::unexpected<std::string> missing(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

class NoStats final : public agent_tools::StatsDoor {
public:
    DoorAnswer overview(const Root&, const agent_tools::StatsWindow&, bool) override { return missing(kNoStats); }
    DoorAnswer query(const Root&, const agent_tools::StatsQuery&) override { return missing(kNoStats); }
    DoorAnswer sessions(const Root&, const agent_tools::SessionsQuery&) override { return missing(kNoStats); }
    // The refusal is the outer error. An empty inner optional would instead count as a successful
    // answer without a session.
    std::expected<std::optional<Json>, std::string> session(const Root&, std::string_view) override {
        return missing(kNoStats);
    }
};

class NoScripts final : public agent_tools::ScriptsDoor {
public:
    DoorAnswer list(const Root&) override { return missing(kNoScripts); }
    // This return type has no room for an error, so the sentence can't be passed on here.
    std::optional<std::string> output(std::string_view, std::string_view, std::size_t) override { return std::nullopt; }
    DoorDone run(const Root&, std::string_view, std::string_view) override { return missing(kNoScripts); }
    std::expected<bool, std::string> stop(std::string_view, std::string_view) override { return missing(kNoScripts); }
    DoorDone restart(const Root&, std::string_view, std::string_view) override { return missing(kNoScripts); }
    DoorAnswer list_saved(const Root&) override { return missing(kNoScripts); }
    DoorAnswer save(const Root&, const Json&, const std::optional<std::string>&,
                    const std::optional<std::string>&) override {
        return missing(kNoScripts);
    }
    DoorDone run_saved(const Root&, std::string_view, const std::map<std::string, std::string>&, bool) override {
        return missing(kNoScripts);
    }
};

}  // namespace

std::shared_ptr<agent_tools::StatsDoor> interim_stats_door() { return std::make_shared<NoStats>(); }
std::shared_ptr<agent_tools::ScriptsDoor> interim_scripts_door() { return std::make_shared<NoScripts>(); }

}  // namespace quorvane::server
