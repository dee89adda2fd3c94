// Finding the import statement under a cursor.
#include "index/import_lines.hpp"

#include "index/parser_steps.hpp"
#include "quorvane/core/index/target_choice.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::core {

namespace {

using languages::field;
using languages::node_kind;
using languages::node_text;

// Both ends count as inside: a tree-sitter end point lies just past the last character, so in
// `import os` the name spans columns 7 to 9 and a cursor at 9 still matches. Two nodes that touch
// can therefore both contain the same point.
bool contains(TSNode node, TSPoint point) {
    const TSPoint start = ts_node_start_point(node);
    const TSPoint end = ts_node_end_point(node);
    const auto before = [](TSPoint a, TSPoint b) { return a.row < b.row || (a.row == b.row && a.column <= b.column); };
    return before(start, point) && before(point, end);
}

// Serves both Python forms. A plain `import a, b` names modules only and leaves `name` unset; the
// `from` form has one module and may add the imported name under the cursor.
std::optional<ImportAtCursor> python_import(TSNode statement, TSPoint point, std::string_view source) {
    ImportAtCursor found;
    if (node_kind(statement) == "import_statement") {
        for (const TSNode name : languages::children_in_field(statement, "name")) {
            // For `import numpy as np` the module is the inner `numpy`, while the cursor test
            // below covers the whole aliased node, so standing on `np` finds `numpy` too.
            const TSNode module = node_kind(name) == "aliased_import" ? field(name, "name").value_or(name) : name;
            // The first module is the fallback for a cursor on the keyword or a comma. In `import
            // a, b` with the cursor on `b`, `a` is taken first and then replaced.
            if (found.module.empty() || contains(name, point)) found.module = node_text(module, source);
            if (contains(name, point)) break;
        }
        found.written = found.module;
        return found.module.empty() ? std::nullopt : std::optional<ImportAtCursor>(found);
    }
    const auto module = field(statement, "module_name");
    if (!module) return std::nullopt;
    found.module = node_text(*module, source);
    found.written = found.module;
    for (const TSNode name : languages::children_in_field(statement, "name")) {
        // No match leaves `name` unset, so a cursor on the module or the keywords yields the
        // module alone. In `from m import a as b`, a cursor on `b` yields `a`.
        if (!contains(name, point)) continue;
        const TSNode original = node_kind(name) == "aliased_import" ? field(name, "name").value_or(name) : name;
        found.name = node_text(original, source);
        found.written = *found.name;
    }
    return found;
}

std::optional<ImportAtCursor> script_import(TSNode statement, TSPoint point, std::string_view source) {
    ImportAtCursor found;
    const auto module = field(statement, "source");
    if (!module) return std::nullopt;
    found.module = import_symbol_module(node_text(*module, source));
    found.written = found.module;
    const auto clause = languages::first_child_of_kind(statement, "import_clause");
    // A cursor on the path or a keyword, or an import with no clause such as `import './m'`, asks
    // about the module itself.
    if (!clause || !contains(*clause, point)) return found;
    for (std::uint32_t i = 0, n = ts_node_named_child_count(*clause); i < n; ++i) {
        const TSNode part = ts_node_named_child(*clause, i);
        if (!contains(part, point)) continue;
        if (node_kind(part) == "identifier") {
            // A default import binds a local name of the file's choosing to the export called
            // `default`. For `import React from 'react'` the result has name `default` and written
            // `React`.
            found.name = "default";
            found.written = node_text(part, source);
        } else if (node_kind(part) == "named_imports") {
            // A cursor on a brace or comma matches no specifier and keeps the module alone. In `{a
            // as b}` the `name` field is `a`, the exported side.
            for (const TSNode spec : languages::named_children_of_kind(part, "import_specifier")) {
                if (!contains(spec, point)) continue;
                if (const auto name = field(spec, "name")) {
                    found.name = node_text(*name, source);
                    found.written = *found.name;
                }
            }
        }
    }
    return found;
}

// `const x = require('./m')`, `const {a, b: c} = require('./m')`.
std::optional<ImportAtCursor> script_require(TSNode declarator, TSPoint point, std::string_view source) {
    const auto value = field(declarator, "value");
    // None here means "not a require", and the caller goes on climbing. `require('./m').x` ends
    // here, since its value is a member expression.
    if (!value || node_kind(*value) != "call_expression") return std::nullopt;
    const auto callee = field(*value, "function");
    const auto args = field(*value, "arguments");
    if (!callee || !args || node_text(*callee, source) != "require") return std::nullopt;
    const auto first = languages::first_named_child(*args);
    if (!first || node_kind(*first) != "string") return std::nullopt;
    ImportAtCursor found;
    found.module = import_symbol_module(node_text(*first, source));
    found.written = found.module;
    const auto pattern = field(declarator, "name");
    // With `const x = require('./m')` the left side is a plain identifier, so even a cursor on `x`
    // means the module.
    if (!pattern || node_kind(*pattern) != "object_pattern" || !contains(*pattern, point)) return found;
    for (std::uint32_t i = 0, n = ts_node_named_child_count(*pattern); i < n; ++i) {
        const TSNode part = ts_node_named_child(*pattern, i);
        if (!contains(part, point)) continue;
        if (node_kind(part) == "shorthand_property_identifier_pattern") {
            found.name = node_text(part, source);
        } else if (node_kind(part) == "pair_pattern") {
            // In `{b: c}` the key `b` is the module's own name and `c` the local one, so the key
            // is taken wherever in the pair the cursor stands.
            if (const auto key = field(part, "key")) found.name = node_text(*key, source);
        }
        if (found.name) found.written = *found.name;
    }
    return found;
}

}  // namespace

std::optional<ImportAtCursor> import_at(std::string_view content, const languages::LanguageEntry& entry,
                                        std::uint32_t line, std::uint32_t col) {
    const std::string_view language = entry.name;
    const bool python = language == "python";
    const bool script = language == "javascript" || language == "typescript" || language == "tsx";
    const bool c_family = language == "c" || language == "cpp";
    if ((!python && !script && !c_family) || line == 0) return std::nullopt;
    auto tree = parse_tree(content, entry);
    if (!tree) return std::nullopt;
    const TSNode root = ts_tree_root_node(tree->get());
    const TSPoint point{line - 1, col};
    TSNode node = ts_node_descendant_for_point_range(root, point, point);
    // Climbs from the smallest node at the cursor towards the root, whose parent is null, and
    // gives up after 32 nodes.
    for (int step = 0; step < 32 && !ts_node_is_null(node); ++step, node = ts_node_parent(node)) {
        const std::string_view kind = node_kind(node);
        if (python && (kind == "import_statement" || kind == "import_from_statement")) {
            return python_import(node, point, content);
        }
        if (script && kind == "import_statement") return script_import(node, point, content);
        if (script && kind == "variable_declarator") {
            // A declarator that is no require does not end the search; its ancestors are still
            // looked at.
            if (auto found = script_require(node, point, content)) return found;
        }
        if (c_family && kind == "preproc_include") {
            const auto path = field(node, "path");
            if (!path) return std::nullopt;
            ImportAtCursor found;
            found.module = import_symbol_module(node_text(*path, content));
            found.written = found.module;
            return found;
        }
        // Past the statement the cursor stands in: no import around it.
        if (kind.ends_with("statement") || kind == "function_definition" || kind == "class_definition" ||
            kind == "expression_statement") {
            // The import statements' own kinds also end in `statement`, so this test has to stay
            // below the branches that return for them.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace quorvane::core
