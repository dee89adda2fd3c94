#pragma once
// Reading the output streams of the command-line coding agents while they
// run: Claude Code's stream-json lines and the agent runner's "data:" lines
// (Codex turns, and the Codex pass of a memory sleep). Each stream keeps a
// per-run state behind one lock, narrates through the run's Narrator as it
// goes, and is read once more by the run handle when the child has ended.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/run_process.hpp"
#include "quorvane/vizede/narrator.hpp"

namespace quorvane::vizede {

using SteadyClock = std::chrono::steady_clock;

inline constexpr std::size_t kCommandLinePreviewChars = 300;

// White space squeezed to single blanks; more than 300 characters are cut
// after the 300th and "…" appended.
std::string join_command_line(std::string_view text);

// ---- Claude Code -------------------------------------------------------

struct ModelCallUsage {
    std::optional<std::string> model;
    std::uint64_t input_tokens = 0;
    std::uint64_t cache_creation_input_tokens = 0;
    std::uint64_t cache_read_input_tokens = 0;
    std::uint64_t output_tokens = 0;
    SteadyClock::time_point started{};
    std::uint64_t duration_ms = 0;
    std::uint32_t tool_count = 0;
};

struct ClaudeStreamState {
    explicit ClaudeStreamState(std::shared_ptr<Narrator> narrator) : narrator(std::move(narrator)) {}

    std::shared_ptr<Narrator> narrator;  // none: nothing is narrated
    std::string answer;
    std::optional<std::pair<std::string, std::int64_t>> text_key;
    std::optional<std::pair<std::string, ModelCallUsage>> current_call;
    std::vector<ModelCallUsage> finished_calls;
    std::set<std::string> started_messages;
    std::set<std::string> streamed_messages;
    std::map<std::string, std::pair<std::string, SteadyClock::time_point>> tools_in_flight;
    std::vector<std::string> tool_trace;
    std::int64_t text_blocks = 0;
    std::optional<std::string> init_model;
    std::optional<std::string> last_model;
    std::optional<std::string> result;
    std::optional<double> total_cost;
    double highest_total_cost = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_read_tokens = 0;
    std::uint32_t model_calls = 0;
    std::uint32_t tool_calls = 0;

    std::mutex mutex;
};

void parse_claude_stream_delta(ClaudeStreamState& state, const nlohmann::json& event);
void parse_claude_content_blocks(ClaudeStreamState& state, const nlohmann::json& message);
void parse_claude_tool_result(ClaudeStreamState& state, const nlohmann::json& message);
void parse_claude_result(ClaudeStreamState& state, const nlohmann::json& line);
void close_claude_message(ClaudeStreamState& state);
// Hands out every finished call with its share of the cost's rise.
void apportion_claude_cost(ClaudeStreamState& state, std::optional<double> cost);

// One stdout line of `claude -p --output-format stream-json`.
void handle_claude_stream_line(ClaudeStreamState& state, std::string_view line);

// ---- the agent runner (Codex) -------------------------------------------

// Which permission requests are approved without asking anyone.
struct PermissionPolicy {
    std::optional<std::string> mode;
    std::optional<std::filesystem::path> work_folder;
    // The run's own data folder, which may lie in the studio's data folder
    // and is the run's to read.
    std::optional<std::filesystem::path> run_folder = std::nullopt;
};

bool is_read_only_command(std::string_view command);
// Whether a command line, run in `folder` (none: a folder of the runner's
// own, away from the user's files), names a path that leads into the
// studio's own data folder (~/.quorvane, where it really is) once the shell
// has expanded it (~, quotes, wildcards, a path relative to the folder) and
// its links are followed, the run's own data folder aside; for a program
// that walks folders (rg, ls -R), also a folder that holds it, the folder
// it runs in included, and any walk that follows links. A line it cannot
// read as the shell would counts as reaching it.
bool reaches_studio_data(std::string_view command, const std::optional<std::filesystem::path>& folder,
                         const std::optional<std::filesystem::path>& run_folder);
bool auto_approves(const PermissionPolicy& policy, std::string_view permission_class, const nlohmann::json& input);
// "." parts dropped, each ".." removes the part before it; none when a ".."
// has nothing left to remove.
std::optional<std::filesystem::path> normalize_path_lexically(const std::filesystem::path& path);

struct CodexStreamState {
    CodexStreamState(std::shared_ptr<Narrator> narrator, PermissionPolicy policy)
        : narrator(std::move(narrator)), permission_policy(std::move(policy)) {}

    std::shared_ptr<Narrator> narrator;
    std::vector<std::string> messages;
    std::string transcript;
    std::vector<std::string> refusals;
    std::vector<std::string> notices;
    std::vector<std::string> tool_log;
    std::optional<std::string> current_message;
    std::optional<std::string> model;
    std::optional<std::string> error;
    SteadyClock::time_point started_at = SteadyClock::now();
    PermissionPolicy permission_policy;
    std::map<std::string, std::pair<std::string, SteadyClock::time_point>> open_tools;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t cache_read_tokens = 0;
    std::uint32_t tool_calls = 0;
    bool text_since_tool = false;
    bool usage_seen = false;
    bool turn_complete = false;

    std::mutex mutex;

    void start_message();
    void add_message_text(std::string_view piece);
    void finish_message();
    std::string final_answer() const;
    void on_tool_start(const nlohmann::json& event);
    void on_tool_result(const nlohmann::json& event);
    void on_usage(const nlohmann::json& event);
    void on_permission_request(const nlohmann::json& event, tasks::RunInputQueue* input);
};

void handle_runner_stream_line(CodexStreamState& state, tasks::RunInputQueue* input, std::string_view line);

struct SleepStreamState {
    std::string text;
    std::optional<std::string> error;
    std::mutex mutex;
};

void handle_sleep_stream_line(SleepStreamState& state, std::string_view line);

}  // namespace quorvane::vizede
