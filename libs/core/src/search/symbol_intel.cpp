// The symbol card of the editor.
#include "quorvane/core/search/symbol_intel.hpp"

#include "quorvane/core/path.hpp"
#include "quorvane/core/store/symbols.hpp"
#include "quorvane/base/text.hpp"

#include <algorithm>

namespace quorvane::core {

namespace {

// Builds a symbol card for a place in a file, with its declaration, its relation counts and a
// short list of relations. The lookup first settles a name and its candidate symbols, from the
// token under the cursor or from the definition the index finds there. One candidate is then
// chosen for the kind, signature and location. Callers and references are looked up by name, not
// by the chosen symbol, so namesakes share them.
const SymbolWithPath* choose_symbol(const std::vector<SymbolWithPath>& candidates,
                                    const std::optional<DefinitionTarget>& definition) {
    if (candidates.empty()) return nullptr;
    if (definition) {
        for (const auto& candidate : candidates) {
            if (candidate.symbol.line_start == definition->line && candidate.path.ends_with(definition->file)) {
                return &candidate;
            }
        }
    }
    for (const auto& candidate : candidates) {
        if (candidate.symbol.kind != "import") return &candidate;
    }
    return &candidates.front();
}

}  // namespace

// The label also selects the list: symbol_intel compares it with "callers" to decide which
// relations to show, so the two spellings must stay equal.
std::string relation_label_for(std::string_view kind) {
    if (kind == "function" || kind == "method") return "callers";
    if (kind == "module") return "import sites";
    return "references";
}

nlohmann::json SymbolIntel::to_json() const {
    nlohmann::json json;
    json["name"] = name;
    json["kind"] = kind;
    // The key is left out when there is no signature, rather than written as null.
    if (signature) json["signature"] = *signature;
    json["location"] = {{"path", location_path}, {"line", location_line}};
    json["callersCount"] = callers_count;
    json["refsCount"] = refs_count;
    json["relationLabel"] = relation_label;
    // Starting from an explicit array makes an empty list serialise as [] and not null.
    auto refs = nlohmann::json::array();
    for (const auto& ref : top_refs) {
        refs.push_back({{"name", ref.name}, {"path", ref.path}, {"line", ref.line}, {"kind", ref.kind}});
    }
    json["topRefs"] = std::move(refs);
    return json;
}

// An empty optional means that no symbol was found at the place; an error means that a lookup
// failed.
Result<std::optional<SymbolIntel>> symbol_intel(Store& store, const SymbolIntelQuery& query) {
    const std::filesystem::path root = QV_TRY(store.project_root());

    std::string name;
    std::vector<SymbolWithPath> candidates;
    std::optional<DefinitionTarget> definition;

    // The definition behind the place, looked up once: on a large index a
    // lookup costs a read of many relations, and both steps below ask it.
    const std::optional<DefinitionTarget> at_place = QV_TRY(definition_at(store, query.file, query.line, query.col));
    const std::string_view token = query.token ? base::trim_ascii_whitespace(*query.token) : std::string_view();
    if (!token.empty()) {
        // A reference at the place that leads to a symbol of the token's own
        // name: the card is that symbol's, the namesake the index chose, not
        // the file's declaration of the name.
        if (at_place && at_place->name == token) definition = at_place;
        // Without a matching definition, the token's own declarations in this file are tried.
        // `definition` then stays empty, and the first candidate that is not an import wins.
        if (!definition) {
            for (auto& row : QV_TRY(symbols_named(store, token))) {
                if (row.path.ends_with(query.file)) candidates.push_back(std::move(row));
            }
            if (!candidates.empty()) name = std::string(token);
        }
    }
    // Reached with a matching definition, without a token, or when the file declares no such name.
    // The last two fall back to the definition at the place, even if its name differs from the
    // token.
    if (candidates.empty()) {
        if (!definition) definition = at_place;
        if (!definition) return std::optional<SymbolIntel>();
        name = definition->name;
        candidates = QV_TRY(symbols_named(store, name));
    }

    SymbolIntel card;
    card.name = name;
    if (const auto* chosen = choose_symbol(candidates, definition)) {
        card.kind = chosen->symbol.kind;
        card.signature = chosen->symbol.signature;
        card.location_path = strip_project_root(chosen->path, root);
        card.location_line = chosen->symbol.line_start;
    } else {
        // `definition` is set here: candidates can be empty only after the fallback above, which
        // returns early without one.
        card.kind = definition->kind;
        card.location_path = definition->file;
        card.location_line = definition->line;
    }
    card.relation_label = relation_label_for(card.kind);

    const auto callers = QV_TRY(callers_of_name(store, name));
    const auto references = QV_TRY(references_to_name(store, name));
    // The counts cover all rows found, while the list below stops at kSymbolIntelTopRefs.
    card.callers_count = callers.size();
    card.refs_count = references.size();
    const auto& listed = card.relation_label == "callers" ? callers : references;
    for (std::size_t i = 0; i < listed.size() && i < kSymbolIntelTopRefs; ++i) {
        card.top_refs.push_back(SymbolRef{listed[i].source_name, strip_project_root(listed[i].source_path, root),
                                          listed[i].relation.line, listed[i].relation.kind});
    }
    return std::optional<SymbolIntel>(std::move(card));
}

}  // namespace quorvane::core
