/*
 * Gathers what is known about a project's version: its settings, what each manifest declares, the
 * release tags, the commits since the last one and a proposal for the next version. version_status
 * fills one VersionStatus in a fixed order, because the current version needs the file list and
 * the proposal needs the current version, the releases and the commits. release_version starts
 * from this status and reads it again at the end. The JSON functions only turn the finished values
 * into output.
 */
#include "quorvane/core/services/version/version_status.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kReleasesShown = 30;

template <typename T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A problem with a file goes into its own error text instead of failing the call, so one broken
// manifest does not hide the others.
VersionFileStatus file_status(const stdfs::path& root, const std::string& path, bool tracked) {
    VersionFileStatus status{path, manifest_kind(path), std::nullopt, tracked, std::nullopt};
    std::error_code ec;
    // Gives a short message for the common case. Paths of no known kind, or not plain relative
    // ones, are left to read_declared_version, which reports its own error.
    if (status.kind && is_plain_relative_path(path) && !stdfs::exists(root / path, ec)) {
        status.error = "file not found";
        return status;
    }
    auto declared = read_declared_version(root, path);
    // Two levels are told apart: a failed read, and a manifest that was read but holds no version.
    if (!declared) {
        status.error = display(declared.error());
    } else if (!*declared) {
        status.error = "declares no version of its own";
    } else {
        status.version = std::move(*declared);
    }
    return status;
}

// Without settings, the files at the project root and every tauri.conf.json.
bool in_default_selection(const std::string& path) {
    // A package.json at the root is selected, while packages/a/package.json is not.
    return path.find('/') == std::string::npos || manifest_kind(path) == ManifestKind::TauriConf;
}

// Null when the path is not listed. The pointer is good only while the vector stays unchanged.
const VersionFileStatus* find_file(const std::vector<VersionFileStatus>& files, std::string_view path) {
    for (const auto& file : files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

// The first configured file sets the current version and the rest are measured against it.
// Configured files that declare nothing take part as empty values.
void fill_current(VersionStatus& status) {
    std::vector<std::optional<std::string>> declared;
    for (const auto& path : status.config.files) {
        const auto* file = find_file(status.files, path);
        declared.push_back(file ? file->version : std::nullopt);
    }
    if (declared.empty()) return;
    status.current = declared.front();
    if (status.current) {
        // A file without a version counts as different: 1.2.0, 1.2.0 and none is a mismatch.
        status.mismatch =
            std::any_of(declared.begin(), declared.end(), [&](const auto& v) { return v != status.current; });
    } else {
        // When the first file has no version, a version in another one is the mismatch.
        status.mismatch = std::any_of(declared.begin(), declared.end(), [](const auto& v) { return v.has_value(); });
    }
}

// Tries three sources in turn: a first release, a version raised by hand in the files, and a bump
// drawn from the commits. nullopt means there is nothing to propose.
std::optional<NextRelease> propose_next(const VersionStatus& status) {
    if (status.releases.empty()) {
        const auto parsed = status.current ? parse_version_number(*status.current) : std::nullopt;
        // A version text that does not parse is treated like none, and the proposal is then 0.1.0.
        const std::string version = parsed ? format_version(*parsed) : "0.1.0";
        return NextRelease{version, std::nullopt, fmt::format("first release — tags {} as it stands", version)};
    }
    const ReleaseRecord& last = status.releases.front();
    if (status.current) {
        // With 2.0.0 in the manifest and 1.4.0 as the last tag, 2.0.0 is proposed without a bump.
        if (const auto parsed = parse_version_number(*status.current);
            parsed && compare_versions(*parsed, last.version) > 0) {
            const std::string version = format_version(*parsed);
            return NextRelease{version, std::nullopt, fmt::format("the files already say {}", version)};
        }
    }
    // Placed after the two cases above, so manual mode still gets those proposals and only goes
    // without the one from commits.
    if (status.config.mode == VersionMode::Manual) return std::nullopt;
    auto suggestion = suggest_bump(last.version, status.commits);
    if (!suggestion) return std::nullopt;
    // Starts from the last release, since a manifest version that gets this far is either not
    // ahead of it or not readable.
    return NextRelease{format_version(bump_version(last.version, suggestion->first)), suggestion->first,
                       std::move(suggestion->second)};
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace

Json release_record_json(const ReleaseRecord& release) {
    Json out = Json::object();
    out["name"] = release.name;
    out["version"] = release.version_text;
    out["date"] = release.date;
    out["commit"] = release.commit;
    return out;
}

// Two keys differ from the field names: commit_type is written as "kind" and description as
// "subject".
Json commit_record_json(const CommitRecord& commit) {
    Json out = Json::object();
    out["hash"] = commit.hash;
    out["kind"] = or_null(commit.commit_type);
    out["scope"] = or_null(commit.scope);
    out["subject"] = commit.description;
    out["breaking"] = commit.breaking;
    return out;
}

// ordered_json keeps the order of insertion, so the order of the assignments is the order of the
// keys in the output.
Json version_status_json(const VersionStatus& status) {
    Json files = Json::array();
    for (const auto& file : status.files) {
        Json entry = Json::object();
        entry["path"] = file.path;
        entry["kind"] = file.kind ? Json(manifest_kind_word(*file.kind)) : Json(nullptr);
        entry["version"] = or_null(file.version);
        entry["tracked"] = file.tracked;
        entry["error"] = or_null(file.error);
        files.push_back(std::move(entry));
    }
    Json git = Json::object();
    git["repo"] = status.git.repo;
    git["has_commits"] = status.git.has_commits;
    git["dirty"] = status.git.dirty;
    git["blocked"] = status.git.blocked;
    git["total_commits"] = status.git.total_commits;

    Json releases = Json::array();
    for (const auto& release : status.releases) releases.push_back(release_record_json(release));
    Json commits = Json::array();
    for (const auto& commit : status.commits) commits.push_back(commit_record_json(commit));

    Json next = nullptr;
    if (status.next) {
        next = Json::object();
        next["version"] = status.next->version;
        next["bump"] = status.next->bump ? Json(bump_kind_word(*status.next->bump)) : Json(nullptr);
        next["reason"] = status.next->reason;
    }
    Json bumps = Json::object();
    bumps["patch"] = status.bumps.patch;
    bumps["minor"] = status.bumps.minor;
    bumps["major"] = status.bumps.major;

    Json out = Json::object();
    out["configured"] = status.configured;
    out["config"] = version_config_json(status.config);
    out["files"] = std::move(files);
    out["current"] = or_null(status.current);
    out["mismatch"] = status.mismatch;
    out["git"] = std::move(git);
    out["releases"] = std::move(releases);
    out["commits"] = std::move(commits);
    out["next"] = std::move(next);
    out["bumps"] = std::move(bumps);
    return out;
}

Result<VersionStatus> version_status(const stdfs::path& root) {
    const auto saved = QV_TRY(read_version_config(root));
    VersionStatus status;
    status.configured = saved.has_value();

    // Saved paths go first and stay listed even when the file is gone, so that file_status can
    // report it. Discovered files follow if they are not listed already.
    std::vector<std::string> paths = saved ? saved->files : std::vector<std::string>{};
    for (auto& found : discover_version_files(root)) {
        if (!contains(paths, found)) paths.push_back(std::move(found));
    }
    for (const auto& path : paths) {
        const bool tracked = saved ? contains(saved->files, path) : in_default_selection(path);
        status.files.push_back(file_status(root, path, tracked));
    }

    if (saved) {
        status.config = *saved;
    } else {
        // Without settings, the default selection becomes the config's file list. This must happen
        // before fill_current and release_paths, which both work from config.files.
        for (const auto& file : status.files) {
            if (file.tracked) status.config.files.push_back(file.path);
        }
    }
    fill_current(status);

    status.git.repo = git_is_repo_root(root);
    if (status.git.repo) {
        status.git.has_commits = git_head_exists(root);
        // A failed listing shows as no changes here, while release_version stops on the same
        // failure.
        const auto changed = git_changed_paths(root).value_or(std::vector<std::string>{});
        status.git.dirty = changed.size();
        // This is the list that release_version checks, so blocked names the files that would make
        // it refuse.
        const auto writes = release_paths(root, status.config);
        for (const auto& path : changed) {
            if (contains(writes, path)) status.git.blocked.push_back(path);
        }
    }
    if (status.git.has_commits) {
        status.git.total_commits = git_commit_count(root);
        status.releases = QV_TRY(git_release_tags(root, status.config.tag_prefix));
        // Without a release there is no tag to count from, and the commit list stays empty.
        if (!status.releases.empty()) {
            status.commits = QV_TRY(git_commits_since(root, status.releases.front().name));
        }
        status.next = propose_next(status);
    }

    const ReleaseRecord* last = status.releases.empty() ? nullptr : &status.releases.front();
    const auto current = status.current ? std::optional<std::string_view>(*status.current) : std::nullopt;
    // Worked out without git as well, from the current version alone. With tag and manifest both
    // at 1.4.0 the three choices are 1.4.1, 1.5.0 and 2.0.0.
    const VersionNumber base = bump_base(last, current);
    status.bumps =
        Bumps{format_version(bump_version(base, BumpKind::Patch)), format_version(bump_version(base, BumpKind::Minor)),
              format_version(bump_version(base, BumpKind::Major))};
    // Shortened last and from the end, so the newest release stays in front for those who read the
    // status.
    if (status.releases.size() > kReleasesShown) status.releases.resize(kReleasesShown);
    return status;
}

// Validation comes first, so refused settings never reach the disk.
Result<VersionStatus> save_version_settings(const stdfs::path& root, const VersionConfig& config) {
    QV_TRY(validate_version_config(root, config));
    QV_TRY(write_version_config(root, config));
    return version_status(root);
}

// The files a release writes, apart from the settings file. version_status and release_version
// both use it, which keeps the warning and the refusal in agreement.
std::vector<std::string> release_paths(const stdfs::path& root, const VersionConfig& config) {
    std::vector<std::string> paths = config.files;
    // Must stay the same name that the release code writes, or an edited changelog would no longer
    // be noticed.
    if (config.changelog) paths.emplace_back("CHANGELOG.md");
    for (auto& lock : tracked_lock_files(root, config.files)) paths.push_back(std::move(lock));
    return paths;
}

// The strongest change decides, however few there are of it: one breaking change outweighs ten
// features, and a feature outweighs fixes. Commits of other types, such as docs, suggest nothing.
std::optional<std::pair<BumpKind, std::string>> suggest_bump(const VersionNumber& last_release,
                                                             const std::vector<CommitRecord>& commits) {
    std::size_t breaking = 0;
    std::size_t features = 0;
    std::size_t fixes = 0;
    for (const auto& commit : commits) {
        // The counts are independent, so a breaking feat is counted twice; breaking is looked at
        // first.
        if (commit.breaking) ++breaking;
        if (commit.commit_type == "feat") ++features;
        if (commit.commit_type == "fix" || commit.commit_type == "perf") ++fixes;
    }
    if (breaking > 0) {
        const std::string text = counted(breaking, "breaking change", "breaking changes");
        // From 1.4.2 a breaking change leads to 2.0.0, from 0.4.2 only to 0.5.0.
        if (last_release.major >= 1) return std::pair{BumpKind::Major, text};
        return std::pair{BumpKind::Minor, fmt::format("{} — below 1.0 that is a minor step; 1.0 is set by hand", text)};
    }
    if (features > 0) return std::pair{BumpKind::Minor, counted(features, "new feature", "new features")};
    // perf commits are counted as fixes: two fix and one perf read "3 fixes".
    if (fixes > 0) return std::pair{BumpKind::Patch, counted(fixes, "fix", "fixes")};
    return std::nullopt;
}

}  // namespace quorvane::core
