#include "record_fixtures.hpp"

namespace quorvane::tasks::testing {
namespace {

TEST(TriggerSpec, EachKindReadsWithItsTagAnywhereAndIsWrittenTagFirst) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {R"({"type":"cron","expr":"0 3 * * *"})", R"({"type":"cron","expr":"0 3 * * *"})"},
        {R"({"expr":"0 3 * * *","tz":"local","type":"cron"})", R"({"type":"cron","expr":"0 3 * * *"})"},
        {R"({"tz":"utc","expr":"0 3 * * *","type":"cron"})", R"({"type":"cron","expr":"0 3 * * *","tz":"utc"})"},
        {R"({"type":"event","topic":"push","expr":"* * * * *"})", R"({"type":"event","topic":"push"})"},
        {R"({"type":"webhook","slug":"deploy"})", R"({"type":"webhook","slug":"deploy"})"},
        {R"({"on":"start","task":"other","type":"task"})", R"({"type":"task","task":"other","on":"start"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized<TriggerSpec>(c.text), c.written) << c.text;
}

TEST(TriggerSpec, WhatIsRefused) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"expr":"* * * * *"})", "missing field `type`"},
        {R"({"type":"interval"})", "unknown variant `interval`, expected one of `cron`, `event`, `webhook`, `task`"},
        {R"({"type":"cron"})", "missing field `expr`"},
        {R"({"type":"cron","expr":"x","tz":null})", "invalid type: null, expected enum CronZone"},
        {R"({"type":"cron","expr":"x","tz":"UTC"})", "unknown variant `UTC`, expected `local` or `utc`"},
        {R"({"type":"task","task":"t"})", "missing field `on`"},
        {R"({"type":"task","task":"t","on":"begin"})", "unknown variant `begin`, expected `start` or `end`"},
        {R"({"type":"event","topic":"a","topic":"b"})", "duplicate field `topic`"},
        {R"({"type":"event","type":"event","topic":"a"})", "duplicate field `type`"},
        {R"("cron")", "invalid type: string \"cron\", expected internally tagged enum TriggerSpec"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal<TriggerSpec>(c.text), c.message) << c.text;
}

TEST(Proposal, MemoryIsWrittenOnlyWhenTrue) {
    EXPECT_EQ(normalized<Proposal>(R"({"by":"a","proposed_at":"2024-01-15T12:00:00Z"})"),
              R"({"by":"a","proposed_at":"2024-01-15T12:00:00Z"})");
    EXPECT_EQ(normalized<Proposal>(R"({"memory":true,"by":"a","proposed_at":"2024-01-15T12:00:00Z","reason":null})"),
              R"({"by":"a","proposed_at":"2024-01-15T12:00:00Z","memory":true})");
    EXPECT_EQ(refusal<Proposal>(R"({"by":"a"})"), "missing field `proposed_at`");
    EXPECT_EQ(refusal<Proposal>(R"(["a",null,null])"), "invalid length 3, expected struct Proposal with 5 elements");
    EXPECT_EQ(normalized<Proposal>(R"(["a",null,"why","2024-01-15T12:00:00Z"])"),
              R"({"by":"a","reason":"why","proposed_at":"2024-01-15T12:00:00Z"})");
}

TEST(Change, TheActionDecidesWhatElseIsRead) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {R"({"action":"enable","patch":{"name":"x"}})", R"({"action":"enable"})"},
        {R"({"patch":5,"action":"delete"})", R"({"action":"delete"})"},
        {R"({"action":"disable"})", R"({"action":"disable"})"},
        {R"({"action":"run_now"})", R"({"action":"run_now"})"},
        {R"({"patch":{},"action":"edit"})", R"({"action":"edit","patch":{}})"},
        {R"({"action":"edit","patch":{"timeout_secs":null,"name":null,"payload":null,"triggers":null}})",
         R"({"action":"edit","patch":{}})"},
        {R"({"action":"edit","patch":{"timeout_secs":9,"triggers":[],"payload":{"b":1,"a":null},"name":"n"}})",
         R"({"action":"edit","patch":{"name":"n","payload":{"a":null,"b":1},"triggers":[],"timeout_secs":9}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized<Change>(c.text), c.written) << c.text;

    struct Refusal {
        const char* text;
        const char* message;
    } refusals[] = {
        {R"({"action":"edit"})", "missing field `patch`"},
        {R"({"patch":{}})", "missing field `action`"},
        {R"({"action":"archive"})",
         "unknown variant `archive`, expected one of `edit`, `enable`, `disable`, `delete`, `run_now`"},
        {R"({"action":"edit","patch":{"payload":[1]}})", "invalid type: sequence, expected a map"},
        {R"({"action":"edit","patch":{"payload":"x"}})", "invalid type: string \"x\", expected a map"},
        {R"({"action":"edit","patch":{"timeout_secs":-1}})", "invalid value: integer `-1`, expected u64"},
        {R"([])", "invalid type: sequence, expected internally tagged enum Change"},
    };
    for (const auto& r : refusals) EXPECT_EQ(refusal<Change>(r.text), r.message) << r.text;
}

TEST(ChangeRequest, StatusAndChangeAreRequired) {
    const std::string full =
        R"({"id":"cr-1","by":"agent","proposed_at":"2024-01-15T12:00:00Z","change":{"action":"run_now"},"status":"pending"})";
    EXPECT_EQ(normalized<ChangeRequest>(full), full);
    EXPECT_EQ(
        refusal<ChangeRequest>(
            R"({"id":"c","by":"a","conversation_id":"x","reason":"r","proposed_at":"2024-01-15T12:00:00Z","status":"pending","decided_at":null})"),
        "missing field `change`");
    EXPECT_EQ(
        refusal<ChangeRequest>(
            R"({"id":"c","by":"a","proposed_at":"2024-01-15T12:00:00Z","change":{"action":"enable"},"status":"Approved"})"),
        "unknown variant `Approved`, expected one of `pending`, `approved`, `rejected`");
}

TEST(RemoteFire, OnlyItsFourRequiredMembersAreWrittenWhenAloneSet) {
    const std::string minimal = R"({"id":"rf","by":"me","requested_at":"2024-01-15T12:00:00Z","status":"pending"})";
    EXPECT_EQ(normalized<RemoteFire>(minimal), minimal);
    EXPECT_EQ(
        normalized<RemoteFire>(
            R"({"id":"rf","by":"me","requested_at":"2024-01-15T12:00:00Z","status":"refused","run_id":null,"reason":"busy","cause":null})"),
        R"({"id":"rf","by":"me","requested_at":"2024-01-15T12:00:00Z","status":"refused","reason":"busy"})");
    EXPECT_EQ(refusal<RemoteFire>(R"({"id":"rf","by":"me","requested_at":"2024-01-15T12:00:00Z","status":"Started"})"),
              "unknown variant `Started`, expected one of `pending`, `started`, `refused`");
    EXPECT_EQ(normalized<RemoteFire>(R"(["rf","me","2024-01-15T12:00:00Z","started"])"),
              R"({"id":"rf","by":"me","requested_at":"2024-01-15T12:00:00Z","status":"started"})");
}

}  // namespace
}  // namespace quorvane::tasks::testing
