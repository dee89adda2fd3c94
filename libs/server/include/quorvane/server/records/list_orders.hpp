#pragma once
// Orders and filters that neighbouring lists share: the order in which
// transcript files are imported, the order of grouped statistics rows, and
// which message-hub peers the peer listing shows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::server {

// Oldest modification time first (nanoseconds); a file whose time cannot be
// read, or lies before 1970, counts 0. For a stable sort.
bool compare_transcript_files(const std::filesystem::path& a, const std::filesystem::path& b);

// One grouped statistics row: the group's name and the value of the
// ordering metric in its record (stats_metric_value's answer: a number, or
// null when the row has none, which counts 0).
struct StatsRowValue {
    std::string name;
    nlohmann::json value;
};
// The larger value first (IEEE total order); equal values by name in byte order.
bool compare_stats_rows(const StatsRowValue& x, const StatsRowValue& y);
// Whether the rows are sorted by value: as `by_value` says when given;
// otherwise when they are grouped, and not by a time grouping ("day",
// "week", "hour", "month", "weekday").
bool sort_stats_rows_by_value(std::optional<bool> by_value, std::optional<std::string_view> group_by);

struct HubOffer {
    std::string method;
    std::string about;
    std::optional<std::uint64_t> timeout_ms;
    bool operator==(const HubOffer&) const = default;
};

// The fields of a hub peer that the listing reads.
struct HubPeer {
    std::optional<std::string> address;  // none until the hello is accepted
    std::vector<HubOffer> offers;
    std::optional<std::string> about;
    std::uint64_t since = 0;  // milliseconds since 1970 when the hello was accepted
};

struct PeerListing {
    std::string address;
    std::vector<HubOffer> offers;
    std::optional<std::string> about;
    std::uint64_t since = 0;
    bool operator==(const PeerListing&) const = default;
};

// None for a peer whose hello has not been accepted.
std::optional<PeerListing> peer_listing_row(const HubPeer& peer);

}  // namespace quorvane::server
