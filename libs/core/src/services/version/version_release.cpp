/*
 * Makes a release: raises the version in the manifests, refreshes lock files, adds a changelog
 * entry, commits, tags and, if asked, pushes. release_version runs its checks first and gathers
 * the decisions in a ReleasePlan, so a refusal there leaves the project untouched. It then copies
 * the files at stake and hands the plan to write_release; if that fails, the copies go back and
 * the index is reset for those paths. The changelog functions work on strings alone and leave
 * reading and writing to write_release.
 */
#include "quorvane/core/services/version/version_release.hpp"

#include <time.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kChangelogFile = "CHANGELOG.md";
constexpr std::string_view kChangelogHeader =
    "# Changelog\n\nEvery release of this project, newest first. Written by Quorvane from the commits since the "
    "release before.\n";
constexpr std::size_t kSubjectChars = 160;
// Compared with a byte offset in shorten_subject, whereas kSubjectChars counts characters.
constexpr std::size_t kEarliestWordCut = 81;

Error plain(std::string message) { return other_error(std::move(message)); }

// Pre-release and build texts end up in tag names and manifests: only the
// characters Semantic Versioning allows there may pass.
bool has_safe_labels(const VersionNumber& version) {
    // An absent label passes, and so does an empty one, because all_of holds for an empty range.
    const auto safe = [](const std::optional<std::string>& label) {
        return !label || std::all_of(label->begin(), label->end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
        });
    };
    return safe(version.pre_release) && safe(version.build);
}

std::string today_local() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads do not share a result buffer.
    localtime_r(&now, &local);
    // A year-month-day text takes ten characters and its terminator, which fits.
    char buffer[16];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return std::string(buffer, n);
}

// A file that does not exist is a normal answer here, an empty optional; other read errors stay
// errors. The changelog step then starts a new file, and the snapshot knows that undoing means
// deleting.
Result<std::optional<std::string>> read_if_present(const stdfs::path& file) {
    auto bytes = base::read_file(file);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    if (bytes.error().kind == Error::Kind::NotFound) return std::optional<std::string>();
    return fail(io_error(bytes.error().message));
}

// Filled by release_version before the first write and only read by write_release, so no decision
// is left for the time when files are already changing.
struct ReleasePlan {
    VersionConfig config;
    // True only when the request brings the project's first settings.
    bool writes_settings = false;
    std::string version;  // printed
    std::vector<std::string> lock_files;
    // Covers what the release may write: it is the list for the snapshot, for staging, for the
    // commit and for the undo. A file written but not listed here would be neither committed nor
    // restored.
    std::vector<std::string> commit_files;
    std::string tag;
    // Absent when the settings turn the changelog off.
    std::optional<std::string> changelog;
};

// Returns at the first failure and leaves the files as they are at that point; putting them back
// is the caller's work. The commit comes last, so a failure at any step means that there is no
// release commit to take back.
Status write_release(const stdfs::path& root, const ReleasePlan& plan) {
    if (plan.writes_settings) QV_TRY(write_version_config(root, plan.config));
    for (const auto& file : plan.config.files) QV_TRY(write_declared_version(root, file, plan.version));
    // Lock files come after the manifests because Cargo.lock records the versions that the
    // manifests declare.
    for (const auto& lock : plan.lock_files) QV_TRY(cargo_refresh_lock(root, lock));
    if (plan.changelog) {
        const stdfs::path file = root / kChangelogFile;
        const auto current = QV_TRY(read_if_present(file));
        auto written = base::write_file_atomic(file, prepend_changelog_entry(current, *plan.changelog),
                                               base::FileMode::keep_or(0644));
        if (!written) return fail(io_error(written.error().message));
    }
    // Staging first matters for new files, such as a first changelog: git commit with --only
    // refuses a path that git does not know yet. The "--" keeps a path from being read as an
    // option.
    std::vector<std::string> add{"add", "--"};
    add.insert(add.end(), plan.commit_files.begin(), plan.commit_files.end());
    QV_TRY(run_git(root, add));
    // A release of the version the files already say, without a changelog,
    // changes nothing: the tag then marks HEAD as it stands.
    std::vector<std::string> unchanged{"diff", "--cached", "--quiet", "--"};
    unchanged.insert(unchanged.end(), plan.commit_files.begin(), plan.commit_files.end());
    // git diff with --quiet exits with an error status when there are differences, so success here
    // means that nothing is staged for these paths and a commit would be refused as empty.
    if (run_git(root, unchanged)) return {};
    // With --only the commit takes just these paths, and other changes the user had staged stay
    // staged and out of the release.
    std::vector<std::string> commit{"commit", "-m", "chore(release): " + plan.tag, "--only", "--"};
    commit.insert(commit.end(), plan.commit_files.begin(), plan.commit_files.end());
    QV_TRY(run_git(root, commit));
    return {};
}

// Makes one entry for each path, without bytes for a file that does not exist yet;
// restore_snapshot deletes such a file.
Result<std::vector<FileSnapshot>> take_snapshot(const stdfs::path& root, const std::vector<std::string>& files) {
    std::vector<FileSnapshot> snapshot;
    for (const auto& path : files) {
        // A file that exists but cannot be read could not be put back: the
        // release does not begin.
        auto bytes = read_if_present(root / path);
        if (!bytes)
            return std::unexpected(
                plain(fmt::format("{} could not be read to keep a copy: {}", path, bytes.error().message)));
        snapshot.push_back({path, std::move(*bytes)});
    }
    return snapshot;
}

// Settles the version in order of precedence: one named in the request, then a requested bump,
// then what the project itself suggests. Whether the result lies after the last release is checked
// by the caller.
Result<VersionNumber> chosen_version(const ReleaseRequest& request, const ReleaseRecord* last,
                                     const std::optional<NextRelease>& next, const std::optional<std::string>& current,
                                     bool had_settings) {
    if (request.version) {
        auto parsed = parse_version_number(*request.version);
        if (!parsed || !has_safe_labels(*parsed)) {
            return std::unexpected(plain(fmt::format("\"{}\" is not a version number", *request.version)));
        }
        return *parsed;
    }
    if (request.bump) {
        const auto current_text = current ? std::optional<std::string_view>(*current) : std::nullopt;
        // With tag 1.4.0, a manifest at 1.3.0 and a Minor bump, the base is 1.4.0 and the result
        // 1.5.0.
        return bump_version(bump_base(last, current_text), *request.bump);
    }
    // The proposal in next was worked out from saved settings, so it is used only when there were
    // some. First settings in the request may name other files or another prefix.
    if (had_settings) {
        if (next) {
            if (auto parsed = parse_version_number(next->version)) return *parsed;
        }
        if (last) {
            return std::unexpected(plain(fmt::format(
                "Nothing to release since {}: no feat, fix or perf commits. Choose a bump to release anyway",
                last->name)));
        }
        return std::unexpected(plain("Choose a version for the first release"));
    }
    // With first settings, the version that the first file already declares is released as it
    // stands.
    if (current) {
        if (auto parsed = parse_version_number(*current)) return *parsed;
    }
    return std::unexpected(plain("Choose a version for the first release"));
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

}  // namespace

// Absent values are written as null, so the object has the same keys for each outcome.
Json release_outcome_json(const ReleaseOutcome& outcome) {
    Json out = Json::object();
    out["version"] = outcome.version;
    out["tag"] = outcome.tag;
    out["commit"] = outcome.commit;
    out["changelog"] = outcome.changelog ? Json(*outcome.changelog) : Json(nullptr);
    out["pushed"] = outcome.pushed;
    out["push_error"] = outcome.push_error ? Json(*outcome.push_error) : Json(nullptr);
    out["status"] = version_status_json(outcome.status);
    return out;
}

// The order is checks, plan, snapshot, write, tag, push, fresh status. A config in the request
// counts only while the project has none saved; otherwise the saved one is used and the request's
// is ignored.
Result<ReleaseOutcome> release_version(const stdfs::path& root, const ReleaseRequest& request) {
    const auto saved = QV_TRY(read_version_config(root));
    ReleasePlan plan;
    if (!saved) {
        if (!request.config)
            return std::unexpected(plain("This project does not keep a version yet — choose its files first"));
        QV_TRY(validate_version_config(root, *request.config));
        plan.writes_settings = true;
    }

    const VersionStatus status = QV_TRY(version_status(root));
    if (!status.git.repo)
        return std::unexpected(plain("Releases need the project folder to be the top of a git repository"));
    if (!status.git.has_commits) return std::unexpected(plain("The repository has no commits to release yet"));

    plan.config = plan.writes_settings ? *request.config : status.config;
    // A hand-written settings file is read without the save-time checks; the
    // paths a release writes must still lie inside the project.
    for (const auto& file : plan.config.files) {
        if (!is_plain_relative_path(file)) {
            return std::unexpected(
                plain(fmt::format("{}: must be a path inside the project, with forward slashes", file)));
        }
    }
    // The settings file is not in this list, so an edit to it does not block the release; it joins
    // the commit further down.
    const auto writes = release_paths(root, plan.config);

    // Uncommitted edits in files that the release writes would end up in the release commit, so
    // they stop it here.
    const auto changed = QV_TRY(git_changed_paths(root));
    std::vector<std::string> in_the_way;
    for (const auto& path : changed) {
        if (std::find(writes.begin(), writes.end(), path) != writes.end()) in_the_way.push_back(path);
    }
    if (!in_the_way.empty()) {
        return std::unexpected(
            plain(fmt::format("Commit or discard the changes in {}, first — a release writes that file itself",
                              joined(in_the_way, ", "))));
    }

    // This has to stand before front() below, which is undefined on an empty list. A settings file
    // edited by hand can have no files.
    if (plan.config.files.empty()) return std::unexpected(plain("Pick at least one file to keep the version in"));
    // The first file in the settings is the one that speaks for the project's current version.
    const auto current = QV_TRY(read_declared_version(root, plan.config.files.front()));

    // The releases follow the tag prefix of the settings this release uses,
    // also when it brings its first settings with another prefix.
    std::vector<ReleaseRecord> releases = status.releases;
    std::vector<CommitRecord> commits = status.commits;
    if (plan.config.tag_prefix != status.config.tag_prefix) {
        releases = QV_TRY(git_release_tags(root, plan.config.tag_prefix));
        commits =
            releases.empty() ? std::vector<CommitRecord>{} : QV_TRY(git_commits_since(root, releases.front().name));
    }
    // The list is read as newest first, so its front is the last release, and the shortened list
    // from version_status serves as well as a full one. The pointer goes into releases, which must
    // not change from here on.
    const ReleaseRecord* last = releases.empty() ? nullptr : &releases.front();

    const VersionNumber version = QV_TRY(chosen_version(request, last, status.next, current, saved.has_value()));
    plan.version = format_version(version);
    // chosen_version checks the labels only of a version named in the request. One taken from a
    // manifest arrives unchecked and would otherwise reach the tag name.
    if (!has_safe_labels(version))
        return std::unexpected(plain(fmt::format("\"{}\" is not a version number", plan.version)));
    // Equal is refused too: after 1.2.0, neither 1.2.0 nor 1.2.0 with build text can be released.
    if (last && compare_versions(version, last->version) <= 0) {
        return std::unexpected(
            plain(fmt::format("{} is not after the last release, {}", plan.version, last->version_text)));
    }

    plan.tag = plan.config.tag_prefix + plan.version;
    if (git_tag_exists(root, plan.tag))
        return std::unexpected(plain(fmt::format("The tag {} already exists", plan.tag)));

    plan.lock_files = tracked_lock_files(root, plan.config.files);
    plan.commit_files = writes;
    // Settings are committed with the release when it creates them or when they have changes not
    // yet committed.
    if (plan.writes_settings || settings_file_dirty(root)) plan.commit_files.emplace_back(kVersionSettingsFile);

    // Needs the complete list of commit files and must come before the first write.
    const auto snapshot = QV_TRY(take_snapshot(root, plan.commit_files));

    if (plan.config.changelog) {
        const std::string date = today_local();
        // Without an earlier release there is no range of commits to list, so the entry is a fixed
        // sentence.
        plan.changelog = last ? render_changelog_entry(plan.tag, date, commits)
                              : fmt::format("## {} — {}\n\nThe first versioned release.\n", plan.tag, date);
    }

    // Undoes in two parts: file contents from the snapshot, then the index for the same paths,
    // since git reset with paths leaves the working files alone. Failures while undoing are
    // dropped so that the first error is the one reported.
    if (auto written = write_release(root, plan); !written) {
        restore_snapshot(root, snapshot);
        std::vector<std::string> reset{"reset", "-q", "--"};
        reset.insert(reset.end(), plan.commit_files.begin(), plan.commit_files.end());
        (void)run_git(root, reset);
        return std::unexpected(written.error());
    }

    const std::string message = plan.changelog ? plan.tag + "\n\n" + *plan.changelog : plan.tag;
    // "whitespace": git's default clean-up would drop the changelog's "##"
    // headings from the message as comment lines.
    QV_TRY(run_git(root, {"tag", "-a", "--cleanup=whitespace", "-m", message, "--end-of-options", plan.tag}));

    ReleaseOutcome outcome;
    // Read after the commit, so this is the release commit, or the existing HEAD when nothing had
    // to be committed.
    outcome.commit = QV_TRY(git_short_head(root));
    outcome.version = plan.version;
    outcome.tag = plan.tag;
    outcome.changelog = plan.changelog;
    if (request.push) {
        // A failed push does not fail the release: commit and tag already exist locally, so the
        // message goes into the outcome.
        if (auto pushed = git_push_release(root)) {
            outcome.pushed = true;
        } else {
            outcome.push_error = pushed.error().message;
        }
    }
    // Read again so that the returned status includes the new tag.
    outcome.status = QV_TRY(version_status(root));
    return outcome;
}

// Commits are grouped by section, and a section without commits gets no heading. A commit that no
// section accepts is left out; if that leaves nothing, a fixed sentence stands in. The text ends
// with a newline, which prepend_changelog_entry relies on for its spacing.
std::string render_changelog_entry(std::string_view tag, std::string_view date,
                                   const std::vector<CommitRecord>& commits) {
    std::string out = fmt::format("## {} — {}\n", tag, date);
    bool any = false;
    for (const auto& section : CHANGELOG_SECTIONS) {
        std::vector<std::string> items;
        for (const auto& commit : commits) {
            if (!section.contains(commit)) continue;
            const std::string subject = shorten_subject(commit.description);
            // A commit with scope "ui", subject "add tabs" and hash "abc1234" becomes "- **ui:**
            // add tabs (abc1234)".
            items.push_back(commit.scope ? fmt::format("- **{}:** {} ({})", *commit.scope, subject, commit.hash)
                                         : fmt::format("- {} ({})", subject, commit.hash));
        }
        if (items.empty()) continue;
        any = true;
        out += fmt::format("\n### {}\n\n{}\n", section.title, joined(items, "\n"));
    }
    if (!any) out += "\nNo user-facing changes.\n";
    return out;
}

std::string prepend_changelog_entry(const std::optional<std::string>& current, std::string_view entry) {
    // A file of nothing but white space is treated like no file and gets the header.
    if (!current || base::trim_unicode_whitespace(*current).empty()) {
        return std::string(kChangelogHeader) + "\n" + std::string(entry);
    }
    const std::string& old = *current;
    std::size_t heading = std::string::npos;
    // The space after the two marks keeps a "### " section heading from being taken for a release.
    if (old.starts_with("## ")) {
        heading = 0;
    } else if (const auto found = old.find("\n## "); found != std::string::npos) {
        // The match starts at the line break, so the heading itself is one further on.
        heading = found + 1;
    }
    // The entry already ends with a newline; one more makes the blank line before the older text.
    if (heading == 0) return std::string(entry) + "\n" + old;
    // With no release heading, the existing text is taken as an introduction and the entry goes at
    // its end.
    if (heading == std::string::npos) {
        const auto end = old.find_last_not_of(" \t\r\n\f\v");
        return old.substr(0, end + 1) + "\n\n" + std::string(entry);
    }
    // Exactly one blank line between what stands before the newest release
    // and the new entry, whatever spacing the file had there.
    std::string before = old.substr(0, heading);
    // If nothing but white space stands there, the search gives npos, and npos + 1 wraps to 0, so
    // all of it is erased.
    before.erase(before.find_last_not_of(" \t\r\n\f\v") + 1);
    return before + "\n\n" + std::string(entry) + "\n" + old.substr(heading);
}

std::string shorten_subject(std::string_view subject) {
    if (base::char_count(subject) <= kSubjectChars) return std::string(subject);
    std::string cut(base::truncate_chars(subject, kSubjectChars));
    // Cuts at the last space unless that would lose too much: in plain ASCII, a last space at
    // offset 150 shortens the text to 150, while one at 60 is ignored and the cut stays at 160.
    if (const auto space = cut.rfind(' '); space != std::string::npos && space >= kEarliestWordCut) cut.resize(space);
    while (!cut.empty() && std::string_view(" ,-:;").find(cut.back()) != std::string_view::npos) cut.pop_back();
    // The ellipsis comes on top of the limit, so a result can have 161 characters.
    return cut + "…";
}

// Goes on after a failure, so one file that cannot be put back does not keep the others from being
// restored.
void restore_snapshot(const stdfs::path& root, const std::vector<FileSnapshot>& snapshot) {
    for (const auto& file : snapshot) {
        const stdfs::path path = root / file.path;
        if (file.bytes) {
            (void)base::write_file_atomic(path, *file.bytes, base::FileMode::keep_or(0644));
        } else {
            std::error_code ec;
            // The error_code form does not throw, and a file that was never created is no problem.
            stdfs::remove(path, ec);
        }
    }
}

}  // namespace quorvane::core
