/*
 * Applies a list of replace, insert and delete edits to one text file. decode_edit turns each JSON
 * object into an Edit, and apply_edits runs them in order over a string in memory, each edit
 * seeing the result of the one before. An edit that does not fit is skipped and shows only in the
 * count of applied ones. The file is read once and written once at the end, after which the index
 * is told; a dry run returns the text instead and stops before both.
 */
#include "quorvane/agent_tools/filesystem/edit_file.hpp"

#include "filesystem/text_lines.hpp"
#include "filesystem/write_file.hpp"
#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/filesystem/index_sync.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/base/file_io.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/path.hpp>

#include <string_view>
#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

// The first pass adds up the sizes so that the output is allocated once. Text and break are
// written back as they were split, so lines nobody edited come out byte for byte the same.
std::string join_lines(const std::vector<BrokenLine>& lines) {
    std::size_t size = 0;
    for (const auto& line : lines) size += line.text.size() + line.end.size();
    std::string out;
    out.reserve(size);
    for (const auto& line : lines) {
        out += line.text;
        out += line.end;
    }
    return out;
}

// Every occurrence of `search` (not empty) replaced, scanning from the start
// without overlaps; none when it does not occur.
std::optional<std::string> replace_all(std::string_view text, std::string_view search, std::string_view replace) {
    std::size_t found = text.find(search);
    if (found == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (found != std::string_view::npos) {
        out.append(text, from, found - from);
        out += replace;
        // The search goes on in the old text behind the match, so inserted text is never searched
        // again: replacing "a" with "aa" in "aa" gives "aaaa" and ends. Replacing "aa" with "b" in
        // "aaa" gives "ba", as the third "a" has no partner left.
        from = found + search.size();
        found = text.find(search, from);
    }
    out.append(text, from);
    return out;
}

// Returns false when the edit does not fit, and in that case `text` is untouched, because every
// refusal comes before the first assignment to it.
bool apply_one(std::string& text, const Edit& edit) {
    if (const auto* r = std::get_if<ReplaceEdit>(&edit)) {
        // replace_all moves on by the length of `search`, so an empty one would keep its loop in
        // the same place forever.
        if (r->search.empty()) return false;  // an empty text fits nowhere in particular
        auto replaced = replace_all(text, r->search, r->replace);
        if (!replaced) return false;
        text = std::move(*replaced);
        return true;
    }
    // A line edit changes the lines it names and nothing else: every other
    // line keeps its own break (CRLF, LF or a lone CR) and the text its final
    // break or the lack of one. An inserted line ends as the line before it
    // does (the first line's break at the top), or with the text's first
    // break after a last line that had none, which then gets it.
    std::vector<BrokenLine> lines = lines_with_breaks(text);
    // Has to be read before the lines change, since the insert and delete below may replace the
    // last line.
    const bool ends_open = !lines.empty() && lines.back().end.empty();
    if (const auto* i = std::get_if<InsertEdit>(&edit)) {
        // A line equal to the line count is valid and appends: a text of 3 lines accepts 0 to 3.
        if (i->line > lines.size()) return false;
        std::string_view first_break = "\n";
        for (const auto& line : lines) {
            if (!line.end.empty()) {
                first_break = line.end;
                break;
            }
        }
        // BrokenLine holds views. They point into the edit, the old text or a literal, all of
        // which live until join_lines has copied them.
        BrokenLine added{i->content, first_break};
        if (i->line > 0 && !lines[i->line - 1].end.empty()) added.end = lines[i->line - 1].end;
        if (i->line == lines.size() && (lines.empty() || ends_open)) {
            if (!lines.empty()) lines.back().end = first_break;
            added.end = {};
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i->line), added);
    } else {
        const auto& d = std::get<DeleteEdit>(edit);
        // The range is zero-based with an exclusive end. With 3 lines, 1 to 3 removes the last
        // two, while 2 to 2 and 3 to 4 are refused. These bounds also keep the iterator arithmetic
        // below inside the vector.
        if (d.start_line >= lines.size() || d.end_line > lines.size() || d.start_line >= d.end_line) return false;
        const bool to_the_end = d.end_line == lines.size();
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(d.start_line),
                    lines.begin() + static_cast<std::ptrdiff_t>(d.end_line));
        // Deleting "b" from "a\nb" leaves "a", not "a\n", because the old text had no final break.
        if (to_the_end && ends_open && !lines.empty()) lines.back().end = {};
    }
    text = join_lines(lines);  // the views into the old text are read before it is replaced
    return true;
}

}  // namespace

// Line numbers refer to the text as earlier edits left it. On "a\nb\nc", deleting 0 to 1 and then
// 1 to 2 removes "a" and "c" and leaves "b". A replace counts as one applied edit however many
// occurrences it changed.
EditOutcome apply_edits(std::string text, const std::vector<Edit>& edits) {
    EditOutcome outcome{std::move(text), 0};
    for (const auto& edit : edits) {
        if (apply_one(outcome.text, edit)) ++outcome.applied;
    }
    return outcome;
}

Result<Edit> decode_edit(const nlohmann::json& value) {
    if (!value.is_object()) {
        return fail(
            decode_error("invalid type: " + unexpected_json_text(value) + ", expected internally tagged enum Edit"));
    }
    auto tag = value.find("type");
    if (tag == value.end()) return fail(decode_error(ParamReader::missing_field("type")));
    // Checked before get_ref, which throws when the JSON value is not a string.
    if (!tag->is_string()) {
        return fail(decode_error("invalid type: " + unexpected_json_text(*tag) + ", expected variant identifier"));
    }
    const std::string& type = tag->get_ref<const std::string&>();
    if (type == "replace") {
        const auto reader = QV_TRY(ParamReader::read(value, "struct variant Edit::Replace", {"search", "replace"}));
        ReplaceEdit edit;
        edit.search = QV_TRY(reader.field<std::string>("search", decode_string));
        edit.replace = QV_TRY(reader.field<std::string>("replace", decode_string));
        return edit;
    }
    if (type == "insert") {
        const auto reader = QV_TRY(ParamReader::read(value, "struct variant Edit::Insert", {"line", "content"}));
        InsertEdit edit;
        edit.line = QV_TRY(reader.field<std::uint64_t>("line", decode_u64));
        edit.content = QV_TRY(reader.field<std::string>("content", decode_string));
        return edit;
    }
    if (type == "delete") {
        const auto reader = QV_TRY(ParamReader::read(value, "struct variant Edit::Delete", {"start_line", "end_line"}));
        DeleteEdit edit;
        edit.start_line = QV_TRY(reader.field<std::uint64_t>("start_line", decode_u64));
        edit.end_line = QV_TRY(reader.field<std::uint64_t>("end_line", decode_u64));
        return edit;
    }
    return fail(decode_error("unknown variant `" + type + "`, expected one of `replace`, `insert`, `delete`"));
}

ToolDefinition EditFileTool::definition() const {
    return ToolDefinition{
        "edit_file",
        "Edit a file (replace, insert, or delete)",
        "filesystem",
        {
            {"path", "Path to the file to edit", ParamType::String, true, std::nullopt},
            {"edits",
             "Array of edit operations, each one of: "
             "{\"type\":\"replace\",\"search\":\"<exact existing text>\",\"replace\":\"<new text>\"} | "
             "{\"type\":\"insert\",\"line\":<insert AFTER this line; 0 = top>,\"content\":\"<text>\"} | "
             "{\"type\":\"delete\",\"start_line\":<0-based first>,\"end_line\":<0-based, exclusive>}. Prefer replace.",
             ParamType::Array, true, std::nullopt},
            {"dry_run", "Preview changes without writing", ParamType::Boolean, false, nlohmann::json(false)},
        },
    };
}

Result<nlohmann::json> EditFileTool::execute(nlohmann::json args, const ToolContext& context) const {
    const auto reader = QV_TRY(ParamReader::open(args, "EditParams", {"path", "edits", "dry_run"}));
    const auto path = QV_TRY(reader.required<std::string>("path", decode_string));
    const auto edits = QV_TRY(reader.required<std::vector<Edit>>("edits", decode_list<Edit>(decode_edit)));
    const bool dry_run = QV_TRY(reader.or_default<bool>("dry_run", decode_bool, false));

    const stdfs::path target = QV_TRY(resolve_workspace_write_path(context, path));
    const std::string shown = core::path_text(target);
    std::error_code ec;
    const auto status = stdfs::status(target, ec);
    if (!stdfs::exists(status)) return std::unexpected(not_found_error("File not found: " + shown));
    // A pipe or a device would be waited on or read without end; a folder cannot be read.
    if (!stdfs::is_regular_file(status)) return std::unexpected(io_error("Not a regular file: " + shown));
    auto text = read_workspace_file(context, target);
    if (!text) return std::unexpected(text.error());
    // The text may go out as the preview, and nlohmann's dump throws by default on invalid UTF-8.
    if (!base::is_valid_utf8(*text)) return std::unexpected(io_error("stream did not contain valid UTF-8"));

    EditOutcome outcome = apply_edits(std::move(*text), edits);
    // An edit that did not fit is no error here: the caller learns of it by comparing
    // edits_applied with the number of edits sent.
    nlohmann::json answer{{"dry_run", dry_run}, {"edits_applied", outcome.applied}, {"path", shown}};
    if (dry_run) {
        answer["preview"] = std::move(outcome.text);
        return answer;
    }
    // Written back even when no edit fitted, as the caller asked for a write.
    QV_TRY(write_workspace_file(context, target, outcome.text));
    IndexSync sync = IndexSync::open(store_, context);
    sync.file_changed(context, target);
    // The key is present in both modes, null after a real write, so the answer keeps one shape.
    answer["preview"] = nullptr;
    return answer;
}

}  // namespace quorvane::agent_tools
