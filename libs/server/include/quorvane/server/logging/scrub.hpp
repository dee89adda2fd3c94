#pragma once
// Scrubbing of log lines before they leave the machine (log shipping): the
// home folder, the user's name, the registered projects' paths and labels,
// e-mail addresses, bearer secrets, URLs past their host, file-system paths,
// file names and long tokens are replaced by fixed placeholders; a batch of
// queued lines becomes the lines of one log report (scrubbed, capped, runs of
// equal lines merged, a closing line counting the lines dropped in the burst).
//
// The fixed patterns are PCRE2 expressions in UTF and UCP mode (Unicode \w,
// \s, \d, \b and case folding), compiled once per process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::server {

// One captured line waiting in the log-shipping queue.
struct LogEntry {
    std::string message;
    std::string level;   // "error", "warn" or "info"
    std::string source;  // "server" or "studio"
    std::chrono::system_clock::time_point time;
};

// One line of a log report. `repeat` is the count of merged entries; it is
// not part of the JSON form.
struct ReportLine {
    std::string at;
    std::string level;
    std::string source;
    std::string message;
    std::uint64_t repeat = 1;
};

// {"at","level","source","message"} in this order.
nlohmann::ordered_json to_json(const ReportLine& line);

// A case-insensitive literal rule: every occurrence of the text becomes
// `replacement` ("<home>", "<user>" or "<project>").
class PersonalRule {
public:
    PersonalRule(std::string text, std::string replacement);
    ~PersonalRule();
    PersonalRule(PersonalRule&&) noexcept;
    PersonalRule& operator=(PersonalRule&&) noexcept;

    // False when the pattern did not compile (such a rule is never returned
    // by rules_from_names).
    bool valid() const;
    const std::string& text() const { return text_; }
    const std::string& replacement() const { return replacement_; }
    // None when the matching failed (a resource limit of the engine).
    std::optional<std::string> apply(std::string_view message) const;

private:
    struct Compiled;
    std::string text_;
    std::string replacement_;
    std::unique_ptr<Compiled> compiled_;
};

using NameCandidates = std::vector<std::pair<std::string, std::string>>;

// Appends five candidates for `path`: itself, without a leading "\\?\", with
// "\" turned into "/", with "/" turned into "\", and its last component.
void path_variants(std::string_view path, std::string_view replacement, NameCandidates& out);

// Rules for the home folder (its last component as "<user>") and the
// projects' (path, label) pairs; longest text first.
std::vector<PersonalRule> rules_from_names(const std::optional<std::string>& home,
                                           const std::vector<std::pair<std::string, std::string>>& projects);

// The (path, label) pairs of the registered projects (the project registry's
// list); none, with the error text in `error`, when it cannot be read.
std::optional<std::vector<std::pair<std::string, std::string>>> read_registry_names(
    const std::filesystem::path& registry_path, std::string* error = nullptr);

// The rules of the current user: the studio's secrets (studio_secrets, as
// "<secret>"), home folder and, when a registry path is given, the
// registered projects (the previous successful reading is kept
// when the registry cannot be read). Never fails.
std::vector<PersonalRule> personal_rules(const std::optional<std::filesystem::path>& registry_path);

// Longest message (characters) that is scrubbed; a longer one is cut first,
// together with its last partial word, so no fragment of a token survives.
inline constexpr std::size_t kScrubInputChars = 8192;
// Characters of a report line's message (before the repeat suffix).
inline constexpr std::size_t kReportMessageChars = 1800;

// Sent in place of a message whose matching failed (a resource limit of the
// regular-expression engine): nothing unscrubbed leaves the machine.
inline constexpr std::string_view kUnscrubbableLine = "<line could not be scrubbed>";

// The scrubbed message. Invalid UTF-8 becomes U+FFFD first.
std::string scrub_line(std::string_view message, const std::vector<PersonalRule>& rules);

// The report lines of one batch (see the header comment); `dropped` > 0 adds
// the closing line "{} more lines in this burst were not sent".
std::vector<ReportLine> prepare_batch(std::vector<LogEntry> entries, std::uint64_t dropped,
                                      const std::vector<PersonalRule>& rules);

// RFC 3339 UTC with "+00:00" and a fraction only when there is one.
std::string report_time(std::chrono::system_clock::time_point time);

}  // namespace quorvane::server
