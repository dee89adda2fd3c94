/*
 * Walks a folder below the workspace and answers a JSON object with the entries that match a glob
 * and a type filter. Arguments are decoded and the folder checked before the walk starts, so a bad
 * request costs no scan. The walker from tool_walk applies the ignore rules, depth limit and glob;
 * the callback then filters by type, counts and collects. The callback's return value steers the
 * walk: true goes on, false ends it once the result cap is exceeded.
 */
#include "quorvane/agent_tools/filesystem/search_files.hpp"

#include "filesystem/tool_walk.hpp"
#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/core/path.hpp>
#include <quorvane/fs/gitignore.hpp>

#include <algorithm>
#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

enum class FileTypeFilter { Files, Dirs, Both };

// Accepts "dirs" or {"dirs": null}. An object with two members, or with a value other than null,
// fails as an invalid type, while a well-formed but unlisted name such as "Dirs" fails as an
// unknown variant.
Result<FileTypeFilter> decode_file_type(const nlohmann::json& value) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        text = value.begin().key();  // the one-member form names the value as its key: {"dirs": null}
    } else {
        return fail(decode_error("invalid type: " + unexpected_json_text(value) + ", expected string or map"));
    }
    if (text == "files") return FileTypeFilter::Files;
    if (text == "dirs") return FileTypeFilter::Dirs;
    if (text == "both") return FileTypeFilter::Both;
    return fail(decode_error("unknown variant `" + text + "`, expected one of `files`, `dirs`, `both`"));
}

bool kept(FileTypeFilter filter, bool is_dir) {
    switch (filter) {
        case FileTypeFilter::Files: return !is_dir;
        case FileTypeFilter::Dirs: return is_dir;
        case FileTypeFilter::Both: return true;
    }
    return true;
}

// A glob that gitignore reads as a blank line or a comment chooses nothing.
bool chooses_nothing(std::string_view glob) {
    // Only a `#` in the very first column makes a comment, so " #x" is still a glob, while "" and
    // "   " have no character to find and choose nothing.
    const auto first = glob.find_first_not_of(' ');
    return first == std::string_view::npos || glob.starts_with('#');
}

}  // namespace

ToolDefinition SearchFilesTool::definition() const {
    return ToolDefinition{
        "search_files",
        "Search for files by name/path pattern",
        "filesystem",
        {
            {"path", "Root directory to search in", ParamType::String, true, std::nullopt},
            {"pattern", "Glob pattern to match (e.g. '*.rs', 'test_*')", ParamType::String, false, std::nullopt},
            {"max_depth", "Maximum directory depth", ParamType::Number, false, nlohmann::json(kDefaultMaxDepth)},
            {"max_results", "Maximum number of results", ParamType::Number, false, nlohmann::json(kDefaultMaxResults)},
            {"file_type", "Filter by type: files, dirs, or both", ParamType::String, false, nlohmann::json("files")},
        },
    };
}

Result<nlohmann::json> SearchFilesTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader =
        QV_TRY(ParamReader::open(args, "SearchParams", {"path", "pattern", "max_depth", "max_results", "file_type"}));
    const auto path = QV_TRY(reader.required<std::string>("path", decode_string));
    const auto pattern = QV_TRY(reader.optional<std::string>("pattern", decode_string));
    const auto max_depth = QV_TRY(reader.optional<std::uint64_t>("max_depth", decode_u64));
    const auto max_results = QV_TRY(reader.optional<std::uint64_t>("max_results", decode_u64));
    const auto file_type =
        QV_TRY(reader.or_default<FileTypeFilter>("file_type", decode_file_type, FileTypeFilter::Files));

    // This is the joined path, with links left in it; the results are made relative to this same
    // form.
    const stdfs::path dir = QV_TRY(resolve_workspace_path(context, path));
    std::error_code ec;
    const auto status = stdfs::status(dir, ec);
    // A status that cannot be read is reported as not found too.
    if (ec || !stdfs::exists(status))
        return std::unexpected(not_found_error("Path not found: " + core::path_text(dir)));
    if (!stdfs::is_directory(status)) {
        return std::unexpected(invalid_argument("Not a directory: " + core::path_text(dir)));
    }
    // The request can lower the context's limit but not raise it: 500 asked with a limit of 200
    // gives 200.
    const std::uint64_t cap = std::min(max_results.value_or(kDefaultMaxResults), context.max_results);

    fs::WalkerBuilder walker = tool_walker(dir, context);
    walker.max_depth(static_cast<std::size_t>(max_depth.value_or(kDefaultMaxDepth)));
    if (pattern && !chooses_nothing(*pattern)) {
        // Blank and comment globs are kept out above because they hold no rule either and would be
        // reported here as invalid.
        if (fs::GitignoreMatcher::compile("", *pattern).empty()) {
            return std::unexpected(internal_error("ignore error: invalid glob: " + *pattern));
        }
        walker.overrides({*pattern});
    }

    nlohmann::json matches = nlohmann::json::array();
    std::uint64_t total_scanned = 0;
    bool truncated = false;
    walker.walk_while([&](fs::WalkerItem item) {
        // Depth 0 is the searched folder itself, which is neither counted nor listed.
        if (!item || item->depth == 0) return true;  // walk errors are passed over
        // Counted before the type filter, so the total includes entries of the other type.
        ++total_scanned;
        const bool is_dir = item->is_dir();
        if (!kept(file_type, is_dir)) return true;
        // Tested before adding, so `truncated` means one more match really exists. With a cap of
        // 2, two files leave it false; a third sets it, giving 2 matches and a total of 3.
        if (matches.size() >= cap) {
            truncated = true;
            return false;
        }
        const stdfs::path relative = item->path.lexically_relative(dir);
        // Stays null for folders and for files whose size cannot be read.
        nlohmann::json size = nullptr;
        if (!is_dir) {
            if (auto bytes = entry_size(item->path, context.follow_links)) size = *bytes;
        }
        matches.push_back({{"is_dir", is_dir},
                           {"path", core::path_text(relative.empty() ? item->path : relative)},
                           {"size", std::move(size)}});
        return true;
    });
    return nlohmann::json{{"matches", std::move(matches)}, {"total_scanned", total_scanned}, {"truncated", truncated}};
}

}  // namespace quorvane::agent_tools
