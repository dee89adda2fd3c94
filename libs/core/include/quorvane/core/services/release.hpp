#pragma once
// Release helpers over git's output: version numbers of release tags, commit
// messages classified by the Conventional Commits convention, the release
// note sections, the tag list, and project-relative names of version files.
// The git command lines are built here too, so that an outside revision or
// tag prefix can never be read by git as an option.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/core_error.hpp"

namespace quorvane::core {

struct ReleaseVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::optional<std::string> pre_release;
    std::optional<std::string> build;

    bool operator==(const ReleaseVersion&) const = default;
};

// How a pre-release or build that is present but empty ("1.2.3-", "1.2.3+")
// is read: as absent (the release readers, lenient towards old tags), or as
// no version at all (the version numbers of the version workflow).
enum class EmptyVersionPart { Absent, Refused };

// "v1.2.3-rc.1+b5" -> 1.2.3, pre-release "rc.1", build "b5". Trims white space,
// drops one leading "v"; the build is the text after the first "+", the
// pre-release the text after the first "-" of what is left (empty: see
// EmptyVersionPart); the rest must be exactly three "."-separated decimal
// parts without leading zeros ("0" itself is fine) that fit 64 bits.
// Anything else: none.
std::optional<ReleaseVersion> parse_release_version(std::string_view text,
                                                    EmptyVersionPart empty = EmptyVersionPart::Absent);

// "1.2.3", then "-pre" and "+build" when present.
std::string release_version_text(const ReleaseVersion& version);

struct ConventionalCommit {
    std::string hash;
    std::string description;
    std::optional<std::string> commit_type;  // lower case; absent for a non-conventional subject
    std::optional<std::string> scope;
    bool breaking = false;

    bool operator==(const ConventionalCommit&) const = default;
};

// Reads "type(scope)!: description" from the subject and the
// "BREAKING CHANGE:" / "BREAKING-CHANGE:" footer from the body.
ConventionalCommit parse_commit_message(std::string_view hash, std::string_view subject, std::string_view body);

// One record of the release log ("hash\x1Fsubject\x1Fbody"); leading line
// breaks are dropped; none for an empty record.
std::optional<ConventionalCommit> parse_log_record(std::string_view record);

// The release log output split at U+001E into commits (empty records skipped).
std::vector<ConventionalCommit> parse_log_records(std::string_view log_output);

struct ChangelogSection {
    std::string_view title;
    bool (*contains)(const ConventionalCommit&);
};

// "Breaking", "Features", "Fixes", "Performance", in this order; a commit
// belongs to at most one of them.
extern const std::array<ChangelogSection, 4> CHANGELOG_SECTIONS;

struct ReleaseTag {
    std::string name;
    std::string version_text;
    std::string date;
    std::string commit;
    ReleaseVersion version;

    bool operator==(const ReleaseTag&) const = default;
};

// One line of the tag list: name, date, the commit an annotated tag points to
// and the tag's own object, separated by U+001F. None when the name does not
// begin with `tag_prefix` or the rest is not a release version (read with `empty`).
std::optional<ReleaseTag> parse_tag_line(std::string_view line, std::string_view tag_prefix,
                                         EmptyVersionPart empty = EmptyVersionPart::Absent);

// Every line of git's tag list that is a release tag, in the order given.
std::vector<ReleaseTag> parse_tag_list(std::string_view text, std::string_view tag_prefix,
                                       EmptyVersionPart empty = EmptyVersionPart::Absent);

// The file's path relative to the project root in "/"-form ("" for the root
// itself), or none when it does not lie under the root (whole components).
std::optional<std::string> version_file_relative_path(const std::filesystem::path& project_root,
                                                      const std::filesystem::path& file);

// Arguments after "git" that print the commits after `since_revision` up to
// HEAD, oldest first, without merges, in the record form parse_log_records
// reads. A revision that is empty or begins with "-" is refused
// (Error::Kind::Refused); it always follows "--end-of-options".
Result<std::vector<std::string>> release_log_git_args(std::string_view since_revision);

// Arguments after "git" that list the tags matching `tag_prefix` followed by
// "*" in the line form parse_tag_list reads. A prefix beginning with "-" is
// refused (Error::Kind::Refused); the pattern always follows "--end-of-options".
Result<std::vector<std::string>> tag_list_git_args(std::string_view tag_prefix);

}  // namespace quorvane::core
