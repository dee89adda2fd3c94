/*
 * Masks secrets, names, paths and addresses in log messages and packs the messages into report
 * lines. personal_rules builds literal rules from the studio's secrets, the home folder and the
 * registered projects; scrub_line runs them together with the fixed patterns, and prepare_batch
 * calls it for each entry. The steps in scrub_bounded depend on their order, because an early step
 * takes out whole what a later one would only half remove. Two things last between calls: the
 * compiled patterns and a mutex-guarded copy of the project names last read.
 */
#include "quorvane/server/logging/scrub.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "quorvane/base/paths.hpp"
#include "quorvane/base/regex.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"

namespace quorvane::server {
namespace {

// Punctuation is escaped so that a path matches literally: `a.b` becomes `(?i)a\.b`. Letters and
// digits stay bare, since a backslash would turn `d` into a digit class, and bytes from 0x80 up
// pass through so UTF-8 characters stay whole.
std::string literal_pattern(std::string_view text) {
    std::string pattern = "(?i)";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::ispunct(u) && c != '_') pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

struct FixedPatterns {
    base::Regex url_sign_in;
    base::Regex email;
    base::Regex bearer;
    base::Regex url;
    base::Regex drive_path;
    base::Regex network_path;
    base::Regex word_run;  // runs between path stop characters
    base::Regex file_name;
    base::Regex long_token;
};

// The function-local static is compiled on the first call and then shared, read-only, by all
// threads.
const FixedPatterns& scrub_patterns() {
    static const FixedPatterns patterns{
        // The user name and password before an address's host, up to its
        // last "@" (a password may hold one).
        .url_sign_in = base::Regex::fixed(R"RE((?i)\b([a-z][a-z0-9+.\-]*://)[^\s/"'<>?#]*@)RE"),
        .email = base::Regex::fixed(R"RE([\w.+\-]+@[\w\-]+(?:\.[\w\-]+)+)RE"),
        .bearer = base::Regex::fixed(R"RE((?i)\bbearer\s+\S+)RE"),
        .url = base::Regex::fixed(R"RE((?i)\b([a-z][a-z0-9+.\-]*://[^\s/"'<>?#]+)[^\s"'<>]*)RE"),
        .drive_path = base::Regex::fixed(R"RE((?:\\\\\?\\)?\b[A-Za-z]:[\\/][^:"<>|?*\r\n]*)RE"),
        .network_path = base::Regex::fixed(R"RE(\\\\[^\s\\/]+[\\/][^:"<>|?*\r\n]*)RE"),
        // The path rule `[^S]*[\\/][^S]*` (S: white space and "'`<>()[],;=:)
        // matches exactly the maximal runs of non-S characters that hold a
        // slash or backslash; matching the runs keeps the work linear.
        .word_run = base::Regex::fixed(R"RE([^\s"'`<>()\[\],;=:]+)RE"),
        .file_name = base::Regex::fixed(R"RE(\b[\w\-]+(?:\.[\w\-]+)*\.([A-Za-z][A-Za-z0-9]{0,7})\b(:\d+)?)RE"),
        .long_token = base::Regex::fixed(R"RE([A-Za-z0-9_\-]{32,})RE"),
    };
    return patterns;
}

// The long token pattern counts hyphens, so it also matches a 36-character UUID; scrub_bounded
// uses this test to leave such ids readable.
bool is_uuid_text(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

std::string fixed(std::string_view text) { return std::string(text); }

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Cuts an over-long message before scrubbing, with its last partial word, so
// the pattern work stays bounded and no fragment of a cut token is left.
std::string bounded_input(std::string message) {
    if (base::char_count(message) <= kScrubInputChars) return message;
    std::string cut(base::truncate_chars(message, kScrubInputChars));
    // Steps back to just after the last white space. A cut text without white space ends at 0, so
    // only the ellipsis is returned.
    std::size_t end = cut.size();
    while (end > 0 && !std::isspace(static_cast<unsigned char>(cut[end - 1]))) --end;
    cut.resize(end);
    cut.append("\xE2\x80\xA6");
    return cut;
}

}  // namespace

// `regex` stays empty when the pattern does not compile, which is what valid() reports.
struct PersonalRule::Compiled {
    std::optional<base::Regex> regex;
};

PersonalRule::PersonalRule(std::string text, std::string replacement)
    : text_(std::move(text)), replacement_(std::move(replacement)), compiled_(std::make_unique<Compiled>()) {
    // The text goes through utf8_lossy as the message does in scrub_line, so a path with an
    // invalid byte holds U+FFFD on both sides and still matches.
    if (auto compiled = base::Regex::compile(literal_pattern(base::trim_unicode_whitespace(base::utf8_lossy(text_)))))
        compiled_->regex = std::move(*compiled);
}
// The destructor and the moves are defined here because unique_ptr needs the complete Compiled
// type to delete it.
PersonalRule::~PersonalRule() = default;
PersonalRule::PersonalRule(PersonalRule&&) noexcept = default;
PersonalRule& PersonalRule::operator=(PersonalRule&&) noexcept = default;

// The pointer is tested too, since a moved-from rule holds none.
bool PersonalRule::valid() const { return compiled_ && compiled_->regex; }

// A rule without a regex hands the message back unchanged; nullopt means the replacement itself
// failed, and scrub_bounded then gives up the whole line.
std::optional<std::string> PersonalRule::apply(std::string_view message) const {
    if (!valid()) return std::string(message);
    auto replaced = compiled_->regex->replace_all(message, [&](const base::Regex::Match&) { return replacement_; });
    if (!replaced) return std::nullopt;
    return std::move(*replaced);
}

// `repeat` is not written, as prepare_batch has already put it into the message text.
nlohmann::ordered_json to_json(const ReportLine& line) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["at"] = line.at;
    j["level"] = line.level;
    j["source"] = line.source;
    j["message"] = line.message;
    return j;
}

// Adds the path as given, without its `\\?\` prefix, with each kind of slash, and last its final
// component: `C:\Users\kim\` ends with `kim`. rules_from_names relies on that component being the
// last entry. Equal variants may be added twice, and the root `/` yields an empty component; both
// are dropped later.
void path_variants(std::string_view path, std::string_view replacement, NameCandidates& out) {
    const std::string rep(replacement);
    out.emplace_back(std::string(path), rep);
    std::string plain(path.starts_with("\\\\?\\") ? path.substr(4) : path);
    out.emplace_back(plain, rep);
    std::string forward = plain;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    out.emplace_back(forward, rep);
    std::string backward = plain;
    std::replace(backward.begin(), backward.end(), '/', '\\');
    out.emplace_back(backward, rep);
    std::string_view trimmed = plain;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
    const std::size_t sep = trimmed.find_last_of("/\\");
    out.emplace_back(std::string(sep == std::string_view::npos ? trimmed : trimmed.substr(sep + 1)), rep);
}

std::vector<PersonalRule> rules_from_names(const std::optional<std::string>& home,
                                           const std::vector<std::pair<std::string, std::string>>& projects) {
    NameCandidates candidates;
    if (home) {
        path_variants(*home, "<home>", candidates);
        // The entry just added last is the home folder's own name, which stands for the user and
        // not for a path.
        candidates.back().second = "<user>";
    }
    for (const auto& [path, label] : projects) {
        path_variants(path, "<project>", candidates);
        candidates.emplace_back(label, "<project>");
    }
    // Rules match inside words, so a very short name would damage ordinary text: `al` would hit
    // `value`. The length is taken after the same clean-up the rule's constructor applies.
    std::erase_if(candidates, [](const auto& c) {
        return base::char_count(base::trim_unicode_whitespace(base::utf8_lossy(c.first))) < 3;
    });
    // Longest first, so a whole path goes before its parts: with `/home/kim` ahead of `kim`,
    // `/home/kim/x` becomes `<home>/x` and not `/home/<user>/x`. The sort is stable, so for equal
    // texts the entry added first, the home folder's, stays in front and wins.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
        return a.first < b.first;
    });
    NameCandidates kept;
    for (auto& c : candidates) {
        if (!kept.empty() && ascii_iequal(kept.back().first, c.first)) continue;
        kept.push_back(std::move(c));
    }
    std::vector<PersonalRule> rules;
    for (auto& [text, replacement] : kept) {
        PersonalRule rule(std::move(text), std::move(replacement));
        if (rule.valid()) rules.push_back(std::move(rule));
    }
    return rules;
}

// An empty list means there are no projects, while nullopt means the registry could not be read;
// personal_rules depends on the difference. `error` may be null.
std::optional<std::vector<std::pair<std::string, std::string>>> read_registry_names(
    const std::filesystem::path& registry_path, std::string* error) {
    auto projects = core::list_projects(registry_path);
    if (!projects) {
        if (error) *error = core::display(projects.error());
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> names;
    names.reserve(projects->size());
    for (auto& entry : *projects) names.emplace_back(std::move(entry.path), std::move(entry.label));
    return names;
}

std::vector<PersonalRule> personal_rules(const std::optional<std::filesystem::path>& registry_path) {
    static std::mutex cache_mutex;
    static std::vector<std::pair<std::string, std::string>> cache;

    std::optional<std::string> home;
    if (auto folder = quorvane::home_dir()) home = base::utf8_lossy(folder->native());

    std::vector<PersonalRule> rules;
    // The studio's own secrets first: a key quoted inside a path or an
    // address goes whole, before a later rule keeps a piece of it.
    for (auto& secret : studio_secrets_unlogged()) {
        if (secret.size() < base::kShortestMaskedSecret) continue;
        PersonalRule rule(std::move(secret), "<secret>");
        if (rule.valid()) rules.push_back(std::move(rule));
    }
    // Guards the cache through both the refresh and the use below. A failed read leaves the names
    // from the last good one, so known projects stay masked.
    std::lock_guard lock(cache_mutex);
    if (registry_path) {
        if (auto names = read_registry_names(*registry_path)) cache = std::move(*names);
    }
    for (auto& rule : rules_from_names(home, cache)) rules.push_back(std::move(rule));
    return rules;
}

namespace {

Result<std::string> scrub_bounded(std::string text, const std::vector<PersonalRule>& rules) {
    const FixedPatterns& p = scrub_patterns();

    // First, so that no later rule keeps a piece of a password.
    {
        const std::string source = text;
        text = QV_TRY(p.url_sign_in.replace_all(
            source, [&](const base::Regex::Match& m) { return std::string(m.group(source, 1)); }));
    }
    // Rules run in the given order, each on the result of the one before. A single failure fails
    // the whole line, since the remaining text could still hold that name.
    for (const PersonalRule& rule : rules) {
        auto applied = rule.apply(text);
        if (!applied) return fail(Error::Kind::Internal, "a personal rule could not be applied");
        text = std::move(*applied);
    }
    text = QV_TRY(p.email.replace_all(text, [](const base::Regex::Match&) { return fixed("<email>"); }));
    // Has its own rule because the long token pattern below needs at least 32 characters and would
    // miss a short one.
    text = QV_TRY(p.bearer.replace_all(text, [](const base::Regex::Match&) { return fixed("Bearer <secret>"); }));

    // Addresses are swapped for numbered markers while the path and file rules run. Left in place,
    // `//db.test` would be taken for a path and `db.test` for a file name.
    std::vector<std::string> kept_urls;
    {
        const std::string source = text;
        text = QV_TRY(p.url.replace_all(source, [&](const base::Regex::Match& m) {
            std::string_view whole = m.group(source, 0);
            std::string kept(m.group(source, 1));
            if (whole.size() > kept.size()) kept.append("/\xE2\x80\xA6");
            const std::size_t index = kept_urls.size();
            kept_urls.push_back(std::move(kept));
            return "\x01" + std::to_string(index) + "\x02";
        }));
    }

    // Drive and network paths may hold spaces and brackets, so they go before the word runs, which
    // stop there: `C:\Program Files (x86)\app` would otherwise leave `Files` and `x86` behind.
    text = QV_TRY(p.drive_path.replace_all(text, [](const base::Regex::Match&) { return fixed("<path>"); }));
    text = QV_TRY(p.network_path.replace_all(text, [](const base::Regex::Match&) { return fixed("<path>"); }));
    {
        const std::string source = text;
        text = QV_TRY(p.word_run.replace_all(source, [&](const base::Regex::Match& m) {
            std::string_view run = m.group(source, 0);
            if (run.find_first_of("/\\") == std::string_view::npos) return std::string(run);
            // A lone slash and the `/api/` routes stay readable. Other runs with a slash are
            // masked whole, even `and/or`.
            if (run == "/" || run.starts_with("/api/")) return std::string(run);
            return fixed("<path>");
        }));
    }
    {
        const std::string source = text;
        text = QV_TRY(p.file_name.replace_all(source, [&](const base::Regex::Match& m) {
            std::string_view ext = m.group(source, 1);
            if (ext == "rs" && m.has(2)) return std::string(m.group(source, 0));
            return "<file>." + std::string(ext) + std::string(m.group(source, 2));
        }));
    }
    {
        const std::string source = text;
        text = QV_TRY(p.long_token.replace_all(source, [&](const base::Regex::Match& m) {
            std::string_view token = m.group(source, 0);
            if (is_uuid_text(token)) return std::string(token);
            return fixed("<secret>");
        }));
    }

    // Must come last, or the rules above would rewrite the restored addresses. The closing \x02
    // keeps marker 1 from matching inside marker 10. A marker that was swallowed by a `<path>` is
    // not found, and the text stays as it is.
    for (std::size_t i = 0; i < kept_urls.size(); ++i) {
        const std::string marker = "\x01" + std::to_string(i) + "\x02";
        std::string restored;
        std::size_t from = 0;
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
            restored.append(text, from, at - from);
            restored.append(kept_urls[i]);
            from = at + marker.size();
        }
        restored.append(text, from);
        text = std::move(restored);
    }
    return text;
}

}  // namespace

std::string scrub_line(std::string_view message, const std::vector<PersonalRule>& rules) {
    auto scrubbed = scrub_bounded(bounded_input(base::utf8_lossy(message)), rules);
    // Fail closed: a line that could not be scrubbed is not sent.
    if (!scrubbed) return std::string(kUnscrubbableLine);
    return std::move(*scrubbed);
}

std::string report_time(std::chrono::system_clock::time_point time) {
    return base::format_rfc3339_exact(time, "+00:00");
}

std::vector<ReportLine> prepare_batch(std::vector<LogEntry> entries, std::uint64_t dropped,
                                      const std::vector<PersonalRule>& rules) {
    std::vector<ReportLine> lines;
    for (LogEntry& entry : entries) {
        // Scrubbed before it is shortened, so the cut cannot split a name or token into a piece
        // the rules no longer recognise.
        std::string message = scrub_line(entry.message, rules);
        if (base::char_count(message) > kReportMessageChars) {
            message = std::string(base::truncate_chars(message, kReportMessageChars));
            message.append("\xE2\x80\xA6");
        }
        // Compares scrubbed text with the last line only, so entries that differed just in a
        // masked part fold together: A, A, B, A gives `A (x2)`, B, A. The folded line keeps the
        // time of its first entry.
        if (!lines.empty() && lines.back().message == message && lines.back().level == entry.level &&
            lines.back().source == entry.source) {
            ++lines.back().repeat;
            continue;
        }
        lines.push_back(ReportLine{report_time(entry.time), std::move(entry.level), std::move(entry.source),
                                   std::move(message), 1});
    }
    // The count is added after the loop; added earlier, it would make the next equal message
    // differ.
    for (ReportLine& line : lines) {
        if (line.repeat > 1) line.message += " (x" + std::to_string(line.repeat) + ")";
    }
    if (dropped > 0) {
        lines.push_back(ReportLine{report_time(std::chrono::system_clock::now()), "warn", "server",
                                   std::to_string(dropped) + " more lines in this burst were not sent", 1});
    }
    return lines;
}

}  // namespace quorvane::server
