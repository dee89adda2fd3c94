#pragma once
// The origin guard: refuses requests from web pages that are not the Studio's
// own (by Origin) and requests addressed to another host (by Host) with 403
// and a plain-text sentence. Also the refusal form and the shortened path
// that both request guards use.
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/net/origin.hpp"
#include "quorvane/net/router.hpp"

namespace quorvane::server {

inline constexpr std::string_view kForeignHostSentence = "request was addressed to a host that is not this machine";
inline constexpr std::string_view kForeignPageSentence = "request came from a page that is not the Studio";
inline constexpr std::string_view kLoopbackPageSentence =
    "request came from a loopback page this server was not started for (see --dev-origin)";

// The guards' refusal: 403, "text/plain; charset=utf-8", the sentence as body.
net::Response guard_refusal(std::string_view sentence);

// The first four pieces of the path split at '/', joined again:
// "/api/files/raw/a/b" -> "/api/files/raw".
std::string short_path(std::string_view path);

// A header value is text when every byte is visible ASCII or a tab.
bool is_header_text(std::string_view value);

// A header value for a log line: in double quotes, '"' preceded by a
// backslash, every byte that is neither visible ASCII nor a tab as \x<hex>.
std::string header_debug(std::string_view value);
// "Some(<header_debug>)" or "None".
std::string optional_header_debug(std::optional<std::string_view> value);

// The decision for a request that carries a readable Origin; none passes.
std::optional<std::string_view> origin_refusal(const net::OriginAllowList& allow, std::string_view path,
                                               std::optional<std::string_view> host, std::string_view origin);

// The process-wide development origins, handed over by start-up once the
// command line is read: filled once; a second call leaves the first list in
// place. Empty until set.
void set_dev_origins(net::OriginAllowList list);
const net::OriginAllowList& dev_origins();

// The layer over the process-wide development origins.
net::Response origin_guard_layer(net::Request& request, const net::Next& next);
// The same over a given list (tests, other programs).
net::Response origin_guard_with(const net::OriginAllowList& allow, net::Request& request, const net::Next& next);

}  // namespace quorvane::server
