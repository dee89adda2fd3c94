// Conversation statistics: the windowed reads, the window and filters, and
// the accumulator every statistic folds records into.
#include "quorvane/server/stats/conversation_stats.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/schema.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/server/stats/local_time.hpp"

namespace quorvane::server {

namespace {

using nlohmann::json;
// A day number counted from 1970-01-01. It bounds the read when a request names no first day and
// for the period "all"; both cases also set open_start, so window_json leaves "from" out instead
// of showing this day.
constexpr std::int64_t kEarliestDay = 18262;  // 2020-01-01

// Keeps SQL NULL apart from 0, here and in the two readers below. A run whose price is 0 is a
// priced run, while one whose price is NULL goes on to the estimate or to runs_without_price.
std::optional<std::int64_t> optional_int(const base::Statement& st, int col) {
    if (st.column_is_null(col)) return std::nullopt;
    return st.column_int64(col);
}
std::optional<double> optional_real(const base::Statement& st, int col) {
    if (st.column_is_null(col)) return std::nullopt;
    return st.column_double(col);
}
std::optional<std::string> optional_text(const base::Statement& st, int col) {
    if (st.column_is_null(col)) return std::nullopt;
    return st.column_text(col);
}

// A real read as a whole number: truncated, saturating, NaN as 0.
std::int64_t saturating(double value) {
    // Tested first because comparisons with NaN are false, so it would slip past both limits into
    // the cast.
    if (std::isnan(value)) return 0;
    // The literal is 2^63, one above the largest int64. A cast of a double at or past it is
    // undefined, so >= must catch the exact value too.
    if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

Error invalid(std::string message) { return Error(Error::Kind::InvalidInput, std::move(message)); }

std::int64_t today_days() { return parse_day(local_today()).value_or(0); }

// Local midnight of a day (plus seconds) in epoch ms; a skipped time reads as UTC.
std::int64_t local_to_epoch_ms(std::int64_t days, std::int64_t seconds) {
    // local_instant answers in seconds and the message timestamps are in milliseconds, hence the
    // factor. The fallback does the same sum without a zone: day 1 with 0 seconds gives 86400000.
    if (auto at = local_instant(day_text(days), seconds, false)) return *at * 1000;
    return (days * 86400 + seconds) * 1000;
}

// A request with either bound ignores its period. Both days of the window are inclusive;
// load_stats_data turns the last one into an exclusive end by taking the midnight after it. A lone
// "to" opens the start, and a lone "from" runs to today.
Result<StatsWindow> resolve_window(const StatsRequest& request) {
    // Read once, so that the bounds of one window cannot come from two different days when
    // midnight passes during the call.
    const std::int64_t today = today_days();
    StatsWindow w;
    if (request.from || request.to) {
        if (request.from) {
            auto first = parse_day(*request.from);
            // The text must parse and also be ten characters long, as 2024-03-05 is, so any
            // shorter or longer spelling is refused whatever parse_day makes of it.
            if (!first || request.from->size() != 10)
                return std::unexpected(invalid("\"" + *request.from + "\" is not a calendar day"));
            w.first_day = *first;
        } else {
            w.first_day = kEarliestDay;
            w.open_start = true;
        }
        if (request.to) {
            auto last = parse_day(*request.to);
            if (!last || request.to->size() != 10)
                return std::unexpected(invalid("\"" + *request.to + "\" is not a calendar day"));
            w.last_day = *last;
        } else {
            w.last_day = today;
        }
        // Equal days pass and make a window of one day. A "from" after today with no "to" is
        // refused here, since the last day is then today.
        if (w.last_day < w.first_day)
            return std::unexpected(invalid("the window ends (" + day_text(w.last_day) + ") before it starts (" +
                                           day_text(w.first_day) + ")"));
        w.label = request.from ? day_text(w.first_day) + " to " + day_text(w.last_day)
                               : "everything to " + day_text(w.last_day);
        return w;
    }
    // With neither bounds nor a period the answer covers 30 days.
    const std::string period = request.period.value_or("30d");
    const auto set = [&](std::int64_t first, std::int64_t last, std::string label) {
        w.first_day = first;
        w.last_day = last;
        w.label = std::move(label);
    };
    // Day 4, 1970-01-05, gives (4 + 7 + 3) % 7 = 0, a Monday. The added 7 keeps the result from
    // going negative for days before 1970, where % yields a negative remainder.
    const std::int64_t weekday = ((today % 7) + 7 + 3) % 7;  // 1970-01-01 was a Thursday; 0 = Monday
    const std::int64_t monday = today - weekday;
    const std::string today_text = day_text(today);
    // Keeps the first eight characters, year and month with their dashes, and appends the first
    // day: 2024-03-15 becomes 2024-03-01.
    const auto first_of_month = [](std::string_view day) {
        return parse_day(std::string(day.substr(0, 8)) + "01").value_or(0);
    };
    // Rolling periods count today as one of their days, so "7d" starts six days back and "30d"
    // twenty-nine. "this_week", "this_month" and "this_year" stop at today, while "last_week" and
    // "last_month" stop the day before the current one begins.
    if (period == "today") {
        set(today, today, "today");
    } else if (period == "yesterday") {
        set(today - 1, today - 1, "yesterday");
    } else if (period == "7d") {
        set(today - 6, today, "the last 7 days");
    } else if (period == "30d") {
        set(today - 29, today, "the last 30 days");
    } else if (period == "90d") {
        set(today - 89, today, "the last 90 days");
    } else if (period == "this_week") {
        set(monday, today, "this week");
    } else if (period == "last_week") {
        set(monday - 7, monday - 1, "last week");
    } else if (period == "this_month") {
        set(first_of_month(today_text), today, "this month");
    } else if (period == "last_month") {
        // The day before this month's first lies in the previous month whatever its length. From
        // 2024-03-15 the steps are 2024-03-01, then 2024-02-29, then 2024-02-01 as the first day.
        const std::int64_t this_first = first_of_month(today_text);
        set(first_of_month(day_text(this_first - 1)), this_first - 1, "last month");
    } else if (period == "this_year") {
        set(parse_day(today_text.substr(0, 4) + "-01-01").value_or(0), today, "this year");
    } else if (period == "all") {
        set(kEarliestDay, today, "all time");
        w.open_start = true;
    } else {
        // An unknown name is an error and does not fall back to the default, so a misspelt period
        // cannot pass for a 30-day answer.
        return std::unexpected(invalid("unknown period \"" + period + "\""));
    }
    return w;
}

std::string lower(std::string_view text) { return base::to_lower(text); }

}  // namespace

// Expects the conversations table under the alias c in whatever query embeds it. The import test
// comes first, so an imported conversation stays 'imported' even if its selection has home set.
// json_valid guards json_extract, which raises an error on malformed JSON; a NULL selection falls
// through to 'studio'.
const std::string_view kSourceSql =
    "CASE WHEN c.source = 'claude_code_import' THEN 'imported' WHEN json_valid(c.model_selection) AND "
    "json_extract(c.model_selection, '$.home') = 1 THEN 'door' ELSE 'studio' END";

// read_run_rows takes the columns by number, 0 to 20, so a new column belongs at the end or every
// later index there must move with it. Parameter ?3 exists only for one conversation, and the
// binding has to match.
std::string runs_sql(bool one_conversation) {
    // A run is a start and the marks after it up to the next start; its end
    // is the first mark after the start when that mark is an end. The starts
    // come from the window alone through the kind and time index, and each
    // one's next mark is a single seek in the partial index of run marks, so
    // the read grows with the window, not with the whole history.
    const std::string filter = one_conversation ? " AND conversation_id = ?3" : "";
    // With marks start 1, start 5, end 9, end 12, run 1 has no end because its next mark is a
    // start, run 5 ends at 9, and mark 12 belongs to no run. The test for 'run_end' sits in the
    // LEFT JOIN's condition: moved to a WHERE it would drop runs that never ended. The time range
    // includes ?1 and excludes ?2, so adjoining ranges share no run.
    return "WITH starts AS MATERIALIZED (SELECT rowid AS s_rid, conversation_id, seq FROM messages WHERE kind = "
           "'run_start' AND timestamp >= ?1 AND timestamp < ?2 AND json_valid(payload)" +
           filter +
           "), runs AS MATERIALIZED (SELECT s_rid, conversation_id, seq, (SELECT m.rowid FROM messages m WHERE "
           "m.conversation_id = starts.conversation_id AND m.kind IN ('run_start', 'run_end') AND json_valid(m.payload) "
           "AND m.seq > starts.seq ORDER BY m.seq LIMIT 1) AS next_rid FROM starts) "
           "SELECT r.conversation_id, s.timestamp, c.project_id, " +
           std::string(kSourceSql) +
           ", json_extract(s.payload, '$.provider'), NULLIF(COALESCE(json_extract(e.payload, '$.usage.model'), "
           "json_extract(s.payload, '$.sdkModel'), json_extract(s.payload, '$.model')), ''), "
           "json_extract(e.payload, '$.reason'), json_extract(e.payload, '$.durationMs'), "
           "json_extract(e.payload, '$.ttftMs'), json_extract(e.payload, '$.usage.inputTokens'), "
           "json_extract(e.payload, '$.usage.outputTokens'), json_extract(e.payload, '$.usage.cacheReadInputTokens'), "
           "json_extract(e.payload, '$.usage.cacheCreationInputTokens'), json_extract(e.payload, '$.usage.costUsd'), "
           "CASE WHEN json_valid(c.usage) THEN json_extract(c.usage, '$.sessionCostUsd') END, e.rowid IS NOT NULL, "
           "e.timestamp, r.seq, CASE WHEN json_valid(c.model_selection) THEN json_extract(c.model_selection, "
           "'$.provider') END, CASE WHEN json_valid(c.model_selection) THEN json_extract(c.model_selection, '$.home') "
           "END, NULLIF(c.cli_conversation_id, '') IS NOT NULL FROM runs r JOIN conversations c ON c.id = "
           "r.conversation_id JOIN messages s ON s.rowid = r.s_rid LEFT JOIN messages e ON e.rowid = r.next_rid AND "
           "e.kind = 'run_end' ORDER BY r.conversation_id, r.seq";
}

// Takes no time window, because the session total it is compared with covers the whole
// conversation. First ends priced 0.20, nothing and 0.50 give a sum of 0.70, one unpriced end and
// a largest price of 0.50. Without any end the aggregates still return one row, whose NULLs the
// caller reads as 0.
std::string run_prices_sql() {
    // An end that follows a start, or opens the conversation's marks, is a
    // run's first end; only first ends are priced. The largest price is the
    // spent part of a session whose prices are running totals.
    return "SELECT SUM(json_extract(e.payload, '$.usage.costUsd')), SUM(json_extract(e.payload, '$.usage.costUsd') IS "
           "NULL), MAX(json_extract(e.payload, '$.usage.costUsd')) FROM messages e WHERE e.conversation_id = ?1 AND "
           "e.kind IN ('run_start', 'run_end') AND json_valid(e.payload) AND e.kind = 'run_end' AND COALESCE((SELECT "
           "p.kind FROM messages p WHERE p.conversation_id = ?1 AND p.kind IN ('run_start', 'run_end') AND "
           "json_valid(p.payload) AND p.seq < e.seq ORDER BY p.seq DESC LIMIT 1), 'run_start') = 'run_start'";
}

// Parameter ?2 is a message's seq, not a time, so the search reaches back past the start of the
// window. Unpriced ends are skipped, and no row comes back when nothing earlier has a price.
std::string earlier_running_cost_sql() {
    // The price of the last priced first end before a mark of the conversation.
    return "SELECT json_extract(e.payload, '$.usage.costUsd') FROM messages e WHERE e.conversation_id = ?1 AND e.kind "
           "IN ('run_start', 'run_end') AND json_valid(e.payload) AND e.kind = 'run_end' AND e.seq < ?2 AND "
           "json_extract(e.payload, '$.usage.costUsd') IS NOT NULL AND COALESCE((SELECT p.kind FROM messages p WHERE "
           "p.conversation_id = ?1 AND p.kind IN ('run_start', 'run_end') AND json_valid(p.payload) AND p.seq < e.seq "
           "ORDER BY p.seq DESC LIMIT 1), 'run_start') = 'run_start' ORDER BY e.seq DESC LIMIT 1";
}

// The run's own provider decides alone when it is known, even if the conversation has since been
// switched to another. The conversation's choice comes next, and the two flags count only when
// both names are absent or empty.
bool reports_running_cost(const std::optional<std::string>& run_provider,
                          const std::optional<std::string>& chosen_provider, bool home, bool agent_session) {
    const auto runs_through_runner = [](const std::string& provider) {
        return provider == "claude_code" || provider.starts_with("acp:");
    };
    if (run_provider && !run_provider->empty()) return runs_through_runner(*run_provider);
    if (chosen_provider && !chosen_provider->empty()) return runs_through_runner(*chosen_provider);
    // A home conversation runs on Claude Code, and only the command-line
    // agents keep a session of their own.
    return home || agent_session;
}

// The parameters are numbered as in runs_sql, with ?3 present only for one conversation. The inner
// join leaves out prompts whose conversation has no row.
std::string prompts_sql(bool one_conversation) {
    return "SELECT m.conversation_id, m.timestamp, c.project_id, " + std::string(kSourceSql) +
           " FROM messages m JOIN conversations c ON c.id = m.conversation_id WHERE m.kind = 'user_prompt' AND "
           "m.timestamp >= ?1 AND m.timestamp < ?2" +
           (one_conversation ? " AND m.conversation_id = ?3" : "");
}

// Column 5 is NULL, not 0, when a call has no status, and the reader takes that as not failed.
std::string tools_sql(bool one_conversation) {
    // The two expressions are spelled as the partial index on tool calls
    // spells them, so the read is answered from the index.
    return "SELECT m.conversation_id, m.timestamp, c.project_id, " + std::string(kSourceSql) +
           ", CASE WHEN json_valid(m.payload) THEN json_extract(m.payload, '$.name') END, CASE WHEN "
           "json_valid(m.payload) THEN json_extract(m.payload, '$.status') = 'error' END FROM messages m JOIN "
           "conversations c ON c.id = m.conversation_id WHERE m.kind = 'tool_call' AND m.timestamp >= ?1 AND "
           "m.timestamp < ?2 AND json_valid(m.payload)" +
           std::string(one_conversation ? " AND m.conversation_id = ?3" : "");
}

// For no provider, claude_code and acp: agents the input count is taken as already free of cached
// tokens. Elsewhere it is taken to include them, so both cache counts come off: 1000 input with
// 700 read and 100 written leaves 200. Otherwise add_run, which sums all four counts, would count
// cached tokens twice. The floor at 0 covers cache counts larger than the input.
std::int64_t fresh_input_tokens(const std::optional<std::string>& provider, std::int64_t input, std::int64_t cache_read,
                                std::int64_t cache_write) {
    if (!provider || *provider == "claude_code" || provider->starts_with("acp:")) return input;
    return std::max<std::int64_t>(input - cache_read - cache_write, 0);
}

std::string model_base_name(std::string_view model) {
    // Cuts a bracketed suffix so that variants of a model are grouped together: "model[x]" becomes
    // "model". A name that opens with a bracket stays whole, as cutting it would leave nothing.
    const auto bracket = model.find('[');
    if (bracket == std::string_view::npos || bracket == 0) return std::string(model);
    return std::string(model.substr(0, bracket));
}

std::string project_folder_name(std::string_view path) {
    // Both kinds of slash count on every platform, since the path is only text here. Trailing ones
    // go first, so "/work/site/" gives "site" and not an empty name.
    std::string_view trimmed = path;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
    const auto cut = trimmed.find_last_of("/\\");
    // With no separator left the path comes back as it was given, so a bare "/" still has a name
    // to show.
    if (cut == std::string_view::npos) return std::string(path);
    return std::string(trimmed.substr(cut + 1));
}

namespace {

// The prompts and tool calls of the window.
Status read_stats_events(base::Connection& conn, std::int64_t start, std::int64_t end,
                         const std::optional<std::string>& conversation, StatsData& data) {
    const bool one = conversation.has_value();
    // The number of bound values must follow the statement's shape: ?3 is in the text only when a
    // conversation was given.
    const auto bind_window = [&](base::Statement& st) -> Status {
        if (one) return st.bind_all(start, end, *conversation);
        return st.bind_all(start, end);
    };
    {
        auto st = QV_TRY_DB(conn.prepare(prompts_sql(one)));
        QV_TRY_DB(bind_window(st));
        while (QV_TRY_DB(st.step())) {
            // The fields are filled by position and not in column order: the time, column 1, goes
            // last. A change to the record or to the SELECT list must keep the two in step.
            PromptRecord p{st.column_text(0), st.column_text(2), st.column_text(3), st.column_int64(1)};
            data.prompts.push_back(std::move(p));
        }
    }
    {
        auto st = QV_TRY_DB(conn.prepare(tools_sql(one)));
        QV_TRY_DB(bind_window(st));
        while (QV_TRY_DB(st.step())) {
            // A call without a name is filed under "unknown" instead of being dropped, so the
            // number of calls stays whole. Here too the time sits out of column order.
            ToolCallRecord t{st.column_text(0),  st.column_text(2),
                             st.column_text(3),  st.column_is_null(4) ? "unknown" : st.column_text(4),
                             st.column_int64(1), !st.column_is_null(5) && st.column_int64(5) != 0};
            data.tool_calls.push_back(std::move(t));
        }
    }
    return {};
}

}  // namespace

namespace {

// A run as its row gives it, before an estimated cost is added.
struct RunRow {
    RunRecord run;
    // Place of the start mark in its conversation. It restores the order after parts are joined
    // and marks the point before which an earlier price is looked up.
    std::int64_t seq = 0;
    // True only when the mark right after the start is an end; an unended run gets no estimated
    // cost.
    bool ended = false;
    // The total stored on the conversation, so each run of that conversation carries the same
    // value.
    std::optional<double> session_cost;
    // The run's price is its session's running total (Claude Code's
    // total_cost_usd, an ACP agent's session cost), not its own.
    bool running_cost = false;
};

// The runs that start in [start, end), in conversation and message order.
Result<std::vector<RunRow>> read_run_rows(base::Connection& conn, std::int64_t start, std::int64_t end,
                                          const std::optional<std::string>& conversation) {
    const bool one = conversation.has_value();
    auto st = QV_TRY_DB(conn.prepare(runs_sql(one)));
    if (one)
        QV_TRY_DB(st.bind_all(start, end, *conversation));
    else
        QV_TRY_DB(st.bind_all(start, end));
    std::vector<RunRow> rows;
    while (QV_TRY_DB(st.step())) {
        RunRow row;
        RunRecord& run = row.run;
        run.conversation_id = st.column_text(0);
        run.started_at = st.column_int64(1);
        run.project_id = st.column_text(2);
        run.source = st.column_text(3);
        // Kept as an optional beside the "unknown" stored in the record. fresh_input_tokens and
        // reports_running_cost treat an absent provider differently from a named one, and passing
        // them "unknown" would subtract the cache counts and cut off the fallback to the
        // conversation's provider.
        const auto provider = optional_text(st, 4);
        run.provider = provider.value_or("unknown");
        run.model = st.column_is_null(5) ? "unknown" : model_base_name(st.column_text(5));
        run.end_reason = optional_text(st, 6);
        run.first_token_ms = optional_real(st, 8);
        // One of the two main counts is enough. With neither, tokens stays empty and the run is
        // left out of runs_counted, instead of passing for a run that used zero tokens.
        if (!st.column_is_null(9) || !st.column_is_null(10)) {
            StatsTokens t;
            t.output = saturating(st.column_double(10));
            t.cache_read = saturating(st.column_double(11));
            t.cache_write = saturating(st.column_double(12));
            // Comes after the cache counts because it is worked out from them.
            t.input = fresh_input_tokens(provider, saturating(st.column_double(9)), t.cache_read, t.cache_write);
            run.tokens = t;
        }
        row.ended = st.column_int64(15) != 0;
        const auto end_time = optional_int(st, 16);
        // A recorded duration wins. Otherwise the time between the marks stands for it: a start at
        // 1000 and an end at 4500 give 3500 ms. An end earlier than its start gives no duration,
        // and neither do the marks of an imported conversation.
        if (auto duration = optional_real(st, 7)) {
            run.duration_ms = duration;
        } else if (end_time && *end_time >= run.started_at && run.source != "imported") {
            run.duration_ms = static_cast<double>(*end_time - run.started_at);
        }
        run.cost_usd = optional_real(st, 13);
        row.session_cost = optional_real(st, 14);
        row.seq = st.column_int64(17);
        const auto home = optional_int(st, 19);
        row.running_cost =
            reports_running_cost(provider, optional_text(st, 18), home && *home == 1, st.column_int64(20) != 0);
        rows.push_back(std::move(row));
    }
    return rows;
}

// A read-only connection of its own to the same file, for a part of the
// read that runs beside the others.
Result<base::Connection> open_side_connection(const std::filesystem::path& path) {
    base::OpenOptions options;
    options.read_only = true;
    options.error_name = std::string(kConversationsDbName);
    base::Connection side = QV_TRY_DB(base::Connection::open(path, options));
    // The map size is in bytes, 256 MiB. A negative cache size is in KiB, so this is 32 MiB for
    // each side connection.
    QV_TRY_DB(side.exec("PRAGMA mmap_size = 268435456; PRAGMA cache_size = -32768;"));
    return side;
}

// Below this many run starts in a window the runs are read in one piece.
constexpr std::int64_t kRunsPerPart = 2500;
// Caps the threads as well: the caller's connection reads the first part, so at most three more
// read runs, beside the one for prompts and tool calls.
constexpr std::int64_t kMostRunParts = 4;

// Bounds that cut [start, end) into parts of about as many run starts each:
// start, the first start time of each later part, end.
Result<std::vector<std::int64_t>> run_part_bounds(base::Connection& conn, std::int64_t start, std::int64_t end) {
    // The result has at least two entries, start and end, and read_stats_records relies on that
    // when it reads the first part without a check.
    std::vector<std::int64_t> bounds{start};
    auto count_st = QV_TRY_DB(
        conn.prepare("SELECT COUNT(*) FROM messages WHERE kind = 'run_start' AND timestamp >= ?1 AND timestamp < ?2"));
    QV_TRY_DB(count_st.bind_all(start, end));
    const std::int64_t count = QV_TRY_DB(count_st.step()) ? count_st.column_int64(0) : 0;
    // Whole-number division, so 4999 starts stay in one part, 6000 make two, and 20000 would make
    // eight but are held to four. The lower limit of 1 keeps the divisor below from being zero.
    const std::int64_t parts = std::clamp<std::int64_t>(count / kRunsPerPart, 1, kMostRunParts);
    auto at =
        QV_TRY_DB(conn.prepare("SELECT timestamp FROM messages WHERE kind = 'run_start' AND timestamp >= ?1 AND "
                               "timestamp < ?2 ORDER BY timestamp LIMIT 1 OFFSET ?3"));
    for (std::int64_t part = 1; part < parts; ++part) {
        at.reset();
        // With 6000 starts in two parts the offset is 3000, the first start of the second half. As
        // part is less than parts, the offset stays below the count.
        QV_TRY_DB(at.bind_all(start, end, count * part / parts));
        if (!QV_TRY_DB(at.step())) break;
        const std::int64_t bound = at.column_int64(0);
        // Many starts can share one time, and then two offsets may land on the same value. Only a
        // strictly later bound is kept, so no part is empty by its bounds and none overlaps
        // another.
        if (bound > bounds.back()) bounds.push_back(bound);
    }
    bounds.push_back(end);
    return bounds;
}

}  // namespace

// Returns the records of [start, end) without the request's filters and leaves the window unset.
// Costs are settled here, before load_stats_data filters by provider or model, because splitting a
// running total needs the conversation's priced runs in order, including those a filter would
// later remove.
Result<StatsData> read_stats_records(base::Connection& conn, std::int64_t start, std::int64_t end,
                                     const std::optional<std::string>& conversation) {
    StatsData data;
    const bool one = conversation.has_value();
    // Over the whole store the prompts and tool calls are read on a
    // connection of their own, and the runs in parts by start time, each on
    // its own connection, while this one reads the first part; one
    // conversation's few rows are read in line.
    std::future<Result<StatsData>> events;
    if (!one) {
        // The task holds copies of the path and bounds and opens its own connection, so it shares
        // nothing with this thread. On an early return the future's destructor still waits for it,
        // as futures from std::async do.
        events = std::async(std::launch::async, [path = conn.path(), start, end]() -> Result<StatsData> {
            base::Connection side = QV_TRY(open_side_connection(path));
            StatsData read;
            QV_TRY(read_stats_events(side, start, end, std::nullopt, read));
            return read;
        });
    }
    std::vector<RunRow> rows;
    if (one) {
        rows = QV_TRY(read_run_rows(conn, start, end, conversation));
    } else {
        const auto bounds = QV_TRY(run_part_bounds(conn, start, end));
        std::vector<std::future<Result<std::vector<RunRow>>>> later_parts;
        // Starts at 1 because part 0 is read on this connection. Bounds a, b, c give one later
        // part, from b up to c.
        for (std::size_t part = 1; part + 1 < bounds.size(); ++part) {
            later_parts.push_back(std::async(
                std::launch::async,
                [path = conn.path(), from = bounds[part], until = bounds[part + 1]]() -> Result<std::vector<RunRow>> {
                    base::Connection side = QV_TRY(open_side_connection(path));
                    return read_run_rows(side, from, until, std::nullopt);
                }));
        }
        // Every part is waited for before an error goes back: the parts
        // read through references to nothing here, but their connections
        // should be closed before the caller's goes.
        auto first = read_run_rows(conn, bounds[0], bounds[1], std::nullopt);
        std::vector<Result<std::vector<RunRow>>> read_parts;
        // get() also hands over failed results as values, so the loop runs to the end and errors
        // are looked at only afterwards.
        for (auto& part : later_parts) read_parts.push_back(part.get());
        rows = QV_TRY(std::move(first));
        for (auto& part : read_parts) {
            auto part_rows = QV_TRY(std::move(part));
            std::move(part_rows.begin(), part_rows.end(), std::back_inserter(rows));
        }
        // A conversation can have runs in several parts, which leaves its rows scattered once the
        // parts are joined. The cost loop below needs them side by side and in seq order; with a
        // single part the query's own ORDER BY already gives that.
        if (read_parts.size() > 0) {
            std::ranges::stable_sort(rows, [](const RunRow& a, const RunRow& b) {
                if (a.run.conversation_id != b.run.conversation_id)
                    return a.run.conversation_id < b.run.conversation_id;
                return a.seq < b.seq;
            });
        }
    }
    // Only runs saved before cost was kept per run need their conversation's
    // priced ends, so those are summed once per conversation on demand.
    struct RunPrices {
        // Sum of the priced first ends, the spent amount when each run carries its own price.
        double known = 0;
        std::int64_t unpriced = 0;
        // Largest price, the spent amount when prices are running totals: 0.40 then 1.00 means
        // 1.00 was spent, not 1.40.
        double most = 0;
    };
    std::map<std::string, RunPrices, std::less<>> prices_by_conversation;
    const auto conversation_run_prices = [&](const std::string& id) -> Result<RunPrices> {
        if (auto found = prices_by_conversation.find(id); found != prices_by_conversation.end()) return found->second;
        auto st = QV_TRY(conn.prepare(run_prices_sql()));
        QV_TRY(st.bind(1, id));
        RunPrices prices;
        if (QV_TRY(st.step()))
            prices = {optional_real(st, 0).value_or(0), optional_int(st, 1).value_or(0),
                      optional_real(st, 2).value_or(0)};
        return prices_by_conversation.emplace(id, prices).first->second;
    };
    // A running total counts once: each run keeps what it added to the
    // total before it, the conversation's last price before the run (also
    // one before the window). A total below the one before is a new
    // session's, counted whole.
    std::optional<std::string> running_conversation;
    // Last total seen in running_conversation, empty while that conversation has no earlier price.
    // It means nothing for another conversation, so both are replaced together.
    std::optional<double> running_total;
    const auto earlier_running_cost = [&](const RunRow& row) -> Result<std::optional<double>> {
        auto st = QV_TRY(conn.prepare(earlier_running_cost_sql()));
        QV_TRY(st.bind_all(row.run.conversation_id, row.seq));
        if (!QV_TRY(st.step())) return std::nullopt;
        return optional_real(st, 0);
    };
    data.runs.reserve(rows.size());
    for (auto& row : rows) {
        RunRecord& run = row.run;
        // What the session total holds beyond the known prices is shared evenly among the unpriced
        // ends. A total of 3.00 with 1.00 already priced and four unpriced ends gives 0.50 each.
        // The ends are counted over the whole conversation, so a window holding only two of those
        // runs gets 1.00, not the full 2.00.
        if (row.ended && !run.cost_usd && row.session_cost) {
            const RunPrices prices = QV_TRY_DB(conversation_run_prices(run.conversation_id));
            const double spent = row.running_cost ? prices.most : prices.known;
            // Guards the division. The max inside keeps the estimate at 0 when the known prices
            // exceed the stored session total.
            if (prices.unpriced > 0)
                run.estimated_cost_usd =
                    std::max(*row.session_cost - spent, 0.0) / static_cast<double>(prices.unpriced);
        }
        if (row.running_cost && run.cost_usd) {
            // Looks up the earlier price once, at the conversation's first priced run in the rows;
            // after that the total is carried along. This is right only while a conversation's
            // rows stay together.
            if (!running_conversation || *running_conversation != run.conversation_id) {
                running_total = QV_TRY_DB(earlier_running_cost(row));
                running_conversation = run.conversation_id;
            }
            // Copied before cost_usd is overwritten, because the next run is compared with the
            // full total and not with this run's share. Totals of 0.50, 0.80 and 0.20 with nothing
            // before them become 0.50, 0.30 and 0.20.
            const double total = *run.cost_usd;
            if (running_total && total >= *running_total) run.cost_usd = total - *running_total;
            running_total = total;
        }
        data.runs.push_back(std::move(run));
    }
    if (one) {
        QV_TRY(read_stats_events(conn, start, end, conversation, data));
    } else {
        // Waits for the other thread; a failure there fails the whole read. Only prompts and tool
        // calls are taken, the rest of that StatsData being unused.
        StatsData read = QV_TRY(events.get());
        data.prompts = std::move(read.prompts);
        data.tool_calls = std::move(read.tool_calls);
    }
    {
        // Names are collected for the whole store, not just for what the window holds.
        auto st = QV_TRY_DB(conn.prepare("SELECT id, path FROM projects"));
        while (QV_TRY_DB(st.step())) data.names.projects[st.column_text(0)] = project_folder_name(st.column_text(1));
        // A title kept before the studio knew a key it quotes is named as a reader shows it.
        const ShownSecrets shown;
        auto titles = QV_TRY_DB(conn.prepare("SELECT id, title FROM conversations"));
        while (QV_TRY_DB(titles.step()))
            data.names.conversations[titles.column_text(0)] = shown.text(titles.column_text(1));
    }
    return data;
}

// An empty optional means there is no conversation data at all, which differs from data with no
// matching records. That test comes before the window is resolved, so a malformed period is
// reported only when a store exists.
Result<std::optional<StatsData>> load_stats_data(const std::filesystem::path& root, const StatsRequest& request,
                                                 const std::optional<StatsWindow>& override_window) {
    const ConversationPaths paths = QV_TRY(conversations_db_path(root));
    if (!QV_TRY(conversation_data_present(paths))) return std::nullopt;
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    // The statistics read every run mark of the store; mapping the file spares
    // a read call per page on each fresh connection.
    QV_TRY_DB(conn.exec("PRAGMA mmap_size = 268435456; PRAGMA cache_size = -32768;"));
    StatsData data;
    // An override replaces the request's bounds and period altogether; they are not even parsed.
    data.window = override_window ? *override_window : QV_TRY(resolve_window(request));

    // Unset means no project filter, while a set that is present but empty lets nothing through.
    // The steps below depend on that difference.
    std::optional<std::set<std::string>> projects;
    if (request.project && *request.project == "current") {
        projects = std::set<std::string>{paths.project_id};
    } else if (request.project) {
        // Case is ignored. Whole folder names are tried first, and all projects sharing the name
        // are taken; a part of the path counts only if no folder matched. So "site" picks /a/site
        // and leaves /a/website out, but finds /a/website when it is the only candidate.
        const std::string wanted = lower(*request.project);
        std::vector<std::pair<std::string, std::string>> all;  // id, path
        auto st = QV_TRY_DB(conn.prepare("SELECT id, path FROM projects"));
        while (QV_TRY_DB(st.step())) all.emplace_back(st.column_text(0), st.column_text(1));
        projects.emplace();
        for (const auto& [id, path] : all) {
            if (lower(project_folder_name(path)) == wanted) projects->insert(id);
        }
        if (projects->empty()) {
            for (const auto& [id, path] : all) {
                if (lower(path).find(wanted) != std::string::npos) projects->insert(id);
            }
        }
        // No match is not an error: the answer comes back without records, and the note lists the
        // folder names that could have been asked for.
        if (projects->empty()) {
            std::vector<std::string> names;
            for (const auto& entry : all) names.push_back(project_folder_name(entry.second));
            std::ranges::sort(names);
            std::string joined;
            for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
            data.notes.push_back("No project matches \"" + *request.project + "\". Projects: " + joined + ".");
        }
    }
    // Prompts and tool calls are tested on project and source only. The provider and model filters
    // below narrow the runs and leave these counts as they are.
    const auto accepts_event = [&](const std::string& project, const std::string& source) {
        return (!projects || projects->contains(project)) && (!request.source || *request.source == source);
    };
    // The end is the midnight after the last day, found through the calendar instead of by adding
    // 24 hours, so a day of 23 or 25 hours is covered exactly. until_ms, when set, takes its
    // place.
    const std::int64_t start = local_to_epoch_ms(data.window.first_day, 0);
    const std::int64_t end =
        data.window.until_ms ? *data.window.until_ms : local_to_epoch_ms(data.window.last_day + 1, 0);
    StatsData read = QV_TRY(read_stats_records(conn, start, end, std::nullopt));
    for (auto& run : read.runs) {
        if (projects && !projects->contains(run.project_id)) continue;
        if (request.source && *request.source != run.source) continue;
        // A provider matches in full or as the part before a colon: "acp" accepts "acp:x" but not
        // "acpx".
        if (request.provider && run.provider != *request.provider && !run.provider.starts_with(*request.provider + ":"))
            continue;
        // The model filter matches any part of the name, ignoring case.
        if (request.model && lower(run.model).find(lower(*request.model)) == std::string::npos) continue;
        data.runs.push_back(std::move(run));
    }
    for (auto& p : read.prompts) {
        if (accepts_event(p.project_id, p.source)) data.prompts.push_back(std::move(p));
    }
    for (auto& t : read.tool_calls) {
        if (accepts_event(t.project_id, t.source)) data.tool_calls.push_back(std::move(t));
    }
    data.names = std::move(read.names);
    return std::optional(std::move(data));
}

void StatsTotals::widen(std::int64_t time) {
    // Takes the smaller and larger time explicitly because records do not arrive in time order:
    // runs come sorted by conversation.
    first_activity = first_activity ? std::min(*first_activity, time) : time;
    last_activity = last_activity ? std::max(*last_activity, time) : time;
}

void StatsTotals::add_run(const RunRecord& run) {
    widen(run.started_at);
    sessions.insert(run.conversation_id);
    // A run belongs to the local day it started on, even if it ended on the next.
    days.insert(local_day_number(run.started_at));
    ++runs;
    // A run without an end has no reason, so it matches neither test and counts as neither failed
    // nor stopped.
    if (run.end_reason == "error") ++failed_runs;
    if (run.end_reason == "aborted") ++stopped_runs;
    if (run.cost_usd) {
        cost += *run.cost_usd;
    } else if (run.estimated_cost_usd) {
        cost += *run.estimated_cost_usd;
        // The estimate is part of cost and is also kept apart, so that its share can be reported.
        estimated_cost += *run.estimated_cost_usd;
    } else {
        ++runs_without_price;
    }
    if (run.tokens) {
        input += run.tokens->input;
        output += run.tokens->output;
        cache_read += run.tokens->cache_read;
        cache_write += run.tokens->cache_write;
        ++runs_counted;
        // Only runs with both a real price and tokens enter this pair. usd_per_mtok divides one by
        // the other, and an estimated cost or a price without tokens would skew it.
        if (run.cost_usd) {
            priced_cost += *run.cost_usd;
            priced_tokens += run.tokens->input + run.tokens->output + run.tokens->cache_read + run.tokens->cache_write;
        }
    }
    if (run.duration_ms) {
        run_time += *run.duration_ms;
        // Divisor for the average run time; dividing by all runs would count those without a
        // duration as lasting no time.
        ++timed_runs;
        if (!std::isnan(*run.duration_ms)) longest_run = std::max(longest_run, *run.duration_ms);
    }
    if (run.first_token_ms) {
        first_token_time += *run.first_token_ms;
        ++first_token_runs;
    }
}

// Moves the activity range but adds no session or active day; those two are counted from runs.
void StatsTotals::add_prompt(std::int64_t time) {
    widen(time);
    ++prompts;
}

void StatsTotals::add_tool_call(std::int64_t time, bool failed) {
    widen(time);
    ++tool_calls;
    if (failed) ++tool_errors;
}

namespace {

double rounded(double value, int decimals) {
    // Scales, rounds and scales back: 1.26 to one decimal goes through 12.6 and 13 to 1.3. Halves
    // round away from zero.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

}  // namespace

// Null stands for an average with nothing to divide by, and also for a metric name not listed
// here; a plain count with no records is 0.
json stats_metric_value(const StatsTotals& t, std::string_view metric) {
    if (metric == "sessions") return t.sessions.size();
    if (metric == "runs") return t.runs;
    if (metric == "failed_runs") return t.failed_runs;
    if (metric == "timed_runs") return t.timed_runs;
    if (metric == "prompts") return t.prompts;
    if (metric == "tool_calls") return t.tool_calls;
    if (metric == "tool_errors") return t.tool_errors;
    if (metric == "input_tokens") return t.input;
    if (metric == "output_tokens") return t.output;
    if (metric == "cache_read_tokens") return t.cache_read;
    if (metric == "cache_write_tokens") return t.cache_write;
    if (metric == "cost_usd") return rounded(t.cost, 4);
    if (metric == "run_minutes") return rounded(t.run_time / 60000.0, 1);
    if (metric == "avg_run_seconds") {
        if (t.timed_runs == 0) return nullptr;
        return rounded(t.run_time / static_cast<double>(t.timed_runs) / 1000.0, 1);
    }
    if (metric == "usd_per_mtok") {
        if (t.priced_tokens < 1) return nullptr;
        // Price per million tokens: 3.00 over 1500000 tokens gives 2.0.
        return rounded(t.priced_cost / static_cast<double>(t.priced_tokens) * 1e6, 4);
    }
    return nullptr;
}

json headline_numbers(const StatsTotals& t) {
    json out = json::object();
    out["sessions"] = t.sessions.size();
    out["runs"] = t.runs;
    out["prompts"] = t.prompts;
    out["active_days"] = t.days.size();
    out["failed_runs"] = t.failed_runs;
    out["stopped_runs"] = t.stopped_runs;
    out["run_hours"] = rounded(t.run_time / 3600000.0, 1);
    out["avg_run_seconds"] = stats_metric_value(t, "avg_run_seconds");
    out["longest_run_minutes"] = rounded(t.longest_run / 60000.0, 1);
    // Left out when no run has a first-token time, unlike avg_run_seconds, which is then present
    // as null.
    if (t.first_token_runs > 0)
        out["avg_first_token_seconds"] =
            rounded(t.first_token_time / static_cast<double>(t.first_token_runs) / 1000.0, 1);
    out["cost_usd"] = rounded(t.cost, 2);
    out["cost_estimated_usd"] = rounded(t.estimated_cost, 2);
    out["runs_without_price"] = t.runs_without_price;
    out["tokens"] = {{"input", t.input},
                     {"output", t.output},
                     {"cache_read", t.cache_read},
                     {"cache_write", t.cache_write},
                     {"runs_counted", t.runs_counted}};
    out["tool_calls"] = t.tool_calls;
    out["tool_errors"] = t.tool_errors;
    return out;
}

json window_json(const StatsWindow& w) {
    json out = {{"label", w.label}, {"to", day_text(w.last_day)}};
    // An open start is only a bound for the read, so showing its day would suggest that the
    // request had asked for it.
    if (!w.open_start) out["from"] = day_text(w.first_day);
    if (w.until_text) out["until"] = *w.until_text;
    return out;
}

void known_data_notes(const StatsTotals& t, std::vector<std::string>& notes) {
    // Half a cent is the threshold because a smaller amount would be printed as $0.00.
    if (t.estimated_cost > 0.005) {
        notes.push_back(fmt::format(
            "${:.2f} of the ${:.2f} cost is estimated: those chats were saved before the studio recorded cost per run "
            "and kept only a session total, which is spread evenly over their runs.",
            t.estimated_cost, t.cost));
    }
    if (t.runs_without_price > 0) {
        notes.push_back(
            fmt::format("{} of {} runs carry no price, so the cost leaves them out: imported Claude Code "
                        "sessions keep their tokens but no cost, and some providers report none.",
                        t.runs_without_price, t.runs));
    }
    if (t.runs == 0) return;
    if (t.runs_counted < t.runs) {
        notes.push_back(
            fmt::format("Tokens are known for {} of {} runs: the studio records tokens per run only in "
                        "its newer versions, and imported Claude Code sessions carry them once re-imported.",
                        t.runs_counted, t.runs));
    }
    if (t.timed_runs < t.runs) {
        notes.push_back(
            fmt::format("Run time is known for {} of {} runs, so the hours leave the rest out: imported "
                        "Claude Code sessions record no run time, and a run that never ended has none.",
                        t.timed_runs, t.runs));
    }
}

json no_sessions_answer() { return {{"summary", "No sessions recorded yet: the chat store is empty."}}; }

}  // namespace quorvane::server
