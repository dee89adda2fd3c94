#include <gtest/gtest.h>

#include "quorvane/server/project_api/change_feed_page.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::round_trips;

TEST(ChangeFeedPageForm, RoundTripsEmptyAndFull) {
    EXPECT_TRUE(round_trips(ChangeFeedPage{}, R"({"events":[],"last":0,"more":false,"missed":false})"));
    EXPECT_TRUE(round_trips(ChangeFeedPage{{base::OrderedJson::parse(R"({"seq":4,"op":"insert"})")}, 4, true, true},
                            R"({"events":[{"seq":4,"op":"insert"}],"last":4,"more":true,"missed":true})"));
}

}  // namespace
}  // namespace quorvane::server
