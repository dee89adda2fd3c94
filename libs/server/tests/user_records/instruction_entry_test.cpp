#include <gtest/gtest.h>

#include "quorvane/server/user_records/instruction_entry.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::refuses;
using testing::round_trips;
using testing::rt;

using InstructionEntryForm = testing::RoundTrips;

TEST_P(InstructionEntryForm, RoundTrip) { EXPECT_TRUE(GetParam().check()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, InstructionEntryForm,
    ::testing::Values(rt("instruction_manual",
                         [] {
                             return round_trips(
                                 InstructionEntry{"style", "How to write", "Use tabs.", InstructionType::Manual},
                                 R"({"name":"style","description":"How to write","body":"Use tabs.","type":"manual"})");
                         }),
                      rt("instruction_auto",
                         [] {
                             return round_trips(InstructionEntry{"a", "b", "c", InstructionType::Auto},
                                                R"({"name":"a","description":"b","body":"c","type":"auto"})");
                         })),
    testing::case_name);

TEST(InstructionEntryForm, TheTypeIsOneOfTheLowerCaseWords) {
    EXPECT_TRUE(refuses<InstructionEntry>(R"({"name":"a","description":"b","body":"c","type":"Manual"})",
                                          "unknown variant `Manual`"));
}

}  // namespace
}  // namespace quorvane::server
