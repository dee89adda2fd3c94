/*
 * Sets up a job with known totals and a conversation in hand, runs recompute_live_estimate and
 * checks the live tokens, flags and cost. The phase decides what is added to the job's own totals,
 * and past ratios turn characters or token estimates into tokens. Without history a fixed ratio
 * applies.
 */
#include <gtest/gtest.h>

#include "quorvane/server/memory_ingest/job.hpp"

namespace quorvane::server {
namespace {

TEST(LiveEstimate, AddsTheConversationInHandByItsPhase) {
    struct Case {
        const char* name;
        IngestPhase phase;
        std::uint64_t prompt_tokens_est;
        // Job totals plus the share in hand. From characters: 800 / 4 = 200 in and (100 + 50) / 5
        // = 30 out. From token estimates: 50 * 2.0 = 100 in and 7 * 2.0 = 14 out.
        std::uint64_t in, out;
        bool estimated;
        bool calibrated;
    };
    // Job so far: 1000 in / 200 out from 4000 prompt chars and 1000 reply
    // chars, and 500 / 100 estimated tokens: ratios 4 and 5 chars a token,
    // or 2.0 and 2.0 tokens per estimated token.
    const std::vector<Case> cases = {
        {"reading adds nothing", IngestPhase::Reading, 0, 1000, 200, false, true},
        {"distilling from characters", IngestPhase::Distilling, 0, 1000 + 200, 200 + 30, true, true},
        {"distilling from token estimates", IngestPhase::Distilling, 50, 1000 + 100, 200 + 14, true, true},
        {"carving adds the reported tokens", IngestPhase::Carving, 0, 1000 + 7, 200 + 3, false, true},
    };
    for (const auto& c : cases) {
        IngestJob job;
        job.input_tokens = 1000;
        job.output_tokens = 200;
        job.prompt_chars_sum = 4000;
        job.reply_chars_sum = 1000;
        job.prompt_tokens_est_sum = 500;
        job.typed_tokens_est_sum = 100;
        // With no second price, the expected cost comes from input tokens alone: 1200 tokens at
        // 3.0 per million make 0.0036.
        job.rate = SeatRate{3.0, std::nullopt};
        CurrentConversation current;
        current.phase = c.phase;
        current.prompt_chars = 800;
        current.answer_chars = 100;
        current.thought_chars = 50;
        current.prompt_tokens_est = c.prompt_tokens_est;
        // Set in all cases, yet a prompt estimate of 0 makes the output fall back to characters
        // too.
        current.typed_tokens_est = 7;
        current.input_tokens = 7;
        current.output_tokens = 3;
        job.current = current;
        recompute_live_estimate(job);
        EXPECT_EQ(job.live.input_tokens, c.in) << c.name;
        EXPECT_EQ(job.live.output_tokens, c.out) << c.name;
        EXPECT_EQ(job.live.estimated, c.estimated) << c.name;
        EXPECT_EQ(job.live.calibrated, c.calibrated) << c.name;
        ASSERT_TRUE(job.live.cost_usd) << c.name;
        EXPECT_DOUBLE_EQ(*job.live.cost_usd, static_cast<double>(c.in) * 3.0 / 1e6) << c.name;
    }
}

// With no sums to divide and no rate, the estimate is marked uncalibrated and the cost stays empty
// rather than zero.
TEST(LiveEstimate, FallsBackToFourCharactersATokenWithoutHistoryOrPrice) {
    IngestJob job;
    CurrentConversation current;
    current.phase = IngestPhase::Distilling;
    current.prompt_chars = 4002;  // 1000.5 rounds away from zero
    job.current = current;
    recompute_live_estimate(job);
    EXPECT_EQ(job.live.input_tokens, 1001u);
    EXPECT_FALSE(job.live.calibrated);
    EXPECT_FALSE(job.live.cost_usd);
}

}  // namespace
}  // namespace quorvane::server
