/*
 * Checks the statistics computed from stored conversations: overview, table, session list and
 * detail, the run records beneath them, and two name helpers. The store tests save conversations
 * or write rows by raw SQL, then query and compare. A run exists by its start mark, and the end
 * mark paired with it adds the reason, tokens, cost and duration. Tests on the ConversationStats
 * fixture share its time zone and helpers, and one that needs data has to save it before reading.
 * The pairing, index and bulk tests go below the answers, to the records and the SQL text.
 */
#include "quorvane/server/stats/conversation_stats.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "conversations/conversation_test_support.hpp"
#include "quorvane/server/conversations/store.hpp"

namespace quorvane::server {
namespace {

using conversation_testing::StoreTest;
using nlohmann::json;

// Runs of a zone that changes its clocks: 2025-03-30 00:30 CET, 23:30 CEST
// and 2025-03-31 00:10 CEST.
constexpr std::int64_t kBeforeChange = 1743291000000;
// 22 hours of real time after kBeforeChange, although the clocks show 23 hours between them,
// because the hour from 02:00 to 03:00 was skipped.
constexpr std::int64_t kLateSunday = 1743370200000;
// 40 minutes later it is Monday in local time but still 22:10 on Sunday in UTC. Counting days in
// UTC, or with the winter offset of one hour, would put this run on 30 March.
constexpr std::int64_t kMondayNight = 1743372600000;

// Fixture for the tests that need a store: `run` builds messages, `save` writes them as one
// conversation and `answer` unwraps a result. googletest builds a new object for each test, so the
// zone is set again each time.
class ConversationStats : public StoreTest {
protected:
    // As a member it takes effect before a test body starts. Without it the day boundaries would
    // follow the machine's own zone, and the expected dates would hold on some machines and fail
    // on others.
    quorvane::testing::ScopedEnv zone{"TZ", "Europe/Berlin"};

    // One run: its start, and its end when `end` is given.
    static json run(const std::string& id, std::int64_t at, std::optional<json> end,
                    const std::string& provider = "claude_code") {
        json messages = json::array();
        // Prompt and start share the time `at`, so both count for the same day. The message ids
        // are built from `id`, so two runs in one conversation need different ids.
        messages.push_back({{"id", id + "-p"}, {"kind", "user_prompt"}, {"timestamp", at}, {"text", "go"}});
        messages.push_back({{"id", id + "-s"},
                            {"kind", "run_start"},
                            {"timestamp", at},
                            {"provider", provider},
                            {"sdkModel", "claude-sonnet-4[1m]"}});
        if (end) {
            // The caller supplies reason and usage; id, kind and timestamp are set here and would
            // overwrite the same keys. The end lies 60000 ms after the start.
            json e = *end;
            e["id"] = id + "-e";
            e["kind"] = "run_end";
            e["timestamp"] = at + 60000;
            messages.push_back(e);
        }
        return messages;
    }

    void save(const std::string& id, const std::string& title, const json& messages, json extra = json::object()) {
        // Extra fields go in first, so the title and messages arguments win over the same keys in
        // `extra`.
        json body = extra;
        body["title"] = title;
        body["messages"] = messages;
        auto saved = save_conversation(root, id, input(body.dump()));
        // ASSERT_TRUE returns from this helper alone: after a failed save the calling test goes
        // on, with the failure already recorded.
        ASSERT_TRUE(saved) << saved.error().message;
    }

    json answer(agent_tools::DoorAnswer result) {
        // A failed result is recorded with its message and turned into a null json instead of
        // being dereferenced. Null can also be a real answer, so it is this check that tells the
        // two apart.
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result ? *result : json();
    }
};

TEST_F(ConversationStats, AnEmptyStoreSaysSo) {
    const json empty = {{"summary", "No sessions recorded yet: the chat store is empty."}};
    EXPECT_EQ(answer(stats_overview(root, json::object())), empty);
    EXPECT_EQ(answer(stats_table(root, {{"metrics", {"runs"}}})), empty);
    EXPECT_EQ(answer(stats_sessions(root, json::object())), empty);
    // The detail of a session that does not exist is null, not an error and not the empty-store
    // summary.
    EXPECT_EQ(answer(session_detail_answer(root, {{"session", "x"}})), nullptr);
    // Asking must leave the disk as it was: a read that created the database file would fail here.
    EXPECT_FALSE(std::filesystem::exists(db_path()));
}

TEST_F(ConversationStats, DaysAreLocalAcrossTheClockChange) {
    // Claude Code's costs are its session's running totals: 0.25, then 0.5.
    const auto end = [](double cost) {
        return json{{"reason", "completed"}, {"usage", {{"inputTokens", 10}, {"outputTokens", 5}, {"costUsd", cost}}}};
    };
    // Both runs go into one conversation, so the expected cost is the last running total, 0.5, and
    // not 0.25 + 0.5 = 0.75. The third run, in c2, has no end and adds no cost.
    json messages = run("a", kBeforeChange, end(0.25));
    for (const auto& m : run("b", kLateSunday, end(0.5))) messages.push_back(m);
    save("c1", "Alpha plan", messages);
    // model_selection with `home` set makes this conversation's run count as `door` in
    // runs_by_source. c1 is saved without it, and its two runs count as `studio`.
    save("c2", "Door chat", run("c", kMondayNight, std::nullopt), {{"model_selection", {{"home", true}}}});

    // The window includes both of its end days. 29 March has no run but still gets a row with 0,
    // so the summary says 3 rows. Counted in UTC, run a (23:30 on the 29th) would move into that
    // row.
    const json table = answer(
        stats_table(root, {{"metrics", {"runs"}}, {"group_by", "day"}, {"from", "2025-03-29"}, {"to", "2025-03-31"}}));
    EXPECT_EQ(table["rows"], json::parse(R"([{"day":"2025-03-29","runs":0},{"day":"2025-03-30","runs":2},
                                             {"day":"2025-03-31","runs":1}])"));
    EXPECT_EQ(table["totals"], json::parse(R"({"runs":3})"));
    EXPECT_EQ(table["summary"], "runs by day, 2025-03-29 to 2025-03-31: 3 rows");

    const json overview = answer(stats_overview(root, {{"from", "2025-03-29"}, {"to", "2025-03-31"}}));
    EXPECT_EQ(overview["runs"], 3);
    EXPECT_EQ(overview["prompts"], 3);
    EXPECT_EQ(overview["cost_usd"], 0.5);
    EXPECT_EQ(overview["busiest_day"]["day"], "2025-03-30");
    EXPECT_EQ(overview["runs_by_source"], json::parse(R"({"door":1,"studio":2})"));
    // The stored model ends in `[1m]`; the ranking shows it under its base name.
    EXPECT_EQ(overview["top_models"][0]["model"], "claude-sonnet-4");
}

TEST_F(ConversationStats, WindowsThatAreNotDaysAreRefused) {
    // With a run stored, the empty-store answer cannot take the place of a refusal.
    save("c1", "Alpha", run("a", kBeforeChange, std::nullopt));
    struct Case {
        json request;
        std::string error;
    };
    // February 2026 has 28 days, so the 30th is refused rather than carried over into March. `to`
    // given alone is measured against the default start, 2020-01-01, so a window ending in 2019
    // ends before it starts.
    for (const Case& c : {Case{{{"from", "2026-02-30"}}, "\"2026-02-30\" is not a calendar day"},
                          Case{{{"to", "2019-12-31"}}, "the window ends (2019-12-31) before it starts (2020-01-01)"},
                          Case{{{"period", "fortnight"}}, "unknown period \"fortnight\""}}) {
        auto result = stats_overview(root, c.request);
        ASSERT_FALSE(result) << c.request;
        EXPECT_EQ(result.error().message, c.error);
    }
}

// small has 900 + 100 = 1000 tokens; cached has 500 + 400 = 900, besides 5000 read from the cache.
// If cache reads counted, cached would have 5900 and come first, so the order shows that they are
// left out.
TEST_F(ConversationStats, SessionsSortByInputAndOutputTokens) {
    save("small", "Small one",
         run("a", kBeforeChange,
             json{{"reason", "completed"}, {"usage", {{"inputTokens", 900}, {"outputTokens", 100}}}}));
    save("cached", "Cached one",
         run("b", kLateSunday,
             json{{"reason", "completed"},
                  {"usage", {{"inputTokens", 500}, {"outputTokens", 400}, {"cacheReadInputTokens", 5000}}}}));
    const json list =
        answer(stats_sessions(root, {{"sort_by", "tokens"}, {"from", "2025-03-29"}, {"to", "2025-03-31"}}));
    ASSERT_EQ(list["sessions"].size(), 2u);
    EXPECT_EQ(list["sessions"][0]["id"], "small");
    EXPECT_EQ(list["sessions"][1]["tokens"], 900);
    EXPECT_TRUE(list["summary"].get<std::string>().ends_with("by tokens (input + output)")) << list["summary"];

    // "Cached one" and "Cached plan two" both match "CACHED" once case is ignored. The answer must
    // be this conversation, which is saved last and carries its own updated_at.
    save("newer", "Cached plan two", run("c", kMondayNight, std::nullopt), {{"updated_at", "1900000000000"}});
    const json detail = answer(session_detail_answer(root, {{"session", "CACHED"}}));
    EXPECT_EQ(detail["id"], "newer");
    EXPECT_EQ(answer(session_detail_answer(root, {{"session", "small"}}))["title"], "Small one");
}

// A title kept before the studio knew the key it quotes is named with
// "[key]" in the sessions and in one session's detail, as every other
// reader of the store shows it.
TEST_F(ConversationStats, ATitleQuotingAKeptKeyIsNamedWithoutIt) {
    const std::string key = "sk-stats-0123456789abcdef";
    save("keyed", "try " + key, run("a", kBeforeChange, json{{"reason", "completed"}}));
    // The stored title has to hold the raw key, so the save comes before this file exists. The
    // stream is a temporary that closes at the end of its statement, so the text is written out
    // before the next read.
    std::filesystem::create_directories(dir.path() / ".quorvane" / "USER");
    std::ofstream(dir.path() / ".quorvane" / "USER" / "providers.json")
        << json::array({{{"kind", "anthropic"}, {"api_key", key}, {"base_url", ""}, {"connected_at", 1}}}).dump();
    const json list = answer(stats_sessions(root, {{"from", "2025-03-29"}, {"to", "2025-03-31"}}));
    ASSERT_EQ(list["sessions"].size(), 1u) << list;
    const json detail = answer(session_detail_answer(root, {{"session", "keyed"}}));
    // The whole answer is searched as text, so the key would be found in whichever field it
    // appeared, the summary included.
    for (const json& shown : {list, detail}) {
        EXPECT_EQ(shown.dump().find(key), std::string::npos) << shown;
        EXPECT_NE(shown.dump().find("try [key]"), std::string::npos) << shown;
    }
}

// Losing the index would slow the read without changing its result, so the test looks at SQLite's
// query plan and not at an answer.
TEST_F(ConversationStats, TheToolCallReadUsesItsIndex) {
    save("c1", "Alpha", run("a", kBeforeChange, std::nullopt));
    auto conn = raw();
    auto st = conn.prepare_uncached("EXPLAIN QUERY PLAN " + tools_sql(false));
    ASSERT_TRUE(st);
    // Column 3 of EXPLAIN QUERY PLAN is the readable step, which names the index in use. An error
    // from `step` ends the loop just as the last row does.
    std::string plan;
    while (st->step().value_or(false)) plan += st->column_text(3) + "\n";
    EXPECT_NE(plan.find("idx_messages_tool_calls"), std::string::npos) << plan;
}

// A conversation's run marks in order; `broken` stores the mark's payload as
// text that is not JSON, as a damaged row would hold it.
struct Mark {
    // The defaults let a case write {"run_start"} alone. An absent reason or cost is left out of
    // the stored mark, not stored as null.
    Mark(std::string kind_, std::optional<std::string> reason_ = {}, std::optional<double> cost_ = {},
         bool broken_ = false)
        : kind(std::move(kind_)), reason(std::move(reason_)), cost(cost_), broken(broken_) {}
    std::string kind;
    std::optional<std::string> reason;
    std::optional<double> cost;
    bool broken = false;
};

struct PairingCase {
    const char* name;
    std::vector<Mark> marks;
    // The conversation's own total, saved as usage.sessionCostUsd. With nullopt no total is saved,
    // and those cases expect no estimates.
    std::optional<double> session_cost;
    // Per run in start order: its end's reason and its estimated cost.
    std::vector<std::pair<std::optional<std::string>, std::optional<double>>> runs;
};

// googletest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// Without it a failure would print the case as raw bytes.
void PrintTo(const PairingCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second Test base
// next to the one ConversationStats already has.
class RunPairing : public ConversationStats, public ::testing::WithParamInterface<PairingCase> {
protected:
    // Reads from time 0 to the largest int64 with no conversation named, so no run is left out by
    // the window. After a failed read the list is empty, and the caller's size check stops the
    // test.
    std::vector<RunRecord> read_runs(base::Connection& conn) {
        auto read = read_stats_records(conn, 0, std::numeric_limits<std::int64_t>::max(), std::nullopt);
        EXPECT_TRUE(read) << (read ? "" : read.error().message);
        return read ? read->runs : std::vector<RunRecord>{};
    }
};

TEST_P(RunPairing, EachStartTakesTheFirstEndBeforeTheNextStart) {
    const PairingCase& c = GetParam();
    json messages = json::array();
    // Marks are stored one second apart in list order, so position and time agree, and `m0`, `m1`
    // and so on lead back to a mark by its index.
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
        const Mark& m = c.marks[i];
        json message = {{"id", "m" + std::to_string(i)},
                        {"kind", m.kind},
                        {"timestamp", kBeforeChange + 1000 * static_cast<std::int64_t>(i)}};
        if (m.reason) message["reason"] = *m.reason;
        if (m.cost) message["usage"] = {{"costUsd", *m.cost}};
        messages.push_back(message);
    }
    json extra = json::object();
    if (c.session_cost) extra["usage"] = {{"sessionCostUsd", *c.session_cost}};
    save("c1", "Alpha", messages, extra);
    auto conn = raw();
    // The damage is done after the save and by raw SQL, since the save takes well-formed messages.
    // Only the payload changes: the row's kind and timestamp stay, so it still looks like a run
    // mark until its payload is read.
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
        if (!c.marks[i].broken) continue;
        auto damage = conn.prepare_uncached("UPDATE messages SET payload = '{not json' WHERE id = ?1");
        ASSERT_TRUE(damage);
        ASSERT_TRUE(damage->bind_all("m" + std::to_string(i)));
        ASSERT_TRUE(damage->run());
    }
    const auto runs = read_runs(conn);
    ASSERT_EQ(runs.size(), c.runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].end_reason, c.runs[i].first) << "run " << i;
        // Presence is compared with ASSERT first, because the next check dereferences both values.
        ASSERT_EQ(runs[i].estimated_cost_usd.has_value(), c.runs[i].second.has_value()) << "run " << i;
        if (c.runs[i].second) {
            EXPECT_DOUBLE_EQ(*runs[i].estimated_cost_usd, *c.runs[i].second) << "run " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunPairing,
                         ::testing::Values(PairingCase{"StartWithoutEnd",
                                                       {{"run_start"}, {"run_start"}, {"run_end", "completed"}},
                                                       std::nullopt,
                                                       {{std::nullopt, std::nullopt}, {"completed", std::nullopt}}},
                                           PairingCase{"SecondEndIsNotTheRuns",
                                                       {{"run_start"}, {"run_end", "completed"}, {"run_end", "error"}},
                                                       std::nullopt,
                                                       {{"completed", std::nullopt}}},
                                           PairingCase{"EndBeforeAnyStartIsNoRun",
                                                       {{"run_end", "error"}, {"run_start"}, {"run_end", "aborted"}},
                                                       std::nullopt,
                                                       {{"aborted", std::nullopt}}},
                                           PairingCase{"DamagedMarksArePassedOver",
                                                       {{"run_start"},
                                                        {"run_end", "error", std::nullopt, true},
                                                        {"run_start", {}, {}, true},
                                                        {"run_end", "completed"}},
                                                       std::nullopt,
                                                       {{"completed", std::nullopt}}},
                                           // Priced first ends (the one before any start too) are taken from the
                                           // session total; a second end's price counts for nothing.
                                           PairingCase{
                                               "EstimatesShareWhatPricedFirstEndsLeave",
                                               {{"run_end", "completed", 1.0},
                                                {"run_start"},
                                                {"run_end", "completed"},
                                                {"run_start"},
                                                {"run_end", "completed"},
                                                {"run_end", "completed", 7.0},
                                                {"run_start"}},
                                               5.0,
                                               {{"completed", 2.0}, {"completed", 2.0}, {std::nullopt, std::nullopt}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversationStats, ARunSavedInPiecesGainsItsEndAtTheNextSave) {
    json messages = run("a", kBeforeChange, std::nullopt);
    save("c1", "Alpha", messages);
    auto conn = raw();
    auto read = read_stats_records(conn, 0, std::numeric_limits<std::int64_t>::max(), std::nullopt);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->runs.size(), 1u);
    // An open run has no reason and no duration: both are absent, not empty or zero.
    EXPECT_FALSE(read->runs[0].end_reason);
    EXPECT_FALSE(read->runs[0].duration_ms);

    // The same ids are saved again with the end added. The count must stay at 1: the save
    // completes the run and does not add a second one. The connection stayed open meanwhile, so an
    // earlier reader has to see the change too.
    save("c1", "Alpha", run("a", kBeforeChange, json{{"reason", "completed"}}));
    read = read_stats_records(conn, 0, std::numeric_limits<std::int64_t>::max(), std::nullopt);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->runs.size(), 1u);
    EXPECT_EQ(read->runs[0].end_reason, "completed");
    EXPECT_EQ(read->runs[0].duration_ms, 60000.0);
}

// A window of many runs is read in parts by start time on connections of
// their own; together they must give what one conversation at a time gives,
// in the same order, also where starts share a time across a part's edge.
TEST_F(ConversationStats, AWindowOfManyRunsReadsInPartsAsOneConversationAtATime) {
    const std::vector<std::string> ids = {"c1", "c2", "c3", "c4"};
    for (const auto& id : ids)
        save(id, "Conversation " + id, run(id + "-first", kBeforeChange, std::nullopt),
             {{"usage", {{"sessionCostUsd", 40.0}}}});
    {
        // One transaction spares a commit for each of the 15272 inserted marks: 8000 starts and
        // 7272 ends. The block destroys this connection before the reads begin.
        auto conn = raw();
        ASSERT_TRUE(conn.exec("BEGIN"));
        // project_id is copied from the conversation's row. An unknown id in ?6 would select
        // nothing and so insert nothing, without an error.
        auto insert = conn.prepare_uncached(
            "INSERT INTO messages (id, conversation_id, project_id, seq, kind, timestamp, payload) SELECT ?1, id, "
            "project_id, ?2, ?3, ?4, ?5 FROM conversations WHERE id = ?6");
        ASSERT_TRUE(insert);
        constexpr int kRunsEach = 2000;
        for (int r = 0; r < kRunsEach; ++r) {
            for (std::size_t c = 0; c < ids.size(); ++c) {
                // Starts of the same round share a time in every conversation.
                const std::int64_t at = kLateSunday + std::int64_t{r} * 1000;
                const std::string base = ids[c] + "-" + std::to_string(r);
                json start = {{"provider", "claude_code"}, {"sdkModel", "opus"}};
                // The remainders mix the cases: each 7th round ends in error, each 3rd has no
                // price and each 11th has no end. Round 21 has an error without a price; round 0
                // is a bare start.
                json end = {{"reason", r % 7 ? "completed" : "error"},
                            {"usage", {{"inputTokens", r}, {"outputTokens", c}}}};
                if (r % 3) end["usage"]["costUsd"] = 0.01 * r;
                const std::pair<std::string, json> marks[] = {{"run_start", start}, {"run_end", end}};
                for (int m = 0; m < 2; ++m) {
                    if (m == 1 && r % 11 == 0) continue;  // a run that never ended
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset.
                    insert->reset();
                    // seq is 100 + 2r + m, which keeps a round's marks together and behind those
                    // written by `save`: round 1 has 102 and 103. The end comes 500 ms after its
                    // start, before the next start at 1000 ms, so runs in one conversation do not
                    // overlap.
                    ASSERT_TRUE(insert->bind_all(base + (m ? "-e" : "-s"), std::int64_t{100} + 2 * r + m,
                                                 marks[m].first, at + m * 500, marks[m].second.dump(), ids[c]));
                    ASSERT_TRUE(insert->run());
                }
            }
        }
        ASSERT_TRUE(conn.exec("COMMIT"));
    }
    // Reduces a record to the values compared here. Tokens stay optional, so a run without usage
    // differs from a run with zero tokens.
    const auto key = [](const RunRecord& r) {
        return std::tuple(r.conversation_id, r.started_at, r.end_reason, r.duration_ms, r.cost_usd,
                          r.estimated_cost_usd,
                          r.tokens ? std::optional(std::pair(r.tokens->input, r.tokens->output)) : std::nullopt);
    };
    auto conn = raw();
    const std::int64_t all = std::numeric_limits<std::int64_t>::max();
    auto whole = read_stats_records(conn, 0, all, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message;
    std::vector<decltype(key(whole->runs[0]))> expected;
    // Conversations are appended in id order, so the read of the whole window has to return its
    // runs grouped by conversation and not mixed by start time.
    for (const auto& id : ids) {
        auto one = read_stats_records(conn, 0, all, id);
        ASSERT_TRUE(one) << one.error().message;
        for (const auto& r : one->runs) expected.push_back(key(r));
    }
    ASSERT_EQ(whole->runs.size(), expected.size());
    // Each conversation has the run from `save` and 2000 inserted ones, 8004 records in all.
    // Without this check two reads that lost the same runs would still agree.
    ASSERT_EQ(expected.size(), 4u * 2001u);
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(key(whole->runs[i]), expected[i]) << "run " << i;
}

TEST_F(ConversationStats, AnOlderStoreGainsTheRunMarkIndexOverItsRows) {
    save("c1", "Alpha", run("a", kBeforeChange, std::nullopt));
    {
        // The store as an earlier version left it, with an end written by hand.
        auto conn = raw();
        ASSERT_TRUE(conn.exec("DROP INDEX idx_messages_run_marks"));
        // The end takes its conversation and time from the start row `a-s`: 5000 ms later, with
        // seq 9 to place it behind the saved messages.
        ASSERT_TRUE(conn.exec(
            "INSERT INTO messages (id, conversation_id, project_id, seq, kind, timestamp, payload) SELECT 'a-e', "
            "conversation_id, project_id, 9, 'run_end', timestamp + 5000, '{\"reason\":\"error\"}' FROM messages "
            "WHERE id = 'a-s'"));
    }
    // The index is gone from the file by now, so the plan below can name it just if this open has
    // created it again, over rows that already exist.
    auto conn = open_conversations_db(paths(root));
    ASSERT_TRUE(conn);
    auto plan_st = conn->prepare_uncached("EXPLAIN QUERY PLAN " + runs_sql(false));
    ASSERT_TRUE(plan_st);
    std::string plan;
    while (plan_st->step().value_or(false)) plan += plan_st->column_text(3) + "\n";
    EXPECT_NE(plan.find("idx_messages_run_marks"), std::string::npos) << plan;
    auto read = read_stats_records(*conn, 0, std::numeric_limits<std::int64_t>::max(), std::nullopt);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->runs.size(), 1u);
    // The end was inserted while the index was missing. Finding it through the new index shows
    // that the old rows were taken in.
    EXPECT_EQ(read->runs[0].end_reason, "error");
    EXPECT_EQ(read->runs[0].duration_ms, 5000.0);
}

// One call of fresh_input_tokens: the provider, or nullopt for none, then the three counts and the
// expected result.
struct ReadingCase {
    const char* name;
    std::optional<std::string> provider;
    std::int64_t input, cache_read, cache_write, fresh;
};

class FreshInput : public ::testing::TestWithParam<ReadingCase> {};
// For openai_compatible the cache counts are taken off the input: 1000 - 300 - 200 = 500, while
// 400 - 500 stops at 0. The other providers, and a missing one, give the input back unchanged.
TEST_P(FreshInput, LeavesCacheOutOnlyWhereTheProviderCountsItIn) {
    const auto& c = GetParam();
    EXPECT_EQ(fresh_input_tokens(c.provider, c.input, c.cache_read, c.cache_write), c.fresh);
}
INSTANTIATE_TEST_SUITE_P(Cases, FreshInput,
                         ::testing::Values(ReadingCase{"Compatible", "openai_compatible", 1000, 300, 200, 500},
                                           ReadingCase{"NeverBelowZero", "openai_compatible", 400, 300, 200, 0},
                                           ReadingCase{"Acp", "acp:foo", 1000, 300, 200, 1000},
                                           ReadingCase{"ClaudeCode", "claude_code", 1000, 300, 200, 1000},
                                           ReadingCase{"NoProvider", std::nullopt, 1000, 300, 200, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConversationStatsNames, ModelAndFolderNames) {
    EXPECT_EQ(model_base_name("claude-sonnet-4[1m]"), "claude-sonnet-4");
    // The bracketed suffix is cut where a name is left before it; here the cut would leave
    // nothing, so the text stays.
    EXPECT_EQ(model_base_name("[x]"), "[x]");
    // Backslashes separate folders too, and a closing one is skipped. "proj/" has no folder above
    // it and comes back unchanged.
    EXPECT_EQ(project_folder_name("C:\\work\\proj\\"), "proj");
    EXPECT_EQ(project_folder_name("proj/"), "proj/");
}

}  // namespace
}  // namespace quorvane::server
