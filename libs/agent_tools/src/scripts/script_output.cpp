/*
 * Turns raw script output into short text for an answer. output_lines does the splitting that
 * marked_tail and error_lines_view build on, so both count the same lines, and looks_like_error
 * decides which of them get the '!' mark. No state is kept between calls.
 */
#include "quorvane/agent_tools/scripts/script_output.hpp"

#include "quorvane/agent_tools/shell/output_patterns.hpp"

#include <quorvane/base/text.hpp>

namespace quorvane::agent_tools {
namespace {

bool blank(std::string_view line) { return base::trim_unicode_whitespace(line).empty(); }

std::string join(const std::vector<std::string>& entries, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < entries.size(); ++i) {
        if (i > first) out += '\n';
        out += entries[i];
    }
    return out;
}

}  // namespace

// The returned views point into `text`, so its buffer must outlive them.
std::vector<std::string_view> output_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Leading blank lines are dropped and a run of blanks shrinks to one: "\n\na\n\n\nb" gives
        // "a", "", "b".
        if (!blank(line) || (!lines.empty() && !blank(lines.back()))) lines.push_back(line);
        start = next;
    }
    while (!lines.empty() && blank(lines.back())) lines.pop_back();
    return lines;
}

bool looks_like_error(std::string_view line) { return is_error_line(line); }

std::string marked_line(std::string_view line) { return (looks_like_error(line) ? "! " : "  ") + std::string(line); }

std::string marked_tail(std::string_view text, std::size_t n) {
    const auto lines = output_lines(text);
    const std::size_t first = lines.size() > n ? lines.size() - n : 0;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out += marked_line(lines[i]);
    }
    return out;
}

// `count` covers the error lines of the whole text, while `n` limits just the entries in
// `view.text`.
ErrorLinesView error_lines_view(std::string_view text, std::size_t n) {
    const auto lines = output_lines(text);
    std::vector<bool> error(lines.size(), false);
    std::vector<bool> shown(lines.size(), false);
    ErrorLinesView view;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!looks_like_error(lines[i])) continue;
        error[i] = true;
        ++view.count;
        for (std::size_t j = i; j < lines.size() && j <= i + 2; ++j) shown[j] = true;
    }
    std::vector<std::string> entries;
    std::optional<std::size_t> last_shown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!shown[i]) continue;
        // A jump in the shown indexes gets a gap mark, which takes up an entry of its own. With
        // errors at 1 and 6 of 8 lines, the entries are 1, 2, 3, the mark, 6, 7; n = 3 keeps the
        // mark, 6 and 7.
        if (last_shown && *last_shown + 1 != i) entries.emplace_back("  \u2026");
        entries.push_back((error[i] ? "! " : "  ") + std::string(lines[i]));
        last_shown = i;
    }
    view.text = join(entries, entries.size() > n ? entries.size() - n : 0);
    return view;
}

}  // namespace quorvane::agent_tools
