/*
 * Searches project files for a pattern and answers with matches that name the symbol around them.
 * Arguments are read and capped first, then the index is opened to learn the project root, and the
 * target path is checked against that root before anything is searched. The matches from
 * grep_workspace are cut down to the requested page, annotated from the same open index, and only
 * then given project-relative paths for the JSON answer. A failure on the way ends the call with
 * an error instead of a partial result.
 */
#include "quorvane/agent_tools/codebase/code_grep.hpp"

#include "index_access.hpp"
#include "quorvane/agent_tools/codebase/grep_workspace.hpp"
#include "quorvane/agent_tools/executor/picked_params.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/core/path.hpp>
#include <quorvane/core/search/enclosing.hpp>

#include <algorithm>
#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

// Sets each match's enclosing symbol from the index (each file read once).
void annotate(std::vector<GrepMatch>& matches, core::Store& store) {
    // lines mirrors matches index by index, because the results are copied back by position below.
    // Dropping or reordering entries in one of them would attach symbols to the wrong matches.
    std::vector<core::TextMatch> lines;
    lines.reserve(matches.size());
    for (const auto& match : matches) {
        lines.push_back(core::TextMatch{match.path, static_cast<std::int64_t>(match.line), std::nullopt, std::nullopt});
    }
    core::annotate_enclosing_symbols(lines, store);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        // Name and kind are set together or not at all; a match outside any known symbol keeps its
        // field unset.
        if (lines[i].enclosing_symbol && lines[i].enclosing_kind) {
            matches[i].enclosing_symbol = EnclosingSymbol{*lines[i].enclosing_symbol, *lines[i].enclosing_kind};
        }
    }
}

}  // namespace

// The numbers in the descriptions are plain text, while the limit's default value comes from
// kDefaultLimit. A change to the constants has to be repeated in the wording.
ToolDefinition CodeGrepTool::definition() const {
    return ToolDefinition{
        "code_grep",
        "Regex/exact-string search across project files (PCRE2 engine, project-scoped \xe2\x80\x94 skips "
        "node_modules/.git/build noise, never escapes the workspace). Returns file:line:col + matched text, each "
        "match annotated with its ENCLOSING SYMBOL (the function/class/etc. it sits inside). Use code_grep when you "
        "need WHERE an exact string or regex appears; use code_search for fuzzy 'what is relevant to this concept'.",
        "codebase",
        {
            {"pattern", "Regex (PCRE2) or literal string to find. Examples: 'handleClick', 'use\\s+std::', 'TODO'.",
             ParamType::String, true, std::nullopt},
            {"path",
             "Restrict to this file or subdirectory, relative to the project root. Omit to search the whole project.",
             ParamType::String, false, std::nullopt},
            {"ignore_case", "Case-insensitive match (default false).", ParamType::Boolean, false,
             nlohmann::json(false)},
            {"context", "Lines of surrounding context to include before AND after each match (default 0).",
             ParamType::Number, false, nlohmann::json(0)},
            {"limit", "Maximum matches to return (default 50, max 200).", ParamType::Number, false,
             nlohmann::json(kDefaultLimit)},
        },
    };
}

Result<nlohmann::json> CodeGrepTool::execute(nlohmann::json args, const ToolContext&) const {
    const auto pattern = picked_string(args, "pattern");
    if (!pattern) return std::unexpected(invalid_argument("pattern is required"));
    GrepOptions options;
    options.ignore_case = picked_true(args, "ignore_case");
    // One number sets both sides: context 2 asks for up to two lines before and two after each
    // match.
    options.before_context = options.after_context = picked_count(args, "context").value_or(0);
    // A limit above the maximum is lowered to it without an error.
    const std::uint64_t limit = std::min(picked_count(args, "limit").value_or(kDefaultLimit), kMaxLimit);
    // The page's text search reads a long result a page at a time: `offset`
    // matches are found and passed over, then `limit` more are answered. It is
    // not in the definition: models narrow a search instead.
    const std::uint64_t offset = limit == 0 ? 0 : picked_count(args, "offset").value_or(0);
    // The search has to find the skipped matches too. Offset 100 with limit 50 asks for 150, of
    // which the first 100 are dropped below.
    options.max_matches = offset + limit;
    std::optional<std::string> path = picked_string(args, "path");
    // An empty path means the same as none: the whole project is searched.
    if (path && path->empty()) path.reset();

    // The guard is used again by annotate after the search, so it has to stay alive until then.
    auto guard = QV_TRY(detail::read_index(store_));
    auto root = guard->project_root();
    if (!root) return std::unexpected(detail::index_failure(root.error()));

    stdfs::path target = *root;
    if (path) {
        auto resolved = core::project_relative_path(*root, *path);
        if (!resolved) return std::unexpected(invalid_argument("path escapes the workspace: " + *path));
        target = std::move(*resolved);
    }
    // With the error_code form, an unreadable or missing target becomes a "not found" answer
    // instead of an exception.
    std::error_code ec;
    const auto status = stdfs::status(target, ec);
    if (ec || !stdfs::exists(status)) {
        return std::unexpected(not_found_error("Path not found: " + core::path_text(target)));
    }
    // The text rules keep the path under the root; its links must not lead out either.
    if (path) {
        // Both sides are resolved because the root itself may be reached through a link; comparing
        // a real target with an unresolved root would then refuse valid paths. A link inside the
        // project that points to a folder elsewhere is refused here.
        const auto real_target = resolve_real_path(target);
        const auto real_root = resolve_real_path(*root);
        if (!real_target || !real_root || !path_within(*real_target, *real_root)) {
            return std::unexpected(invalid_argument("path escapes the workspace: " + *path));
        }
        // Testing the real path also catches a link that leads into the data folder under another
        // name.
        if (in_studio_data_folder(*real_target, *real_root)) return std::unexpected(in_studio_data(*path));
    }

    auto found = grep_workspace(target, *pattern, options);
    if (!found) return std::unexpected(invalid_argument(core::display(found.error())));
    // The minimum keeps the erase inside the list: with 30 matches and offset 100, all 30 go and
    // the page is empty.
    found->erase(found->begin(),
                 found->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(offset, found->size())));
    // Runs after the erase so that skipped matches aren't looked up, and before the loop below
    // shortens the paths.
    annotate(*found, *guard);

    nlohmann::json matches = nlohmann::json::array();
    for (auto& match : *found) {
        match.path = core::strip_project_root(match.path, *root);
        matches.push_back(match.to_json());
    }
    // Read before matches is moved into the answer. It counts this page only, without the matches
    // skipped by offset.
    const std::size_t total = matches.size();
    return nlohmann::json{
        {"matches", std::move(matches)},
        {"pattern", *pattern},
        {"total", total},
        {"truncated", total >= limit},
    };
}

}  // namespace quorvane::agent_tools
