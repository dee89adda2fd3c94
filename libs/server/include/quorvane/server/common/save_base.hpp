#pragma once
// A save made over what its caller read. The body's member `base` is the
// stored entry as the caller's listing answered it; the save is refused when
// the entry stored now reads otherwise, so an edit made over an older copy
// cannot write over a save made since (in another window, or by an agent). A
// body without it saves as ever. The member is no part of the entry and is
// never stored.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/net/request.hpp"

namespace quorvane::server {

// The body's member `base`; none when it is absent or null, or the body is no
// JSON object (its own reader, called first, says so).
std::optional<nlohmann::json> save_base(const net::Request& request);

// Under the lock the save is made under: nothing when `stored_now` (the entry
// as the listing answers it, none when it is gone) is `base`, else a Stale
// error naming `what` ("this custom model"). Compared as JSON values: a page's
// copy reads 2.0 back as 2, and member order is no part of an entry.
Status check_save_base(const std::optional<nlohmann::json>& stored_now, const nlohmann::json& base,
                       std::string_view what);

}  // namespace quorvane::server
