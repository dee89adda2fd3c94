#pragma once
// edit_file: changes one existing text file through a list of edits applied
// in order in memory (replace a text, insert a line, delete a range of
// lines), then writes the result once through a temporary file and a rename,
// or hands it back as a preview on a dry run. An edit that does not fit the
// text is skipped and not counted; a search text that is empty never fits.
#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::agent_tools {

struct ReplaceEdit {
    std::string search;
    std::string replace;
};
// Puts `content` in as a new line after the first `line` lines.
struct InsertEdit {
    std::uint64_t line = 0;
    std::string content;
};
// Removes the lines [start_line, end_line), counted from 0.
struct DeleteEdit {
    std::uint64_t start_line = 0;
    std::uint64_t end_line = 0;
};
using Edit = std::variant<ReplaceEdit, InsertEdit, DeleteEdit>;

struct EditOutcome {
    std::string text;
    std::uint64_t applied = 0;
};

// Applies the edits in order to `text`. Lines end at "\n" (a "\r" before it
// goes with it; a final line break starts no further line); after an insert
// or a delete the text has "\n" breaks and none at its end.
EditOutcome apply_edits(std::string text, const std::vector<Edit>& edits);

// Reads one edit as the tool's arguments give it ({"type": "replace", ...});
// a failure is the decoder message.
Result<Edit> decode_edit(const nlohmann::json& value);

class EditFileTool final : public LibraryTool {
public:
    explicit EditFileTool(StoreHandle store) : store_(std::move(store)) {}
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;

private:
    StoreHandle store_;
};

}  // namespace quorvane::agent_tools
