#pragma once
// Small helpers shared by the server log, the install report, log shipping
// and the diagnostics routes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/text.hpp"

namespace quorvane::server::detail {

// `bytes` as UTF-8 text: every maximal invalid sequence becomes U+FFFD.
using base::utf8_lossy;

// The current user's home folder: $HOME when set and not empty, else the
// password database's entry; none when neither knows it.
std::optional<std::filesystem::path> home_folder();

// UTC time as RFC 3339 with a fraction only when there is one (3, 6 or 9
// digits), followed by `zone` ("Z" or "+00:00").
std::string rfc3339_nanos(std::chrono::system_clock::time_point time, std::string_view zone);

}  // namespace quorvane::server::detail
