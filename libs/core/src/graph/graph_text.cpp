/*
 * Appends a graph node or edge to the end of the caller's string as one JSON object. A
 * JsonObjectText opens its brace when built and closes it when destroyed, so C++ scopes decide the
 * nesting. Nested writers and arrays all append to that same string, through the reference key()
 * returns. Nothing sorts the members, so the order of the calls is the order in the output, and a
 * new member must go in at its place in byte order.
 */
#include "graph/graph_text.hpp"

namespace quorvane::core::detail {

namespace {

// The display as display_json() gives it once the tree sorts its members:
// badges and details only when not empty; a row's value and source only
// when present.
void append_display(std::string& out, const SymbolDisplay& display) {
    JsonObjectText object(out);
    if (!display.badges.empty()) {
        // Another name for out, not a separate buffer, so the brackets and items land right after
        // the key.
        std::string& list = object.key("badges");
        list += '[';
        for (std::size_t i = 0; i < display.badges.size(); ++i) {
            if (i) list += ',';
            append_json_string(list, display.badges[i]);
        }
        list += ']';
    }
    if (!display.details.empty()) {
        std::string& list = object.key("details");
        list += '[';
        for (std::size_t i = 0; i < display.details.size(); ++i) {
            if (i) list += ',';
            const auto& row = display.details[i];
            // Closes at the end of each pass, before the next comma or the final bracket: two rows
            // give [{...},{...}].
            JsonObjectText detail(list);
            detail.text("key", row.key);
            if (row.source) {
                // The if block ends this object's life, so its brace is written before "style"
                // follows in the row.
                JsonObjectText source(detail.key("source"));
                source.integer("column", row.source->column);
                source.integer("line", row.source->line);
            }
            detail.text("style", row.style);
            detail.optional_text("value", row.value);
        }
        list += ']';
    }
    object.text("label", display.label);
}

}  // namespace

JsonObjectText::JsonObjectText(std::string& out) : out_(out) { out_ += '{'; }

JsonObjectText::~JsonObjectText() { out_ += '}'; }

std::string& JsonObjectText::key(std::string_view name) {
    // On a fresh object key("id") gives {"id": and a following key("kind") gives ,"kind": so each
    // key needs exactly one value appended before the next.
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, name);
    out_ += ':';
    return out_;
}

void JsonObjectText::text(std::string_view name, std::string_view value) { append_json_string(key(name), value); }

void append_graph_node(std::string& out, const GraphNode& node) {
    JsonObjectText object(out);
    if (node.display) append_display(object.key("display"), *node.display);
    object.optional_text("dominant_language", node.dominant_language);
    object.optional_text("file", node.file);
    object.optional_integer("file_count", node.file_count);
    // A name sorts before longer names it begins: file, file_count, file_id.
    object.optional_text("file_id", node.file_id);
    object.text("id", node.id);
    object.optional_text("kind", node.kind);
    object.optional_text("language", node.language);
    object.optional_integer("line", node.line);
    object.optional_integer("line_end", node.line_end);
    object.text("name", node.name);
    object.optional_text("parent_id", node.parent_id);
    object.optional_text("path", node.path);
    object.optional_text("role", node.role);
    object.optional_text("signature", node.signature);
    object.optional_integer("symbol_count", node.symbol_count);
    object.text("type", node.type);
    object.optional_text("visibility", node.visibility);
}

void append_graph_edge(std::string& out, const GraphEdge& edge) {
    JsonObjectText object(out);
    object.optional_text("direction", edge.direction);
    object.optional_text("file", edge.file);
    object.text("kind", edge.kind);
    object.optional_integer("line", edge.line);
    object.text("source", edge.source);
    object.optional_text("source_name", edge.source_name);
    if (edge.target) {
        object.text("target", *edge.target);
    } else {
        // Unlike the optional members, a missing target stays in the object, as an unquoted null.
        object.key("target") += "null";
    }
    object.optional_text("target_name", edge.target_name);
    object.optional_integer("weight", edge.weight);
}

}  // namespace quorvane::core::detail
