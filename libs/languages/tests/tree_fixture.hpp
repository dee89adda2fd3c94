/*
 * Test helper that owns a source text, a tree-sitter parser and the tree made from them. The
 * constructor does all the parsing; lookups afterwards walk the finished tree from its root. Nodes
 * handed out point into that tree, so they must not outlive the object.
 */
#pragma once
// Parses a snippet with a language's grammar and finds nodes in it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "quorvane/languages/registry.hpp"

namespace quorvane::languages::testing {

class ParsedTree {
public:
    ParsedTree(std::string_view language, std::string source) : source_(std::move(source)) {
        const LanguageEntry* entry = language_registry().by_name(language);
        parser_.reset(ts_parser_new());
        // Set before parsing, since a parser without a language yields no tree.
        ts_parser_set_language(parser_.get(), entry->grammar);
        tree_.reset(
            ts_parser_parse_string(parser_.get(), nullptr, source_.data(), static_cast<std::uint32_t>(source_.size())));
    }

    TSNode root() const { return ts_tree_root_node(tree_.get()); }
    const std::string& source() const { return source_; }

    // The n-th node (pre-order, counting from 0) whose kind is `kind`.
    std::optional<TSNode> find(std::string_view kind, int n = 0) const {
        std::optional<TSNode> found;
        int seen = 0;
        walk(root(), kind, n, seen, found);
        return found;
    }

    TSNode get(std::string_view kind, int n = 0) const {
        auto node = find(kind, n);
        if (!node) throw std::runtime_error("no node of kind " + std::string(kind));
        return *node;
    }

private:
    static void walk(TSNode node, std::string_view kind, int n, int& seen, std::optional<TSNode>& found) {
        if (found) return;
        // && skips seen++ for other kinds. With n = 1 the first match compares 0, its children are
        // searched next, and the second match compares 1 and is taken.
        if (kind == ts_node_type(node) && seen++ == n) {
            found = node;
            return;
        }
        // Anonymous children count too, so a token such as "(" can be found as a kind.
        const std::uint32_t count = ts_node_child_count(node);
        for (std::uint32_t i = 0; i < count && !found; ++i) walk(ts_node_child(node, i), kind, n, seen, found);
    }

    std::string source_;
    std::unique_ptr<TSParser, void (*)(TSParser*)> parser_{nullptr, ts_parser_delete};
    std::unique_ptr<TSTree, void (*)(TSTree*)> tree_{nullptr, ts_tree_delete};
};

}  // namespace quorvane::languages::testing
