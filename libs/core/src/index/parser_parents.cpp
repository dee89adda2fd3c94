// Parent assignment: by range, by CSS class name, with a C# file-scoped
// namespace, plus the HTML structural repair. Links never form a loop.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "quorvane/core/index/parser.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::core {
namespace {

using languages::SymbolKind;

// Both ends are inclusive, so a symbol contains itself and two symbols with the same range contain
// each other. Callers have to break that tie themselves.
bool contains(const ParsedSymbol& outer, const ParsedSymbol& inner) {
    return outer.start_byte <= inner.start_byte && inner.end_byte <= outer.end_byte;
}

// Ranges are half-open, so a symbol at bytes 4 to 10 spans 6.
std::uint32_t span(const ParsedSymbol& s) { return s.end_byte - s.start_byte; }

// True when `candidate` is `symbol` or one of its descendants under `links`.
bool would_loop(const std::vector<ParentLink>& links, std::size_t symbol, std::size_t candidate) {
    // Walks up the parent links from the candidate: if the walk meets the symbol, making the
    // candidate its parent would close a loop. A loop-free chain has at most links.size() nodes,
    // so the step limit ends the walk even when the links already hold a loop. links must be
    // indexed by symbol number.
    std::optional<std::size_t> node = candidate;
    for (std::size_t steps = 0; node && steps <= links.size(); ++steps) {
        if (*node == symbol) return true;
        node = links[*node].parent;
    }
    return node.has_value();  // a walk longer than the list means a loop already
}

// Works on links the parent strategy has already filled. First it chains neighbouring listed
// symbols that share a parent, then it moves the children of listed symbols to the highest-ranked
// listed symbol around them. A symbol's rank is the position of its name in names.
void repair_structure(const std::vector<ParsedSymbol>& symbols, const std::vector<std::string_view>& names,
                      std::vector<ParentLink>& links) {
    struct Listed {
        std::size_t index;
        std::size_t rank;
    };
    std::vector<Listed> listed;
    std::vector<bool> is_listed(symbols.size(), false);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        for (std::size_t r = 0; r < names.size(); ++r) {
            if (symbols[i].name == names[r]) {
                listed.push_back({i, r});
                is_listed[i] = true;
                break;
            }
        }
    }
    // Only neighbours in the listed order are compared, and the links change as the loop runs.
    // With three listed symbols under one parent, the second goes under the first, and the third
    // no longer matches the second's new parent and stays. Two symbols with the same parent are
    // not above one another, so the new link closes no loop.
    for (std::size_t k = 1; k < listed.size(); ++k) {
        const std::size_t earlier = listed[k - 1].index;
        const std::size_t later = listed[k].index;
        if (links[earlier].parent == links[later].parent) links[later].parent = earlier;
    }
    for (std::size_t s = 0; s < symbols.size(); ++s) {
        if (is_listed[s] || !links[s].parent) continue;
        const std::size_t p = *links[s].parent;
        std::optional<std::size_t> rank;
        for (const Listed& l : listed) {
            if (l.index == p) rank = l.rank;
        }
        // Only children of a listed symbol are moved; those below any other symbol keep their
        // parent.
        if (!rank) continue;
        std::optional<Listed> best;
        for (const Listed& l : listed) {
            // A move never goes to a lower rank. With a parent of rank 0 and listed symbols of
            // ranks 1 and 2 both around the child, the child goes to rank 2. When no listed symbol
            // qualifies, the link stays as it is.
            if (l.rank < *rank || !contains(symbols[l.index], symbols[s])) continue;
            if (!best || l.rank >= best->rank) best = l;  // later in the list wins on equal rank
        }
        if (best && best->index != p) links[s].parent = best->index;
    }
}

}  // namespace

namespace {

// The definition rule, comparing every pair: for inputs whose ranges overlap
// without nesting.
std::vector<ParentLink> parents_by_range_pairwise(const std::vector<ParsedSymbol>& symbols) {
    std::vector<ParentLink> links;
    links.reserve(symbols.size());
    for (std::size_t s = 0; s < symbols.size(); ++s) {
        std::optional<std::size_t> best;
        for (std::size_t p = 0; p < symbols.size(); ++p) {
            if (p == s || symbols[p].kind == SymbolKind::Import || !contains(symbols[p], symbols[s])) continue;
            // Identical ranges contain each other; only the earlier may parent the later.
            if (p > s && contains(symbols[s], symbols[p])) continue;
            // The strict comparison keeps the lowest index among equal spans. For ranges 0-10,
            // 5-15 and 6-9, both of the first two contain the third with a span of 10, and the
            // first becomes its parent.
            if (!best || span(symbols[p]) < span(symbols[*best])) best = p;
        }
        links.push_back(ParentLink{s, best});
    }
    return links;
}

}  // namespace

std::vector<ParentLink> assign_parents_by_range(const std::vector<ParsedSymbol>& symbols) {
    // Syntax-tree ranges nest or are disjoint, so one sweep over the symbols
    // ordered by (start, larger first, index) with a stack of open containers
    // finds each smallest container. Identical ranges form one group whose
    // first (lowest index) member is the one that parents what lies inside.
    std::vector<std::size_t> order(symbols.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const ParsedSymbol& x = symbols[a];
        const ParsedSymbol& y = symbols[b];
        if (x.start_byte != y.start_byte) return x.start_byte < y.start_byte;
        // A container has to be on the stack before what lies inside it, so of two symbols with
        // the same start the longer one comes first.
        if (x.end_byte != y.end_byte) return x.end_byte > y.end_byte;
        // std::sort does not keep the order of equal elements, so the index decides, and the first
        // of a group with identical ranges is its lowest index.
        return a < b;
    });
    struct Open {
        std::size_t index;        // a container on the stack
        std::size_t group_first;  // lowest index with the identical range
    };
    std::vector<Open> stack;
    std::vector<ParentLink> links(symbols.size());
    for (const std::size_t s : order) {
        const ParsedSymbol& sym = symbols[s];
        // The top of the stack starts no later than this symbol, so an earlier end means it cannot
        // contain it. After 0-5, a symbol at 5-10 just pops it. After 0-10, a symbol at 5-15
        // overlaps without nesting, and the whole result is made anew by the pairwise rule.
        while (!stack.empty() && symbols[stack.back().index].end_byte < sym.end_byte) {
            if (symbols[stack.back().index].end_byte > sym.start_byte) return parents_by_range_pairwise(symbols);
            stack.pop_back();
        }
        links[s].symbol = s;
        std::size_t group_first = s;
        if (!stack.empty()) {
            const Open& top = stack.back();
            const ParsedSymbol& t = symbols[top.index];
            // Members of a group all hang from its first one, not from each other. With the same
            // range at indexes 2, 5 and 7, both 5 and 7 get parent 2, and so does a symbol inside
            // them, although 7 is on top of the stack.
            if (t.start_byte == sym.start_byte && t.end_byte == sym.end_byte) {
                group_first = top.group_first;
                links[s].parent = top.group_first;
            } else {
                links[s].parent = top.group_first;
            }
        }
        // Imports get a parent here but are never pushed, so they become no one's parent, as in
        // the pairwise rule.
        if (sym.kind != SymbolKind::Import) stack.push_back(Open{s, group_first});
    }
    return links;
}

// Range links win; only symbols without one are matched by name, and what finds no match goes
// under the root module if there is one. Links are filled in as the loop runs, so each loop check
// sees the earlier choices.
std::vector<ParentLink> assign_parents_by_name(const std::vector<ParsedSymbol>& symbols) {
    std::vector<ParentLink> links = assign_parents_by_range(symbols);
    std::unordered_map<std::string_view, std::size_t> first_by_name;
    // emplace keeps the first symbol of each name, so duplicates resolve to the lowest index. The
    // keys view the names inside symbols, which must not change while the map lives.
    for (std::size_t i = 0; i < symbols.size(); ++i) first_by_name.emplace(symbols[i].name, i);
    std::optional<std::size_t> root;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i].kind == SymbolKind::Module && symbols[i].name == "root") {
            root = i;
            break;
        }
    }
    auto root_for = [&](std::size_t s) -> std::optional<std::size_t> {
        // The root itself stays without a parent, and so does a symbol the root already lies
        // below.
        if (!root || *root == s || would_loop(links, s, *root)) return std::nullopt;
        return root;
    };

    for (std::size_t s = 0; s < symbols.size(); ++s) {
        if (links[s].parent) continue;
        if (symbols[s].kind == SymbolKind::Animation) {
            links[s].parent = root_for(s);
            continue;
        }
        std::optional<std::size_t> parent;
        std::string_view rest = symbols[s].name;
        while (!parent) {
            // The name is shortened at its last "__", or at its last "-" when it has none, until a
            // symbol bears the rest: "btn-primary-large" tries "btn-primary", then "btn", while
            // "card__title-big" goes straight to "card". A separator at the very start ends the
            // search.
            std::size_t cut = rest.rfind("__");
            if (cut == std::string_view::npos) cut = rest.rfind('-');
            if (cut == std::string_view::npos || cut == 0) break;
            rest = rest.substr(0, cut);
            const auto it = first_by_name.find(rest);
            // If "a" lies inside the range of "a-b", then "a-b" cannot go under "a"; the loop
            // check rejects it and the search goes on with a shorter name.
            if (it != first_by_name.end() && it->second != s && !would_loop(links, s, it->second)) {
                parent = it->second;
            }
        }
        links[s].parent = parent ? parent : root_for(s);
    }
    return links;
}

// The result has one link per symbol, at that symbol's index. The strategy runs first, the
// structural repair works on its links, and imports are cleared last.
std::vector<ParentLink> assign_parents(const std::vector<ParsedSymbol>& symbols, const LanguageEntry& entry) {
    std::vector<ParentLink> links;
    switch (entry.parent_strategy) {
        case languages::ParentStrategy::ByRange: links = assign_parents_by_range(symbols); break;
        case languages::ParentStrategy::ByName: links = assign_parents_by_name(symbols); break;
        case languages::ParentStrategy::ByRangeWithFileNamespace: {
            links = assign_parents_by_range(symbols);
            for (std::size_t n = 0; n < symbols.size(); ++n) {
                const ParsedSymbol& ns = symbols[n];
                if (ns.kind != SymbolKind::Module) continue;
                const std::string_view signature = base::trim_unicode_whitespace_end(ns.signature);
                // A module whose signature ends in ";" has no body around its members, so their
                // ranges lie after it. With the namespace at bytes 0-12, a class at 14-50 that has
                // no parent yet goes under it. Only the first such module is used.
                if (signature.empty() || !signature.ends_with(';')) continue;
                for (std::size_t s = 0; s < symbols.size(); ++s) {
                    if (s != n && !links[s].parent && symbols[s].start_byte >= ns.end_byte) links[s].parent = n;
                }
                break;
            }
            break;
        }
    }
    if (entry.structural_names) repair_structure(symbols, *entry.structural_names, links);
    // This comes after the strategies and the repair, since either may have given an import a
    // parent.
    for (std::size_t s = 0; s < symbols.size(); ++s) {
        if (symbols[s].kind == SymbolKind::Import) links[s].parent.reset();
    }
    return links;
}

}  // namespace quorvane::core
