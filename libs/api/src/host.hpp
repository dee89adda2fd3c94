#pragma once
// The host side of __host: one operation by name with its arguments as JSON
// text, answered as {"ok": result} or {"err": {status, code, message, fields}}.
#include <string>
#include <string_view>

#include "quorvane/api/code.hpp"

namespace quorvane::api {

std::string host_call(EndpointHost& host, std::string_view op, std::string_view args);

// The one place that decides which addresses endpoint code may call out to:
// the failure text, or none.
std::optional<std::string> check_fetch_target(std::string_view url);

}  // namespace quorvane::api
