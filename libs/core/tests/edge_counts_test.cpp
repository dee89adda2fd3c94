// Relation counting by edge: the counts, and the order of equal counts,
// against the plain std::unordered_map the graph answers were first built on.
#include "graph/edge_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

namespace quorvane::core::detail {
namespace {

// The map as the graphs first counted with it (its hash not noexcept, so
// the map keeps each node's hash code, as it did then).
struct PlainHash {
    std::size_t operator()(const EdgeKey& key) const { return EdgeKeyHash()(key); }
};

std::vector<EdgeCount> reference(const std::vector<EdgeKey>& keys) {
    std::unordered_map<EdgeKey, std::uint64_t, PlainHash> counts;
    for (const auto& key : keys) ++counts[key];
    std::vector<EdgeCount> listed;
    for (const auto& [key, count] : counts) listed.push_back(EdgeCount{key, count});
    std::stable_sort(listed.begin(), listed.end(),
                     [](const EdgeCount& a, const EdgeCount& b) { return a.count > b.count; });
    return listed;
}

struct KeyMix {
    const char* what;
    std::size_t rows;
    std::int64_t files;  // sources and targets are drawn from 1..files
    std::uint32_t kinds;
};

TEST(EdgeCounts, CountsAndOrdersEdgesAsThePlainMapDoes) {
    const std::vector<KeyMix> mixes = {
        {"no rows", 0, 1, 1},
        {"one row", 1, 3, 1},
        {"a few rows, all repeated", 40, 2, 1},
        {"about the map's small size", 21, 6, 2},
        {"mostly distinct edges", 20000, 3000, 1},
        {"many ties, several kinds", 60000, 60, 4},
        {"enough to grow both tables many times", 150000, 5000, 2},
    };
    std::mt19937_64 rng(7);
    for (const auto& mix : mixes) {
        SCOPED_TRACE(mix.what);
        std::uniform_int_distribution<std::int64_t> file(1, mix.files);
        std::uniform_int_distribution<std::uint32_t> kind(0, mix.kinds - 1);
        std::vector<EdgeKey> keys;
        for (std::size_t i = 0; i < mix.rows; ++i)
            keys.push_back(EdgeKey{file(rng), file(rng), kind(rng), rng() % 5 == 0});
        const auto expected = reference(keys);
        const auto listed = count_edges(keys);
        ASSERT_EQ(listed.size(), expected.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            ASSERT_TRUE(listed[i].key == expected[i].key && listed[i].count == expected[i].count)
                << "first difference at position " << i << " of " << listed.size();
        }
    }
}

}  // namespace
}  // namespace quorvane::core::detail
