#pragma once
// Where a relayed call may go: this server's own model bridge, or the
// address of one of the user's custom models, and only further down inside
// it. Pure: no I/O, only the inputs.
//
//   check_relay_target("http://127.0.0.1:4000/api/bridge/v1", "chat/completions", "http://127.0.0.1:4000",
//                      models, token)
//     -> {url "http://127.0.0.1:4000/api/bridge/v1/chat/completions", headers [x-quorvane-token: token]}
#include <expected>

#include "quorvane/base/error.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::relay {

// What the rules read of a custom model.
struct RelayModel {
    std::string base_url;
    std::string api_key;
    std::optional<std::string> protocol;  // exactly "anthropic": also sent as x-api-key
};

struct RelayTarget {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // added after the forward's own
    bool operator==(const RelayTarget&) const = default;
};

// A target's address as log lines and refusals name it: without the user name
// and password a custom model's address may carry.
std::string relay_target_in_messages(std::string_view url);

// The target or the refusal sentence. `local_base` is "http://127.0.0.1:<port>";
// `local_token` the server's token (the bridge's x-quorvane-token header).
// Besides the path, identity and containment rules, a custom model's key is
// never sent over plain http to a host that is not this machine.
Result<RelayTarget> check_relay_target(std::string_view target, std::string_view path, std::string_view local_base,
                                       const std::vector<RelayModel>& models,
                                       const std::optional<std::string>& local_token);

}  // namespace quorvane::relay
