/*
 * Runs one read-only git command for the agent and answers its exit code and captured output as
 * JSON. `execute` has the arguments checked and completed by `validate_git_read`, settles the
 * working folder and builds the environment git will see. `check_repository_reach` then decides
 * whether `diff` or `grep` may run from that folder, and only after that is the requested command
 * started. The environment has to be finished first, because the reach check starts git itself to
 * find the repository and must see the same settings as the real command.
 */
#include "quorvane/agent_tools/git/git_read.hpp"

#include <cstdlib>

#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"
#include "quorvane/agent_tools/git/git_guard.hpp"
#include "quorvane/agent_tools/shell/command_prep.hpp"
#include "quorvane/agent_tools/shell/run_process.hpp"

#include <quorvane/base/paths.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/path.hpp>

namespace quorvane::agent_tools {
namespace {

// Built from the same table that `validate_git_read` checks against, so a verb added there shows
// up in the tool's description without a second edit.
std::string joined_verbs() {
    std::string out;
    for (const auto verb : GIT_READ_VERBS) {
        if (!out.empty()) out += ", ";
        out += verb;
    }
    return out;
}

// The top of the work tree the folder lies in, where it really is; none
// when git finds no repository there.
std::optional<std::filesystem::path> work_tree_top(const std::filesystem::path& folder, const EnvOverrides& env) {
    // The probe carries the same global arguments and, through `env`, the same environment as the
    // real command, so both settle on the same repository.
    std::vector<std::string> args(GIT_READ_GLOBAL_ARGS.begin(), GIT_READ_GLOBAL_ARGS.end());
    args.insert(args.end(), {"rev-parse", "--show-toplevel"});
    // These limits belong to the probe alone: the caller's `timeout_ms` does not apply here, so a
    // call can last up to 30 seconds longer than that value.
    const auto output = run_process("git", args, folder, std::chrono::seconds(30), 64 * 1024, env);
    // `exit_code` is optional, and an empty one also compares unequal to 0, so a probe that ended
    // without an exit code counts as finding no repository.
    if (!output || output->exit_code != 0) return std::nullopt;
    // git ends the path with a newline, which would otherwise become part of the folder name.
    const std::string_view top = base::trim_unicode_whitespace(output->stdout_text);
    if (top.empty()) return std::nullopt;
    return resolve_real_path(std::filesystem::path(top));
}

// Outside a repository git compares any two files as plain files (diff)
// and, as the user's git may be set to, searches every file (grep); and an
// untracked file of a repository that holds the home folder may be one of
// the studio's own data folder (~/.quorvane).
Result<void> check_repository_reach(std::string_view verb, const std::vector<std::string>& args,
                                    const std::filesystem::path& folder, const EnvOverrides& env) {
    // The other verbs return here without the cost of starting the probe.
    if (verb != "diff" && verb != "grep") return {};
    const auto top = work_tree_top(folder, env);
    if (!top)
        return std::unexpected(invalid_argument(std::string(verb) +
                                                ": the working folder lies in no git repository, where git reads "
                                                "files as plain files; not allowed"));
    if (verb == "grep" && grep_searches_untracked(args)) {
        const auto data = resolve_real_path(home_data_dir());
        // Both paths are resolved before they are compared, so links cannot hide that one holds
        // the other. With the data folder at /home/u/.quorvane, a repository at /home/u is
        // refused, while one at /home/u/src/app passes.
        if (data && path_within(*data, *top))
            return std::unexpected(invalid_argument(
                "grep --untracked: this repository holds the studio's own data folder, which holds its keys and "
                "tokens; search the tracked files instead"));
    }
    return {};
}

// Whether a file of the user's own git configuration lies where the agent
// tools write (a project at a home folder): the filters and textconv
// programs it names would be the agent's choice, so git reads none of it.
bool global_config_writable(const ToolContext& context) {
    std::vector<std::filesystem::path> files;
    // When set, GIT_CONFIG_GLOBAL stands in for both per-user files in git, so it is then the only
    // file to look at. An empty value is treated as unset.
    if (const char* given = std::getenv("GIT_CONFIG_GLOBAL"); given && *given) {
        files.emplace_back(given);
    } else {
        const auto home = home_dir();
        // XDG_CONFIG_HOME moves the first of git's two per-user files; without it the file lies
        // under ~/.config. The ~/.gitconfig added below is read as well, whichever branch is taken
        // here.
        if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
            files.push_back(std::filesystem::path(xdg) / "git" / "config");
        else if (home)
            files.push_back(*home / ".config" / "git" / "config");
        if (home) files.push_back(*home / ".gitconfig");
    }
    for (const std::filesystem::path* root :
         {&context.workspace_root, context.extra_root ? &*context.extra_root : nullptr}) {
        if (root == nullptr) continue;
        const auto real_root = resolve_real_path(*root);
        for (const auto& file : files) {
            const auto real = resolve_real_path(file);
            // A path that cannot be resolved counts as writable. That answer only costs the user's
            // own git settings for this call, while a wrong "no" would let git run programs named
            // in a file the agent can edit.
            if (!real_root || !real || path_within(*real, *real_root)) return true;
        }
    }
    return false;
}

}  // namespace

// The list of refusals in this text is written by hand, while the rules are applied by
// `validate_git_read` and `check_repository_reach`. A change to either has to be carried over
// here, or the model is told something else than it meets.
ToolDefinition GitReadTool::definition() const {
    return ToolDefinition{
        "git_read",
        "Read the repository's git history and state — every read-only git verb with its full option set, and "
        "nothing that writes. Use it for: what changed since a commit (`log` with `--name-only`/`--name-status`, "
        "`<sha>..HEAD`, `-- <path>`), a commit's diff (`show`), working-tree changes (`status`, `diff`, `diff "
        "--cached`), who last touched a line (`blame -L`), where a string lived in history (`log -S`/`-G`), the "
        "current commit (`rev-parse HEAD`), branches and tags (list only). Allowed verbs: " +
            joined_verbs() +
            ". Refused: any other verb, `--output`, `--ext-diff`, `--no-index`, `blame --contents`/`-S`/`--ignore-revs-file`, `grep -O`/`-f`, `grep --untracked` in a repo holding the home "
            "folder's ~/.quorvane, paths outside the repo for `diff`, `diff`/`grep` outside a repo; "
            "branch and tag always list; stash only `list`/`show`; worktree only `list`. Arguments are passed "
            "literally (no shell): no pipes, globs or `$(...)` — use git's own options (`-n`, `--format`, `--since`, "
            "pathspecs) instead. Output is plain text, capped at 256 KB per stream (`truncated_stdout` says when) — "
            "narrow with a range, a pathspec or `-n` when a repo is big.",
        "git",
        {
            {"subcommand", "The git verb, e.g. \"log\", \"show\", \"diff\", \"status\", \"blame\", \"rev-parse\".",
             ParamType::String, true, std::nullopt},
            {"args",
             "Arguments after the verb, one per element, passed literally — e.g. [\"--name-only\", \"--format=%h "
             "%s\", \"a1b2c3..HEAD\", \"--\", \"studio/src\"].",
             ParamType::Array, false, nlohmann::json::array()},
            {"cwd",
             "Optional directory to run in (relative to the workspace root, or absolute under it). Defaults to the "
             "workspace root.",
             ParamType::String, false, std::nullopt},
            {"timeout_ms",
             "Timeout in milliseconds (default " + std::to_string(kDefaultCommandTimeoutMs) + ", max " +
                 std::to_string(kMaxCommandTimeoutMs) + ")",
             ParamType::Number, false, nlohmann::json(kDefaultCommandTimeoutMs)},
        },
    };
}

// Each step before the last can end the call with an error, so git is started for the requested
// command only when all of them passed. The four names handed to the reader are the parameters
// that `definition` declares.
Result<nlohmann::json> GitReadTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader = QV_TRY(ParamReader::open(args, "GitReadParams", {"subcommand", "args", "cwd", "timeout_ms"}));
    const auto subcommand = QV_TRY(reader.required<std::string>("subcommand", decode_string));
    const auto arguments = QV_TRY(reader.or_default<std::vector<std::string>>("args", decode_string_list, {}));
    const auto cwd = QV_TRY(reader.optional<std::string>("cwd", decode_string));
    const auto timeout_ms = QV_TRY(reader.optional<std::uint64_t>("timeout_ms", decode_u64));

    auto git_args = validate_git_read(subcommand, arguments);
    // The guard's refusal comes back as an invalid argument with its sentence kept, so the model
    // reads which argument to change.
    if (!git_args) return std::unexpected(invalid_argument(git_args.error().message));
    auto folder = resolve_command_cwd(context.workspace_root, cwd);
    if (!folder) return std::unexpected(invalid_argument(folder.error().message));

    // The repository is always the working folder's own.
    EnvOverrides git_env = {{"GIT_DIR", std::nullopt}, {"GIT_WORK_TREE", std::nullopt}};
    // git reads /dev/null as an empty configuration, so no filter or textconv program from the
    // user's files is known to it.
    if (global_config_writable(context)) git_env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    QV_TRY(check_repository_reach(subcommand, arguments, *folder, git_env));
    const std::chrono::milliseconds timeout(clamp_command_timeout(timeout_ms));
    // `git_args` already holds the global arguments, the verb and any argument the guard added.
    // The elements go to git as a list with no shell between, so a `*` or `$(...)` arrives as
    // plain text.
    const CommandOutput output =
        QV_TRY(run_process("git", *git_args, *folder, timeout, kGitOutputCap, git_env, context.stop, context.on_group));
    // A non-zero exit is still an answer, not an error: `grep` exits with 1 when nothing matches,
    // and the model reads that from `exit_code`, which is null when the process left no code.
    // `args` echoes what the caller gave, without additions such as `--list`.
    return nlohmann::json{
        {"args", arguments},
        {"cwd", core::path_text(*folder)},
        {"duration_ms", output.duration_ms},
        {"exit_code", output.exit_code ? nlohmann::json(*output.exit_code) : nlohmann::json(nullptr)},
        {"stderr", output.stderr_text},
        {"stdout", output.stdout_text},
        {"subcommand", subcommand},
        {"timed_out", output.timed_out},
        {"truncated_stderr", output.truncated_stderr},
        {"truncated_stdout", output.truncated_stdout},
    };
}

}  // namespace quorvane::agent_tools
