#pragma once
// check_errors: the project's own type-checker over the files on disk — tsc
// for TypeScript and JavaScript, `cargo check` for Rust — with its findings
// as Diagnostic records whose paths are relative to the workspace root.
//
// The checker projects are found by walking up from `path` (or from the
// root) to the nearest tsconfig.json / Cargo.toml, never above the workspace
// root. Every run is planned before the first starts, so a planning failure
// runs nothing; runs then go one after another through run_process.
//
// Safety: tsc without a local install is started as `npx --no-install tsc`,
// so npx never downloads and runs a package; a tsconfig reference path that
// begins with "-" would reach tsc as an option and is left out (with its run).
// `cargo check` runs the project's build scripts, as building it would.
#include <quorvane/agent_tools/diagnostics/diagnostic.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

inline constexpr std::uint64_t kCheckDefaultTimeoutMs = 120000;
inline constexpr std::uint64_t kCheckMaxTimeoutMs = 600000;
inline constexpr std::size_t kCheckOutputCap = 2097152;  // per stream
inline constexpr std::size_t kCheckMaxDiagnostics = 100;

// One planned checker run.
struct CheckerRun {
    std::filesystem::path project_dir;  // the folder of the marker file; the run's working folder
    std::string shown_dir;              // what the answer calls it (display_project_dir)
    std::string program;                // "node", "npx" or "cargo"
    std::vector<std::string> args;
    std::string checker;  // "tsc" (plain text lines) or "cargo" (JSON messages)

    bool operator==(const CheckerRun&) const = default;
};

// The nearest folder from `start` upwards that holds `marker` as a regular
// file; `root` is the last folder looked at (none when it is passed).
std::optional<std::filesystem::path> find_marker_dir(const std::filesystem::path& start,
                                                     const std::filesystem::path& root, std::string_view marker);

// The folder relative to the root as text ("." for the root itself); not
// normalised, so "web/." and "./packages/a" keep their dots.
std::string display_project_dir(const std::filesystem::path& root, const std::filesystem::path& folder);

// The "path" values of a tsconfig text's references, found by scanning the
// text after its first "references" key (no JSON parsing: comments and
// trailing commas are common there), in text order, duplicates included.
std::vector<std::string> tsconfig_reference_paths(std::string_view text);

// The runs a call with these arguments makes, in order; or the call's error.
Result<std::vector<CheckerRun>> plan_check_runs(const ToolContext& context, const nlohmann::json& args);

// {language, path, timeout_ms = 120000 (at most 600000, per run)} ->
// {"checkers": [{"checker", "exit_code", "project_dir", "timed_out"}],
//  "diagnostics" (the first 100), "error_count", "ok", "timed_out", "total",
//  "truncated", "warning_count"}.
class CheckErrorsTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

}  // namespace quorvane::agent_tools
