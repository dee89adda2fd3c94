// The workspace grep.
#include "quorvane/agent_tools/codebase/grep_workspace.hpp"

#include <quorvane/base/file_io.hpp>
#include <quorvane/base/regex.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/path.hpp>
#include <quorvane/fs/walk.hpp>

#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace quorvane::agent_tools {
namespace {

// The largest stack the JIT grows to for one search (deep patterns).
constexpr std::size_t kJitStackMax = 1024 * 1024;

core::CoreError invalid_pattern(std::string detail) {
    return core::CoreError::other("Invalid regex pattern: " + std::move(detail));
}

// One compiled pattern with its scratch space and limits; used by one search
// on one thread.
class LineMatcher {
public:
    static core::CoreResult<LineMatcher> compile(std::string_view pattern, bool ignore_case) {
        auto regex = base::Regex::compile(pattern, base::Regex::Options{.caseless = ignore_case,
                                                                        .match_limit = kGrepMatchLimit,
                                                                        .depth_limit = kGrepDepthLimit,
                                                                        .heap_limit_kib = kGrepHeapLimitKib,
                                                                        .jit_stack_max = kJitStackMax});
        if (!regex) return std::unexpected(invalid_pattern(regex.error().message));
        return LineMatcher(std::move(*regex));
    }

    // The byte offset where the first match in `line` (valid UTF-8) begins;
    // none without a match.
    core::CoreResult<std::optional<std::size_t>> first_match(std::string_view line) const {
        auto found = matcher_.find(line, 0, {.known_utf8 = true});
        if (!found) {
            return std::unexpected(
                invalid_pattern(found.error().message + " (the pattern backtracks too much; make it simpler)"));
        }
        if (!*found) return std::nullopt;
        return (*found)->first;
    }

private:
    explicit LineMatcher(base::Regex regex) : regex_(std::move(regex)), matcher_(regex_) {}

    base::Regex regex_;
    mutable base::Regex::Matcher matcher_;
};

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

bool looks_binary(std::string_view content) {
    return content.substr(0, kGrepBinaryProbeBytes).find('\0') != std::string_view::npos;
}

// Collects the matches of one search, file after file.
class Searcher {
public:
    Searcher(const LineMatcher& matcher, const GrepOptions& options, std::vector<GrepMatch>& out)
        : matcher_(matcher), options_(options), out_(out) {}

    bool full() const { return options_.max_matches && out_.size() >= *options_.max_matches; }

    core::CoreStatus search_file(const std::string& path, std::string_view content) {
        const bool valid = base::is_valid_utf8(content);
        const auto text_of = [valid](std::string_view raw) {
            return valid ? std::string(raw) : base::utf8_lossy(raw);
        };
        std::deque<std::pair<std::uint64_t, std::string_view>> unreported;  // the last lines nobody reported
        std::optional<std::size_t> latest;                                   // this file's latest match in out_
        std::uint64_t after_left = 0;
        std::uint64_t number = 0;
        for (std::size_t pos = 0; pos < content.size();) {
            std::size_t end = content.find('\n', pos);
            if (end == std::string_view::npos) end = content.size();
            const std::string_view raw = without_line_end(content.substr(pos, end - pos));
            pos = end + 1;
            ++number;
            if (full() && after_left == 0) break;

            std::string lossy;
            std::string_view text = raw;
            if (!valid) {
                lossy = base::utf8_lossy(raw);
                text = lossy;
            }
            const auto found = QV_TRY(matcher_.first_match(text));
            if (full()) {
                // Only the trailing context of the last match is left to read.
                if (found) break;
                out_[*latest].after.push_back(GrepContextLine{number, std::string(text)});
                --after_left;
                continue;
            }
            if (found) {
                GrepMatch match;
                match.path = path;
                match.line = number;
                match.col = *found + 1;
                match.text = std::string(text);
                for (const auto& [line, unreported_raw] : unreported) {
                    match.before.push_back(GrepContextLine{line, text_of(unreported_raw)});
                }
                unreported.clear();
                out_.push_back(std::move(match));
                latest = out_.size() - 1;
                after_left = options_.after_context;
            } else if (after_left > 0) {
                out_[*latest].after.push_back(GrepContextLine{number, std::string(text)});
                --after_left;
            } else if (options_.before_context > 0) {
                unreported.emplace_back(number, raw);
                if (unreported.size() > options_.before_context) unreported.pop_front();
            }
        }
        return {};
    }

private:
    const LineMatcher& matcher_;
    const GrepOptions& options_;
    std::vector<GrepMatch>& out_;
};

}  // namespace

core::CoreResult<std::vector<GrepMatch>> grep_workspace(const std::filesystem::path& target, std::string_view pattern,
                                                        const GrepOptions& options) {
    if (pattern.empty()) return std::unexpected(core::CoreError::other("empty pattern"));
    const LineMatcher matcher = QV_TRY(LineMatcher::compile(pattern, options.ignore_case));

    std::vector<GrepMatch> out;
    Searcher searcher(matcher, options, out);
    if (searcher.full()) return out;

    fs::WalkerBuilder walker(target);
    fs::configure_walker(walker);
    core::CoreStatus status;
    walker.walk_while([&](fs::WalkerItem item) {
        if (!item || item->type != std::filesystem::file_type::regular) return true;
        auto content = base::read_file(item->path, kGrepMaxFileBytes);
        if (!content || looks_binary(*content)) return true;
        status = searcher.search_file(core::path_text(item->path), *content);
        return status.has_value() && !searcher.full();
    });
    if (!status) return std::unexpected(status.error());
    return out;
}

}  // namespace quorvane::agent_tools
