/*
 * Produces the JSON text sent on the event stream: events serialize themselves, and the
 * scan-started message is built here from the root path.
 */
#include "quorvane/server/events/server_event.hpp"

#include <nlohmann/json.hpp>

namespace quorvane::server {

std::string server_event_text(const ServerEvent& event) { return event.to_json_text(); }

std::string scan_started_text(std::string_view root) {
    nlohmann::json message;
    message["type"] = "IndexScanStarted";
    message["payload"] = nlohmann::json{{"root", std::string(root)}};
    // A path may hold bytes that are not UTF-8; they are replaced, where the default handler would
    // throw.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvane::server
