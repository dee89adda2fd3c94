#pragma once
// The two runners that are one HTTP request each, made by `curl` as the
// run's child: "api" calls the URL its payload names; "system" asks the live
// Studio's server to run one of its system jobs. Neither reads the answer:
// curl's output and exit status are the run's.
//
// curl gets --proto =http,https (and the same for redirects), the address
// through --url and the body through --data-raw, so a payload's url or value
// can never read as an option or upload a file.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/runner.hpp"
#include "quorvane/vizede/presence.hpp"

namespace quorvane::vizede {

// How curl calls an api payload: its arguments (without the program) and
// the config it reads on standard input ("-K -"). The address and the body go
// in the config, never in the arguments, which any user of the machine can
// read from the process table (a webhook's address is often its key).
struct ApiCall {
    std::vector<std::string> args;
    std::string config;
    bool operator==(const ApiCall&) const = default;
};
quorvane::Result<ApiCall> parse_api_payload(const nlohmann::json& payload);

std::unique_ptr<tasks::TaskRunner> make_api_runner();
std::unique_ptr<tasks::TaskRunner> make_system_runner(std::shared_ptr<PresenceRegistry> presence);

}  // namespace quorvane::vizede
