#pragma once
// The named logger of the fs library ("quorvane_fs::walk").
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace quorvane::fs::detail {

// The logger registered under `target`, created on first use with the default
// logger's sinks so that it writes wherever the program's log goes.
inline std::shared_ptr<spdlog::logger> fs_logger(const std::string& target) {
    if (auto existing = spdlog::get(target)) return existing;
    auto fallback = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
    logger->set_level(fallback->level());
    try {
        spdlog::register_logger(logger);
    } catch (const spdlog::spdlog_ex&) {
        if (auto existing = spdlog::get(target)) return existing;
    }
    return logger;
}

}  // namespace quorvane::fs::detail
