/*
 * Reads files for the two reading tools and returns text cut to size, along with size, times,
 * language and change history. Both tools parse the same options and pass each resolved path to
 * one shared reader, which checks the file, loads it, and stops early if the bytes look binary.
 * Text is made valid UTF-8, then cut by the line rules, and only then by the byte cap. The
 * single-file tool returns one object, the other an array in the order of its paths.
 */
#include "quorvane/agent_tools/filesystem/read_file.hpp"

#include "filesystem/text_lines.hpp"
#include "filesystem/write_file.hpp"
#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/base/file_io.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/base/time.hpp>
#include <quorvane/core/path.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

struct LanguageByExtension {
    std::string_view extension;
    std::string_view language;
};

// The array size must match the number of rows. With too few rows the spare ones would have an
// empty extension, which would match a name ending in a dot. Extensions are written in lower case
// without the dot.
constexpr std::array<LanguageByExtension, 37> kLanguages = {{
    {"c", "c"},
    {"h", "c"},
    {"cpp", "cpp"},
    {"cc", "cpp"},
    {"cxx", "cpp"},
    {"hpp", "cpp"},
    {"cs", "csharp"},
    {"css", "css"},
    {"scss", "css"},
    {"sass", "css"},
    {"csv", "csv"},
    {"go", "go"},
    {"htm", "html"},
    {"html", "html"},
    {"java", "java"},
    {"js", "javascript"},
    {"jsx", "javascript"},
    {"json", "json"},
    {"kt", "kotlin"},
    {"kts", "kotlin"},
    {"md", "markdown"},
    {"php", "php"},
    {"py", "python"},
    {"rb", "ruby"},
    {"rs", "rust"},
    {"sh", "shell"},
    {"bash", "shell"},
    {"sql", "sql"},
    {"swift", "swift"},
    {"toml", "toml"},
    {"ts", "typescript"},
    {"tsx", "typescript"},
    {"txt", "plaintext"},
    {"log", "plaintext"},
    {"xml", "xml"},
    {"yml", "yaml"},
    {"yaml", "yaml"},
}};

// The file's times and read-only flag, from one statx.
struct FileFacts {
    std::uint64_t size = 0;
    std::optional<std::string> modified;
    std::optional<std::string> created;
    bool readonly = false;
};

// Times before 1970 are negative and are shown as the start of 1970.
std::string utc_text(std::int64_t seconds) { return base::format_rfc3339_seconds(std::max<std::int64_t>(0, seconds)); }

// On failure the system's message goes into the error argument and the result is empty; on success
// the argument is left alone.
std::optional<FileFacts> read_facts(const stdfs::path& path, std::string& error) {
    // With no flags set, statx follows links, so the facts describe the file a link points to.
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    FileFacts facts;
    facts.size = st.stx_size;
    facts.modified = utc_text(st.stx_mtime.tv_sec);
    // Not every file system keeps a creation time.
    if (st.stx_mask & STATX_BTIME) facts.created = utc_text(st.stx_btime.tv_sec);
    // Read-only means that no write bit is set for owner, group or others: 0444 is read-only, 0644
    // is not. It does not tell whether this process may write.
    facts.readonly = (st.stx_mode & 0222) == 0;
    return facts;
}

// Joins the lines from the first index up to, but not including, the second, with no newline at
// the end. The caller must keep the second index within the list.
std::string join(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += '\n';
        out += lines[i];
    }
    return out;
}

// The line rules: a slice, else a head and tail, else the first lines.
ShownText apply_line_rules(const std::vector<std::string_view>& lines, const ReadOptions& options) {
    const std::uint64_t n = lines.size();
    ShownText shown;
    shown.total_lines = n;
    // The end line is looked at only when a start line is given.
    if (options.start_line) {
        const std::uint64_t first = *options.start_line == 0 ? 0 : *options.start_line - 1;
        const std::uint64_t end = options.end_line ? std::min(*options.end_line, n) : n;
        if (first < end) {
            shown.content = join(lines, first, end);
            shown.returned_lines = end - first;
            shown.truncated = end < n;
        }
        return shown;
    }
    if (options.head_tail) {
        const std::uint64_t h = *options.head_tail;
        if (h < n && 2 * h < n) {  // the first test keeps 2 * h from overflowing
            shown.content = join(lines, 0, h) + "\n\n... (" + std::to_string(n - 2 * h) + " lines omitted) ...\n\n" +
                            join(lines, n - h, n);
            shown.returned_lines = 2 * h;
            shown.truncated = true;
        } else {
            shown.content = join(lines, 0, n);
            shown.returned_lines = n;
        }
        return shown;
    }
    const std::uint64_t m = options.max_lines.value_or(kDefaultReadMaxLines);
    const std::uint64_t kept = std::min(m, n);
    shown.content = join(lines, 0, kept);
    shown.returned_lines = kept;
    // Reaching the limit exactly is not truncation: 3 lines with a limit of 3 are complete, 4
    // lines are not.
    shown.truncated = n > m;
    return shown;
}

// Cuts the content to at most the given number of bytes and appends a notice; a cap of 0 means no
// cap. The length in the notice is that of the content left by the line rules, not of the file.
void apply_byte_cap(ShownText& shown, std::uint64_t cap) {
    const std::uint64_t length = shown.content.size();
    if (cap == 0 || length <= cap) return;
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no character
    // is split. For the bytes 61 C3 A9 and a cap of 2, the byte at index 2 is a continuation, so
    // the cut moves to 1 and only the first letter stays. Reading at the cut is in range because
    // the content is longer than the cap.
    std::size_t cut = cap;
    while (cut > 0 && (static_cast<unsigned char>(shown.content[cut]) & 0xC0) == 0x80) --cut;
    shown.content.resize(cut);
    // The notice is added after the cut, so the final content can be longer than the cap, and the
    // returned byte count includes it.
    shown.content += "\n\n... [truncated: " + std::to_string(cut) + " of " + std::to_string(length) + " bytes shown (" +
                     std::to_string(shown.total_lines) +
                     " lines in file). Read a slice with start_line/end_line or head_tail, or raise max_bytes.]";
    shown.truncated = true;
}

// Options that were not given stay empty here. Their defaults are chosen where they are used,
// which lets the line rules tell an absent start line from a given one.
Result<ReadOptions> read_options(const ParamReader& reader) {
    ReadOptions options;
    options.max_lines = QV_TRY(reader.optional<std::uint64_t>("max_lines", decode_u64));
    options.start_line = QV_TRY(reader.optional<std::uint64_t>("start_line", decode_u64));
    options.end_line = QV_TRY(reader.optional<std::uint64_t>("end_line", decode_u64));
    options.head_tail = QV_TRY(reader.optional<std::uint64_t>("head_tail", decode_u64));
    options.max_bytes = QV_TRY(reader.optional<std::uint64_t>("max_bytes", decode_u64));
    options.history = QV_TRY(reader.optional<std::uint64_t>("history", decode_u64));
    options.history_full = QV_TRY(reader.optional<bool>("history_full", decode_bool));
    return options;
}

ToolParamSpec history_param() {
    return {"history",
            "Also list the last N commits that touched the file (sha, date, author, co-authors, subject), newest "
            "first; max " +
                std::to_string(kMaxHistoryCommits) +
                ". Without it the result carries only the last change and the working-tree status.",
            ParamType::Number, false, std::nullopt};
}

ToolParamSpec history_full_param() {
    return {"history_full", "With `history`: carry each commit's full message (the why), not only its subject.",
            ParamType::Boolean, false, nlohmann::json(false)};
}

}  // namespace

// Looks up the part after the last dot, matching case exactly. A name such as .bashrc, whose only
// dot comes first, has no extension, and archive.tar.gz is looked up as gz, which is not in the
// table. The returned view points into the constant table, so it stays valid.
std::optional<std::string_view> language_for_path(const stdfs::path& path) {
    // Kept as a named string because the extension below is a view into it.
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    for (const auto& entry : kLanguages) {
        if (entry.extension == extension) return entry.language;
    }
    return std::nullopt;
}

// Judges only a sample from the start of the data. A single zero byte decides at once; otherwise
// the share of control characters does, with tab, newline and carriage return left out of the
// count. Of 100 bytes, 10 control characters still pass as text and 11 do not. Bytes from 0x80 up
// are not counted, so text in other encodings can pass and is repaired later.
bool looks_binary(std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, kBinarySampleBytes);
    if (sample.empty()) return false;
    std::size_t control = 0;
    for (const char c : sample) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) return true;
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') ++control;
    }
    return control * 10 > sample.size();  // more than a tenth; exactly a tenth is text
}

ShownText shape_text(std::string_view bytes, const ReadOptions& options) {
    // Declared outside the branch because the text view may point into it and must stay valid
    // until the lines have been joined.
    std::string repaired;
    std::string_view text = bytes;
    if (!base::is_valid_utf8(bytes)) {
        repaired = base::utf8_lossy(bytes);
        text = repaired;
    }
    // The line rules run first, so the byte cap applies to the chosen lines and can still cut a
    // single very long line.
    ShownText shown = apply_line_rules(text_lines(text), options);
    apply_byte_cap(shown, options.max_bytes.value_or(kDefaultReadMaxBytes));
    return shown;
}

// An unknown language or a missing time appears as null, while the history key is left out
// altogether when there is none.
nlohmann::json ReadResult::to_json() const {
    nlohmann::json out{
        {"content", content},
        {"is_binary", is_binary},
        {"language", language ? nlohmann::json(*language) : nlohmann::json(nullptr)},
        {"metadata",
         {{"created", created ? nlohmann::json(*created) : nlohmann::json(nullptr)},
          {"modified", modified ? nlohmann::json(*modified) : nlohmann::json(nullptr)},
          {"readonly", readonly}}},
        {"path", path},
        {"returned_bytes", content.size()},
        {"returned_lines", returned_lines},
        {"size_bytes", size_bytes},
        {"total_lines", total_lines},
        {"truncated", truncated},
    };
    if (history) out["history"] = history->to_json();
    return out;
}

// Checks come before the read: a missing path, a path that is not a regular file and an oversized
// file each get their own error before any content is loaded. The path must already be resolved
// against the workspace, which both tools do first.
Result<ReadResult> read_one_file(const ToolContext& context, const stdfs::path& path, const ReadOptions& options) {
    const std::uint64_t max_file_bytes = context.max_file_bytes;
    ReadResult result;
    result.path = core::path_text(path);
    std::error_code ec;
    const auto status = stdfs::status(path, ec);
    if (ec || !stdfs::exists(status)) return std::unexpected(not_found_error("File not found: " + result.path));
    // Links have been followed by now, so a link to a regular file is accepted, while folders,
    // pipes and devices are refused.
    if (!stdfs::is_regular_file(status)) return std::unexpected(invalid_argument("Not a file: " + result.path));

    std::string why;
    const auto facts = read_facts(path, why);
    if (!facts) return std::unexpected(io_error(why));
    if (facts->size > max_file_bytes) {
        return std::unexpected(invalid_argument("File too large: " + std::to_string(facts->size) + " bytes (max " +
                                                std::to_string(max_file_bytes) + ")"));
    }
    result.size_bytes = facts->size;
    result.modified = facts->modified;
    result.created = facts->created;
    result.readonly = facts->readonly;

    // The limit is passed on here too, since the size was taken earlier and the file may have
    // grown since.
    auto bytes = read_workspace_file(context, path, max_file_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto language = language_for_path(path)) result.language = std::string(*language);
    // The request is capped at the maximum number of commits, and without a request the count is
    // 0. The history call is made either way.
    const std::size_t commits = options.history ? std::min<std::uint64_t>(*options.history, kMaxHistoryCommits) : 0;
    result.history = file_history(path, commits, options.history_full.value_or(false));

    // A binary file is a success, not an error: it returns without content or line counts but
    // keeps its size, times, language and history.
    if (looks_binary(*bytes)) {
        result.is_binary = true;
        return result;
    }
    ShownText shown = shape_text(*bytes, options);
    result.content = std::move(shown.content);
    result.total_lines = shown.total_lines;
    result.returned_lines = shown.returned_lines;
    result.truncated = shown.truncated;
    return result;
}

ToolDefinition ReadFileTool::definition() const {
    return ToolDefinition{
        "read_file",
        "Read a file with smart truncation and metadata. In a git repository the result also carries `history`: the "
        "last commit that touched the file (date, author, co-authors) and whether the working tree has uncommitted "
        "changes to it; ask `history: n` for the last n commits.",
        "filesystem",
        {
            {"path", "Path to the file to read", ParamType::String, true, std::nullopt},
            {"max_lines", "Maximum number of lines to return (default: 2000)", ParamType::Number, false,
             nlohmann::json(kDefaultReadMaxLines)},
            {"start_line", "Start line (1-indexed)", ParamType::Number, false, std::nullopt},
            {"end_line", "End line (1-indexed, inclusive)", ParamType::Number, false, std::nullopt},
            {"head_tail", "Show first N + last N lines with omission marker", ParamType::Number, false, std::nullopt},
            {"max_bytes",
             "Byte cap on the returned content, applied after the line rules (default: 98304). A one-line file is "
             "still cut here.",
             ParamType::Number, false, nlohmann::json(kDefaultReadMaxBytes)},
            history_param(),
            history_full_param(),
        },
    };
}

Result<nlohmann::json> ReadFileTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader = QV_TRY(ParamReader::open(
        args, "ReadParams",
        {"path", "max_lines", "start_line", "end_line", "head_tail", "max_bytes", "history", "history_full"}));
    const auto path = QV_TRY(reader.required<std::string>("path", decode_string));
    // The options are parsed before the path is resolved, so a bad option is reported before the
    // file is looked at.
    const ReadOptions options = QV_TRY(read_options(reader));
    const stdfs::path resolved = QV_TRY(resolve_workspace_path(context, path));
    const ReadResult result = QV_TRY(read_one_file(context, resolved, options));
    return result.to_json();
}

ToolDefinition ReadFilesTool::definition() const {
    return ToolDefinition{
        "read_files",
        "Read multiple files in parallel. Each result carries the same `history` as read_file (last change + who, "
        "uncommitted flag; `history: n` for the last n commits).",
        "filesystem",
        {
            {"paths", "Array of file paths to read", ParamType::Array, true, std::nullopt},
            {"max_lines", "Maximum lines per file (default: 2000)", ParamType::Number, false,
             nlohmann::json(kDefaultReadMaxLines)},
            history_param(),
            history_full_param(),
        },
    };
}

// One set of options applies to each path in the list, so a start line or byte cap is used for
// every file alike, and the cap counts per file, not for the whole result.
Result<nlohmann::json> ReadFilesTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader = QV_TRY(ParamReader::open(
        args, "BatchReadParams",
        {"paths", "max_lines", "start_line", "end_line", "head_tail", "max_bytes", "history", "history_full"}));
    const auto paths = QV_TRY(reader.required<std::vector<std::string>>("paths", decode_string_list));
    const ReadOptions options = QV_TRY(read_options(reader));
    nlohmann::json results = nlohmann::json::array();
    // One after another; the first failure ends the call.
    for (const auto& path : paths) {
        // A path that cannot be resolved or read returns its error in place of the array, and the
        // results gathered so far are dropped. A path listed twice is read twice.
        const stdfs::path resolved = QV_TRY(resolve_workspace_path(context, path));
        const ReadResult result = QV_TRY(read_one_file(context, resolved, options));
        results.push_back(result.to_json());
    }
    return results;
}

}  // namespace quorvane::agent_tools
