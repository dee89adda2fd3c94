#pragma once
// The usage-statistics overview over analytics.db for a window of local days.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// A session belongs to a window by its last activity (seconds), a day by its text.
struct UsageRange {
    std::string from_day = "0000-00-00";
    std::string to_day = "9999-99-99";
    std::int64_t from_ts = std::numeric_limits<std::int64_t>::min();
    std::int64_t to_ts = std::numeric_limits<std::int64_t>::max();
};
// A bound that is not a date leaves its side open.
UsageRange parse_usage_range(const std::optional<std::string>& from, const std::optional<std::string>& to);

// The whole UsageOverview document (totals, tops, calendar, hours, recent
// sessions, streak, records, previous).
Result<base::OrderedJson> build_usage_overview(base::Connection& conn, const std::optional<std::string>& from,
                                               const std::optional<std::string>& to,
                                               const std::optional<std::string>& prev_from,
                                               const std::optional<std::string>& prev_to);

}  // namespace quorvane::server
