// The workspace grep, with the one PCRE2 matcher it needs.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "quorvane/agent_tools/codebase/grep_workspace.hpp"

#include <quorvane/base/file_io.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/path.hpp>
#include <quorvane/fs/walk.hpp>

#include <pcre2.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace quorvane::agent_tools {
namespace {

struct CodeFree {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct DataFree {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct ContextFree {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct StackFree {
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

core::CoreError invalid_pattern(std::string detail) {
    return core::CoreError::other("Invalid regex pattern: " + std::move(detail));
}

// One compiled pattern with its match data and limits; used by one search
// on one thread.
class LineMatcher {
public:
    static core::CoreResult<LineMatcher> compile(std::string_view pattern, bool ignore_case) {
        std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
        if (ignore_case) flags |= PCRE2_CASELESS;
        int error = 0;
        PCRE2_SIZE offset = 0;
        LineMatcher matcher;
        matcher.code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                          &error, &offset, nullptr));
        if (!matcher.code_) {
            return std::unexpected(invalid_pattern(pcre2_message(error) + " at offset " + std::to_string(offset)));
        }
        // The interpreter serves when the JIT is unavailable.
        const bool jit = pcre2_jit_compile(matcher.code_.get(), PCRE2_JIT_COMPLETE) == 0;
        matcher.data_.reset(pcre2_match_data_create_from_pattern(matcher.code_.get(), nullptr));
        matcher.context_.reset(pcre2_match_context_create(nullptr));
        if (!matcher.data_ || !matcher.context_) return std::unexpected(core::CoreError::other("out of memory"));
        pcre2_set_match_limit(matcher.context_.get(), kGrepMatchLimit);
        pcre2_set_depth_limit(matcher.context_.get(), kGrepDepthLimit);
        pcre2_set_heap_limit(matcher.context_.get(), kGrepHeapLimitKib);
        if (jit) {
            matcher.jit_stack_.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
            if (matcher.jit_stack_) pcre2_jit_stack_assign(matcher.context_.get(), nullptr, matcher.jit_stack_.get());
        }
        return matcher;
    }

    // The byte offset where the first match in `line` (valid UTF-8) begins;
    // none without a match.
    core::CoreResult<std::optional<std::size_t>> first_match(std::string_view line) const {
        const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                                   PCRE2_NO_UTF_CHECK, data_.get(), context_.get());
        if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
        if (rc < 0) {
            return std::unexpected(
                invalid_pattern(pcre2_message(rc) + " (the pattern backtracks too much; make it simpler)"));
        }
        return static_cast<std::size_t>(pcre2_get_ovector_pointer(data_.get())[0]);
    }

private:
    std::unique_ptr<pcre2_code, CodeFree> code_;
    std::unique_ptr<pcre2_match_data, DataFree> data_;
    std::unique_ptr<pcre2_match_context, ContextFree> context_;
    std::unique_ptr<pcre2_jit_stack, StackFree> jit_stack_;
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
