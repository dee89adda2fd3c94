/*
 * Builds the usage overview by running aggregate SQL over one connection and shaping the rows into
 * a single JSON object. parse_usage_range turns two day texts into a window that holds both day
 * texts and epoch seconds: queries filtering session_days use the days, those filtering sessions
 * use the seconds against last_ts. build_usage_overview runs the queries one after another, and an
 * error in one of them ends the build. The streak ignores the window and reads the whole of
 * session_days.
 */
#include "quorvane/server/stats/query.hpp"

#include <map>
#include <vector>

#include "quorvane/server/stats/local_time.hpp"

namespace quorvane::server {

namespace {

// Both helpers fill ?1 and ?2, so the statement has to compare the matching kind of column: epoch
// seconds here, day text in bind_days. BETWEEN includes both ends.
Status bind_ts(base::Statement& st, const UsageRange& range) { return st.bind_all(range.from_ts, range.to_ts); }
Status bind_days(base::Statement& st, const UsageRange& range) { return st.bind_all(range.from_day, range.to_day); }

Result<base::OrderedJson> query_usage_totals(base::Connection& conn, const UsageRange& range) {
    // Each name serves as SQL column and as JSON key, and its position here fixes the result
    // column it is read from.
    static constexpr const char* kSums[] = {"user_prompts",        "user_chars",   "images",      "assistant_msgs",
                                            "thinking_blocks",     "tool_calls",   "lines_added", "lines_removed",
                                            "files_touched",       "in_tokens",    "out_tokens",  "cache_read_tokens",
                                            "cache_create_tokens", "web_searches", "api_errors"};
    std::string sql = "SELECT COUNT(*), COUNT(DISTINCT project)";
    // SUM over no rows is NULL, which COALESCE turns into 0 for an empty window.
    for (const char* column : kSums) sql += std::string(", COALESCE(SUM(") + column + "),0)";
    sql += " FROM sessions WHERE last_ts BETWEEN ?1 AND ?2";
    auto st = QV_TRY(conn.prepare(sql));
    QV_TRY(bind_ts(st, range));
    // An aggregate without GROUP BY yields exactly one row even when no session matches, so the
    // result of step needs no check.
    QV_TRY(st.step());
    base::OrderedJson out = base::OrderedJson::object();
    out["sessions"] = st.column_int64(0);
    out["projects"] = st.column_int64(1);
    // The inner query gives each day one span, from its earliest start to its latest end over all
    // sessions. Sessions of 09:00-10:00 and 09:30-12:00 make 3 hours, not 3.5, while an idle gap
    // between two sessions is counted in.
    auto days = QV_TRY(
        conn.prepare("SELECT COUNT(*), COALESCE(SUM(span),0), MIN(day), MAX(day) FROM (SELECT day, MAX(day_last_ts) - "
                     "MIN(day_first_ts) AS span FROM session_days WHERE day BETWEEN ?1 AND ?2 GROUP BY day)"));
    QV_TRY(bind_days(days, range));
    QV_TRY(days.step());
    // MIN and MAX are NULL when the window has no days, and that is passed on as JSON null and not
    // as an empty text.
    out["first_day"] = days.column_is_null(2) ? base::OrderedJson(nullptr) : base::OrderedJson(days.column_text(2));
    out["last_day"] = days.column_is_null(3) ? base::OrderedJson(nullptr) : base::OrderedJson(days.column_text(3));
    out["active_days"] = days.column_int64(0);
    out["active_hours"] = static_cast<double>(days.column_int64(1)) / 3600.0;
    // Columns 0 and 1 are the two counts, so user_prompts at index 0 is column 2 and api_errors at
    // index 14 is column 16.
    for (int i = 0; i < static_cast<int>(std::size(kSums)); ++i) out[kSums[i]] = st.column_int64(i + 2);
    return out;
}

// `table` and `column` are one of two fixed pairs, never request text.
Result<base::OrderedJson> query_usage_top(base::Connection& conn, std::string_view table, std::string_view column,
                                          const UsageRange& range, std::int64_t limit) {
    // SQL parameters can stand for values but not for table or column names, so those two are
    // spliced into the text. The join places a session's whole count in the window that holds its
    // last_ts, even if part of the work was earlier.
    auto st = QV_TRY(conn.prepare("SELECT c." + std::string(column) + ", SUM(c.count) AS n FROM " + std::string(table) +
                                  " c JOIN sessions s ON s.session_id = c.session_id WHERE s.last_ts BETWEEN ?1 AND ?2 "
                                  "GROUP BY c." +
                                  std::string(column) + " ORDER BY n DESC LIMIT ?3"));
    QV_TRY(st.bind_all(range.from_ts, range.to_ts, limit));
    base::OrderedJson out = base::OrderedJson::array();
    while (QV_TRY(st.step())) out.push_back({{"name", st.column_text(0)}, {"count", st.column_int64(1)}});
    return out;
}

// Reads only the first row, so the statement must already sort the best one to the top, with a
// text in column 0 and an integer in column 1. An empty result is a success holding nullopt, which
// keeps it apart from a failed query.
Result<std::optional<std::pair<std::string, std::int64_t>>> best_row(base::Statement& st) {
    if (!QV_TRY(st.step())) return std::nullopt;
    return std::optional(std::pair{st.column_text(0), st.column_int64(1)});
}

// The expression becomes part of the SQL and is evaluated per day, so it must be an aggregate over
// session_days columns and must come from code, as in query_usage_records. Days with equal figures
// have no set order.
Result<std::optional<std::pair<std::string, std::int64_t>>> best_activity_day(base::Connection& conn,
                                                                              const UsageRange& range,
                                                                              std::string_view expression) {
    auto st = QV_TRY(conn.prepare("SELECT day, " + std::string(expression) +
                                  " AS n FROM session_days WHERE day BETWEEN ?1 AND ?2 GROUP BY day ORDER BY n DESC "
                                  "LIMIT 1"));
    QV_TRY(bind_days(st, range));
    return best_row(st);
}

// Works like best_activity_day for figures kept per session. The day is derived from last_ts, so a
// session running past midnight counts wholly towards the day it ended on.
Result<std::optional<std::pair<std::string, std::int64_t>>> best_session_date(base::Connection& conn,
                                                                              const UsageRange& range,
                                                                              std::string_view expression) {
    auto st = QV_TRY(conn.prepare("SELECT date(last_ts,'unixepoch','localtime') AS d, " + std::string(expression) +
                                  " AS n FROM sessions WHERE last_ts BETWEEN ?1 AND ?2 GROUP BY d ORDER BY n DESC "
                                  "LIMIT 1"));
    QV_TRY(bind_ts(st, range));
    return best_row(st);
}

Result<base::OrderedJson> query_usage_records(base::Connection& conn, const UsageRange& range) {
    base::OrderedJson r = base::OrderedJson::object();
    // The defaults keep these four keys present when no session matches the window.
    r["longest_session_secs"] = 0;
    r["longest_session_title"] = "";
    r["longest_session_project"] = "";
    r["longest_session_day"] = "";
    {
        // Length is the sum of the session's spans per day, so the time between days is left out:
        // 22:00-23:00 and then 09:00-10:00 the next morning is 2 hours, not 12. The inner join
        // drops sessions that have no session_days rows.
        auto st = QV_TRY(conn.prepare(
            "SELECT s.title, s.project, date(s.last_ts,'unixepoch','localtime'), "
            "COALESCE(SUM(sd.day_last_ts - sd.day_first_ts), 0) AS dur FROM sessions s JOIN session_days sd ON "
            "sd.session_id = s.session_id WHERE s.last_ts BETWEEN ?1 AND ?2 GROUP BY s.session_id ORDER BY dur DESC "
            "LIMIT 1"));
        QV_TRY(bind_ts(st, range));
        if (QV_TRY(st.step())) {
            r["longest_session_secs"] = st.column_int64(3);
            r["longest_session_title"] = st.column_text(0);
            r["longest_session_project"] = st.column_text(1);
            r["longest_session_day"] = st.column_text(2);
        }
    }
    // Writes a figure and its day together, as 0 and an empty text when the window had no row.
    const auto put = [&](const char* value_key, const char* day_key,
                         const std::optional<std::pair<std::string, std::int64_t>>& best) {
        r[value_key] = best ? best->second : 0;
        r[day_key] = best ? best->first : "";
    };
    const auto time_day = QV_TRY(best_activity_day(conn, range, "MAX(day_last_ts) - MIN(day_first_ts)"));
    const auto lines_day = QV_TRY(best_activity_day(conn, range, "SUM(lines_added)"));
    const auto msgs_day = QV_TRY(best_activity_day(conn, range, "SUM(msgs)"));
    const auto tokens_day = QV_TRY(best_session_date(conn, range, "COALESCE(SUM(out_tokens),0)"));
    const auto sessions_day = QV_TRY(best_session_date(conn, range, "COUNT(*)"));
    put("most_time_day_secs", "most_time_day", time_day);
    // From here on the key ending in "day" holds the figure and the one ending in "date" holds the
    // day. In the pair above, most_time_day is the day itself.
    put("most_tokens_day", "most_tokens_day_date", tokens_day);
    put("most_sessions_day", "most_sessions_day_date", sessions_day);
    put("most_lines_day", "most_lines_day_date", lines_day);
    put("most_msgs_day", "most_msgs_day_date", msgs_day);
    return r;
}

// Finds runs of consecutive days. Day numbers 10, 11, 12, 20, 21 give runs of 1, 2, 3, 1, 2, so
// longest is 3 and run ends as 2, the length of the latest run. The ORDER BY matters, since each
// day is compared only with the one before it.
Result<base::OrderedJson> query_streak(base::Connection& conn) {
    std::vector<std::int64_t> days;
    auto st = QV_TRY(conn.prepare("SELECT DISTINCT day FROM session_days ORDER BY day"));
    while (QV_TRY(st.step())) {
        // Texts that parse_day refuses are left out and do not fail the query.
        if (auto d = parse_day(st.column_text(0))) days.push_back(*d);
    }
    std::int64_t longest = 0, run = 0;
    for (std::size_t i = 0; i < days.size(); ++i) {
        run = (i > 0 && days[i] - days[i - 1] == 1) ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    std::int64_t current = 0;
    if (!days.empty()) {
        const auto today = parse_day(local_today());
        // A streak stays current through the day after its last activity, so a day without work so
        // far does not end it. With the last day at 21, today 22 still gives 2 and today 23 gives
        // 0.
        if (today && *today - days.back() <= 1) current = run;
    }
    return base::OrderedJson{{"current", current}, {"longest", longest}};
}

}  // namespace

// The two ends are handled separately, and one that is absent or no valid day keeps the default
// UsageRange gives it.
UsageRange parse_usage_range(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    UsageRange range;
    if (from && parse_day(*from)) {
        range.from_day = *from;
        if (auto ts = local_instant(*from, 0, false)) range.from_ts = *ts;
    }
    if (to && parse_day(*to)) {
        range.to_day = *to;
        // 86399 is 23:59:59, the last second of the day. Taking the earlier reading for the start
        // and the later one here keeps a repeated hour inside the window.
        if (auto ts = local_instant(*to, 86399, true)) range.to_ts = *ts;
    }
    return range;
}

Result<base::OrderedJson> build_usage_overview(base::Connection& conn, const std::optional<std::string>& from,
                                               const std::optional<std::string>& to,
                                               const std::optional<std::string>& prev_from,
                                               const std::optional<std::string>& prev_to) {
    const UsageRange window = parse_usage_range(from, to);
    // Two queries fill this map, and a day may turn up in only one of them. The map also sorts by
    // day text, which for year-month-day texts is date order.
    std::map<std::string, base::OrderedJson> calendar;
    const auto calendar_day = [&](const std::string& day) -> base::OrderedJson& {
        // try_emplace leaves an existing entry alone, so the zeros are written only for a new day
        // and the second query does not wipe what the first one stored. References into a std::map
        // stay valid across later inserts.
        auto [it, added] = calendar.try_emplace(day);
        if (added) {
            it->second = {{"day", day},      {"active_seconds", 0}, {"sessions", 0},     {"msgs", 0},
                          {"out_tokens", 0}, {"lines_added", 0},    {"lines_removed", 0}};
        }
        return it->second;
    };
    {
        // This half goes by the day the activity took place on.
        auto st = QV_TRY(conn.prepare(
            "SELECT day, MAX(day_last_ts) - MIN(day_first_ts), SUM(msgs), SUM(lines_added), SUM(lines_removed) FROM "
            "session_days WHERE day BETWEEN ?1 AND ?2 GROUP BY day"));
        QV_TRY(bind_days(st, window));
        while (QV_TRY(st.step())) {
            base::OrderedJson& day = calendar_day(st.column_text(0));
            day["active_seconds"] = st.column_int64(1);
            day["msgs"] = st.column_int64(2);
            day["lines_added"] = st.column_int64(3);
            day["lines_removed"] = st.column_int64(4);
        }
    }
    {
        // This half goes by the day of last_ts, so a session over two days adds messages to both
        // but is counted as a session, with its tokens, only on the last.
        auto st = QV_TRY(conn.prepare(
            "SELECT date(last_ts,'unixepoch','localtime') AS d, COUNT(*), COALESCE(SUM(out_tokens),0) FROM sessions "
            "WHERE last_ts BETWEEN ?1 AND ?2 GROUP BY d"));
        QV_TRY(bind_ts(st, window));
        while (QV_TRY(st.step())) {
            base::OrderedJson& day = calendar_day(st.column_text(0));
            day["sessions"] = st.column_int64(1);
            day["out_tokens"] = st.column_int64(2);
        }
    }
    base::OrderedJson streak = QV_TRY(query_streak(conn));
    std::optional<base::OrderedJson> previous;
    // One bound is enough to ask for the comparison, and the other side then keeps its default.
    // Using the same query as the totals gives both objects the same keys.
    if (prev_from || prev_to) previous = QV_TRY(query_usage_totals(conn, parse_usage_range(prev_from, prev_to)));

    base::OrderedJson out = base::OrderedJson::object();
    out["totals"] = QV_TRY(query_usage_totals(conn, window));
    out["tools"] = QV_TRY(query_usage_top(conn, "session_tools", "tool_name", window, 25));
    out["models"] = QV_TRY(query_usage_top(conn, "session_models", "model", window, 32));
    {
        base::OrderedJson projects = base::OrderedJson::array();
        // A project can have sessions in several folders, and MIN(cwd) settles on the first in
        // text order. The hours here add up active_seconds per session, so they need not match
        // active_hours in the totals, which come from day spans.
        auto st = QV_TRY(conn.prepare(
            "SELECT project, MIN(cwd), COUNT(*), COALESCE(SUM(assistant_msgs),0), COALESCE(SUM(lines_added),0), "
            "COALESCE(SUM(lines_removed),0), COALESCE(SUM(active_seconds),0) FROM sessions WHERE last_ts BETWEEN ?1 "
            "AND ?2 GROUP BY project ORDER BY SUM(assistant_msgs) DESC LIMIT ?3"));
        QV_TRY(st.bind_all(window.from_ts, window.to_ts, std::int64_t{20}));
        while (QV_TRY(st.step())) {
            projects.push_back({{"project", st.column_text(0)},
                                {"cwd", st.column_text(1)},
                                {"sessions", st.column_int64(2)},
                                {"assistant_msgs", st.column_int64(3)},
                                {"lines_added", st.column_int64(4)},
                                {"lines_removed", st.column_int64(5)},
                                {"active_hours", static_cast<double>(st.column_int64(6)) / 3600.0}});
        }
        out["projects"] = std::move(projects);
    }
    {
        base::OrderedJson languages = base::OrderedJson::array();
        // The count reported for a language is its number of added lines.
        auto st = QV_TRY(conn.prepare(
            "SELECT l.language, SUM(l.lines_added) AS n FROM session_languages l JOIN sessions s ON s.session_id = "
            "l.session_id WHERE s.last_ts BETWEEN ?1 AND ?2 GROUP BY l.language ORDER BY n DESC LIMIT ?3"));
        QV_TRY(st.bind_all(window.from_ts, window.to_ts, std::int64_t{15}));
        while (QV_TRY(st.step())) languages.push_back({{"name", st.column_text(0)}, {"count", st.column_int64(1)}});
        out["languages"] = std::move(languages);
    }
    base::OrderedJson days = base::OrderedJson::array();
    // Entries are moved out, so calendar must not be read after this loop.
    for (auto& [day, entry] : calendar) days.push_back(std::move(entry));
    out["calendar"] = std::move(days);
    {
        base::OrderedJson hours = base::OrderedJson::array();
        // An hour without any rows is absent from the list and does not appear as zero.
        auto st = QV_TRY(conn.prepare(
            "SELECT h.dow, h.hour, SUM(h.count) FROM session_hours h JOIN sessions s ON s.session_id = h.session_id "
            "WHERE s.last_ts BETWEEN ?1 AND ?2 GROUP BY h.dow, h.hour ORDER BY h.dow, h.hour"));
        QV_TRY(bind_ts(st, window));
        while (QV_TRY(st.step()))
            hours.push_back({{"dow", st.column_int64(0)}, {"hour", st.column_int64(1)}, {"count", st.column_int64(2)}});
        out["hour_histogram"] = std::move(hours);
    }
    {
        base::OrderedJson recent = base::OrderedJson::array();
        auto st = QV_TRY(conn.prepare(
            "SELECT session_id, title, project, last_ts, assistant_msgs, lines_added, lines_removed, active_seconds "
            "FROM sessions WHERE last_ts BETWEEN ?1 AND ?2 ORDER BY last_ts DESC LIMIT ?3"));
        QV_TRY(st.bind_all(window.from_ts, window.to_ts, std::int64_t{20}));
        while (QV_TRY(st.step())) {
            recent.push_back({{"session_id", st.column_text(0)},
                              {"title", st.column_text(1)},
                              {"project", st.column_text(2)},
                              {"last_ts", st.column_int64(3)},
                              {"assistant_msgs", st.column_int64(4)},
                              {"lines_added", st.column_int64(5)},
                              {"lines_removed", st.column_int64(6)},
                              {"active_hours", static_cast<double>(st.column_int64(7)) / 3600.0}});
        }
        out["recent_sessions"] = std::move(recent);
    }
    out["streak"] = std::move(streak);
    out["records"] = QV_TRY(query_usage_records(conn, window));
    // Null tells a reader that no comparison was asked for, unlike an object full of zeros.
    out["previous"] = previous ? std::move(*previous) : base::OrderedJson(nullptr);
    return out;
}

}  // namespace quorvane::server
