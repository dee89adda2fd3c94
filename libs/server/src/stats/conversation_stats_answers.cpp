// Conversation statistics: the overview, the tables, the session list and a
// session's detail, answered through the StatsDoor.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "quorvane/server/conversations/schema.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/server/stats/conversation_stats.hpp"
#include "quorvane/server/stats/local_time.hpp"

namespace quorvane::server {

namespace {

using agent_tools::DoorAnswer;
using nlohmann::json;

// Returns the value only when the request is an object, the member exists and it holds a string. A
// missing member and one of the wrong type both come back as nullopt, so callers see one "not
// given" case and a badly typed member never makes nlohmann::json throw.
std::optional<std::string> text_member(const json& request, const char* name) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(name);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Accepts integers only: 10 is taken, while -1, 2.0 and "10" all give the fallback. The sign is
// tested through int64 before the uint64 read, because a negative number read straight as unsigned
// would turn into a huge limit.
std::uint64_t unsigned_member(const json& request, const char* name, std::uint64_t fallback) {
    if (!request.is_object()) return fallback;
    auto it = request.find(name);
    if (it == request.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return fallback;
    return it->get<std::uint64_t>();
}

// Keeps "not given" apart from false. stats_table needs the difference, since its default for
// by_value depends on the grouping.
std::optional<bool> bool_member(const json& request, const char* name) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(name);
    if (it == request.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Picks the window and filter members out of the flat request. Each stays nullopt when absent or
// not a string, and reading the period or the dates is left to load_stats_data.
StatsRequest stats_request_of(const json& request) {
    return StatsRequest{text_member(request, "period"), text_member(request, "from"),
                        text_member(request, "to"),     text_member(request, "project"),
                        text_member(request, "source"), text_member(request, "provider"),
                        text_member(request, "model")};
}

// Turns epoch milliseconds into local wall-clock parts, rounding down to whole seconds. Plain
// integer division rounds towards zero, so negative times are shifted first: -1 becomes (-1 - 999)
// / 1000 = -1, the second that holds that instant, where -1 / 1000 would give 0.
LocalClock clock_of(std::int64_t ms) {
    return local_clock_of(std::chrono::sys_seconds{std::chrono::seconds((ms >= 0 ? ms : ms - 999) / 1000)});
}

// Local time to the minute, with the seconds dropped rather than rounded. The text carries no zone
// mark.
std::string minute_text(std::int64_t ms) {
    const LocalClock c = clock_of(ms);
    return fmt::format("{} {:02}:{:02}", c.day, c.hour, c.minute);
}

// Gives sorting a number for any metric value. A null or a text counts as 0 instead of throwing,
// so such rows tie with true zeros.
double number_of(const json& value) {
    if (value.is_number()) return value.get<double>();
    return 0;
}

// Larger first under the total order of reals; ties keep their order.
template <typename Item, typename Value>
void sort_by_value(std::vector<Item>& items, Value value) {
    std::ranges::stable_sort(items, [&](const Item& a, const Item& b) {
        const double va = value(a), vb = value(b);
        // A comparison with NaN is always false, which would make NaN "equal" to every number and
        // break the strict weak ordering the sort requires. Here NaN ranks before all numbers and
        // ties with another NaN: 3, NaN, 5 comes out as NaN, 5, 3.
        if (std::isnan(va) || std::isnan(vb))
            return !std::isnan(va) && std::isnan(vb) ? false : std::isnan(va) && !std::isnan(vb);
        return va > vb;
    });
}

std::string session_title(const StatsNames& names, const std::string& id) {
    auto it = names.conversations.find(id);
    return it == names.conversations.end() ? "(untitled)" : it->second;
}
// Falls back to the raw id, so a project without a known name can still be told apart in the rows.
std::string project_label(const StatsNames& names, const std::string& id) {
    auto it = names.projects.find(id);
    return it == names.projects.end() ? id : it->second;
}

// Indexed by the dow of LocalClock, where 0 is Monday. The week arithmetic in group_key_and_label
// counts from the same base.
const char* const kWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
// These are the groupings whose possible rows are known from the window alone. stats_table fills
// their gaps with empty rows and leaves them in key order by default. A new time grouping has to
// be added here, in group_key_and_label and in the filling code together.
bool is_time_word(std::string_view word) {
    return word == "day" || word == "week" || word == "month" || word == "hour" || word == "weekday";
}

// Gives a record its group: a text key that identifies and orders the group in the map, and a JSON
// label that is shown. They differ where the shown form would sort badly or is not unique, as with
// two sessions of the same title. The value argument is used only for groupings not handled by
// name, such as model, provider or tool. Without one the record lands under "unknown", which is
// where prompts go when grouping by model.
std::pair<std::string, json> group_key_and_label(const std::optional<std::string>& group, const StatsNames& names,
                                                 std::int64_t time, const std::string& project,
                                                 const std::string& conversation, const std::string& source,
                                                 const std::optional<std::string>& value) {
    if (!group) return {"all", "all"};
    const std::string& g = *group;
    if (g == "day" || g == "week" || g == "month" || g == "hour" || g == "weekday") {
        const LocalClock c = clock_of(time);
        if (g == "day") return {c.day, c.day};
        if (g == "week") {
            // Steps back to the Monday of the week by day number, so month and year ends need no
            // special care. A Thursday has dow 3, so three days are taken off.
            const std::string monday = day_text(parse_day(c.day).value_or(0) - c.dow);
            return {monday, json{{"week_of", monday}}};
        }
        if (g == "month") return {c.day.substr(0, 7), c.day.substr(0, 7)};
        // The key is padded because map keys compare as text: "09" sorts before "10", while "9"
        // would come after it. The label stays a plain number.
        if (g == "hour") return {fmt::format("{:02}", c.hour), c.hour};
        return {std::to_string(c.dow), kWeekdays[c.dow]};
    }
    if (g == "project") return {project, project_label(names, project)};
    if (g == "session")
        return {conversation, json{{"session", session_title(names, conversation)}, {"session_id", conversation}}};
    if (g == "source") return {source, source};
    const std::string v = value.value_or("unknown");
    return {v, v};
}

// Writes the columns that name a row. Week and session labels are objects whose members become
// columns of their own (week_of, or session and session_id), so they must be built as objects in
// group_key_and_label and in the gap filling alike. The others go in one column named after the
// grouping.
void put_label(json& row, const std::optional<std::string>& group, const json& label) {
    if (!group) {
        row["total"] = "all";
    } else if (*group == "week" || *group == "session") {
        for (auto& [k, v] : label.items()) row[k] = v;
    } else {
        row[*group] = label;
    }
}

std::string compact(const json& value) { return value.dump(); }

}  // namespace

// Builds a table of chosen metrics, grouped or as one total. Records are added both to their group
// and to an overall total, then empty time groups are filled in, then rows are ordered and cut to
// the limit. The totals are taken from the overall sum, so they also cover rows the limit leaves
// out.
DoorAnswer stats_table(const std::filesystem::path& root, const json& request) {
    std::vector<std::string> metrics;
    if (request.is_object() && request.contains("metrics") && request["metrics"].is_array()) {
        for (const auto& m : request["metrics"]) {
            if (m.is_string()) metrics.push_back(m.get<std::string>());
        }
    }
    // An absent, empty or wholly non-text metric list becomes "runs". Later code relies on at
    // least one metric, since metrics.front() decides the sort order.
    if (metrics.empty()) metrics.push_back("runs");
    const auto group = text_member(request, "group_by");
    const std::uint64_t limit = unsigned_member(request, "limit", 50);
    const auto by_value = bool_member(request, "by_value");
    auto loaded = load_stats_data(root, stats_request_of(request));
    if (!loaded) return fail(loaded.error().kind, loaded.error().message);
    // Two layers are checked: the outer one is a failed load, the inner one a load that worked but
    // found no data to read. The reference taken next points into loaded, which must therefore
    // outlive data.
    if (!*loaded) return no_sessions_answer();
    const StatsData& data = **loaded;

    const auto in = [&](std::string_view name) { return std::ranges::find(metrics, name) != metrics.end(); };
    // Any metric other than these three is taken to need the runs. A new metric fed by prompts or
    // tool calls alone must be excluded here, or the runs are counted for it too. Kinds of record
    // that no metric needs are skipped, so they neither create groups nor touch the overall
    // totals.
    const bool count_runs = std::ranges::any_of(
        metrics, [](const std::string& m) { return m != "prompts" && m != "tool_calls" && m != "tool_errors"; });
    const bool count_prompts = in("prompts");
    const bool count_tools = in("tool_calls") || in("tool_errors");

    std::map<std::string, std::pair<json, StatsTotals>> groups;
    StatsTotals overall;
    // Finds or creates the totals for a key. The label of the first record with that key stays,
    // and later labels for it are ignored.
    const auto group_of = [&](const std::pair<std::string, json>& key) -> StatsTotals& {
        auto [it, added] = groups.try_emplace(key.first, key.second, StatsTotals{});
        return it->second.second;
    };
    if (count_runs) {
        for (const auto& run : data.runs) {
            std::optional<std::string> value;
            if (group == "model") value = run.model;
            if (group == "provider") value = run.provider;
            group_of(group_key_and_label(group, data.names, run.started_at, run.project_id, run.conversation_id,
                                         run.source, value))
                .add_run(run);
            overall.add_run(run);
        }
    }
    if (count_prompts) {
        for (const auto& p : data.prompts) {
            group_of(group_key_and_label(group, data.names, p.time, p.project_id, p.conversation_id, p.source, {}))
                .add_prompt(p.time);
            overall.add_prompt(p.time);
        }
    }
    if (count_tools) {
        for (const auto& t : data.tool_calls) {
            std::optional<std::string> value;
            if (group == "tool") value = t.tool;
            group_of(group_key_and_label(group, data.names, t.time, t.project_id, t.conversation_id, t.source, value))
                .add_tool_call(t.time, t.failed);
            overall.add_tool_call(t.time, t.failed);
        }
    }
    // Caps the filling with empty groups, so a long window by day cannot grow the map without
    // bound. Groups that hold records are already in the map and are never dropped by this.
    // Filling runs from the oldest day on, so when the cap is hit it is the later gaps that stay
    // unfilled.
    constexpr std::size_t kMostGroups = 400;
    // Adds a group with zero totals unless the key exists. The key must be spelled exactly as
    // group_key_and_label spells it, otherwise a period with work would show up a second time as
    // an empty row.
    const auto insert_group = [&](const std::string& key, json label) {
        if (groups.size() >= kMostGroups || groups.contains(key)) return;
        groups.emplace(key, std::pair{std::move(label), StatsTotals{}});
    };
    if (group && is_time_word(*group)) {
        std::optional<std::int64_t> first = data.window.first_day;
        // A window with an open start has no usable first day, so filling begins at the local day
        // of the earliest counted activity. If nothing was counted, first is empty and no rows are
        // filled in.
        if (data.window.open_start) {
            first = overall.first_activity ? parse_day(clock_of(*overall.first_activity).day) : std::nullopt;
        }
        if (first) {
            const std::int64_t last = data.window.last_day;
            if (*group == "day") {
                for (std::int64_t d = *first; d <= last; ++d) insert_group(day_text(d), day_text(d));
            } else if (*group == "week") {
                // Finds the Monday on or before the first day. Day 0 is 1970-01-01, a Thursday,
                // hence the 3: for day 0 the offset is (0 + 7 + 3) % 7 = 3, giving day -3, Monday
                // 1969-12-29. Adding 7 keeps the remainder positive for days before 1970.
                const std::int64_t monday = *first - (((*first % 7) + 7 + 3) % 7);
                for (std::int64_t d = monday; d <= last; d += 7)
                    insert_group(day_text(d), json{{"week_of", day_text(d)}});
            } else if (*group == "month") {
                std::string month = day_text(*first).substr(0, 7);
                while (true) {
                    const auto start = parse_day(month + "-01");
                    if (!start || *start > last) break;
                    insert_group(month, month);
                    // The first of a month plus 31 days always falls in the next month, whatever
                    // the length: 2024-02-01 gives 2024-03-03 and 2024-01-01 gives 2024-02-01.
                    // Only the year and month are kept, so the next round starts on a first again.
                    const std::string next = day_text(*start + 31);
                    month = next.substr(0, 7);
                }
            } else if (*group == "hour") {
                for (int h = 0; h < 24; ++h) insert_group(fmt::format("{:02}", h), h);
            } else {
                for (int d = 0; d < 7; ++d) insert_group(std::to_string(d), kWeekdays[d]);
            }
        }
    }
    std::vector<std::pair<json, const StatsTotals*>> ordered;
    // Keeps pointers into groups, so no group may be removed from here on. The map yields the keys
    // in text order, which is time order for the time groupings.
    for (const auto& [key, entry] : groups) ordered.emplace_back(entry.first, &entry.second);
    // Without an explicit by_value, names such as models or projects are ranked by size while
    // days, hours and the like stay in time order. Ranking uses the first metric asked for, and
    // ties keep the key order.
    const bool sort = by_value.value_or(group && !is_time_word(*group));
    if (sort && group) {
        sort_by_value(ordered,
                      [&](const auto& item) { return number_of(stats_metric_value(*item.second, metrics.front())); });
    }
    json rows = json::array();
    if (group) {
        for (std::size_t i = 0; i < ordered.size() && i < limit; ++i) {
            json row = json::object();
            put_label(row, group, ordered[i].first);
            for (const auto& m : metrics) row[m] = stats_metric_value(*ordered[i].second, m);
            rows.push_back(std::move(row));
        }
    } else {
        json row = json::object();
        put_label(row, group, "all");
        for (const auto& m : metrics) row[m] = stats_metric_value(overall, m);
        rows.push_back(std::move(row));
    }
    std::vector<std::string> notes = data.notes;
    // Says how many groups the limit cut off: 63 groups with a limit of 50 give "13 more rows not
    // shown". Empty groups that were filled in count as well.
    if (group && ordered.size() > rows.size())
        notes.push_back(fmt::format("{} more rows not shown (limit {}).", ordered.size() - rows.size(), limit));
    // Asked only when runs were added, since otherwise the overall totals hold no run data to make
    // notes about.
    if (count_runs) known_data_notes(overall, notes);

    json out = json::object();
    std::string names;
    for (std::size_t i = 0; i < metrics.size(); ++i) names += (i ? ", " : "") + metrics[i];
    if (group) {
        out["summary"] = fmt::format("{} by {}, {}: {} rows", names, *group, data.window.label, rows.size());
        out["group_by"] = *group;
        json totals = json::object();
        for (const auto& m : metrics) totals[m] = stats_metric_value(overall, m);
        out["totals"] = std::move(totals);
    } else {
        std::string parts;
        for (std::size_t i = 0; i < metrics.size(); ++i)
            parts += (i ? ", " : "") + metrics[i] + ": " + compact(stats_metric_value(overall, metrics[i]));
        out["summary"] = data.window.label + " \u2014 " + parts;
    }
    out["window"] = window_json(data.window);
    out["metrics"] = metrics;
    out["rows"] = std::move(rows);
    if (!notes.empty()) out["notes"] = notes;
    return out;
}

// Sums up one window: headline numbers, the top models, tools and projects, the busiest day and
// runs by source, and on request the same headline numbers for the window just before. The
// provider and model filters apply to runs only, so with either of them set the prompt and tool
// members are built like the rest and then taken out near the end.
DoorAnswer stats_overview(const std::filesystem::path& root, const json& request) {
    const StatsRequest req = stats_request_of(request);
    auto loaded = load_stats_data(root, req);
    if (!loaded) return fail(loaded.error().kind, loaded.error().message);
    if (!*loaded) return no_sessions_answer();
    const StatsData& data = **loaded;
    StatsTotals totals;
    std::map<std::string, StatsTotals> by_model, by_project, by_source, by_tool;
    std::map<std::int64_t, StatsTotals> by_day;
    for (const auto& run : data.runs) {
        totals.add_run(run);
        by_model[run.model].add_run(run);
        by_project[run.project_id].add_run(run);
        by_source[run.source].add_run(run);
        // Days are split by local day number, so a run belongs to the local day on which it
        // started even if it went on past midnight. Only runs go into by_day.
        by_day[local_day_number(run.started_at)].add_run(run);
    }
    for (const auto& p : data.prompts) totals.add_prompt(p.time);
    for (const auto& t : data.tool_calls) {
        totals.add_tool_call(t.time, t.failed);
        by_tool[t.tool].add_tool_call(t.time, t.failed);
    }
    // Ranks a collection by one metric and renders at most five rows. Names with equal values stay
    // in alphabetical order because the map is already sorted and the sort is stable.
    const auto top = [&](const std::map<std::string, StatsTotals>& collection, const char* metric,
                         const std::function<json(const std::string&, const StatsTotals&)>& row) {
        std::vector<std::pair<std::string, const StatsTotals*>> items;
        for (const auto& [key, t] : collection) items.emplace_back(key, &t);
        sort_by_value(items, [&](const auto& item) { return number_of(stats_metric_value(*item.second, metric)); });
        json out = json::array();
        for (std::size_t i = 0; i < items.size() && i < 5; ++i) out.push_back(row(items[i].first, *items[i].second));
        return out;
    };
    // Rounds to cents for display only, so the sums themselves keep their full precision: 1.239
    // shows as 1.24.
    const auto cost2 = [](double cost) { return std::round(cost * 100) / 100; };
    json out = headline_numbers(totals);
    out["window"] = window_json(data.window);
    out["top_models"] = top(by_model, "runs", [&](const std::string& k, const StatsTotals& t) {
        return json{{"model", k}, {"runs", t.runs}, {"cost_usd", cost2(t.cost)}};
    });
    out["top_tools"] = top(by_tool, "tool_calls", [&](const std::string& k, const StatsTotals& t) {
        return json{{"tool", k}, {"calls", t.tool_calls}, {"errors", t.tool_errors}};
    });
    out["top_projects"] = top(by_project, "runs", [&](const std::string& k, const StatsTotals& t) {
        return json{{"project", project_label(data.names, k)}, {"runs", t.runs}, {"cost_usd", cost2(t.cost)}};
    });
    json busiest = nullptr;
    std::uint64_t most = 0;
    for (const auto& [day, t] : by_day) {
        // Days come in date order and only a strictly larger count replaces the best, so the
        // earliest of several equal days wins. With no runs at all, busiest stays null.
        if (t.runs > most) {
            most = t.runs;
            busiest = {{"day", day_text(day)}, {"runs", t.runs}, {"cost_usd", cost2(t.cost)}};
        }
    }
    out["busiest_day"] = busiest;
    json sources = json::object();
    for (const auto& [source, t] : by_source) sources[source] = t.runs;
    out["runs_by_source"] = sources;

    const bool compare = bool_member(request, "compare").value_or(false);
    // A window with an open start has no length and nothing before it, so the comparison is left
    // out without an error.
    if (compare && !data.window.open_start) {
        // Both ends are inclusive, so this is the number of days less one. For days 100 to 106 it
        // is 6, and the previous window becomes 93 to 99, also seven days and directly before.
        const std::int64_t length = data.window.last_day - data.window.first_day;
        StatsWindow previous;
        previous.last_day = data.window.first_day - 1;
        previous.first_day = previous.last_day - length;
        previous.label = day_text(previous.first_day) + " to " + day_text(previous.last_day);
        // When the window ends today, its last day is only partly over. The earlier window is then
        // cut at the same time of day, so that a part day is compared with a part day and not with
        // a full one.
        if (data.window.last_day == parse_day(local_today()).value_or(0)) {
            const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
            const LocalClock now = clock_of(now_ms);
            // Seconds since midnight by the local clock: at 14:30:05 this is 5 + 1800 + 50400 =
            // 52205. LocalClock is read here for hour and minute only, so the seconds come from
            // the epoch time.
            const std::int64_t seconds_today = (now_ms / 1000) % 60 + 60 * now.minute + 3600 * now.hour;
            previous.until_text = fmt::format("{:02}:{:02}", now.hour, now.minute);
            if (auto at = local_instant(day_text(previous.last_day), seconds_today, false))
                previous.until_ms = *at * 1000;
            else
                previous.until_ms = (previous.last_day * 86400 + seconds_today) * 1000;
            previous.label += ", until " + *previous.until_text;
        }
        auto before = load_stats_data(root, req, previous);
        if (!before) return fail(before.error().kind, before.error().message);
        // If the earlier load finds no data, "previous" is missing from the answer, whereas a
        // failed load fails the whole overview.
        if (*before) {
            StatsTotals prev;
            for (const auto& run : (*before)->runs) prev.add_run(run);
            for (const auto& p : (*before)->prompts) prev.add_prompt(p.time);
            for (const auto& t : (*before)->tool_calls) prev.add_tool_call(t.time, t.failed);
            json p = headline_numbers(prev);
            p["window"] = window_json(previous);
            out["previous"] = std::move(p);
        }
    }
    std::vector<std::string> notes = data.notes;
    known_data_notes(totals, notes);
    const bool filtered = req.provider || req.model;
    if (filtered) {
        // Has to run after "previous" is in place, because the members are taken out of both sets
        // of numbers. Erasing a member that is absent, as top_tools is in "previous", does
        // nothing.
        for (const char* member : {"prompts", "tool_calls", "tool_errors", "top_tools"}) {
            out.erase(member);
            if (out.contains("previous")) out["previous"].erase(member);
        }
        notes.push_back(
            "Prompts and tool calls are left out: the provider and model filters narrow runs only, and "
            "those belong to sessions, not runs.");
    }
    if (!notes.empty()) out["notes"] = notes;
    out["summary"] = filtered ? fmt::format("{}: {} sessions, {} runs, ${:.2f}", data.window.label,
                                            totals.sessions.size(), totals.runs, totals.cost)
                              : fmt::format("{}: {} sessions, {} runs, {} prompts, ${:.2f}, {} tool calls ({} failed)",
                                            data.window.label, totals.sessions.size(), totals.runs, totals.prompts,
                                            totals.cost, totals.tool_calls, totals.tool_errors);
    return out;
}

// Lists the sessions that had at least one run in the window, ranked by the chosen measure and cut
// to the limit. Runs must be read first because they alone create entries. Prompts and tool calls
// are then added to the entries that exist.
DoorAnswer stats_sessions(const std::filesystem::path& root, const json& request) {
    const std::string sort_by = text_member(request, "sort_by").value_or("recent");
    const std::uint64_t limit = unsigned_member(request, "limit", 10);
    auto loaded = load_stats_data(root, stats_request_of(request));
    if (!loaded) return fail(loaded.error().kind, loaded.error().message);
    if (!*loaded) return no_sessions_answer();
    const StatsData& data = **loaded;
    struct Entry {
        std::string id, project, source;
        StatsTotals totals;
        std::map<std::string, std::uint64_t> models;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& run : data.runs) {
        // The index holds positions, not pointers, since the vector may move its entries as it
        // grows. The positions are valid only until the entries are sorted below. Project and
        // source are taken from the first run seen of the session.
        auto [it, added] = index.try_emplace(run.conversation_id, entries.size());
        if (added) entries.push_back({run.conversation_id, run.project_id, run.source, {}, {}});
        Entry& e = entries[it->second];
        e.totals.add_run(run);
        ++e.models[run.model];
    }
    for (const auto& p : data.prompts) {
        // A prompt whose session has no run among the loaded ones is passed over, so with a model
        // filter no session appears on the strength of its prompts alone.
        if (auto it = index.find(p.conversation_id); it != index.end()) entries[it->second].totals.add_prompt(p.time);
    }
    for (const auto& t : data.tool_calls) {
        if (auto it = index.find(t.conversation_id); it != index.end())
            entries[it->second].totals.add_tool_call(t.time, t.failed);
    }
    // Gives the number to rank by. Any word not listed, "recent" included, ranks by the last
    // activity, and a session without one counts as 0 and goes last. The unit of run_time does not
    // matter here, as only the order counts.
    const auto value = [&](const Entry& e) -> double {
        const StatsTotals& t = e.totals;
        if (sort_by == "cost") return t.cost;
        if (sort_by == "runs") return static_cast<double>(t.runs);
        if (sort_by == "tokens") return static_cast<double>(t.input + t.output);
        if (sort_by == "prompts") return static_cast<double>(t.prompts);
        if (sort_by == "tool_calls") return static_cast<double>(t.tool_calls);
        if (sort_by == "run_minutes") return t.run_time;
        if (sort_by == "tool_errors") return static_cast<double>(t.tool_errors);
        return static_cast<double>(t.last_activity.value_or(0));
    };
    // Sorting by id first settles ties: the sort by value is stable, so sessions with equal values
    // come out in id order whatever order the runs were loaded in.
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) { return a.id < b.id; });
    sort_by_value(entries, value);
    json sessions = json::array();
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
        const Entry& e = entries[i];
        const StatsTotals& t = e.totals;
        std::optional<std::string> model;
        std::uint64_t most = 0;
        for (const auto& [name, count] : e.models) {
            // Picks the model with the most runs in the session. The map goes through names
            // alphabetically and only a larger count wins, so a tie goes to the first name.
            if (count > most) {
                most = count;
                model = name;
            }
        }
        sessions.push_back({{"id", e.id},
                            {"title", session_title(data.names, e.id)},
                            {"project", project_label(data.names, e.project)},
                            {"source", e.source},
                            {"first_run", t.first_activity ? json(minute_text(*t.first_activity)) : json(nullptr)},
                            {"last_run", t.last_activity ? json(minute_text(*t.last_activity)) : json(nullptr)},
                            {"runs", t.runs},
                            {"prompts", t.prompts},
                            {"tool_calls", t.tool_calls},
                            {"tool_errors", t.tool_errors},
                            {"run_minutes", std::round(t.run_time / 60000.0 * 10) / 10},
                            {"cost_usd", std::round(t.cost * 100) / 100},
                            {"tokens", t.input + t.output},
                            {"cache_read_tokens", t.cache_read},
                            {"cache_write_tokens", t.cache_write},
                            {"model", model ? json(*model) : json(nullptr)}});
    }
    json out = json::object();
    // The first count covers all sessions found, the second only those within the limit, so a
    // reader can tell that the list was cut.
    out["summary"] = fmt::format("{} sessions with work in {}; {} shown, by {}", entries.size(), data.window.label,
                                 sessions.size(), sort_by == "tokens" ? "tokens (input + output)" : sort_by);
    out["window"] = window_json(data.window);
    out["sessions"] = std::move(sessions);
    if (!data.notes.empty()) out["notes"] = data.notes;
    return out;
}

// Finds one conversation by id or by part of its title and sums up its whole life. A JSON null
// means that there is no data or no match, which StoreStatsDoor::session turns into an empty
// result. Real failures come back as errors.
DoorAnswer session_detail_answer(const std::filesystem::path& root, const json& request) {
    const std::string wanted = text_member(request, "session").value_or("");
    const auto failed = [](const Error& e) { return fail(e.kind, e.message); };
    auto paths = conversations_db_path(root);
    if (!paths) return failed(paths.error());
    auto present = conversation_data_present(*paths);
    if (!present) return failed(present.error());
    if (!*present) return json(nullptr);
    auto conn = open_conversations_db(*paths);
    if (!conn) return failed(conn.error());
    // Errors from the statement calls go through conversations_db_error before they are answered,
    // while the opening and reading steps use failed and pass their error on as it is.
    const auto db = [](const Error& e) {
        Error sentence = conversations_db_error(e);
        return fail(sentence.kind, std::move(sentence.message));
    };
    std::string id, title, project, source;
    {
        // An exact id beats any title match, even one updated later, because the first sort term
        // is 1 only for the id. Among title matches the most recently updated wins. The search
        // text is bound, not pasted into the SQL. The statement lives in this block only, so it is
        // gone before read_stats_records uses the same connection.
        auto st =
            conn->prepare("SELECT c.id, c.title, c.project_id, " + std::string(kSourceSql) +
                          " FROM conversations c WHERE c.id = ?1 OR instr(lower(c.title), lower(?1)) > 0 ORDER BY "
                          "(c.id = ?1) DESC, CAST(c.updated_at AS INTEGER) DESC LIMIT 1");
        if (!st) return db(st.error());
        if (auto bound = st->bind(1, wanted); !bound) return db(bound.error());
        auto found = st->step();
        if (!found) return db(found.error());
        if (!*found) return json(nullptr);
        id = st->column_text(0);
        // The title passes through ShownSecrets once, here, because it is later put into both the
        // title member and the summary.
        title = ShownSecrets().text(st->column_text(1));
        project = st->column_text(2);
        source = st->column_text(3);
    }
    // The whole life of the one conversation: no window, no filters.
    auto read = read_stats_records(*conn, 0, std::numeric_limits<std::int64_t>::max(), id);
    if (!read) return failed(read.error());
    StatsTotals totals;
    std::map<std::int64_t, StatsTotals> days;
    std::map<std::string, StatsTotals> models, tools;
    std::uint64_t without_end = 0;
    for (const auto& run : read->runs) {
        totals.add_run(run);
        // All three kinds of record feed the days, so a day with only prompts or tool calls gets a
        // row too and counts in the "over N days" of the summary.
        days[local_day_number(run.started_at)].add_run(run);
        models[run.model].add_run(run);
        if (!run.end_reason) ++without_end;
    }
    for (const auto& p : read->prompts) {
        totals.add_prompt(p.time);
        days[local_day_number(p.time)].add_prompt(p.time);
    }
    for (const auto& t : read->tool_calls) {
        totals.add_tool_call(t.time, t.failed);
        days[local_day_number(t.time)].add_tool_call(t.time, t.failed);
        tools[t.tool].add_tool_call(t.time, t.failed);
    }
    project = project_label(read->names, project);
    json out = headline_numbers(totals);
    // The answer is about a single session, so the session count among the headline numbers is
    // dropped.
    out.erase("sessions");
    out["id"] = id;
    out["title"] = title;
    out["source"] = source;
    out["project"] = project;
    out["first_activity"] = totals.first_activity ? json(minute_text(*totals.first_activity)) : json(nullptr);
    out["last_activity"] = totals.last_activity ? json(minute_text(*totals.last_activity)) : json(nullptr);
    out["runs_without_an_end"] = without_end;
    json model_rows = json::array();
    for (const auto& [name, t] : models)
        model_rows.push_back({{"model", name}, {"runs", t.runs}, {"cost_usd", std::round(t.cost * 100) / 100}});
    out["models"] = std::move(model_rows);
    std::vector<std::pair<std::string, const StatsTotals*>> tool_list;
    // Points into the tools map, which must not change until the rows are built. Tools with equal
    // call counts stay in alphabetical order.
    for (const auto& [name, t] : tools) tool_list.emplace_back(name, &t);
    sort_by_value(tool_list, [](const auto& item) { return static_cast<double>(item.second->tool_calls); });
    json tool_rows = json::array();
    for (const auto& [name, t] : tool_list)
        tool_rows.push_back({{"tool", name}, {"calls", t->tool_calls}, {"errors", t->tool_errors}});
    out["tools"] = std::move(tool_rows);
    json day_rows = json::array();
    // Day numbers sort by date, so the rows run from oldest to newest. Days without activity have
    // no row, unlike in stats_table by day.
    for (const auto& [day, t] : days) {
        day_rows.push_back({{"day", day_text(day)},
                            {"runs", t.runs},
                            {"prompts", t.prompts},
                            {"tool_calls", t.tool_calls},
                            {"run_minutes", std::round(t.run_time / 60000.0 * 10) / 10},
                            {"cost_usd", std::round(t.cost * 100) / 100}});
    }
    out["days"] = std::move(day_rows);
    std::vector<std::string> notes;
    known_data_notes(totals, notes);
    if (!notes.empty()) out["notes"] = notes;
    out["summary"] = fmt::format("\"{}\": {} runs over {} days, ${:.2f}, {} tool calls ({} failed)", title, totals.runs,
                                 days.size(), totals.cost, totals.tool_calls, totals.tool_errors);
    return out;
}

// The door's typed requests in the flat form the answers read.
DoorAnswer StoreStatsDoor::overview(const std::filesystem::path& root, const agent_tools::StatsWindow& window,
                                    bool compare) {
    json request = agent_tools::to_json(window);
    request["compare"] = compare;
    return stats_overview(root, request);
}

// Optional members are written only when set. Leaving out by_value lets stats_table choose the
// order from the grouping, and leaving out group_by asks for one total row.
DoorAnswer StoreStatsDoor::query(const std::filesystem::path& root, const agent_tools::StatsQuery& query) {
    json request = agent_tools::to_json(query.window);
    request["metrics"] = query.metrics;
    request["limit"] = query.limit;
    if (query.group_by) request["group_by"] = *query.group_by;
    if (query.by_value) request["by_value"] = *query.by_value;
    return stats_table(root, request);
}

DoorAnswer StoreStatsDoor::sessions(const std::filesystem::path& root, const agent_tools::SessionsQuery& query) {
    json request = agent_tools::to_json(query.window);
    request["sort_by"] = query.sort_by;
    request["limit"] = query.limit;
    return stats_sessions(root, request);
}

// Keeps three outcomes apart: an error is passed on, a null answer becomes an empty optional
// meaning no such session, and anything else is the detail itself.
Result<std::optional<json>> StoreStatsDoor::session(const std::filesystem::path& root, std::string_view session) {
    auto answer = session_detail_answer(root, json{{"session", std::string(session)}});
    if (!answer) return std::unexpected(answer.error());
    if (answer->is_null()) return std::optional<json>();
    return std::optional(std::move(*answer));
}

}  // namespace quorvane::server
