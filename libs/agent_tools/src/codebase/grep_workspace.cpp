// The workspace grep.
#include "quorvane/agent_tools/codebase/grep_workspace.hpp"

#include "grep_literal.hpp"

#include <quorvane/base/file_io.hpp>
#include <quorvane/base/regex.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/path.hpp>
#include <quorvane/fs/walk.hpp>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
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

core::CoreResult<base::Regex> compile_pattern(std::string_view pattern, bool ignore_case) {
    auto regex = base::Regex::compile(pattern, base::Regex::Options{.caseless = ignore_case,
                                                                    .match_limit = kGrepMatchLimit,
                                                                    .depth_limit = kGrepDepthLimit,
                                                                    .heap_limit_kib = kGrepHeapLimitKib,
                                                                    .jit_stack_max = kJitStackMax});
    if (!regex) return std::unexpected(invalid_pattern(regex.error().message));
    return std::move(*regex);
}

// The compiled pattern's scratch space for one thread.
class LineMatcher {
public:
    explicit LineMatcher(const base::Regex& regex) : matcher_(regex) {}

    // The byte offset where the first match in `line` (valid UTF-8) begins;
    // none without a match.
    core::CoreResult<std::optional<std::size_t>> first_match(std::string_view line) {
        auto found = matcher_.find(line, 0, {.known_utf8 = true});
        if (!found) {
            return std::unexpected(
                invalid_pattern(found.error().message + " (the pattern backtracks too much; make it simpler)"));
        }
        if (!*found) return std::nullopt;
        return (*found)->first;
    }

private:
    base::Regex::Matcher matcher_;
};

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

bool looks_binary(std::string_view content) {
    return content.substr(0, kGrepBinaryProbeBytes).find('\0') != std::string_view::npos;
}

// Collects the matches of one file, up to the search's limit.
class Searcher {
public:
    Searcher(LineMatcher& matcher, const GrepOptions& options, std::vector<GrepMatch>& out)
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
            auto matched = matcher_.first_match(text);
            if (!matched) {
                failed_line_ = number;
                return std::unexpected(std::move(matched).error());
            }
            const auto found = *matched;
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

    // The line whose match failed, after a failure.
    std::uint64_t failed_line() const { return failed_line_; }

private:
    LineMatcher& matcher_;
    const GrepOptions& options_;
    std::uint64_t failed_line_ = 0;
    std::vector<GrepMatch>& out_;
};

// What one file gave: its matches (at most the search's limit), or the
// failure that ends the search if the search gets that far.
struct FileOutcome {
    std::vector<GrepMatch> matches;
    core::CoreStatus status;
    std::uint64_t failed_line = 0;
};

// Files are matched on all cores in batches while the walk goes on; their
// matches are taken in walk order, so the answer is the one a search of one
// file after the other gives, and the walk stops once the limit is reached.
class ParallelSearch {
public:
    ParallelSearch(const base::Regex& regex, std::optional<detail::LiteralPrefilter> prefilter,
                   const GrepOptions& options, std::vector<GrepMatch>& out)
        : matchers_([&regex] { return LineMatcher(regex); }),
          prefilter_(std::move(prefilter)),
          options_(options),
          out_(out) {}

    ParallelSearch(const ParallelSearch&) = delete;
    ParallelSearch& operator=(const ParallelSearch&) = delete;
    ~ParallelSearch() { group_.wait(); }

    bool full() const { return options_.max_matches && out_.size() >= *options_.max_matches; }

    // Takes the next file of the walk; false once no more are wanted.
    bool add(std::string path) {
        filling_.push_back(std::move(path));
        if (filling_.size() < batch_size_) return true;
        if (!take_running()) return false;
        launch();
        batch_size_ = std::min(batch_size_ * 2, kLargestBatch);
        return true;
    }

    core::CoreStatus finish() {
        if (take_running() && !filling_.empty()) {
            launch();
            (void)take_running();
        }
        return status_;
    }

private:
    static constexpr std::size_t kFirstBatch = 8;
    static constexpr std::size_t kLargestBatch = 512;

    void launch() {
        running_paths_ = std::move(filling_);
        filling_.clear();
        running_.assign(running_paths_.size(), FileOutcome{});
        running_now_ = true;
        group_.run([this] {
            tbb::parallel_for(std::size_t{0}, running_paths_.size(), [this](std::size_t i) {
                search_one(running_paths_[i], running_[i]);
            });
        });
    }

    void search_one(const std::string& path, FileOutcome& outcome) {
        auto content = base::read_file(path, kGrepMaxFileBytes);
        if (!content || looks_binary(*content)) return;
        if (prefilter_ && !prefilter_->may_match(*content)) return;
        Searcher searcher(matchers_.local(), options_, outcome.matches);
        outcome.status = searcher.search_file(path, *content);
        if (!outcome.status) outcome.failed_line = searcher.failed_line();
    }

    // Waits for the batch in flight and takes its matches in order; false
    // when the search is over (the limit reached, or a failure met first).
    bool take_running() {
        if (!running_now_) return status_.has_value() && !full();
        group_.wait();
        running_now_ = false;
        for (auto& outcome : running_) {
            if (!status_ || full()) break;
            std::size_t taken = 0;
            for (; taken < outcome.matches.size() && !full(); ++taken) out_.push_back(std::move(outcome.matches[taken]));
            if (outcome.status) continue;
            // A file fails past its matches. When the limit was reached inside
            // it, one file after the other would still have read the trailing
            // context of the last match taken, up to the next match.
            if (!full() || fails_in_trailing_context(outcome, taken)) status_ = std::move(outcome.status);
        }
        running_.clear();
        return status_.has_value() && !full();
    }

    bool fails_in_trailing_context(const FileOutcome& outcome, std::size_t taken) const {
        const std::uint64_t last = out_.back().line;
        const bool before_next = taken >= outcome.matches.size() || outcome.failed_line < outcome.matches[taken].line;
        return before_next && outcome.failed_line <= last + options_.after_context;
    }

    tbb::enumerable_thread_specific<LineMatcher> matchers_;
    std::optional<detail::LiteralPrefilter> prefilter_;
    const GrepOptions& options_;
    std::vector<GrepMatch>& out_;
    std::vector<std::string> filling_;
    std::vector<std::string> running_paths_;
    std::vector<FileOutcome> running_;
    std::size_t batch_size_ = kFirstBatch;
    bool running_now_ = false;
    core::CoreStatus status_;
    tbb::task_group group_;
};

}  // namespace

core::CoreResult<std::vector<GrepMatch>> grep_workspace(const std::filesystem::path& target, std::string_view pattern,
                                                        const GrepOptions& options) {
    if (pattern.empty()) return std::unexpected(core::CoreError::other("empty pattern"));
    const base::Regex regex = QV_TRY(compile_pattern(pattern, options.ignore_case));

    std::vector<GrepMatch> out;
    ParallelSearch search(regex, detail::LiteralPrefilter::for_pattern(pattern, options.ignore_case), options, out);
    if (search.full()) return out;

    fs::WalkerBuilder walker(target);
    fs::configure_walker(walker);
    walker.walk_while([&](fs::WalkerItem item) {
        if (!item || item->type != std::filesystem::file_type::regular) return true;
        return search.add(core::path_text(item->path));
    });
    QV_TRY(search.finish());
    return out;
}

}  // namespace quorvane::agent_tools
