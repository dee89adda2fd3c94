#pragma once
// The named loggers of the core library ("quorvane_core::store::lock", ...).
#include "quorvane/base/log.hpp"

#include <memory>
#include <string>

namespace quorvane::core::detail {

inline std::shared_ptr<spdlog::logger> core_logger(const std::string& target) { return base::logger(target); }

}  // namespace quorvane::core::detail
