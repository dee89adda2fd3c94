#pragma once
// One outside value as one segment of a URL path.
#include <string>
#include <string_view>

namespace quorvane::server {

// Percent-encodes `text` so that it can stand as one segment of a URL path:
// ASCII letters, digits, '-', '.' and '_' stay; every other UTF-8 byte becomes
// '%' and two uppercase hex digits. Used for every outside value placed into
// the path of a remote service.
std::string safe_slug(std::string_view text);

}  // namespace quorvane::server
