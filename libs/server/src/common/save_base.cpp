/*
 * Keeps a save from overwriting a change its sender has not seen: the body can carry, as "base",
 * the value that was loaded, and that is compared with the value stored now.
 */
#include "quorvane/server/common/save_base.hpp"

#include <string>

#include "quorvane/base/json.hpp"
#include "quorvane/net/extract.hpp"

namespace quorvane::server {

std::optional<nlohmann::json> save_base(const net::Request& request) {
    const auto text = net::whole_body(request);
    if (!text) return std::nullopt;
    const auto body = base::parse_json(*text);
    if (!body || !body->is_object()) return std::nullopt;
    const auto member = body->find("base");
    // A missing base and a null one look the same to the caller.
    if (member == body->end() || member->is_null()) return std::nullopt;
    return *member;
}

Status check_save_base(const std::optional<nlohmann::json>& stored_now, const nlohmann::json& base,
                       std::string_view what) {
    // With nothing stored now there is no match, so a value deleted since loading is stale too.
    if (stored_now && base::to_json_value(*stored_now) == base) return {};
    return std::unexpected(Error(Error::Kind::Stale, std::string(what) +
                                                         " was changed since it was loaded (in another window, or "
                                                         "by an agent), so nothing was saved — load it again to see "
                                                         "the change"));
}

}  // namespace quorvane::server
