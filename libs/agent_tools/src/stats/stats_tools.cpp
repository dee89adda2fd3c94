/*
 * Provides the four stats tools, which check a caller's arguments and pass the request on to a
 * shared StatsDoor that supplies the figures. For the windowed tools, a reader function first
 * turns loose JSON into a typed request, refusing unknown words with a message that lists the
 * valid ones. Only then is the door asked, and its answer goes through stats_answer, which puts a
 * readable summary ahead of the data. The word lists and limits feed both the parameter
 * descriptions and the checks.
 */
#include "quorvane/agent_tools/stats/stats_tools.hpp"

#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/stats/run_measures.hpp"
#include "quorvane/agent_tools/tasks/task_text.hpp"

#include <quorvane/base/text.hpp>

#include <algorithm>
#include <span>

namespace quorvane::agent_tools {
namespace {

constexpr std::string_view kCategory = "stats";
// Counted after repeated names are dropped.
constexpr std::size_t kMaxMetrics = 4;
// Each pair is the limit used when none is given and the ceiling a larger one is lowered to.
constexpr std::uint32_t kQueryRows = 50, kMaxQueryRows = 400;
constexpr std::uint32_t kSessions = 10, kMaxSessions = 50;

// Used for both the description and the check, so a word added here is accepted and advertised
// together.
constexpr std::string_view kPeriods[] = {"today",     "yesterday",  "7d",         "30d",       "90d", "this_week",
                                         "last_week", "this_month", "last_month", "this_year", "all"};
// The description in window_params spells these out by hand, so a change here needs one there too.
constexpr std::string_view kSources[] = {"studio", "door", "imported"};
// Together with kRunMeasures and kToolMeasures this makes up the metrics a query accepts. Which
// list a name is in also decides how it may be grouped and filtered.
constexpr std::string_view kPromptMeasures[] = {"prompts"};
constexpr std::string_view kToolMeasures[] = {"tool_calls", "tool_errors"};
// Being listed is not enough for "tool", "provider" and "model": read_stats_query also checks that
// they fit the chosen metrics.
constexpr std::string_view kGroupings[] = {"day",     "week",   "month",    "hour",  "weekday", "project",
                                           "session", "source", "provider", "model", "tool"};
constexpr std::string_view kSorts[] = {"recent", "cost",    "runs",       "run_minutes",
                                       "tokens", "prompts", "tool_calls", "tool_errors"};

std::string joined(std::span<const std::string_view> words) {
    std::string out;
    for (const auto word : words) out += (out.empty() ? "" : ", ") + std::string(word);
    return out;
}

bool one_of(std::span<const std::string_view> words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A missing name, a value that is not a string and a blank string all read as "not given", so " "
// for a project means no project filter instead of an error.
std::optional<std::string> text_arg(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    const std::string_view text = base::trim_unicode_whitespace(it->get_ref<const std::string&>());
    return text.empty() ? std::nullopt : std::optional(std::string(text));
}

// Separates three cases: not given is an empty optional, a listed word is returned, and anything
// else is an error. The comparison is exact, so "Today" is refused although "today" is accepted.
Result<std::optional<std::string>> choice_arg(const nlohmann::json& args, std::string_view name,
                                              std::span<const std::string_view> words) {
    auto text = text_arg(args, name);
    if (text && !one_of(words, *text)) {
        return std::unexpected(
            invalid_argument(std::string(name) + " \"" + *text + "\" is not one of: " + joined(words)));
    }
    return text;
}

// Checks the shape only: dashes at positions 4 and 7 and digits elsewhere, so "2026/10/16" is
// refused at position 4. The length is tested first, which keeps the loop from reading past a
// shorter text. Whether the day exists in the calendar is not looked at here.
Result<std::optional<std::string>> day_arg(const nlohmann::json& args, std::string_view name) {
    auto text = text_arg(args, name);
    if (!text) return text;
    bool shaped = text->size() == 10;
    for (std::size_t i = 0; shaped && i < 10; ++i) {
        const char c = (*text)[i];
        shaped = (i == 4 || i == 7) ? c == '-' : (c >= '0' && c <= '9');
    }
    if (!shaped) {
        return std::unexpected(invalid_argument(std::string(name) + " \"" + *text + "\" is not a day like 2026-10-16"));
    }
    return text;
}

// A non-negative JSON integer held to [1, ceiling]; else the default.
std::uint32_t count_arg(const nlohmann::json& args, std::string_view name, std::uint32_t fallback,
                        std::uint32_t ceiling) {
    if (!args.is_object()) return fallback;
    const auto it = args.find(name);
    if (it == args.end() || !it->is_number_integer()) return fallback;
    // A JSON integer can be stored as signed or unsigned. The sign has to be tested before the
    // unsigned read below, where -5 would become a huge number and end up as the ceiling instead
    // of the default.
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return fallback;
    // Held to the range while still 64 bits wide, since narrowing first would turn 4294967297 into
    // 1. With the query limits, 0 gives 1, 1000 gives 400, and a string or a fraction has already
    // fallen back to 50.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1, ceiling));
}

// Shared by the three tools that work on a window, so their filters read alike. The names must
// match those read_stats_window looks up.
std::vector<ToolParamSpec> window_params() {
    const auto param = [](std::string name, std::string description) {
        return ToolParamSpec{std::move(name), std::move(description), ParamType::String, false, std::nullopt};
    };
    return {
        param("period", "The window: " + joined(kPeriods) +
                            ". Local time, weeks start Monday. Default 30d. `from` wins over it."),
        param("from", "First day counted, YYYY-MM-DD (local)."),
        param("to", "Last day counted, YYYY-MM-DD (local), inclusive. Default today."),
        param("project", "\"current\" for the open project, or part of a project's name. Omit for every project."),
        param("source",
              "studio (chats Studio recorded), door (Claude Code through Quorvane), or imported (Claude Code sessions "
              "read from their transcripts)."),
        param("provider",
              "Only runs on this provider: claude_code, openai_compatible, or acp (any ACP agent). Run measures only."),
        param("model", "Only runs whose model id contains this, e.g. \"opus\". Run measures only."),
    };
}

// A tool's own parameters come first and the shared window ones after them.
std::vector<ToolParamSpec> with_window(std::vector<ToolParamSpec> first) {
    for (auto& param : window_params()) first.push_back(std::move(param));
    return first;
}

// Arguments have been checked by the time the door is asked, so a failure at this point is
// reported as internal, with just the door's message kept.
Result<nlohmann::json> answered(DoorAnswer answer) {
    if (!answer) return std::unexpected(internal_error(answer.error().message));
    return stats_answer(std::move(*answer));
}

// Base of the stats tools. Each holds a share of the door, which therefore lives at least as long
// as any tool that uses it.
class StatsTool : public LibraryTool {
public:
    explicit StatsTool(std::shared_ptr<StatsDoor> door) : door_(std::move(door)) {}

protected:
    std::shared_ptr<StatsDoor> door_;
};

// Answers with the headline figures of one window. It takes no metrics or grouping, so reading the
// window is the only step that can refuse its arguments.
class StatsOverviewTool final : public StatsTool {
public:
    using StatsTool::StatsTool;
    ToolDefinition definition() const override {
        std::vector<ToolParamSpec> params = window_params();
        params.push_back({"compare", "true = also the window just before, the same length, for change.",
                          ParamType::Boolean, false, std::nullopt});
        return {"stats_overview",
                "Headline numbers for the user's sessions in a window: sessions, runs (one per prompt answered), "
                "prompts, active days, time the agents worked, cost and tokens, tool calls and errors, the top models, "
                "tools and projects, the busiest day. Start here for \"how was my week\"; use stats_query to break a "
                "number down.",
                std::string(kCategory), std::move(params)};
    }
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        const StatsWindow window = QV_TRY(read_stats_window(args));
        // Only the JSON value true turns this on; the string "true" or the number 1 counts as
        // false. The contains test comes first because indexing a mutable object with a missing
        // key would add that key.
        const bool compare = args.is_object() && args.contains("compare") && args["compare"] == true;
        return answered(door_->overview(context.workspace_root, window, compare));
    }
};

// Splits chosen measures into rows. Its description is assembled from the same lists and limits
// that read_stats_query enforces.
class StatsQueryTool final : public StatsTool {
public:
    using StatsTool::StatsTool;
    ToolDefinition definition() const override {
        return {"stats_query",
                "Measure the user's sessions and split the measure into rows \u2014 by day, week, month, hour or "
                "weekday, or by project, session, source, provider, model or tool. Returns a table, ready to answer "
                "from or to chart: \"cost per day this month\", \"runs by model\", \"which tools fail most\".",
                std::string(kCategory),
                with_window({
                    ToolParamSpec{"metrics",
                                  "1 to " + std::to_string(kMaxMetrics) + " measures. Runs: " + joined(kRunMeasures) +
                                      ". Prompts: " + joined(kPromptMeasures) + ". Tools: " + joined(kToolMeasures) +
                                      ". cost_usd is exact where recorded and estimated for older chats (the answer "
                                      "says how much). usd_per_mtok is what a million tokens cost (cache included), "
                                      "read only off runs that recorded both their cost and their tokens; null where "
                                      "none did. run_minutes counts only timed_runs, the runs whose working time is "
                                      "known (imported Claude Code runs record none).",
                                  ParamType::Array, true, std::nullopt},
                    ToolParamSpec{"group_by",
                                  "Split into rows by: " + joined(kGroupings) +
                                      ". provider and model fit run measures only; tool fits tool_calls and "
                                      "tool_errors only. Omit for the window's totals.",
                                  ParamType::String, false, std::nullopt},
                    ToolParamSpec{"by_value",
                                  "true = rows ordered by the first metric, largest first. Default: time groups in "
                                  "time order, the others by value.",
                                  ParamType::Boolean, false, std::nullopt},
                    ToolParamSpec{"limit",
                                  "Most rows to return (default " + std::to_string(kQueryRows) + ", max " +
                                      std::to_string(kMaxQueryRows) + ").",
                                  ParamType::Integer, false, std::nullopt},
                })};
    }
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        // Returns before the door is touched when the metrics, grouping or filters don't fit
        // together.
        const StatsQuery query = QV_TRY(read_stats_query(args));
        return answered(door_->query(context.workspace_root, query));
    }
};

// Lists the sessions of a window; the ids it gives out are what session_detail takes.
class ListSessionsTool final : public StatsTool {
public:
    using StatsTool::StatsTool;
    ToolDefinition definition() const override {
        return {"list_sessions",
                "The user's sessions (conversations) with work in a window, each with its title, project, source, "
                "first and last run, runs, prompts, tool calls and errors, time worked, cost, tokens (input + output) "
                "and cache reads and writes within the window, and its id for session_detail. For \"my longest "
                "sessions\", \"what cost the most\".",
                std::string(kCategory),
                with_window({
                    ToolParamSpec{"sort_by",
                                  "Order: " + joined(kSorts) +
                                      " (default recent; the rest largest first). tokens = input + output; cache "
                                      "reads and writes are listed apart on each session.",
                                  ParamType::String, false, std::nullopt},
                    ToolParamSpec{"limit",
                                  "How many (default " + std::to_string(kSessions) + ", max " +
                                      std::to_string(kMaxSessions) + ").",
                                  ParamType::Integer, false, std::nullopt},
                })};
    }
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        const SessionsQuery query = QV_TRY(read_sessions_query(args));
        return answered(door_->sessions(context.workspace_root, query));
    }
};

// Looks at one session over its whole life, so it takes no window and reads its single argument
// directly.
class SessionDetailTool final : public StatsTool {
public:
    using StatsTool::StatsTool;
    ToolDefinition definition() const override {
        return {"session_detail",
                "One session in full, over its whole life: when it ran, its runs (and how they ended), time worked, "
                "cost and tokens, models, every tool with its errors, and a row per day it was active.",
                std::string(kCategory),
                {ToolParamSpec{"session",
                               "The session's id (from list_sessions), or words from its title: the most recent match "
                               "is taken.",
                               ParamType::String, true, std::nullopt}}};
    }
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        const auto session = text_arg(args, "session");
        // A blank or non-string session reads as missing and gets this same message.
        if (!session) {
            return std::unexpected(invalid_argument("a \"session\" (an id or words from a title) is required"));
        }
        auto found = door_->session(context.workspace_root, *session);
        if (!found) return std::unexpected(internal_error(found.error().message));
        // The door's result has two layers: an error is a failure, while an empty optional means
        // nothing matched. No match is answered as ordinary text that points to list_sessions, not
        // as an error.
        if (!*found) {
            return nlohmann::json{{"text", "no session has the id or a title containing \"" + *session +
                                               "\" \u2014 list_sessions shows them"}};
        }
        return stats_answer(std::move(**found));
    }
};

}  // namespace

// Reads the filters the windowed tools share and stops at the first bad one. Period, days and
// source are checked here, while project, provider and model pass through as free text. No
// defaults are filled in and no conflicts settled: with nothing given each field stays empty, and
// `period` and `from` may both be set.
Result<StatsWindow> read_stats_window(const nlohmann::json& args) {
    StatsWindow window;
    window.period = QV_TRY(choice_arg(args, "period", kPeriods));
    window.from = QV_TRY(day_arg(args, "from"));
    window.to = QV_TRY(day_arg(args, "to"));
    window.project = text_arg(args, "project");
    window.source = QV_TRY(choice_arg(args, "source", kSources));
    window.provider = text_arg(args, "provider");
    window.model = text_arg(args, "model");
    return window;
}

// Builds a query in steps that rely on each other: gather names, drop blanks and repeats, refuse
// unknown ones, check the count, then test grouping and filters against the final metrics. The
// later checks can therefore assume at least one metric and that each is known.
Result<StatsQuery> read_stats_query(const nlohmann::json& args) {
    StatsQuery query;
    query.window = QV_TRY(read_stats_window(args));
    std::vector<std::string> names;
    if (args.is_object() && args.contains("metrics")) {
        const nlohmann::json& metrics = args["metrics"];
        // A plain string is accepted as a comma-separated list: "cost_usd, prompts" gives two
        // names once trimmed.
        if (metrics.is_string()) {
            std::string_view rest = metrics.get_ref<const std::string&>();
            for (;;) {
                const auto comma = rest.find(',');
                // Without a comma, substr takes the whole rest, so the last or only name is added
                // before the loop ends.
                names.emplace_back(base::trim_unicode_whitespace(rest.substr(0, comma)));
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        } else if (metrics.is_array()) {
            for (const auto& item : metrics) {
                // Items of other types are skipped; if nothing else remains, the query is refused
                // below for having no metric.
                if (item.is_string())
                    names.emplace_back(base::trim_unicode_whitespace(item.get_ref<const std::string&>()));
            }
        }
    }
    for (const auto& name : names) {
        // Blank names come from input such as "cost_usd,," and are passed over instead of being
        // refused as unknown.
        if (name.empty()) continue;
        const bool known = !outside_run_measures(name) || one_of(kPromptMeasures, name) || one_of(kToolMeasures, name);
        if (!known) {
            return std::unexpected(invalid_argument("metric \"" + name + "\" is not one of: " + joined(kRunMeasures) +
                                                    ", " + joined(kPromptMeasures) + ", " + joined(kToolMeasures)));
        }
        // Keeps the first place of a repeated name. The order matters, since by_value sorts rows
        // by the first metric.
        if (std::find(query.metrics.begin(), query.metrics.end(), name) == query.metrics.end()) {
            query.metrics.push_back(name);
        }
    }
    if (query.metrics.empty()) {
        return std::unexpected(invalid_argument("give at least one metric, e.g. [\"cost_usd\"]"));
    }
    // Five names with one repeated still pass, because four different ones remain.
    if (query.metrics.size() > kMaxMetrics) {
        return std::unexpected(invalid_argument("at most " + std::to_string(kMaxMetrics) + " metrics in one query"));
    }
    query.group_by = QV_TRY(choice_arg(args, "group_by", kGroupings));
    // A single metric that doesn't fit refuses the whole query. Grouping by "tool" with "prompts"
    // fails the first test; grouping by "model" with "tool_calls" fails the second, as tool calls
    // are not run measures.
    if (query.group_by) {
        const std::string& group = *query.group_by;
        for (const auto& metric : query.metrics) {
            std::string reason;
            if (group == "tool" && !one_of(kToolMeasures, metric)) {
                reason = "only tool_calls and tool_errors split by tool";
            } else if ((group == "provider" || group == "model") && outside_run_measures(metric)) {
                reason = "provider and model belong to runs, not to prompts or tool calls";
            }
            if (!reason.empty()) {
                return std::unexpected(invalid_argument("\"" + metric + "\" can't be split by " + group + ": " +
                                                        reason + " \u2014 ask for it in a separate query"));
            }
        }
    }
    // The grouping rule for provider and model applies to filters as well, so a model filter with
    // "prompts" is refused even without any grouping.
    if (auto refused = refuse_filtered_non_run_measures(
            query.metrics, query.window.provider.has_value() || query.window.model.has_value())) {
        return std::unexpected(std::move(*refused));
    }
    // args is known to be an object here, because the metrics were read from it. A value that is
    // not a boolean is ignored and the field keeps its initial state.
    if (args.contains("by_value") && args["by_value"].is_boolean()) query.by_value = args["by_value"].get<bool>();
    query.limit = count_arg(args, "limit", kQueryRows, kMaxQueryRows);
    return query;
}

Result<SessionsQuery> read_sessions_query(const nlohmann::json& args) {
    SessionsQuery query;
    query.window = QV_TRY(read_stats_window(args));
    // An absent order becomes "recent", but an unknown one is still an error, because QV_TRY comes
    // before value_or.
    query.sort_by = QV_TRY(choice_arg(args, "sort_by", kSorts)).value_or("recent");
    query.limit = count_arg(args, "limit", kSessions, kMaxSessions);
    return query;
}

// Moves a string "summary" out of the object to lead the text and puts the rest after it as JSON,
// so the summary is not repeated in the data. A summary of another type is removed too but not
// shown. Without a summary the text starts with the line break.
nlohmann::json stats_answer(nlohmann::json value) {
    std::string summary;
    if (value.is_object()) {
        if (const auto it = value.find("summary"); it != value.end()) {
            // The text has to be copied out before the erase, which makes the iterator invalid.
            if (it->is_string()) summary = it->get<std::string>();
            value.erase(it);
        }
    }
    return nlohmann::json{{"text", summary + "\n" + compact_json(value)}};
}

// The tools share the one door passed in, and registering them keeps it alive for as long as they
// exist.
void register_stats_tools(ToolDispatcher& dispatcher, const std::shared_ptr<StatsDoor>& door) {
    dispatcher.register_tool(std::make_shared<StatsOverviewTool>(door));
    dispatcher.register_tool(std::make_shared<StatsQueryTool>(door));
    dispatcher.register_tool(std::make_shared<ListSessionsTool>(door));
    dispatcher.register_tool(std::make_shared<SessionDetailTool>(door));
}

}  // namespace quorvane::agent_tools
