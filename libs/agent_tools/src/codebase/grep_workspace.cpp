// The workspace grep.
#include "quorvane/agent_tools/codebase/grep_workspace.hpp"

#include "grep_literal.hpp"
#include "grep_walk.hpp"

#include <quorvane/base/file_io.hpp>
#include <quorvane/base/regex.hpp>
#include <quorvane/base/text.hpp>

#include <tbb/enumerable_thread_specific.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::agent_tools {
namespace {

// The largest stack the JIT grows to for one search (deep patterns).
constexpr std::size_t kJitStackMax = 1024 * 1024;

quorvane::Error invalid_pattern(std::string detail) {
    return core::other_error("Invalid regex pattern: " + std::move(detail));
}

quorvane::Result<base::Regex> compile_pattern(std::string_view pattern, bool ignore_case) {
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
    quorvane::Result<std::optional<std::size_t>> first_match(std::string_view line) {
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

bool holds_lone_cr(std::string_view content) {
    for (auto at = content.find('\r'); at != std::string_view::npos; at = content.find('\r', at + 1)) {
        if (at + 1 == content.size() || content[at + 1] != '\n') return true;
    }
    return false;
}

// The lines of one file as the editor and the index number them: a CR, an LF
// and a CRLF each end a line. Most files hold no lone CR; their lines are
// found at the LFs alone, many bytes at a time.
class LineEnds {
public:
    explicit LineEnds(std::string_view content) : content_(content), lone_crs_(holds_lone_cr(content)) {}

    // Where the line that starts at `pos` ends: at its break (an LF's CR
    // left in the line, to be cut), or at the end of the text.
    std::size_t end_of(std::size_t pos) const {
        const std::size_t end = lone_crs_ ? content_.find_first_of("\r\n", pos) : content_.find('\n', pos);
        return end == std::string_view::npos ? content_.size() : end;
    }

    // Where the next line starts, after the break at `end`.
    std::size_t next_after(std::size_t end) const { return end + (content_.substr(end, 2) == "\r\n" ? 2 : 1); }

    // The start of the line that holds `at`, or `from` (a line start) when it does.
    std::size_t start_of(std::size_t from, std::size_t at) const {
        if (!lone_crs_) {
            const auto* newline = static_cast<const char*>(::memrchr(content_.data() + from, '\n', at - from));
            return newline ? static_cast<std::size_t>(newline - content_.data()) + 1 : from;
        }
        for (std::size_t p = at; p > from; --p) {
            if (content_[p - 1] == '\n' || content_[p - 1] == '\r') return p;
        }
        return from;
    }

    // The line breaks between two line starts.
    std::uint64_t breaks_between(std::size_t from, std::size_t to) const {
        const std::string_view range = content_.substr(from, to - from);
        std::uint64_t count = detail::count_byte(range, '\n');
        if (!lone_crs_) return count;
        for (std::size_t p = 0; p < range.size(); ++p) {
            if (range[p] == '\r' && (p + 1 == range.size() || range[p + 1] != '\n')) ++count;
        }
        return count;
    }

private:
    std::string_view content_;
    bool lone_crs_;
};

// A thread's read buffer, kept from file to file: no allocation, no zeroed
// pages and no page faults per file.
class FileBuffer {
public:
    // The whole text of `path`; none when it cannot be read, is no regular
    // file or is larger than kGrepMaxFileBytes.
    std::optional<std::string_view> read(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        if (static_cast<std::uint64_t>(st.st_size) > kGrepMaxFileBytes) return std::nullopt;
        // One byte more than the size: a short read then says the end was reached.
        std::size_t wanted = static_cast<std::size_t>(st.st_size) + 1;
        std::size_t filled = 0;
        for (;;) {
            if (data_.size() < wanted) data_.resize(std::max(wanted, data_.size() * 2));
            const ssize_t n = ::read(fd, data_.data() + filled, wanted - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            filled += static_cast<std::size_t>(n);
            if (n == 0 || filled < wanted) break;
            // The file grew while it was read.
            if (filled > kGrepMaxFileBytes) return std::nullopt;
            wanted = filled * 2;
        }
        return std::string_view(data_.data(), filled);
    }

private:
    std::vector<char> data_;
};

bool looks_binary(std::string_view content) {
    return content.substr(0, kGrepBinaryProbeBytes).find('\0') != std::string_view::npos;
}

bool continues_char(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

std::string omitted(std::size_t bytes) { return "... (" + std::to_string(bytes) + " bytes omitted) ..."; }

// A line's text as an answer shows it: whole when it holds at most
// kGrepTextBytes, else the bytes around `match_at` (or its first bytes),
// cut at character boundaries, with what was left out said at either end.
struct ShownLine {
    std::string text;
    std::optional<std::uint64_t> match_col;  // in `text`, where the line was cut
};

ShownLine shown_line(std::string_view line, std::optional<std::size_t> match_at = std::nullopt) {
    if (line.size() <= kGrepTextBytes) return {std::string(line), std::nullopt};
    const std::size_t at = match_at.value_or(0);
    std::size_t from = std::min(at > kGrepTextLead ? at - kGrepTextLead : 0, line.size() - kGrepTextBytes);
    std::size_t to = from + kGrepTextBytes;
    while (from > 0 && continues_char(line, from)) --from;
    while (to > from && continues_char(line, to)) --to;
    ShownLine shown;
    if (from > 0) shown.text = omitted(from) + " ";
    const std::size_t kept_at = shown.text.size();
    shown.text.append(line.substr(from, to - from));
    if (to < line.size()) shown.text += " " + omitted(line.size() - to);
    if (match_at) shown.match_col = kept_at + (at - from) + 1;
    return shown;
}

// Collects the matches of one file, up to the search's limit.
class Searcher {
public:
    Searcher(LineMatcher& matcher, const GrepOptions& options, std::vector<GrepMatch>& out)
        : matcher_(matcher), options_(options), out_(out) {}

    bool full() const { return options_.max_matches && out_.size() >= *options_.max_matches; }

    // `finder`, when given, finds the literal every match holds; lines
    // without it are passed over unread, and where `whole` the literal is the
    // pattern itself, whose first place in a line of valid text is its match.
    // `hit`: the literal's first place in `content`.
    quorvane::Status search_file(const std::string& path, std::string_view content, const detail::LiteralFinder* finder,
                                 bool whole, std::size_t hit) {
        constexpr auto npos = std::string_view::npos;
        const bool valid = base::is_valid_utf8(content);
        const auto text_of = [valid](std::string_view raw) {
            return valid ? shown_line(raw).text : shown_line(base::utf8_lossy(raw)).text;
        };
        std::deque<std::pair<std::uint64_t, std::string_view>> unreported;  // the last lines nobody reported
        std::optional<std::size_t> latest;                                  // this file's latest match in out_
        std::uint64_t after_left = 0;
        std::uint64_t number = 0;
        const LineEnds ends(content);
        for (std::size_t pos = 0; pos < content.size();) {
            if (finder) {
                if (hit != npos && hit < pos) hit = finder->find(content, pos);
                // No line left can match, and no context is owed.
                if (hit == npos && after_left == 0) break;
                if (after_left == 0 && options_.before_context == 0 && hit > pos) {
                    // Straight to the line of the next place of the literal.
                    const std::size_t start = ends.start_of(pos, hit);
                    number += ends.breaks_between(pos, start);
                    pos = start;
                }
            }
            const std::size_t line_start = pos;
            const std::size_t end = ends.end_of(pos);
            const std::string_view raw = without_line_end(content.substr(pos, end - pos));
            pos = ends.next_after(end);
            ++number;
            if (full() && after_left == 0) break;

            std::string lossy;
            std::string_view text = raw;
            if (!valid) {
                lossy = base::utf8_lossy(raw);
                text = lossy;
            }
            const bool candidate = !finder || (hit != npos && hit + finder->size() <= line_start + raw.size());
            quorvane::Result<std::optional<std::size_t>> matched = std::optional<std::size_t>();
            if (candidate && whole && valid) {
                matched = std::optional<std::size_t>(hit - line_start);
            } else if (candidate) {
                matched = matcher_.first_match(text);
            }
            if (!matched) {
                failed_line_ = number;
                return std::unexpected(std::move(matched).error());
            }
            const auto found = *matched;
            if (full()) {
                // Only the trailing context of the last match is left to read.
                if (found) break;
                out_[*latest].after.push_back(GrepContextLine{number, shown_line(text).text});
                --after_left;
                continue;
            }
            if (found) {
                GrepMatch match;
                match.path = path;
                match.line = number;
                match.col = *found + 1;
                ShownLine shown = shown_line(text, *found);
                match.text = std::move(shown.text);
                match.text_col = shown.match_col;
                for (const auto& [line, unreported_raw] : unreported) {
                    match.before.push_back(GrepContextLine{line, text_of(unreported_raw)});
                }
                unreported.clear();
                out_.push_back(std::move(match));
                latest = out_.size() - 1;
                after_left = options_.after_context;
            } else if (after_left > 0) {
                out_[*latest].after.push_back(GrepContextLine{number, shown_line(text).text});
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

// Takes each file's matches in walk order up to the limit, and the failure
// a search of one file after the other would meet.
class Collector {
public:
    Collector(const GrepOptions& options, std::vector<GrepMatch>& out) : options_(options), out_(out) {}

    bool full() const { return options_.max_matches && out_.size() >= *options_.max_matches; }

    // False when the search is over (the limit reached, or a failure met first).
    bool take(detail::FileOutcome& outcome) {
        std::size_t taken = 0;
        for (; taken < outcome.matches.size() && !full(); ++taken) out_.push_back(std::move(outcome.matches[taken]));
        if (!outcome.status) {
            // A file fails past its matches. When the limit was reached inside
            // it, one file after the other would still have read the trailing
            // context of the last match taken, up to the next match.
            if (!full() || fails_in_trailing_context(outcome, taken)) status_ = std::move(outcome.status);
        }
        return status_.has_value() && !full();
    }

    quorvane::Status status() && { return std::move(status_); }

private:
    bool fails_in_trailing_context(const detail::FileOutcome& outcome, std::size_t taken) const {
        const std::uint64_t last = out_.back().line;
        const bool before_next = taken >= outcome.matches.size() || outcome.failed_line < outcome.matches[taken].line;
        return before_next && outcome.failed_line <= last + options_.after_context;
    }

    const GrepOptions& options_;
    std::vector<GrepMatch>& out_;
    quorvane::Status status_;
};

}  // namespace

quorvane::Result<std::vector<GrepMatch>> grep_workspace(const std::filesystem::path& target, std::string_view pattern,
                                                        const GrepOptions& options) {
    if (pattern.empty()) return std::unexpected(core::other_error("empty pattern"));
    const base::Regex regex = QV_TRY(compile_pattern(pattern, options.ignore_case));

    std::vector<GrepMatch> out;
    Collector collector(options, out);
    if (collector.full()) return out;

    const auto literal = detail::RequiredLiteral::for_pattern(pattern, options.ignore_case);
    tbb::enumerable_thread_specific<LineMatcher> matchers([&regex] { return LineMatcher(regex); });
    tbb::enumerable_thread_specific<FileBuffer> buffers;
    detail::search_in_walk_order(
        target,
        [&](const std::string& path, detail::FileOutcome& outcome) {
            const auto content = buffers.local().read(path);
            if (!content || looks_binary(*content)) return;
            const detail::LiteralFinder* finder = literal ? literal->finder_for(*content) : nullptr;
            std::size_t hit = 0;
            if (finder) {
                hit = finder->find(*content);
                if (hit == std::string_view::npos) return;
            }
            Searcher searcher(matchers.local(), options, outcome.matches);
            outcome.status = searcher.search_file(path, *content, finder, finder && literal->whole_for(finder), hit);
            if (!outcome.status) outcome.failed_line = searcher.failed_line();
        },
        [&](detail::FileOutcome& outcome) { return collector.take(outcome); });
    QV_TRY(std::move(collector).status());
    return out;
}

}  // namespace quorvane::agent_tools
