#pragma once
// The cross-origin layer, outermost of the request guards.
#include <optional>
#include <string>

#include "quorvane/net/origin.hpp"
#include "quorvane/net/router.hpp"

namespace quorvane::server {

// Answers preflights (OPTIONS with Access-Control-Request-Method) itself;
// adds Access-Control-Allow-Origin: * to every other response, except under
// /plugin/ (plugin_allow_origin).
net::Response cors_layer(net::Request& request, const net::Next& next);
// The same over a given list of the studio's own origins (tests).
net::Response cors_layer_with(const net::OriginAllowList& allow, net::Request& request, const net::Next& next);

// The Access-Control-Allow-Origin of a plugin's files (a plugin folder may
// hold what another page must not read): the request's Origin when it is one
// of the studio's own (`allow`); "null" for a sandboxed frame's load of a
// module script, style, font, image or worker (Sec-Fetch-Dest present and
// not "empty"); none for everything else, a fetch from a sandboxed frame of
// any site included.
std::optional<std::string> plugin_allow_origin(const net::OriginAllowList& allow, const net::Request& request);

}  // namespace quorvane::server
