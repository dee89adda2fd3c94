/*
 * Ties a preference choice to its JSON text, an object holding the stored value and its display
 * label.
 */
#include <gtest/gtest.h>

#include "quorvane/server/user_state/preference_choice.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::round_trips;

TEST(PreferenceChoiceForm, RoundTrips) {
    EXPECT_TRUE(round_trips(PreferenceChoice{"dark", "Dark"}, R"({"value":"dark","label":"Dark"})"));
}

}  // namespace
}  // namespace quorvane::server
