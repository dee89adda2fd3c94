// Kept answers: computed once per index version, coded once, bounded by
// their bytes with the least recently used going first, forgotten when the
// index is written or replaced.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/core/store/store.hpp"
#include "quorvane/server/common/kept_answer.hpp"

namespace quorvane::server {
namespace {

// Each call opens its own in-memory store, so two stores given the same version still count as two
// different indexes. A failed open throws, because a helper that returns a value cannot use the
// ASSERT macros.
core::Store read_of(std::uint64_t writes) {
    auto store = core::Store::open_in_memory();
    if (!store) throw std::runtime_error(store.error().display());
    store->set_read_version(writes);
    return std::move(*store);
}

// Stands in for the costly computation: it returns a text of a fixed size and counts how often it
// ran, so `calls` tells a kept answer from a fresh one.
class Counting {
public:
    explicit Counting(std::size_t bytes) : bytes_(bytes) {}
    ComputeText compute(char fill) {
        // Captures `this`, so the Counting object has to outlive the callable it hands out.
        return [this, fill]() -> quorvane::Result<std::string> {
            ++calls;
            return std::string(bytes_, fill);
        };
    }
    int calls = 0;

private:
    std::size_t bytes_;
};

TEST(BoundedAnswers, AnAnswerIsComputedOncePerIndexVersionAndCodedOnce) {
    BoundedAnswers answers(1 << 20);
    auto store = read_of(3);
    Counting large(net::kCompressMinBytes);
    const auto plain = answers.get(store, "main", net::ContentCoding::identity, large.compute('a'));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->coded);
    const auto coded = answers.get(store, "main", net::ContentCoding::gzip, large.compute('a'));
    ASSERT_TRUE(coded && coded->coded);
    EXPECT_EQ(*coded->coded, net::encode_body(std::string(net::kCompressMinBytes, 'a'), net::ContentCoding::gzip));
    const auto again = answers.get(store, "main", net::ContentCoding::gzip, large.compute('a'));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->coded, coded->coded);  // the kept bytes themselves
    // Three gets, one run: the gzip form was made from the text already kept for identity.
    EXPECT_EQ(large.calls, 1);

    // A write, or another index, gives another answer.
    store.set_read_version(4);
    // The fill letter changes with each step, so an old kept text would show up as 'a' here.
    EXPECT_EQ(*answers.get(store, "main", net::ContentCoding::identity, large.compute('b'))->text,
              std::string(net::kCompressMinBytes, 'b'));
    // Same key and same version 4 as the first store, so nothing but the store itself sets this
    // answer apart.
    auto other = read_of(4);
    EXPECT_EQ(*answers.get(other, "main", net::ContentCoding::identity, large.compute('c'))->text,
              std::string(net::kCompressMinBytes, 'c'));
    EXPECT_EQ(large.calls, 3);
}

TEST(BoundedAnswers, TheLeastRecentlyUsedGoFirstWithinTheBudget) {
    Counting small(1000);
    // Three texts of 1000 bytes fit in 3500, while a fourth would need at least 4000, so keeping
    // "d" must push one out.
    BoundedAnswers answers(3500);
    auto store = read_of(1);
    for (const char* key : {"a", "b", "c"})
        ASSERT_TRUE(answers.get(store, key, net::ContentCoding::identity, small.compute('x')));
    ASSERT_TRUE(answers.get(store, "a", net::ContentCoding::identity, small.compute('x')));  // "a" used again
    ASSERT_TRUE(answers.get(store, "d", net::ContentCoding::identity, small.compute('x')));  // "b" goes
    EXPECT_LE(answers.bytes(), 3500u);
    EXPECT_EQ(small.calls, 4);
    // "a" and "c" are asked for before "b", since computing "b" again keeps it and would push out
    // another answer.
    ASSERT_TRUE(answers.get(store, "a", net::ContentCoding::identity, small.compute('x')));
    ASSERT_TRUE(answers.get(store, "c", net::ContentCoding::identity, small.compute('x')));
    EXPECT_EQ(small.calls, 4);
    ASSERT_TRUE(answers.get(store, "b", net::ContentCoding::identity, small.compute('x')));
    EXPECT_EQ(small.calls, 5);
    // An answer larger than the whole budget is sent, never kept.
    Counting huge(4000);
    ASSERT_TRUE(answers.get(store, "e", net::ContentCoding::identity, huge.compute('x')));
    ASSERT_TRUE(answers.get(store, "e", net::ContentCoding::identity, huge.compute('x')));
    EXPECT_EQ(huge.calls, 2);
    EXPECT_LE(answers.bytes(), 3500u);
}

TEST(BoundedAnswers, NothingIsKeptOutsideARead) {
    // No read version is set on this store, so there is no version to keep an answer under and
    // both gets compute.
    auto store = core::Store::open_in_memory();
    ASSERT_TRUE(store);
    BoundedAnswers answers(1 << 20);
    Counting small(10);
    ASSERT_TRUE(answers.get(*store, "a", net::ContentCoding::identity, small.compute('x')));
    ASSERT_TRUE(answers.get(*store, "a", net::ContentCoding::identity, small.compute('x')));
    EXPECT_EQ(small.calls, 2);
    EXPECT_EQ(answers.bytes(), 0u);
}

}  // namespace
}  // namespace quorvane::server
