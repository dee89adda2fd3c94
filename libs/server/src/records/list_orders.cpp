/*
 * Holds the ordering rules for transcript files and statistics rows, and the reduction of a peer
 * to a listing row.
 */
#include "quorvane/server/records/list_orders.hpp"

#include <array>
#include <compare>
#include <system_error>

namespace quorvane::server {

namespace {

std::int64_t modified_nanos(const std::filesystem::path& path) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    // A time that cannot be read counts as 0, as does one before the epoch, so such files sort
    // first among the oldest.
    if (ec) return 0;
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return nanos < 0 ? 0 : nanos;
}

double number_of(const nlohmann::json& value) { return value.is_number() ? value.get<double>() : 0.0; }

}  // namespace

bool compare_transcript_files(const std::filesystem::path& a, const std::filesystem::path& b) {
    return modified_nanos(a) < modified_nanos(b);
}

bool compare_stats_rows(const StatsRowValue& x, const StatsRowValue& y) {
    // strong_order gives even NaN a fixed place, which sorting needs to stay consistent. Larger
    // values come first, and equal ones fall back to the name; non-numbers count as 0.
    const auto order = std::strong_order(number_of(x.value), number_of(y.value));
    if (order != 0) return order > 0;
    return x.name < y.name;
}

bool sort_stats_rows_by_value(std::optional<bool> by_value, std::optional<std::string_view> group_by) {
    // An explicit choice wins. Otherwise "day" gives false, another grouping such as "model" gives
    // true, and no grouping gives false.
    if (by_value) return *by_value;
    if (!group_by) return false;
    static constexpr std::array<std::string_view, 5> kTimeGroupings{"day", "week", "hour", "month", "weekday"};
    for (auto time : kTimeGroupings)
        if (*group_by == time) return false;
    return true;
}

std::optional<PeerListing> peer_listing_row(const HubPeer& peer) {
    // A peer without an address yields no row.
    if (!peer.address) return std::nullopt;
    return PeerListing{*peer.address, peer.offers, peer.about, peer.since};
}

}  // namespace quorvane::server
