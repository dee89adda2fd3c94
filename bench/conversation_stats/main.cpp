// qv_bench_conversation_stats — times, with HOME in a temporary folder:
//   overview   stats_overview over a store of 1,000 conversations holding
//              100,000 messages (20,000 runs, 20,000 prompts, 40,000 tool
//              calls), period "all" (median of 5, ms)
//   by_day     stats_query runs and cost_usd grouped by day, same store
//   pending    pending_sleep_passes over a second project of 1,000
//              conversations of 50 messages each (median of 5, ms)
// Targets: overview and by_day under 300 ms, pending under 100 ms.
// Prints one JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/conversations/store.hpp"
#include "quorvane/server/stats/conversation_stats.hpp"
#include "quorvane/server/memory_sleep/ledger.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::server::ConversationInput;

namespace {

// Builds two synthetic projects in one conversation database and times the statistics and
// pending-sleep reads over them. The first conversation of each project goes through the normal
// save, and the others are copied in by direct inserts inside one transaction, using the same
// generators. That transaction has to be committed before the timed calls, which find the database
// through HOME. Every step that can fail goes through one check, which names the step on stderr
// and ends the process with status 1, so the JSON line appears only after a complete run.
template <typename R>
void check(const R& result, const char* step) {
    if (!result) {
        std::fprintf(stderr, "%s failed\n", step);
        std::exit(1);
    }
}

// Runs fn five times and returns the third smallest time, so one slow first run on cold caches
// does not move the result. As fn is repeated, it must leave the data as it found it.
template <typename Fn>
double median_ms(Fn&& fn) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// 20 runs of a prompt, a start, two tool calls and an end: 100 messages.
ConversationInput stats_conversation(int c) {
    ConversationInput input;
    input.title = "conversation " + std::to_string(c);
    // Conversations start one hour apart, so 1000 of them span 999 hours, between 41 and 42 days,
    // which gives the by-day grouping many groups. The cast comes before the product because from
    // c = 597 on it passes the 32-bit limit: 597 * 3,600,000 is 2,149,200,000.
    const std::int64_t base = 1'735'689'600'000 + static_cast<std::int64_t>(c) * 3'600'000;
    for (int r = 0; r < 20; ++r) {
        // Gives ids such as "c3r7p" or "c3r7t1"; the letters between the numbers keep them unique
        // across conversations and runs.
        const std::string id = "c" + std::to_string(c) + "r" + std::to_string(r);
        // Runs start a minute apart and end 30 seconds after their start, so they never overlap
        // within a conversation.
        const std::int64_t at = base + r * 60'000;
        input.messages.push_back({{"id", id + "p"}, {"kind", "user_prompt"}, {"timestamp", at}, {"text", "go"}});
        input.messages.push_back({{"id", id + "s"},
                                  {"kind", "run_start"},
                                  {"timestamp", at},
                                  {"provider", "claude_code"},
                                  {"sdkModel", r % 2 ? "opus" : "sonnet"}});
        // The first call of each run is a failed code_grep and the second a finished read_file, so
        // half of all tool calls are errors.
        for (int t = 0; t < 2; ++t) {
            input.messages.push_back({{"id", id + "t" + std::to_string(t)},
                                      {"kind", "tool_call"},
                                      {"timestamp", at + 1000},
                                      {"name", t ? "read_file" : "code_grep"},
                                      {"status", t ? "done" : "error"}});
        }
        // The figures are the same for every run, which makes totals easy to check: 20,000 runs at
        // 0.01 come to a cost of 200.
        input.messages.push_back({{"id", id + "e"},
                                  {"kind", "run_end"},
                                  {"timestamp", at + 30'000},
                                  {"reason", "completed"},
                                  {"durationMs", 30'000},
                                  {"usage", {{"inputTokens", 1000}, {"outputTokens", 200}, {"costUsd", 0.01}}}});
    }
    return input;
}

// Alternates prompts and answers, starting with a prompt at i = 0, and adds no run or tool
// messages. Timestamps rise by one millisecond, so they follow the message order; every
// conversation covers the same 50 milliseconds.
ConversationInput sleep_conversation(int c) {
    ConversationInput input;
    input.title = "sleep " + std::to_string(c);
    for (int i = 0; i < 50; ++i) {
        input.messages.push_back({{"id", "s" + std::to_string(c) + "m" + std::to_string(i)},
                                  {"kind", i % 2 ? "assistant_turn" : "user_prompt"},
                                  {"timestamp", 1'735'689'600'000 + i},
                                  {"text", "message " + std::to_string(i)}});
    }
    return input;
}

}  // namespace

int main() {
    const fs::path home = fs::temp_directory_path() / ("qv-bench-stats-" + std::to_string(::getpid()));
    fs::create_directories(home / "stats");
    fs::create_directories(home / "sleep");
    ::setenv("HOME", home.c_str(), 1);
    // One save per project makes its rows; the rest goes in by bulk insert.
    check(quorvane::server::save_conversation(home / "stats", "st0", stats_conversation(0)), "save");
    check(quorvane::server::save_conversation(home / "sleep", "sl0", sleep_conversation(0)), "save");
    {
        // Opened only after the two saves, which have created this database and its tables under
        // the new HOME.
        auto conn = quorvane::base::Connection::open(home / ".quorvane" / "conversations.db");
        check(conn, "open");
        // One transaction covers both projects, about 150,000 message rows. Without it SQLite
        // would commit each insert by itself, and the fill would take far longer.
        check(conn->exec("BEGIN"), "begin");
        // Copies conversations 1 to 999 of one project straight into the tables. The generator is
        // a parameter, so both projects share the code, and the project id is derived from the
        // folder so that the rows join those of the saved conversation.
        const auto bulk = [&](const fs::path& root, const std::string& prefix, auto make) {
            const std::string project = quorvane::core::project_id_for_root(root);
            auto conv = conn->prepare(
                "INSERT INTO conversations (id, project_id, title, created_at, updated_at) VALUES (?1, ?2, ?3, '1', ?4)");
            auto msg = conn->prepare(
                "INSERT INTO messages (id, conversation_id, project_id, seq, kind, tool_id, timestamp, payload) "
                "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7)");
            check(conv, "prepare");
            check(msg, "prepare");
            // Starts at 1 because conversation 0 is already stored under the same prefix, as "st0"
            // or "sl0".
            for (int c = 1; c < 1000; ++c) {
                const std::string id = prefix + std::to_string(c);
                ConversationInput input = make(c);
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so both statements are reset before each use.
                conv->reset();
                check(conv->bind_all(id, project, input.title, std::to_string(c)), "bind");
                check(conv->run(), "conversation");
                for (std::size_t i = 0; i < input.messages.size(); ++i) {
                    const auto& m = input.messages[i];
                    msg->reset();
                    // The id, kind and timestamp go into columns of their own and also stay inside
                    // the payload, which is the whole message as JSON. The sequence number is the
                    // position in the conversation, from 0.
                    check(msg->bind_all(m["id"].get<std::string>(), id, project, static_cast<std::int64_t>(i),
                                        m["kind"].get<std::string>(), m["timestamp"].get<std::int64_t>(), m.dump()),
                          "bind");
                    check(msg->run(), "message");
                }
            }
        };
        bulk(home / "stats", "st", stats_conversation);
        bulk(home / "sleep", "sl", sleep_conversation);
        // Other connections see none of these rows until the commit, so it has to precede the
        // measurements.
        check(conn->exec("COMMIT"), "commit");
    }
    const double overview = median_ms([&] {
        check(quorvane::server::stats_overview(home / "stats", {{"period", "all"}}), "overview");
    });
    const double by_day = median_ms([&] {
        check(quorvane::server::stats_table(
                  home / "stats", {{"period", "all"}, {"metrics", {"runs", "cost_usd"}}, {"group_by", "day"}}),
              "query");
    });
    // The three reads alone, on a warm connection, to tell reading from counting.
    double reads = 0;
    {
        auto conn = quorvane::base::Connection::open(home / ".quorvane" / "conversations.db");
        check(conn, "open");
        for (const auto& [name, sql] : {std::pair{"runs", quorvane::server::runs_sql(false)},
                                        std::pair{"prompts", quorvane::server::prompts_sql(false)},
                                        std::pair{"tools", quorvane::server::tools_sql(false)}}) {
            const double ms = median_ms([&] {
                // Preparing is inside the timed function, so each figure includes compiling the
                // SQL as well as reading the rows.
                auto st = conn->prepare(sql);
                check(st, "prepare");
                // The bounds run from 0 to the largest 64-bit value, so no generated timestamp
                // falls outside them.
                check(st->bind_all(std::int64_t{0}, std::numeric_limits<std::int64_t>::max()), "bind");
                while (st->step().value_or(false)) {}
            });
            // Goes to stderr, which keeps stdout to the single JSON line.
            std::fprintf(stderr, "%s %.1f ms\n", name, ms);
        }
        // Times the combined read over the same open connection; set against overview_ms, it shows
        // how much of the overview is reading.
        reads = median_ms([&] {
            check(
                quorvane::server::read_stats_records(*conn, 0, std::numeric_limits<std::int64_t>::max(), std::nullopt),
                "read");
        });
    }
    const double pending = median_ms([&] { check(quorvane::server::pending_sleep_passes(home / "sleep"), "pending"); });
    std::printf("%s\n",
                json{{"overview_ms", overview}, {"by_day_ms", by_day}, {"pending_ms", pending}, {"reads_ms", reads}}
                    .dump()
                    .c_str());
    // The error code keeps a failed cleanup from throwing after the results are printed.
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}
