#include "quorvane/server/memory_ingest/job.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "quorvane/testing/wait_until.hpp"

namespace quorvane::server {
namespace {

using namespace std::chrono_literals;

// The conversations are default-made, since just their number matters here: it becomes the job's
// total.
IngestRequest request_of(std::size_t conversations) {
    IngestRequest request;
    request.project_id = "p1";
    request.root = "/tmp/shop";
    request.agent = AgentRef{"a1", "Shop"};
    request.seat.selection = "custom-1";
    request.conversations.resize(conversations);
    return request;
}

// An empty slot does not count as ended; there must be a job and it must be inactive.
bool ended(const IngestJobSlot& slot) {
    auto job = slot.snapshot();
    return job && !job->is_active();
}

TEST(IngestJobSlot, AFaultingRunEndsFailedAndNeverStaysRunning) {
    // The exception must end inside the slot and turn into a failed job with an error and a finish
    // time. A job left active would refuse later starts.
    auto slot = std::make_shared<IngestJobSlot>([](IngestJobSlot&, const IngestRequest&, const std::string&,
                                                   IngestControls&) { throw std::runtime_error("x"); });
    auto job = slot->spawn(request_of(2), nullptr);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->status, "running");
    EXPECT_EQ(job->total, 2u);
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return ended(*slot); }, 30s));
    const auto after = slot->snapshot();
    EXPECT_EQ(after->status, "failed");
    EXPECT_TRUE(after->finished_at_ms);
    EXPECT_TRUE(after->error);
}

TEST(IngestJobSlot, ControlsFollowTheStatusAndOneStartAtATime) {
    // Holds the run back after it has seen the stop, so that "stopping" can be observed below
    // without a race.
    std::promise<void> release;
    // Shared because the run function is called for two jobs; the second finds the future ready
    // and passes at once.
    auto released = release.get_future().share();
    auto slot = std::make_shared<IngestJobSlot>(
        [released](IngestJobSlot& slot, const IngestRequest&, const std::string& id, IngestControls& controls) {
            (void)slot.update(id, [](IngestJob& job) {
                job.current = CurrentConversation{};
                job.current->conversation_id = "c1";
            });
            // Waits for the stop; the stop's wake-up is kept even when it came first.
            while (!controls.stop.load()) (void)controls.wake.wait_for(10s);
            released.wait();
            (void)slot.update(id, [](IngestJob& job) {
                job.status = "stopped";
                job.current.reset();
                job.finished_at_ms = 1;
            });
        });
    EXPECT_FALSE(slot->resume());
    ASSERT_TRUE(slot->spawn(request_of(1), nullptr));
    EXPECT_FALSE(slot->spawn(request_of(1), nullptr)) << "a second start while one runs";
    // Wait until the run has published its current conversation, so that the controls below meet a
    // run in progress.
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return slot->snapshot()->current.has_value(); }, 30s));
    EXPECT_FALSE(slot->resume()) << "no pause was asked";
    EXPECT_TRUE(slot->pause());
    EXPECT_TRUE(slot->snapshot()->pause_requested);
    EXPECT_TRUE(slot->resume());
    EXPECT_TRUE(slot->interrupt(1));
    EXPECT_TRUE(slot->stop());
    EXPECT_EQ(slot->snapshot()->status, "stopping");
    EXPECT_FALSE(slot->pause()) << "a stopping job takes no pause";
    EXPECT_FALSE(slot->interrupt(2));
    // From here the run may write its final "stopped" state.
    release.set_value();
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return ended(*slot); }, 30s));
    EXPECT_FALSE(slot->stop());
    EXPECT_TRUE(slot->spawn(request_of(1), nullptr)) << "a finished job is replaced";
    EXPECT_TRUE(slot->stop());
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return ended(*slot); }, 30s));
}

}  // namespace
}  // namespace quorvane::server
