#include "quorvane/agent_tools/diagnostics/check_errors.hpp"

#include "quorvane/agent_tools/executor/picked_params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"
#include "quorvane/agent_tools/shell/run_process.hpp"

#include <quorvane/base/file_io.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/path.hpp>
#include <quorvane/fs/walk.hpp>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

enum class CheckLanguage { TypeScript, Rust };

constexpr std::string_view kTsconfig = "tsconfig.json";
constexpr std::string_view kCargoToml = "Cargo.toml";
// A tsconfig larger than this is read as one without references.
constexpr std::uint64_t kTsconfigMaxBytes = 4 * 1024 * 1024;

bool is_file(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_regular_file(path, ec);
}

// Compares folders component by component, a trailing separator ignored.
bool same_folder(const stdfs::path& a, const stdfs::path& b) {
    const auto clean = [](const stdfs::path& p) {
        stdfs::path out = p.lexically_normal();
        if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
        return out;
    };
    return clean(a) == clean(b);
}

Error no_project(std::string_view marker_words) {
    return not_found_error("no " + std::string(marker_words) + " found from the path up to the workspace root");
}

// The languages to check, in order.
Result<std::vector<CheckLanguage>> choose_languages(const std::optional<std::string>& language,
                                                    const std::optional<std::string>& path, const stdfs::path& start,
                                                    const stdfs::path& root) {
    if (language) {
        const std::string word = base::to_lower(*language);
        for (const std::string_view ts : {"typescript", "javascript", "ts", "tsx", "js", "jsx"}) {
            if (word == ts) return std::vector{CheckLanguage::TypeScript};
        }
        if (word == "rust" || word == "rs") return std::vector{CheckLanguage::Rust};
        return std::unexpected(invalid_argument("unknown language '" + word + "' (use 'typescript' or 'rust')"));
    }
    if (path) {
        if (const auto ext = fs::name_extension(stdfs::path(*path))) {
            const std::string word = base::to_lower(*ext);
            for (const std::string_view ts : {"ts", "tsx", "js", "jsx", "mjs", "cjs"}) {
                if (word == ts) return std::vector{CheckLanguage::TypeScript};
            }
            if (word == "rs") return std::vector{CheckLanguage::Rust};
        }
    }
    std::vector<CheckLanguage> found;
    if (find_marker_dir(start, root, kTsconfig)) found.push_back(CheckLanguage::TypeScript);
    if (find_marker_dir(start, root, kCargoToml)) found.push_back(CheckLanguage::Rust);
    if (found.empty()) {
        return std::unexpected(not_found_error(
            "no recognized project found (looked for tsconfig.json / Cargo.toml from the path up to the workspace "
            "root)"));
    }
    return found;
}

void plan_typescript(const stdfs::path& project, const stdfs::path& root, std::vector<CheckerRun>& runs) {
    CheckerRun base_run;
    base_run.project_dir = project;
    base_run.checker = "tsc";
    const stdfs::path local_tsc = project / "node_modules" / "typescript" / "bin" / "tsc";
    if (is_file(local_tsc)) {
        base_run.program = "node";
        base_run.args = {core::path_text(local_tsc)};
    } else {
        // --no-install: a project without TypeScript never downloads a package to run.
        base_run.program = "npx";
        base_run.args = {"--no-install", "tsc"};
    }

    auto text = base::read_file(project / kTsconfig, kTsconfigMaxBytes);
    const std::string tsconfig = text ? std::move(*text) : std::string();
    const auto references = tsconfig_reference_paths(tsconfig);
    if (!references.empty()) {
        for (const auto& reference : references) {
            // It would reach tsc as an option.
            if (reference.starts_with('-')) continue;
            CheckerRun run = base_run;
            run.args.insert(run.args.end(), {"-p", reference, "--incremental", "--noEmit", "--pretty", "false"});
            run.shown_dir = display_project_dir(root, project / reference);
            runs.push_back(std::move(run));
        }
        return;
    }
    CheckerRun run = base_run;
    if (tsconfig.find("\"references\"") != std::string::npos) {
        run.args.insert(run.args.end(), {"-b", "--pretty", "false"});
    } else {
        run.args.insert(run.args.end(), {"--incremental", "--noEmit", "--pretty", "false"});
    }
    run.shown_dir = display_project_dir(root, project / ".");
    runs.push_back(std::move(run));
}

std::chrono::milliseconds check_timeout(const nlohmann::json& args) {
    const auto asked = picked_count(args, "timeout_ms");
    return std::chrono::milliseconds(asked ? std::min(*asked, kCheckMaxTimeoutMs) : kCheckDefaultTimeoutMs);
}

// The diagnostic's path relative to the workspace root (the whole path when outside).
std::string shown_path(const std::string& printed, const stdfs::path& project, const stdfs::path& root) {
    if (printed.empty()) return printed;
    const stdfs::path path(printed);
    return core::strip_project_root(core::path_text(path.is_absolute() ? path : project / path), root);
}

}  // namespace

std::optional<stdfs::path> find_marker_dir(const stdfs::path& start, const stdfs::path& root, std::string_view marker) {
    stdfs::path folder = start;
    while (true) {
        if (is_file(folder / marker)) return folder;
        if (same_folder(folder, root)) return std::nullopt;
        stdfs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return std::nullopt;
        folder = std::move(parent);
    }
}

std::string display_project_dir(const stdfs::path& root, const stdfs::path& folder) {
    std::string shown = core::strip_project_root(core::path_text(folder), root);
    return shown.empty() ? "." : shown;
}

std::vector<std::string> tsconfig_reference_paths(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = text.find("\"references\"");
    if (at == std::string_view::npos) return out;
    while (true) {
        at = text.find("\"path\"", at);
        if (at == std::string_view::npos) break;
        at = text.find(':', at + 6);
        if (at == std::string_view::npos) break;
        const std::size_t open = text.find('"', at + 1);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string_view::npos) break;
        out.emplace_back(text.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return out;
}

Result<std::vector<CheckerRun>> plan_check_runs(const ToolContext& context, const nlohmann::json& args) {
    auto language = picked_string(args, "language");
    if (language && language->empty()) language.reset();
    auto path = picked_string(args, "path");
    if (path && path->empty()) path.reset();
    const stdfs::path& root = context.workspace_root;

    stdfs::path start = root;
    if (path) {
        const stdfs::path resolved = QV_TRY(resolve_workspace_path(context, *path));
        start = resolved;
        if (is_file(resolved)) start = resolved.has_parent_path() ? resolved.parent_path() : root;
    }
    // The search for markers ends at the root that holds the start folder.
    stdfs::path stop = root;
    if (context.extra_root && !path_within(start, root) && path_within(start, *context.extra_root)) {
        stop = *context.extra_root;
    }

    const auto languages = QV_TRY(choose_languages(language, path, start, stop));
    std::vector<CheckerRun> runs;
    for (const CheckLanguage lang : languages) {
        if (lang == CheckLanguage::Rust) {
            const auto project = find_marker_dir(start, stop, kCargoToml);
            if (!project) return std::unexpected(no_project("Cargo.toml"));
            runs.push_back(CheckerRun{*project,
                                      display_project_dir(root, *project),
                                      "cargo",
                                      {"check", "--message-format=json", "--quiet"},
                                      "cargo"});
        } else {
            const auto project = find_marker_dir(start, stop, kTsconfig);
            if (!project) return std::unexpected(no_project("tsconfig.json"));
            plan_typescript(*project, root, runs);
        }
    }
    return runs;
}

ToolDefinition CheckErrorsTool::definition() const {
    return ToolDefinition{
        "check_errors",
        "Run the project's type-checker (tsc for TS/JS, cargo check for Rust) and return structured compile/type "
        "errors: {path, line, col, severity, code, message}. Reads files on disk, so it reflects your latest edits. "
        "Call this after editing to verify your changes compile. Optionally scope with `path` (a file/dir you're "
        "working in) or force `language`.",
        "diagnostics",
        {
            {"language",
             "Force a checker: 'typescript' or 'rust'. Omit to auto-detect from `path` or from project markers "
             "(tsconfig.json / Cargo.toml).",
             ParamType::String, false, std::nullopt},
            {"path",
             "A file or directory (relative to the project root) you're working in. Used to locate the right project "
             "(nearest tsconfig.json / Cargo.toml) and to infer the language. Omit to check from the workspace root.",
             ParamType::String, false, std::nullopt},
            {"timeout_ms",
             "Timeout in milliseconds (default " + std::to_string(kCheckDefaultTimeoutMs) + ", max " +
                 std::to_string(kCheckMaxTimeoutMs) + ").",
             ParamType::Number, false, nlohmann::json(kCheckDefaultTimeoutMs)},
        },
    };
}

Result<nlohmann::json> CheckErrorsTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto runs = QV_TRY(plan_check_runs(context, args));
    const auto timeout = check_timeout(args);

    nlohmann::json checkers = nlohmann::json::array();
    std::vector<Diagnostic> collected;
    bool any_timed_out = false;
    for (const auto& run : runs) {
        const CommandOutput output = QV_TRY(run_process(run.program, run.args, run.project_dir, timeout,
                                                        kCheckOutputCap, {}, context.stop, context.on_group));
        std::string_view rest = output.stdout_text;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (line.ends_with('\r')) line.remove_suffix(1);
            auto found = run.checker == "cargo" ? parse_cargo_message(line) : parse_tsc_line(line);
            if (!found) continue;
            found->path = shown_path(found->path, run.project_dir, context.workspace_root);
            collected.push_back(std::move(*found));
        }
        any_timed_out = any_timed_out || output.timed_out;
        checkers.push_back(nlohmann::json{
            {"checker", run.checker},
            {"exit_code", output.exit_code ? nlohmann::json(*output.exit_code) : nlohmann::json(nullptr)},
            {"project_dir", run.shown_dir},
            {"timed_out", output.timed_out},
        });
    }

    const auto count = [&](std::string_view severity) {
        return static_cast<std::size_t>(std::count_if(collected.begin(), collected.end(),
                                                      [&](const Diagnostic& d) { return d.severity == severity; }));
    };
    const std::size_t errors = count("error");
    nlohmann::json diagnostics = nlohmann::json::array();
    for (std::size_t i = 0; i < collected.size() && i < kCheckMaxDiagnostics; ++i) {
        diagnostics.push_back(collected[i].to_json());
    }
    return nlohmann::json{
        {"checkers", std::move(checkers)},
        {"diagnostics", std::move(diagnostics)},
        {"error_count", errors},
        {"ok", errors == 0},
        {"timed_out", any_timed_out},
        {"total", collected.size()},
        {"truncated", collected.size() > kCheckMaxDiagnostics},
        {"warning_count", count("warning")},
    };
}

}  // namespace quorvane::agent_tools
