/*
 * Parses a snippet, looks for a definition of a given kind and name, renders it and compares the
 * result with a table row. render_definition does the search, and expect_display calls it, checks
 * label, badges and detail rows, then sends the display through JSON and back. Each call builds
 * its own tree, so cases share no parse state and can run in any order.
 */
#pragma once
// Renders the display of one definition in a snippet, found the way parsing
// finds it: through the language's definition queries and name rule.
#include <gtest/gtest.h>

#include <ostream>

#include "quorvane/languages/display.hpp"
#include "quorvane/languages/display_helpers.hpp"
#include "tree_fixture.hpp"

namespace quorvane::languages::testing {

inline std::optional<SymbolDisplay> render_definition(std::string_view language, const std::string& source,
                                                      std::string_view name, SymbolKind kind) {
    // The tree has to outlive the nodes taken from it below, because a TSNode points into its
    // tree.
    ParsedTree tree(language, source);
    // The entry is used at once, so language must be a name the registry knows.
    const LanguageEntry* entry = language_registry().by_name(language);
    const CompiledQuery& query = *entry->queries().definitions;
    const auto name_index = query.capture_index("name");
    const auto definition_index = query.capture_index("definition");
    std::optional<SymbolDisplay> found;
    query.for_each_match(tree.root(), tree.source(), [&](const TSQueryMatch& match) {
        // The callback does not end the walk, so testing found first is what keeps the earliest
        // match when several fit.
        if (found || entry->definitions[query.text_index(match.pattern_index)].kind != kind) return;
        std::optional<TSNode> name_node;
        std::optional<TSNode> definition;
        for (std::uint16_t i = 0; i < match.capture_count; ++i) {
            if (match.captures[i].index == name_index && !name_node) name_node = match.captures[i].node;
            if (match.captures[i].index == definition_index && !definition) definition = match.captures[i].node;
        }
        if (!name_node) return;
        // A pattern may capture a name alone; the name node then serves as the definition too.
        if (!definition) definition = name_node;
        std::optional<std::string> symbol_name = entry->name_rule
                                                     ? entry->name_rule(*name_node, *definition, tree.source())
                                                     : std::optional<std::string>(node_text(*name_node, tree.source()));
        if (!symbol_name || *symbol_name != name) return;
        found = render_symbol_display(language, kind, *definition, *symbol_name, tree.source(), std::nullopt);
    });
    return found;
}

// A row written as "key", "key=value" or "key=value|style"; the style defaults to the case's.
struct DisplayCase {
    const char* language;
    std::string source;
    const char* name;
    SymbolKind kind;
    std::string label;
    std::vector<std::string> badges;
    std::vector<std::string> rows;  // "key" / "key: value", each with its style after " @"
};

inline void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.language << ": " << c.source; }

inline std::vector<std::string> row_words(const SymbolDisplay& d) {
    std::vector<std::string> out;
    // A row without a value gives "self @receiver", one with a value "x: i32 @param", and an empty
    // key leaves ": io.Reader @field".
    for (const DetailRow& r : d.details) out.push_back(r.key + (r.value ? ": " + *r.value : "") + " @" + r.style);
    return out;
}

inline void expect_display(const DisplayCase& c) {
    const auto display = render_definition(c.language, c.source, c.name, c.kind);
    // Stops here when nothing was found, before the optional is dereferenced.
    ASSERT_TRUE(display.has_value()) << "no definition " << c.name;
    EXPECT_EQ(display->label, c.label);
    EXPECT_EQ(display->badges, c.badges);
    EXPECT_EQ(row_words(*display), c.rows);
    // Every display survives its stored form.
    const auto read = display_from_json(display_to_json(*display));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, *display);
}

}  // namespace quorvane::languages::testing
