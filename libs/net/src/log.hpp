#pragma once
// The loggers of libs/net, one per target.
#include "quorvane/base/log.hpp"

namespace quorvane::net::detail {

inline std::shared_ptr<spdlog::logger> server_log() { return base::logger("quorvane_net::server"); }
inline std::shared_ptr<spdlog::logger> client_log() { return base::logger("quorvane_net::client"); }

}  // namespace quorvane::net::detail
