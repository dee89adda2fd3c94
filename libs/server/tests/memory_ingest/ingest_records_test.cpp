/*
 * Pairs records with their JSON text and checks the round trip, then checks how the ingest members
 * are added to a job object. The round trips are one parameterized test whose cases carry a name
 * and a function that does the check. Expected texts are compact and spell out the member order
 * and which members are left out.
 */
#include <gtest/gtest.h>

#include "quorvane/server/memory_ingest/records.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::refuses;
using testing::round_trips;
using testing::rt;

using IngestRecordForms = testing::RoundTrips;

TEST_P(IngestRecordForms, RoundTrip) { EXPECT_TRUE(GetParam().check()); }

// Names must be unique within the suite, since the name generator makes them part of the test
// names.
INSTANTIATE_TEST_SUITE_P(
    Cases, IngestRecordForms,
    ::testing::Values(
        rt("agent_ref",
           [] {
               return round_trips(AgentRef{"a1", "Scout"}, R"({"id":"a1","name":"Scout"})");
           }),
        rt("name_and_description",
           [] {
               return round_trips(NameAndDescription{"repo", "The code"},
                                  R"({"name":"repo","description":"The code"})");
           }),
        rt("memory_turn_bare",
           [] {
               // A false context and the two absent optionals leave no member behind, not even a
               // null.
               return round_trips(MemoryTurn{"user", "hi", false, std::nullopt, std::nullopt},
                                  R"({"role":"user","text":"hi"})");
           }),
        rt("memory_turn_full",
           [] {
               return round_trips(
                   MemoryTurn{"assistant", "ok", true, "2026-01-02T03:04:05Z", "m1"},
                   R"({"role":"assistant","text":"ok","context":true,"at":"2026-01-02T03:04:05Z","model":"m1"})");
           }),
        rt("memory_turn_model_only",
           [] {
               // The optionals are independent: a model is written although at is absent.
               return round_trips(MemoryTurn{"user", "x", false, std::nullopt, "m"},
                                  R"({"role":"user","text":"x","model":"m"})");
           })),
    testing::case_name);

TEST(IngestRecordForms, AMemoryTurnsContextIsABoolean) {
    EXPECT_TRUE(refuses<MemoryTurn>(R"({"role":"user","text":"x","context":"yes"})", "expected a boolean"));
}

// OrderedJson keeps insertion order, so the order of these calls is the order in the dumped text.
TEST(IngestRecordForms, IngestJobMembersInTheJobsOrder) {
    base::OrderedJson job = base::OrderedJson::object();
    job["id"] = "j1";
    put_ingest_recent(job, {base::OrderedJson::parse(R"({"ok":true})")});
    // Unlike the optionals of a turn, an absent current conversation is written as an explicit
    // null.
    put_ingest_current(job, std::nullopt);
    put_ingest_rate(job, base::OrderedJson::parse(R"({"usd":1.5})"));
    put_ingest_order(job, IngestOrder::Newest);
    put_ingest_live(job, base::OrderedJson::parse(R"({"tokens":3})"));
    EXPECT_EQ(
        job.dump(),
        R"({"id":"j1","recent":[{"ok":true}],"current":null,"rate":{"usd":1.5},"order":"newest","live":{"tokens":3}})");

    // The match is case-sensitive, and an unknown word gives an empty optional.
    EXPECT_EQ(parse_ingest_order("oldest"), IngestOrder::Oldest);
    EXPECT_FALSE(parse_ingest_order("Oldest").has_value());
}

}  // namespace
}  // namespace quorvane::server
