/*
 * Runs git and cargo as child processes in a project folder and turns their output into values for
 * making a release. Git calls other than the push go through run_git, which turns a non-zero exit
 * into an error and otherwise returns standard output; the push uses spawn_git directly because it
 * needs a time limit. Queries that answer with a bool or a count treat a failure as false or zero,
 * while those that return a Result pass the error on.
 */
#include "quorvane/core/services/version/git_runner.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/version/version_config.hpp"
#include "quorvane/core/services/version/version_number.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;

// Standard input is the null device, so a child that asks for input meets end of file instead of
// waiting.
base::CommandOptions command_options(const stdfs::path& folder) {
    base::CommandOptions options;
    options.spawn.cwd = folder;
    options.spawn.stdin_mode = base::Stdio::Null;
    return options;
}

// Trimming returns a view into the temporary text made by utf8_lossy, so it has to be copied into
// a string within this one expression.
std::string trimmed_text(std::string_view bytes) {
    return std::string(base::trim_unicode_whitespace(base::utf8_lossy(bytes)));
}

// The exit's own words: standard error, else standard output, trimmed.
std::string failure_text(const base::CommandResult& result) {
    std::string text = trimmed_text(result.stderr_text);
    if (text.empty()) text = trimmed_text(result.stdout_text);
    return text;
}

}  // namespace

CommitRecord parse_commit(std::string_view hash, std::string_view subject, std::string_view body) {
    return parse_commit_message(hash, subject, body);
}

namespace {

// The push limit may be set from 1 to 3600 seconds; an unset, empty, malformed or out-of-range
// value gives 300 and no error.
std::chrono::seconds push_time_limit() {
    constexpr std::chrono::seconds kDefault{300};
    const char* text = std::getenv("QUORVANE_GIT_PUSH_SECONDS");
    if (text == nullptr || *text == '\0') return kDefault;
    const std::string_view value(text);
    long seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // is checked too: "60s" is refused here.
    if (ec != std::errc{} || end != value.data() + value.size() || seconds < 1 || seconds > 3600) return kDefault;
    return std::chrono::seconds(seconds);
}

// An error from here means the command could not be run at all. A non-zero exit or a timeout comes
// back inside the result, and the caller has to check for it.
Result<base::CommandResult> spawn_git(const stdfs::path& project_root, const std::vector<std::string>& args,
                                      std::optional<std::chrono::milliseconds> time_limit) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    base::CommandOptions options = command_options(project_root);
    // Stops git from asking for a user name or password on the terminal, so a missing credential
    // makes it fail instead of wait.
    options.spawn.env["GIT_TERMINAL_PROMPT"] = "0";
    options.timeout = time_limit;
    auto result = base::run_command(argv, options);
    if (!result) return fail(other_error("git could not be started: " + result.error().message));
    return std::move(*result);
}

}  // namespace

// Runs without a time limit. An error names only the first argument, so a failed count reads "git
// rev-list: " followed by git's own words.
Result<std::string> run_git(const stdfs::path& project_root, const std::vector<std::string>& args) {
    const auto result = QV_TRY(spawn_git(project_root, args, std::nullopt));
    if (!result.status.success()) {
        return fail(
            other_error(fmt::format("git {}: {}", args.empty() ? std::string() : args.front(), failure_text(result))));
    }
    return base::utf8_lossy(result.stdout_text);
}

Status git_push_release(const stdfs::path& project_root) {
    const auto limit = push_time_limit();
    // With --follow-tags, annotated tags reachable from the pushed commits go along with the
    // branch; lightweight tags do not.
    const auto result = QV_TRY(spawn_git(project_root, {"push", "--follow-tags"}, limit));
    // Checked before the exit status, so a stopped push is reported with its limit and not as an
    // ordinary git failure. The message says the release is committed and tagged, so both must be
    // done before this call.
    if (result.timed_out)
        return fail(other_error(fmt::format(
            "git push did not finish within {} s and was stopped (the remote does not answer, or waits for a "
            "password nobody can type here); the release is committed and tagged here: push it yourself",
            limit.count())));
    if (!result.status.success()) return fail(other_error("git push: " + failure_text(result)));
    return {};
}

// Both sides are made canonical, so a symlink or ".." does not make one folder look like two. For
// a folder deeper in a repository git prints the top level above it, and the comparison gives
// false.
bool git_is_repo_root(const stdfs::path& project_root) {
    auto out = run_git(project_root, {"rev-parse", "--show-toplevel"});
    if (!out) return false;
    std::error_code ec;
    const stdfs::path top = stdfs::canonical(stdfs::path(trimmed_text(*out)), ec);
    if (ec) return false;
    const stdfs::path root = stdfs::canonical(project_root, ec);
    if (ec) return false;
    return top == root;
}

bool git_head_exists(const stdfs::path& project_root) {
    // HEAD resolves to nothing in a repository without commits; --verify then makes git exit
    // non-zero, and -q keeps it quiet.
    return run_git(project_root, {"rev-parse", "--verify", "-q", "HEAD"}).has_value();
}

// Zero stands alike for a repository without commits, a failed git call and output that is not a
// number.
std::uint64_t git_commit_count(const stdfs::path& project_root) {
    auto out = run_git(project_root, {"rev-list", "--count", "HEAD"});
    if (!out) return 0;
    const std::string text = trimmed_text(*out);
    std::uint64_t count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc{} || end != text.data() + text.size()) return 0;
    return count;
}

Result<std::vector<std::string>> git_changed_paths(const stdfs::path& project_root) {
    // With -z each record ends in a NUL and paths are not quoted, so spaces and non-ASCII names
    // arrive unchanged. Untracked files are listed singly instead of as one folder.
    const std::string out = QV_TRY(run_git(project_root, {"status", "--porcelain", "-z", "--untracked-files=all"}));
    std::vector<std::string_view> records;
    for (std::size_t begin = 0; begin < out.size();) {
        auto end = out.find('\0', begin);
        if (end == std::string::npos) end = out.size();
        records.emplace_back(std::string_view(out).substr(begin, end - begin));
        begin = end + 1;
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view record = records[i];
        // A record is two status letters, a space and the path: " M src/a.cpp" gives "src/a.cpp".
        // With three characters or fewer there is no path to take.
        if (record.size() <= 3) continue;
        // For a rename this is the new name. The old name comes as a bare record without status
        // letters, so reading it as a normal one would cut off its first three characters.
        paths.emplace_back(record.substr(3));
        // A move or copy in the index is followed by its source path.
        if (record[0] == 'R' || record[0] == 'C') ++i;
    }
    return paths;
}

Result<std::vector<ReleaseRecord>> git_release_tags(const stdfs::path& project_root, std::string_view tag_prefix) {
    const auto args = QV_TRY(tag_list_git_args(tag_prefix));
    const std::string out = QV_TRY(run_git(project_root, args));
    auto tags = parse_tag_list(out, tag_prefix, EmptyVersionPart::Refused);
    // Highest version first, as compare_versions ranks them; tags with equal versions keep the
    // order parse_tag_list gave them.
    std::stable_sort(tags.begin(), tags.end(), [](const ReleaseRecord& a, const ReleaseRecord& b) {
        return compare_versions(a.version, b.version) > 0;
    });
    return tags;
}

Result<std::vector<CommitRecord>> git_commits_since(const stdfs::path& project_root, std::string_view tag_name) {
    // The full ref name keeps a branch that shares the tag's name from being picked instead.
    const auto args = QV_TRY(release_log_git_args("refs/tags/" + std::string(tag_name)));
    const std::string out = QV_TRY(run_git(project_root, args));
    return parse_log_records(out);
}

bool git_tag_exists(const stdfs::path& project_root, std::string_view tag_name) {
    return run_git(project_root, {"rev-parse", "--verify", "-q", "refs/tags/" + std::string(tag_name)}).has_value();
}

Result<std::string> git_short_head(const stdfs::path& project_root) {
    const std::string out = QV_TRY(run_git(project_root, {"rev-parse", "--short", "HEAD"}));
    return trimmed_text(out);
}

// "app/Cargo.toml" leads to "app/Cargo.lock" and the root manifest to "Cargo.lock". A lock is
// returned once, and only when it exists on disk and git tracks it.
std::vector<std::string> tracked_lock_files(const stdfs::path& project_root,
                                            const std::vector<std::string>& configured) {
    constexpr std::string_view kManifest = "Cargo.toml";
    std::vector<std::string> locks;
    for (const std::string& file : configured) {
        // The slash in the suffix keeps out names that merely end alike, such as "MyCargo.toml".
        if (file != kManifest && !file.ends_with("/" + std::string(kManifest))) continue;
        const std::string lock = file.substr(0, file.size() - kManifest.size()) + "Cargo.lock";
        if (std::find(locks.begin(), locks.end(), lock) != locks.end()) continue;
        std::error_code ec;
        if (!stdfs::exists(project_root / lock, ec)) continue;
        // --error-unmatch makes git fail for an untracked path, so success alone answers the
        // question; "--" keeps the path from being read as an option.
        if (run_git(project_root, {"ls-files", "--error-unmatch", "--", lock})) locks.push_back(lock);
    }
    return locks;
}

// Also false when the status call itself fails.
bool settings_file_dirty(const stdfs::path& project_root) {
    auto paths = git_changed_paths(project_root);
    return paths && std::find(paths->begin(), paths->end(), kVersionSettingsFile) != paths->end();
}

Status cargo_refresh_lock(const stdfs::path& project_root, std::string_view lock_path) {
    const stdfs::path lock = project_root / lock_path;
    const stdfs::path folder = lock.has_parent_path() ? lock.parent_path() : project_root;
    // Cargo finds the workspace from its working directory, hence the lock's own folder.
    // --workspace aims the update at the workspace's own packages, leaving locked dependencies as
    // they are, and --offline keeps cargo off the network.
    auto result =
        base::run_command({"cargo", "update", "--workspace", "--offline", "--quiet"}, command_options(folder));
    if (!result) {
        return fail(other_error(
            fmt::format("cargo could not be started to refresh {}: {}", lock_path, result.error().message)));
    }
    if (!result->status.success()) {
        return fail(other_error(fmt::format("cargo update for {}: {}", lock_path, trimmed_text(result->stderr_text))));
    }
    return {};
}

}  // namespace quorvane::core
