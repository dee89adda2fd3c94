#pragma once
// Counting relations by edge: (source file, target file, kind, whether the
// target was named by file). The graph answers list the counted edges
// largest count first, and equal counts in the iteration order of
// std::unordered_map<EdgeKey, std::uint64_t, EdgeKeyHash> filled in row
// order: that order is part of what the answers have always sent, so it is
// kept exactly, without paying for such a map.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::core::detail {

struct EdgeKey {
    std::int64_t source = 0;
    std::int64_t target = 0;
    std::uint32_t kind = 0;  // position in the caller's list of kind texts
    bool by_file = false;

    bool operator==(const EdgeKey&) const = default;
};

struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& key) const noexcept;
};

struct EdgeCount {
    EdgeKey key;
    std::uint64_t count = 0;
};

// Every distinct key of `rows` with its count, largest count first, equal
// counts in the map's iteration order.
//
// The keys are counted in a flat table sized for the rows at the start (the
// slot of each row's key is fetched a few rows ahead, so the table's cache
// misses overlap). The map's order is then found by laying the distinct
// keys out as the map would, on arrays of positions: its layout depends only
// on the keys' hash codes, the order they were first inserted in and its
// growth policy (libstdc++'s own is used), never on the keys themselves.
std::vector<EdgeCount> count_edges(std::span<const EdgeKey> rows);

}  // namespace quorvane::core::detail
