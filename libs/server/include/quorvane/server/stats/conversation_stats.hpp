#pragma once
// Conversation statistics over conversations.db: agent runs, prompts and tool
// calls of a window of local days, counted in memory and answered as the
// statistics tools' JSON (members in name order). The server's StatsDoor.
//
// Request members the door reads (all optional): period, from, to, project,
// source, provider, model; compare (overview); metrics, group_by, limit,
// by_value (query); sort_by, limit (sessions); session (detail: an id or
// words of a title).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/doors.hpp"
#include "quorvane/agent_tools/stats/stats_requests.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/conversations/conversation_error.hpp"

namespace quorvane::server {

// The three windowed reads; ?1 start ms (inclusive), ?2 end ms (exclusive), ?3 the conversation.
std::string runs_sql(bool one_conversation);
std::string prompts_sql(bool one_conversation);
std::string tools_sql(bool one_conversation);
// What a conversation's first run ends cost, and how many carry no cost; ?1 the conversation.
std::string run_prices_sql();
extern const std::string_view kSourceSql;

std::int64_t fresh_input_tokens(const std::optional<std::string>& provider, std::int64_t input, std::int64_t cache_read,
                                std::int64_t cache_write);
std::string model_base_name(std::string_view model);
std::string project_folder_name(std::string_view path);

struct StatsRequest {
    std::optional<std::string> period, from, to, project, source, provider, model;
};

struct StatsWindow {
    std::string label;
    std::int64_t first_day = 0;  // days since 1970-01-01, local calendar
    std::int64_t last_day = 0;   // inclusive
    std::optional<std::int64_t> until_ms;
    std::optional<std::string> until_text;  // "%H:%M"
    bool open_start = false;
};

struct StatsTokens {
    std::int64_t input = 0, output = 0, cache_read = 0, cache_write = 0;
};

struct RunRecord {
    std::string conversation_id;
    std::int64_t started_at = 0;
    std::string project_id, source, provider, model;
    std::optional<std::string> end_reason;
    std::optional<double> duration_ms, first_token_ms;
    std::optional<StatsTokens> tokens;
    std::optional<double> cost_usd, estimated_cost_usd;
};
struct PromptRecord {
    std::string conversation_id, project_id, source;
    std::int64_t time = 0;
};
struct ToolCallRecord {
    std::string conversation_id, project_id, source, tool;
    std::int64_t time = 0;
    bool failed = false;
};
struct StatsNames {
    std::map<std::string, std::string> projects;       // id -> folder name
    std::map<std::string, std::string> conversations;  // id -> title
};
struct StatsData {
    StatsWindow window;
    std::vector<RunRecord> runs;
    std::vector<PromptRecord> prompts;
    std::vector<ToolCallRecord> tool_calls;
    StatsNames names;
    std::vector<std::string> notes;
};

// The runs, prompts and tool calls whose time is in [start, end), of one
// conversation when given, unfiltered, with the names; window and notes empty.
Result<StatsData> read_stats_records(base::Connection& conn, std::int64_t start, std::int64_t end,
                                     const std::optional<std::string>& conversation);

// None when the machine holds no conversation data at all.
Result<std::optional<StatsData>> load_stats_data(const std::filesystem::path& root, const StatsRequest& request,
                                                 const std::optional<StatsWindow>& override_window = {});

struct StatsTotals {
    std::optional<std::int64_t> first_activity, last_activity;
    std::set<std::string> sessions;
    std::set<std::int64_t> days;
    std::uint64_t runs = 0, failed_runs = 0, stopped_runs = 0, runs_without_price = 0, runs_counted = 0, timed_runs = 0,
                  first_token_runs = 0, prompts = 0, tool_calls = 0, tool_errors = 0;
    double cost = 0, estimated_cost = 0, priced_cost = 0, run_time = 0, longest_run = 0, first_token_time = 0;
    std::int64_t input = 0, output = 0, cache_read = 0, cache_write = 0, priced_tokens = 0;

    void widen(std::int64_t time);
    void add_run(const RunRecord& run);
    void add_prompt(std::int64_t time);
    void add_tool_call(std::int64_t time, bool failed);
};

nlohmann::json stats_metric_value(const StatsTotals& totals, std::string_view metric);
nlohmann::json headline_numbers(const StatsTotals& totals);
nlohmann::json window_json(const StatsWindow& window);
void known_data_notes(const StatsTotals& totals, std::vector<std::string>& notes);
nlohmann::json no_sessions_answer();

// The four answers; an error's message is the text the tool shows.
agent_tools::DoorAnswer stats_overview(const std::filesystem::path& root, const nlohmann::json& request);
agent_tools::DoorAnswer stats_table(const std::filesystem::path& root, const nlohmann::json& request);
agent_tools::DoorAnswer stats_sessions(const std::filesystem::path& root, const nlohmann::json& request);
// Null when no session matches (or there is no conversation data).
agent_tools::DoorAnswer session_detail_answer(const std::filesystem::path& root, const nlohmann::json& request);

// Stateless; made per request by the tool routes.
class StoreStatsDoor final : public agent_tools::StatsDoor {
public:
    agent_tools::DoorAnswer overview(const std::filesystem::path& root, const agent_tools::StatsWindow& window,
                                     bool compare) override;
    agent_tools::DoorAnswer query(const std::filesystem::path& root, const agent_tools::StatsQuery& query) override;
    agent_tools::DoorAnswer sessions(const std::filesystem::path& root,
                                     const agent_tools::SessionsQuery& query) override;
    Result<std::optional<nlohmann::json>> session(const std::filesystem::path& root, std::string_view session) override;
};

}  // namespace quorvane::server
