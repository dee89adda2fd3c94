#pragma once
// The library "scripts": eight tools over the npm scripts and saved scripts
// that the hosting program runs for the project, all through its
// ScriptsDoor. The library starts no process and reads no file itself.
//
// list_scripts, read_script_output, run_script, stop_script, restart_script,
// save_script, list_saved_scripts, run_saved_script: each answers {"text": …}.
// run_script, restart_script and run_saved_script watch the started run for
// at most their wait (1 to 120 s) plus one look; stop_script for at most 10 s.
#include <quorvane/agent_tools/executor/doors.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>
#include <quorvane/agent_tools/scripts/listing.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvane::agent_tools {

class ToolDispatcher;

// list_scripts, read_script_output, run_script, stop_script, restart_script,
// then the saved-script tools.
void register_script_tools(ToolDispatcher& dispatcher, const std::shared_ptr<ScriptsDoor>& door);
// save_script, list_saved_scripts, run_saved_script.
void register_saved_script_tools(ToolDispatcher& dispatcher, const std::shared_ptr<ScriptsDoor>& door);

namespace scripts {

inline constexpr std::chrono::milliseconds kLookInterval{250};
inline constexpr std::chrono::seconds kStopWait{10};
inline constexpr std::uint64_t kDefaultWait = 10;
inline constexpr std::uint64_t kMaxWait = 120;
inline constexpr std::size_t kAnswerOutputBytes = 65536;
inline constexpr std::size_t kAnswerLines = 20;
inline constexpr std::string_view kSavedFolder = "@saved";

// The script name and the package: none, "" (the project root) or a folder.
struct ScriptTarget {
    std::string script;
    std::optional<std::string> package;
};

Result<Listing> read_listing(ScriptsDoor& door, const std::filesystem::path& root);
Result<ScriptTarget> read_script_target(const nlohmann::json& args);
// `wait` as a whole non-negative JSON number held to 1..120; else 10.
std::uint64_t read_wait(const nlohmann::json& args);
// The one package that declares the script (and is the named one).
Result<std::string> choose_package(const Listing& listing, const ScriptTarget& target);
// "12s", "5m", "2h", "2h 15m".
std::string duration_text(std::int64_t millis);
// "finished cleanly (exit 0) after 12s, 3m ago", "FAILED, exit code 1", "running for 3s at http://…".
std::string run_phrase(const Run& run, std::int64_t now_ms);
std::int64_t now_millis();
// "root" for the project root's folder.
std::string folder_name(std::string_view dir);
const Run* find_run(const Listing& listing, std::string_view dir, std::string_view script);
// Looks every 250 ms until the run has an address or is no longer running,
// or the wait is over; none when the listing has no such run.
Result<std::optional<Run>> watch_run(ScriptsDoor& door, const std::filesystem::path& root, std::string_view dir,
                                     std::string_view script, std::uint64_t seconds);
nlohmann::json run_answer(ScriptsDoor& door, const std::filesystem::path& root, std::string_view dir,
                          std::string_view script, std::string_view name, const std::optional<Run>& run,
                          std::uint64_t seconds_watched);

}  // namespace scripts
}  // namespace quorvane::agent_tools
