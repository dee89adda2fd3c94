/*
 * Turns git output into commits and version tags for a changelog, and builds the git arguments
 * that produce such output; it does not run git itself. release_log_git_args pairs with
 * parse_log_records, and tag_list_git_args with parse_tag_list. Each pair must agree on the
 * separators and the order of fields. Parsed commits are sorted into sections by the predicates in
 * CHANGELOG_SECTIONS, while tags go through parse_release_version, which drops names that are not
 * versions.
 */
#include "quorvane/core/services/release.hpp"

#include <charconv>

#include "quorvane/base/text.hpp"

namespace quorvane::core {
namespace {

// These control characters let a commit body keep its newlines inside a record. The log format
// spells them as %x1f and %x1e, so a change here must be made there too.
constexpr char kFieldSep = '\x1f';
constexpr char kRecordSep = '\x1e';

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One version part: decimal digits only, no leading zero unless it is "0",
// fits 64 unsigned bits.
std::optional<std::uint64_t> parse_version_part(std::string_view part) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    // The digits are already checked, so this can fail only on overflow, as for
    // 18446744073709551616.
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return value;
}

std::optional<std::string> non_empty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// The marker must begin a line and be in capitals; it may stand anywhere in the body, not just in
// its last paragraph.
bool has_breaking_footer(std::string_view body) {
    for (std::string_view line : base::split_lines(body)) {
        if (line.starts_with("BREAKING CHANGE:") || line.starts_with("BREAKING-CHANGE:")) return true;
    }
    return false;
}

// The other three predicates exclude breaking commits, so a commit falls into at most one section.
// A breaking "chore" is listed as breaking; an ordinary one matches no section. Types are compared
// in lower case, as parse_commit_message stores them.
bool is_breaking(const ConventionalCommit& c) { return c.breaking; }
bool is_feature(const ConventionalCommit& c) { return !c.breaking && c.commit_type == "feat"; }
bool is_fix(const ConventionalCommit& c) { return !c.breaking && c.commit_type == "fix"; }
bool is_performance(const ConventionalCommit& c) { return !c.breaking && c.commit_type == "perf"; }

}  // namespace

const std::array<ChangelogSection, 4> CHANGELOG_SECTIONS = {{
    {"Breaking", &is_breaking},
    {"Features", &is_feature},
    {"Fixes", &is_fix},
    {"Performance", &is_performance},
}};

// The build part is cut off before the pre-release part because it may contain a dash: "1.2.3+a-b"
// has build "a-b" and no pre-release. "v1.2.3-rc-1+b5" splits into 1.2.3, "rc-1" and "b5". Unless
// empty parts are refused, "1.2.3-" is read as plain 1.2.3.
std::optional<ReleaseVersion> parse_release_version(std::string_view text, EmptyVersionPart empty) {
    std::string_view rest = base::trim_unicode_whitespace(text);
    if (rest.starts_with('v')) rest.remove_prefix(1);

    ReleaseVersion version;
    const bool refuse_empty = empty == EmptyVersionPart::Refused;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = non_empty(rest.substr(plus + 1));
        if (refuse_empty && !version.build) return std::nullopt;
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = non_empty(rest.substr(dash + 1));
        if (refuse_empty && !version.pre_release) return std::nullopt;
        rest = rest.substr(0, dash);
    }

    std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) return std::nullopt;  // not exactly three parts
        const auto value = parse_version_part(rest.substr(0, dot));
        if (!value) return std::nullopt;
        *fields[i] = *value;
        rest = last ? std::string_view{} : rest.substr(dot + 1);
    }
    return version;
}

std::string release_version_text(const ReleaseVersion& v) {
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (v.pre_release) out += "-" + *v.pre_release;
    if (v.build) out += "+" + *v.build;
    return out;
}

// "Feat(api)!: add x" gives type "feat", scope "api", subject "add x" and breaking set. A subject
// that does not follow this form is kept whole, without type or scope, but a footer in the body
// still marks it as breaking.
ConventionalCommit parse_commit_message(std::string_view hash, std::string_view subject_text, std::string_view body) {
    const std::string_view subject = base::trim_unicode_whitespace(subject_text);
    const bool footer = has_breaking_footer(body);

    ConventionalCommit plain{std::string(hash), std::string(subject), std::nullopt, std::nullopt, footer};

    std::size_t pos = 0;
    while (pos < subject.size() && is_ascii_letter(subject[pos])) ++pos;
    // Besides refusing subjects without a type, this ensures that subject[pos] below exists. The
    // check after the closing parenthesis does the same for the "!" test.
    if (pos == 0 || pos == subject.size()) return plain;
    std::string type(subject.substr(0, pos));
    for (char& c : type) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }

    std::optional<std::string> scope;
    if (subject[pos] == '(') {
        const auto close = subject.find(')', pos + 1);
        if (close == std::string_view::npos || close + 1 == subject.size()) return plain;
        scope = non_empty(base::trim_unicode_whitespace(subject.substr(pos + 1, close - pos - 1)));
        pos = close + 1;
    }
    bool bang = false;
    if (subject[pos] == '!') {
        bang = true;
        ++pos;
    }
    // The subject is trimmed, so when ": " is found some text follows it and the description is
    // not empty. After a final "!", pos equals the size and substr yields an empty view.
    if (subject.substr(pos, 2) != ": ") return plain;

    return ConventionalCommit{std::string(hash), std::string(base::trim_unicode_whitespace(subject.substr(pos + 2))),
                              std::move(type), std::move(scope), footer || bang};
}

std::optional<ConventionalCommit> parse_log_record(std::string_view record) {
    // git log puts a newline between records, so later records begin with one, and the text after
    // the last separator may be nothing else. Such a blank piece gives none.
    const auto start = record.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return std::nullopt;
    record.remove_prefix(start);

    const auto first = record.find(kFieldSep);
    if (first == std::string_view::npos) return parse_commit_message(record, {}, {});
    const std::string_view hash = record.substr(0, first);
    const std::string_view after = record.substr(first + 1);
    const auto second = after.find(kFieldSep);
    if (second == std::string_view::npos) return parse_commit_message(hash, after, {});
    // Everything after the second separator is body, even if it contains another separator.
    return parse_commit_message(hash, after.substr(0, second), after.substr(second + 1));
}

std::vector<ConventionalCommit> parse_log_records(std::string_view log_output) {
    std::vector<ConventionalCommit> commits;
    std::size_t begin = 0;
    // The "<=" allows one last empty piece when the output ends with a separator; parse_log_record
    // drops it. Without a final separator, the remaining text is still read as a record.
    while (begin <= log_output.size()) {
        auto end = log_output.find(kRecordSep, begin);
        if (end == std::string_view::npos) end = log_output.size();
        if (auto commit = parse_log_record(log_output.substr(begin, end - begin))) {
            commits.push_back(std::move(*commit));
        }
        begin = end + 1;
    }
    return commits;
}

std::optional<ReleaseTag> parse_tag_line(std::string_view line, std::string_view tag_prefix, EmptyVersionPart empty) {
    std::string_view pieces[4];
    std::string_view rest = line;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto sep = rest.find(kFieldSep);
        pieces[i] = rest.substr(0, sep);
        if (sep == std::string_view::npos) break;
        rest = rest.substr(sep + 1);
    }
    const std::string_view name = pieces[0];
    if (!name.starts_with(tag_prefix)) return std::nullopt;
    auto version = parse_release_version(name.substr(tag_prefix.size()), empty);
    if (!version) return std::nullopt;

    ReleaseTag tag;
    tag.name = std::string(name);
    tag.version_text = release_version_text(*version);
    tag.date = std::string(pieces[1]);
    // An annotated tag has its own object, so the third field names the commit it points to. That
    // field is empty for a lightweight tag, whose fourth field is already the commit.
    tag.commit = std::string(pieces[2].empty() ? pieces[3] : pieces[2]);
    // The version is moved last because version_text is built from it.
    tag.version = std::move(*version);
    return tag;
}

// Lines with another prefix or without a valid version are skipped; the rest keep the order of the
// input.
std::vector<ReleaseTag> parse_tag_list(std::string_view text, std::string_view tag_prefix, EmptyVersionPart empty) {
    std::vector<ReleaseTag> tags;
    for (std::string_view line : base::split_lines(text)) {
        if (auto tag = parse_tag_line(line, tag_prefix, empty)) tags.push_back(std::move(*tag));
    }
    return tags;
}

// Compares whole components, so /w/app is not taken as a parent of /w/apple. Root "/w/app/" and
// file "/w/app/./pkg/v.txt" give "pkg/v.txt", and a file equal to the root gives an empty string.
// The comparison is on text alone: ".." and symbolic links are not resolved.
std::optional<std::string> version_file_relative_path(const std::filesystem::path& project_root,
                                                      const std::filesystem::path& file) {
    auto root_it = project_root.begin();
    auto file_it = file.begin();
    // Empty components (a trailing "/") and "." stand for nothing.
    const auto skip_empty = [](auto& it, const auto& end) {
        while (it != end && (it->empty() || *it == ".")) ++it;
    };
    while (true) {
        skip_empty(root_it, project_root.end());
        skip_empty(file_it, file.end());
        if (root_it == project_root.end()) break;
        if (file_it == file.end() || *root_it != *file_it) return std::nullopt;
        ++root_it;
        ++file_it;
    }
    std::string out;
    for (; file_it != file.end(); ++file_it) {
        if (file_it->empty() || *file_it == ".") continue;
        if (!out.empty()) out += '/';
        out += base::utf8_lossy(file_it->native());
    }
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

Result<std::vector<std::string>> release_log_git_args(std::string_view since_revision) {
    // An empty revision would form "..HEAD", which git reads as HEAD..HEAD, a range without
    // commits.
    if (since_revision.empty() || since_revision.starts_with('-')) {
        return fail(
            refused_error("the revision to list commits from must be a revision name, not empty or an option: " +
                          std::string(since_revision)));
    }
    return std::vector<std::string>{"log",
                                    "--reverse",
                                    "--no-merges",
                                    "--format=%h%x1f%s%x1f%b%x1e",
                                    "--end-of-options",
                                    std::string(since_revision) + "..HEAD"};
}

// The prefix becomes part of a glob, so an empty one lists every tag and a "*" in it acts as a
// wildcard. parse_tag_line then compares the prefix literally.
Result<std::vector<std::string>> tag_list_git_args(std::string_view tag_prefix) {
    if (tag_prefix.starts_with('-')) {
        return fail(refused_error("a tag prefix must not begin with \"-\": " + std::string(tag_prefix)));
    }
    // The order here is the order of the pieces in parse_tag_line: name, date, the object a tag
    // points to, the tag's own object.
    std::string format = "--format=%(refname:short)";
    format += kFieldSep;
    format += "%(creatordate:iso-strict)";
    format += kFieldSep;
    format += "%(*objectname:short)";
    format += kFieldSep;
    format += "%(objectname:short)";
    return std::vector<std::string>{"tag", "--list", std::move(format), "--end-of-options",
                                    std::string(tag_prefix) + "*"};
}

}  // namespace quorvane::core
