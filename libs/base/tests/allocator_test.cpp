#include "quorvane/base/allocator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvane::base {
namespace {

// The stores and the index build free what they kept (a million waiting ids,
// a file list) through free_all; an assignment from `{}` would keep the
// buffer and the buckets, which is what the server's memory showed.
TEST(FreeAll, GivesBackAContainersStorage) {
    std::vector<std::pair<std::int64_t, std::uint32_t>> ids(100'000);
    free_all(ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(ids.capacity(), 0u);

    std::unordered_map<std::int64_t, std::uint32_t> changed;
    for (std::int64_t i = 0; i < 10'000; ++i) changed[i] = 1;
    const std::size_t empty_buckets = std::unordered_map<std::int64_t, std::uint32_t>().bucket_count();
    free_all(changed);
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(changed.bucket_count(), empty_buckets);

    std::unordered_set<std::string> paths{"a", "b"};
    for (int i = 0; i < 10'000; ++i) paths.insert(std::to_string(i));
    free_all(paths);
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(paths.bucket_count(), std::unordered_set<std::string>().bucket_count());

    // Still usable afterwards.
    ids.emplace_back(1, 2);
    EXPECT_EQ(ids.size(), 1u);
}

}  // namespace
}  // namespace quorvane::base
