// The daemon's pure rules: presence freshness on an injected clock, the cap
// sentence and the gate, fire bodies, trigger-daemon job names and commands,
// gap markers, the heartbeat's allowance readers and the memory-mcp arguments.
#include <gtest/gtest.h>

#include "quorvane/base/hash.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/vizede/api.hpp"
#include "quorvane/vizede/gate.hpp"
#include "quorvane/vizede/memory_mcp_args.hpp"
#include "quorvane/vizede/presence.hpp"
#include "quorvane/vizede/radu_sync.hpp"
#include "quorvane/vizede/shipper.hpp"
#include "quorvane/vizede/shipper/spool.hpp"
#include "quorvane/vizede/shipper/uplink.hpp"
#include "quorvane/vizede/task_routes.hpp"

namespace quorvane::vizede {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

tasks::DateTime at(const char* text) { return *base::parse_rfc3339_nanos(text); }

TEST(Presence, ReportsStayFreshForNinetySeconds) {
    auto now = std::chrono::steady_clock::time_point{} + 1000s;
    PresenceRegistry presence([&] { return now; });
    presence.report({"studio-1", {"/w/app/", "  ", "/w/app"}, "http://127.0.0.1:3001///"});
    presence.report({"studio-2", {"/w/app", "/w/lib"}, std::string("https://example.com")});
    EXPECT_EQ(presence.open_projects(), (std::vector<std::string>{"/w/app", "/w/lib"}));
    EXPECT_EQ(presence.fresh_reporters(), 2u);
    EXPECT_TRUE(presence.has_project("/w/app//"));
    EXPECT_FALSE(presence.has_project("\\w\\app"));
    // Only a loopback origin is kept as a server.
    EXPECT_EQ(presence.live_server(), "http://127.0.0.1:3001");

    now += 89s;
    EXPECT_TRUE(presence.has_project("/w/app"));
    now += 1s;
    EXPECT_FALSE(presence.has_project("/w/app"));
    EXPECT_EQ(presence.fresh_reporters(), 0u);
    EXPECT_EQ(presence.live_server(), std::nullopt);
}

TEST(CapMessage, WordsTheCapWhileItHolds) {
    RunTime capped{0, 37800, at("2026-03-06T23:30:00Z"), true, {}};
    EXPECT_EQ(cap_message(capped, at("2026-03-01T00:00:00Z")),
              "paused at the monthly cap until 6 Mar — 10h 30m of task running time used this month");
    capped.max_seconds = 36000;
    EXPECT_NE(cap_message(capped, at("2026-03-01T00:00:00Z"))->find("— 10h of task"), std::string::npos);
    capped.max_seconds = 59;
    EXPECT_NE(cap_message(capped, at("2026-03-01T00:00:00Z"))->find("— 0h of task"), std::string::npos);
    EXPECT_EQ(cap_message(capped, at("2026-03-07T00:00:00Z")), std::nullopt);
    capped.capped = false;
    EXPECT_EQ(cap_message(capped, at("2026-03-01T00:00:00Z")), std::nullopt);
}

TEST(Gate, RefusesInItsOrder) {
    auto now = std::chrono::steady_clock::now();
    GateInputs inputs{std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<ServerHealth>(quorvane::fail(Error::Kind::Upstream, "HTTP 503")),
                      std::make_shared<AllowanceSlots>(), std::make_shared<PresenceRegistry>([&] { return now; })};
    tasks::TaskDocument task;
    task.id = "t";
    EXPECT_EQ(gate_run(inputs, task), "quorvane server unhealthy — HTTP 503");
    // The flag lowered while the cell still holds the last reply: the
    // service answered, so the run is not refused as "server reachable".
    (void)inputs.health->replace(HeartbeatReply{});
    EXPECT_EQ(gate_run(inputs, task), std::nullopt);
    (void)inputs.health->replace(quorvane::fail(Error::Kind::Upstream, "HTTP 503"));
    inputs.upstream_ok->store(true);
    EXPECT_EQ(gate_run(inputs, task), std::nullopt);
    inputs.allowance->tasks = TaskAllowance{5, {"t"}, "over the plan"};
    EXPECT_EQ(gate_run(inputs, task), "over the plan");
    task.id = "T";  // paused ids compare exactly
    task.scope = {"/w/app/", true};
    EXPECT_EQ(gate_run(inputs, task), "project is not open in the studio: /w/app/");
    inputs.presence->report({"s", {"/w/app"}, std::nullopt});
    EXPECT_EQ(gate_run(inputs, task), std::nullopt);
    task.id = "system.nightly";
    EXPECT_EQ(gate_run(inputs, task), "no live studio — system tasks run only while the IDE is open");
}

TEST(CapWatch, StopsListedLiveRunsOnceWithTheFirstReason) {
    AllowanceSlots slots;
    slots.run_time = RunTime{0, 3600, tasks::now_date_time() + std::chrono::hours(24), true, {"r1", "r1", "gone"}};
    LiveRuns live;
    auto r1 = std::make_shared<tasks::RunCancel>();
    auto r2 = std::make_shared<tasks::RunCancel>();
    live.insert("r1", r1);
    live.insert("r2", r2);
    cap_watch_step(slots, live, tasks::now_date_time());
    EXPECT_TRUE(r1->requested());
    EXPECT_FALSE(r2->requested());
    EXPECT_TRUE(r1->reason()->starts_with("paused at the monthly cap until "));
}

TEST(FireBody, PicksTheCause) {
    auto by = fired_by_from_body({});
    EXPECT_EQ(by.source, "api");
    EXPECT_EQ(by.cause, tasks::FireCause(tasks::fire_cause::Manual{"api"}));
    EXPECT_EQ(fired_by_from_body({std::nullopt, std::nullopt, "Cron", std::nullopt}).cause,
              tasks::FireCause(tasks::fire_cause::Manual{"api"}));
    EXPECT_EQ(fired_by_from_body({std::nullopt, std::nullopt, "event", std::nullopt}).cause,
              tasks::FireCause(tasks::fire_cause::Event{"unknown"}));
    auto cron = fired_by_from_body({"radu", std::nullopt, "cron", std::nullopt});
    EXPECT_EQ(cron.source, "radu");
    EXPECT_TRUE(std::holds_alternative<tasks::fire_cause::Cron>(cron.cause));
}

TEST(TaskPathId, ReservedAndSystemIds) {
    EXPECT_EQ(check_task_path_id("validate")->first, 400);
    EXPECT_EQ(check_task_path_id("Validate"), std::nullopt);
    EXPECT_EQ(*check_task_path_id("system."), std::make_pair(404, std::string("unknown task: system.")));
    EXPECT_EQ(check_task_path_id("system"), std::nullopt);
}

// Ids that one job name stands for: one keeps the name, the others get a
// tail of their own; lone ids keep theirs.
TEST(RaduJobs, IdsSharingANameEachGetTheirOwn) {
    const auto names = [](std::vector<std::string> ids) {
        std::vector<CronPlan> plans;
        for (auto& id : ids) plans.push_back({std::move(id), "0 4 * * *", tasks::CronZone::Utc});
        return radu_job_names(plans);
    };
    const auto tail = [](std::string_view id) { return "-" + base::sha256_hex(id).substr(0, 8); };
    EXPECT_EQ(names({"a b", "solo", "a-b"}),
              (std::vector<std::string>{"vizede-a-b" + tail("a b"), "vizede-solo", "vizede-a-b"}));
    // No id is the name itself: the smallest keeps it.
    EXPECT_EQ(names({"a/b", "a b"}), (std::vector<std::string>{"vizede-a-b" + tail("a/b"), "vizede-a-b"}));
    EXPECT_EQ(names({"x y"}), std::vector<std::string>{"vizede-x-y"});
    // A task with two cron triggers is one task: both are its one job.
    EXPECT_EQ(names({"x y", "x y"}), (std::vector<std::string>{"vizede-x-y", "vizede-x-y"}));
    EXPECT_EQ(names({"a-b", "a b", "a-b"}),
              (std::vector<std::string>{"vizede-a-b", "vizede-a-b" + tail("a b"), "vizede-a-b"}));
}

TEST(RaduJobs, NamesBodiesAndCommands) {
    EXPECT_EQ(radu_job_name("Nightly backup"), "vizede-Nightly-backup");
    EXPECT_EQ(radu_job_name("caf\xC3\xA9:x"), "vizede-caf--x");
    EXPECT_EQ(radu_fire_command("a b'&", std::filesystem::path("/h/it's/door-token")),
              "curl -sf -X POST http://127.0.0.1:8056/api/tasks/a%20b%27%26/fire -H 'Content-Type: application/json' "
              "-H @'/h/it'\\''s/door-token' -d '{\"source\":\"radu\",\"cause\":\"cron\"}'");
    EXPECT_TRUE(radu_fire_command("system.nightly", std::nullopt)
                    .starts_with("curl -sf -X POST http://127.0.0.1:8056/api/system/system.nightly/fire"));
    const std::string body = radu_job_body({"t1", "*/5 * * * *", tasks::CronZone::Utc}, std::nullopt);
    EXPECT_TRUE(body.ends_with(R"(","cron":"*/5 * * * *","overlap":"skip","timeout_secs":60,"tz":"utc"})")) << body;
}

TEST(Shipper, GapEventsAndDistinctValues) {
    const json batch = {{"events", json::array({{{"run_id", "r1"}, {"task_id", "t"}, {"seq", 7}},
                                                {{"run_id", "r1"}, {"task_id", "t"}, {"seq", 3}},
                                                {{"run_id", "r2"}, {"task_id", "t"}, {"seq", 5}},
                                                {{"run_id", "r2"}, {"task_id", "t"}, {"seq", -1}},
                                                {{"run_id", "r2"}, {"task_id", "t"}, {"seq", 2.5}}})}};
    auto gaps = gap_events_for_batch(batch, "2026-01-01T00:00:00Z");
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0]["payload"], (json{{"type", "gap"}, {"dropped", 2}, {"from_seq", 3}, {"to_seq", 7}}));
    EXPECT_EQ(gaps[0]["seq"], 3);
    EXPECT_EQ(gaps[1]["payload"]["dropped"], 1);
    EXPECT_TRUE(gap_events_for_batch(json::object(), "").empty());
    EXPECT_EQ(distinct_field_values(batch["events"], "run_id"), (std::vector<std::string>{"r1", "r2"}));
}

TEST(Allowance, ReadersAndCells) {
    AllowanceSlots slots;
    deserialize_task_allowance(
        slots, {{"run_time",
                 {{"used_seconds", 1}, {"max_seconds", 2}, {"resets_at", "2026-01-01T00:00:00Z"}, {"capped", true}}},
                {"tasks", {{"max_tasks", 3}, {"reason", "r"}}}});
    ASSERT_TRUE(slots.run_time && slots.tasks);
    EXPECT_TRUE(slots.run_time->stop_runs.empty());
    EXPECT_TRUE(slots.tasks->paused.empty());
    // A tasks record without its reason does not read: the cell keeps its value.
    deserialize_task_allowance(
        slots, {{"run_time",
                 {{"used_seconds", -1}, {"max_seconds", 9}, {"resets_at", "2026-01-01T00:00:00Z"}, {"capped", true}}},
                {"tasks", {{"max_tasks", 3}}}});
    EXPECT_EQ(slots.run_time->used_seconds, -1);
    EXPECT_EQ(slots.tasks->reason, "r");
    deserialize_task_allowance(slots, json::object());
    EXPECT_FALSE(slots.run_time || slots.tasks);
}

// The run-time record's counts are signed 64-bit whole numbers; `stop_runs`
// may be missing but not null; the array form holds exactly five values.
TEST(Allowance, RunTimeReadsWhatItsTableTakes) {
    const json resets = "2026-01-01T00:00:00Z";
    const struct {
        const char* what;
        json value;
        bool reads;
    } cases[] = {
        {"negative counts",
         {{"used_seconds", -5}, {"max_seconds", -3600}, {"resets_at", resets}, {"capped", true}},
         true},
        {"the largest signed count",
         {{"used_seconds", INT64_MAX}, {"max_seconds", 1}, {"resets_at", resets}, {"capped", false}},
         true},
        {"a count beyond the signed range",
         {{"used_seconds", static_cast<std::uint64_t>(INT64_MAX) + 1},
          {"max_seconds", 1},
          {"resets_at", resets},
          {"capped", false}},
         false},
        {"a fractional count",
         {{"used_seconds", 1.5}, {"max_seconds", 1}, {"resets_at", resets}, {"capped", false}},
         false},
        {"stop_runs missing",
         {{"used_seconds", 1}, {"max_seconds", 1}, {"resets_at", resets}, {"capped", false}},
         true},
        {"stop_runs null",
         {{"used_seconds", 1}, {"max_seconds", 1}, {"resets_at", resets}, {"capped", false}, {"stop_runs", nullptr}},
         false},
        {"stop_runs with a number",
         {{"used_seconds", 1}, {"max_seconds", 1}, {"resets_at", resets}, {"capped", false}, {"stop_runs", {1}}},
         false},
        {"capped missing", {{"used_seconds", 1}, {"max_seconds", 1}, {"resets_at", resets}}, false},
        {"an array of five", json::array({-1, 2, resets, true, json::array({"r1"})}), true},
        {"an array of four", json::array({1, 2, resets, true}), false},
        {"an array of six", json::array({1, 2, resets, true, json::array(), 0}), false},
        {"an array whose stop_runs is null", json::array({1, 2, resets, true, nullptr}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_run_time(c.value).has_value(), c.reads) << c.what;
    auto read = read_run_time(json::array({-1, 7200, resets, true, json::array({"r1"})}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->used_seconds, -1);
    EXPECT_EQ(read->max_seconds, 7200);
    EXPECT_EQ(read->stop_runs, (std::vector<std::string>{"r1"}));
}

TEST(MemoryMcpArgs, ParsesItsForm) {
    auto parsed = parse_memory_mcp_args({"agent-1", "--task", "t", "--workdir", "/w", "--channel", "c", "--no-memory"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (MemoryMcpArgs{"agent-1", "t", "/w", "c", false}));
    EXPECT_EQ(parse_memory_mcp_args({}).error().message, "memory-mcp needs an agent id");
    EXPECT_EQ(parse_memory_mcp_args({"a", "--x"}).error().message, "memory-mcp: unknown argument --x");
    // The first argument is the agent id whatever it looks like.
    EXPECT_EQ(parse_memory_mcp_args({"--task", "x"}).error().message, "memory-mcp: unknown argument x");
    // An option standing last gets no value.
    EXPECT_EQ(*parse_memory_mcp_args({"a", "--task"}), (MemoryMcpArgs{"a", "", std::nullopt, std::nullopt, true}));
    EXPECT_EQ(*parse_memory_mcp_args({"a", "--workdir"}),
              (MemoryMcpArgs{"a", std::nullopt, std::nullopt, std::nullopt, true}));
}

}  // namespace
}  // namespace quorvane::vizede
