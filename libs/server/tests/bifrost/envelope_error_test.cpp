#include <gtest/gtest.h>

#include "quorvane/server/bifrost/envelope_error.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::round_trips;
using testing::rt;

using EnvelopeErrorForm = testing::RoundTrips;

TEST_P(EnvelopeErrorForm, RoundTrip) { EXPECT_TRUE(GetParam().check()); }

INSTANTIATE_TEST_SUITE_P(Cases, EnvelopeErrorForm,
                         ::testing::Values(rt("envelope_error",
                                              [] {
                                                  return round_trips(EnvelopeErrorBody{"timeout", "No answer."},
                                                                     R"({"code":"timeout","message":"No answer."})");
                                              })),
                         testing::case_name);

}  // namespace
}  // namespace quorvane::server
