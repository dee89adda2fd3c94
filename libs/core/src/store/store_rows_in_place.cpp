// Updating a file's stored rows in place when a new parse has their shape.
#include "store/store_rows_in_place.hpp"

#include <quorvane/core/store/symbols.hpp>
#include <quorvane/languages/display.hpp>
#include <quorvane/languages/symbol_kind.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "store/store_sql.hpp"
#include <nlohmann/json.hpp>
#include "store/store_symbols_bulk.hpp"

namespace quorvane::core::detail {
namespace {

// A stored symbol row with the columns a parse can move.
struct StoredSymbol {
    std::int64_t id = 0;
    std::string name;
    std::string kind;
    std::optional<std::int64_t> parent_id;
    std::int64_t line_start = 0, line_end = 0;
    std::optional<std::int64_t> col_start, col_end;
    std::optional<std::string> signature, visibility, doc_comment, display;
};

// The column values the symbol inserts write for one parsed symbol.
struct SymbolColumns {
    std::int64_t line_start, line_end;
    std::optional<std::int64_t> col_start, col_end;
    std::optional<std::string> signature, visibility, doc_comment, display;

    bool operator==(const SymbolColumns&) const = default;
};

SymbolColumns columns_of(const ParsedSymbol& symbol) {
    return SymbolColumns{
        symbol.line_start,
        symbol.line_end,
        symbol.col_start,
        symbol.col_end,
        symbol.signature,
        symbol.visibility,
        symbol.doc_comment,
        symbol.display ? std::optional<std::string>(languages::display_to_json(*symbol.display)) : std::nullopt};
}

SymbolColumns columns_of(const StoredSymbol& row) {
    return SymbolColumns{row.line_start, row.line_end,   row.col_start,   row.col_end,
                         row.signature,  row.visibility, row.doc_comment, row.display};
}

// The rows `sql` selects for the file given as ?1.
template <typename Row, typename Read>
Result<std::vector<Row>> rows_of_file(base::Connection& conn, const char* sql, std::int64_t file_id, Read&& read) {
    auto stmt = QV_DB(conn.prepare(sql));
    QV_DB(stmt.bind(1, file_id));
    return collect_rows<Row>(stmt, std::forward<Read>(read));
}

Result<std::vector<StoredSymbol>> stored_symbols(base::Connection& conn, std::int64_t file_id) {
    constexpr const char* kSql =
        "SELECT id, name, kind, parent_id, line_start, line_end, col_start, col_end, signature, visibility, "
        "doc_comment, display FROM symbols WHERE file_id = ?1 ORDER BY id";
    return rows_of_file<StoredSymbol>(conn, kSql, file_id, [](base::Statement& row) -> Result<StoredSymbol> {
        return StoredSymbol{row.column<std::int64_t>(0),
                            row.column<std::string>(1),
                            row.column<std::string>(2),
                            row.column<std::optional<std::int64_t>>(3),
                            row.column<std::int64_t>(4),
                            row.column<std::int64_t>(5),
                            row.column<std::optional<std::int64_t>>(6),
                            row.column<std::optional<std::int64_t>>(7),
                            row.column<std::optional<std::string>>(8),
                            row.column<std::optional<std::string>>(9),
                            row.column<std::optional<std::string>>(10),
                            row.column<std::optional<std::string>>(11)};
    });
}

// Each parsed symbol's parent, as an index into the symbols.
std::vector<std::optional<std::size_t>> parent_indexes(const ParsedFile& file) {
    std::vector<std::optional<std::size_t>> parents(file.symbols.size());
    for (const auto& link : file.parents) {
        if (link.symbol < parents.size() && link.parent && *link.parent < parents.size()) {
            parents[link.symbol] = link.parent;
        }
    }
    return parents;
}

// What identifies a symbol from one parse to the next: its name and kind and
// its parent's name and kind.
std::string symbol_key(std::string_view name, std::string_view kind, const std::string* parent_name,
                       std::string_view parent_kind) {
    std::string key;
    key.reserve(name.size() + kind.size() + (parent_name ? parent_name->size() : 0) + parent_kind.size() + 3);
    key += name;
    key += '\x1f';
    key += kind;
    key += '\x1f';
    if (parent_name) {
        key += *parent_name;
        key += '\x1f';
        key += parent_kind;
    } else {
        key += '\x1e';
    }
    return key;
}

// The stored symbols matched to the parsed ones: each parsed symbol takes the
// first unmatched stored symbol (by id) with its key, so that symbols that
// stay keep their rows and the relations of other files that point at them.
struct SymbolMatch {
    std::vector<std::optional<std::size_t>> stored_of;  // per parsed symbol
    std::vector<bool> kept;                             // per stored symbol
    std::size_t matched = 0;
};

SymbolMatch match_symbols(const std::vector<StoredSymbol>& stored, const ParsedFile& file,
                          const std::vector<std::optional<std::size_t>>& parents) {
    std::unordered_map<std::int64_t, std::size_t> position;
    position.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) position.emplace(stored[i].id, i);
    std::unordered_map<std::string, std::vector<std::size_t>> by_key;
    by_key.reserve(stored.size());
    for (std::size_t i = stored.size(); i-- > 0;) {
        const StoredSymbol* parent = nullptr;
        if (stored[i].parent_id) {
            if (const auto it = position.find(*stored[i].parent_id); it != position.end()) parent = &stored[it->second];
        }
        by_key[symbol_key(stored[i].name, stored[i].kind, parent ? &parent->name : nullptr,
                          parent ? std::string_view(parent->kind) : std::string_view())]
            .push_back(i);  // the last pushed is the first by id
    }
    SymbolMatch match;
    match.stored_of.resize(file.symbols.size());
    match.kept.assign(stored.size(), false);
    for (std::size_t i = 0; i < file.symbols.size(); ++i) {
        const ParsedSymbol& symbol = file.symbols[i];
        const ParsedSymbol* parent = parents[i] ? &file.symbols[*parents[i]] : nullptr;
        const auto it = by_key.find(
            symbol_key(symbol.name, languages::symbol_kind_word(symbol.kind), parent ? &parent->name : nullptr,
                       parent ? languages::symbol_kind_word(parent->kind) : std::string_view()));
        if (it == by_key.end() || it->second.empty()) continue;
        match.stored_of[i] = it->second.back();
        match.kept[it->second.back()] = true;
        it->second.pop_back();
        ++match.matched;
    }
    return match;
}

// The columns of the kept symbols that the parse moved.
Status update_symbols(base::Connection& conn, const std::vector<StoredSymbol>& stored, const ParsedFile& file,
                      const SymbolMatch& match) {
    for (std::size_t i = 0; i < file.symbols.size(); ++i) {
        if (!match.stored_of[i]) continue;
        const StoredSymbol& row = stored[*match.stored_of[i]];
        const SymbolColumns want = columns_of(file.symbols[i]);
        if (want == columns_of(row)) continue;
        auto update = QV_DB(conn.prepare(
            "UPDATE symbols SET line_start = ?2, line_end = ?3, col_start = ?4, col_end = ?5, signature = ?6, "
            "visibility = ?7, doc_comment = ?8, display = ?9 WHERE id = ?1"));
        QV_DB(update.bind_all(row.id, want.line_start, want.line_end, want.col_start, want.col_end, want.signature,
                              want.visibility, want.doc_comment, want.display));
        QV_DB(update.run());
    }
    return {};
}

// The new symbols go in (parents set below); the id of every parsed symbol,
// in parse order.
Result<std::vector<std::int64_t>> insert_new_symbols(Store& store, std::int64_t file_id,
                                                     const std::vector<StoredSymbol>& stored, const ParsedFile& file,
                                                     const SymbolMatch& match) {
    std::vector<std::int64_t> ids(file.symbols.size(), 0);
    std::vector<ParsedSymbol> added;
    std::vector<std::size_t> added_at;
    for (std::size_t i = 0; i < file.symbols.size(); ++i) {
        if (match.stored_of[i]) {
            ids[i] = stored[*match.stored_of[i]].id;
        } else {
            added.push_back(file.symbols[i]);
            added_at.push_back(i);
        }
    }
    if (added.empty()) return ids;
    const auto new_ids = QV_TRY(insert_symbols_unlinked(store, file_id, added, {}));
    for (std::size_t k = 0; k < added_at.size(); ++k) ids[added_at[k]] = new_ids[k];
    return ids;
}

// Each symbol's parent as the parse has it, where the row says otherwise.
Status set_parents(base::Connection& conn, const std::vector<StoredSymbol>& stored,
                   const std::vector<std::optional<std::size_t>>& parents, const std::vector<std::int64_t>& ids,
                   const SymbolMatch& match) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::optional<std::int64_t> want =
            parents[i] ? std::optional<std::int64_t>(ids[*parents[i]]) : std::nullopt;
        const std::optional<std::int64_t> have =
            match.stored_of[i] ? stored[*match.stored_of[i]].parent_id : std::optional<std::int64_t>();
        if (want == have) continue;
        auto update = QV_DB(conn.prepare("UPDATE symbols SET parent_id = ?1 WHERE id = ?2"));
        QV_DB(update.bind_all(want, ids[i]));
        QV_DB(update.run());
    }
    return {};
}

struct StoredRelation {
    std::int64_t id = 0;
    std::int64_t source_id = 0;
    std::optional<std::string> target_name;
    std::string kind;
    std::optional<std::int64_t> line, col;
    std::optional<std::int64_t> target_id;
};

Result<std::vector<StoredRelation>> stored_relations(base::Connection& conn, std::int64_t file_id) {
    constexpr const char* kSql =
        "SELECT r.id, r.source_id, r.target_name, r.kind, r.line, r.col, r.target_id FROM relations r "
        "JOIN symbols s ON s.id = r.source_id WHERE s.file_id = ?1 ORDER BY r.id";
    return rows_of_file<StoredRelation>(conn, kSql, file_id, [](base::Statement& row) -> Result<StoredRelation> {
        return StoredRelation{row.column<std::int64_t>(0),
                              row.column<std::int64_t>(1),
                              row.column<std::optional<std::string>>(2),
                              row.column<std::string>(3),
                              row.column<std::optional<std::int64_t>>(4),
                              row.column<std::optional<std::int64_t>>(5),
                              row.column<std::optional<std::int64_t>>(6)};
    });
}

// What the namesake choice reads of the file itself, and which parts of it
// a new parse moved (see keep_rows_in_place).
struct ChoiceInputs {
    std::set<std::string_view> changed_names;  // symbols of these names came, went or changed
    std::vector<bool> moved;                   // per parsed symbol: its chain of parents changed
    bool imports_same = true;
};

ChoiceInputs choice_inputs(const std::vector<StoredSymbol>& stored, const ParsedFile& file, const SymbolMatch& match,
                           const std::vector<std::optional<std::size_t>>& parents,
                           const std::vector<std::int64_t>& ids) {
    ChoiceInputs inputs;
    std::vector<bool> parent_changed(file.symbols.size(), false);
    for (std::size_t i = 0; i < file.symbols.size(); ++i) {
        const ParsedSymbol& symbol = file.symbols[i];
        if (!match.stored_of[i]) {
            inputs.changed_names.insert(symbol.name);
            continue;
        }
        const StoredSymbol& row = stored[*match.stored_of[i]];
        const SymbolColumns want = columns_of(symbol);
        if (want.signature != row.signature || want.display != row.display || want.visibility != row.visibility) {
            inputs.changed_names.insert(symbol.name);
        }
        const std::optional<std::int64_t> parent =
            parents[i] ? std::optional<std::int64_t>(ids[*parents[i]]) : std::nullopt;
        if (parent != row.parent_id) {
            parent_changed[i] = true;
            inputs.changed_names.insert(symbol.name);
        }
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (!match.kept[i]) inputs.changed_names.insert(stored[i].name);
    }
    inputs.moved.assign(file.symbols.size(), false);
    for (std::size_t i = 0; i < file.symbols.size(); ++i) {
        std::optional<std::size_t> at = i;
        for (std::size_t depth = 0; at && depth < 64; ++depth, at = parents[*at]) {
            if (parent_changed[*at]) {
                inputs.moved[i] = true;
                break;
            }
        }
    }
    // The imports in file order, by what the rows keep of them.
    std::vector<std::pair<std::string_view, const std::optional<std::string>*>> had, has;
    for (const StoredSymbol& row : stored) {
        if (row.kind == "import") had.emplace_back(row.name, &row.signature);
    }
    std::vector<std::optional<std::string>> signatures;
    signatures.reserve(file.symbols.size());
    for (const ParsedSymbol& symbol : file.symbols) {
        signatures.push_back(symbol.signature);
        if (symbol.kind == SymbolKind::Import) has.emplace_back(symbol.name, &signatures.back());
    }
    inputs.imports_same =
        had.size() == has.size() && std::equal(had.begin(), had.end(), has.begin(), [](const auto& a, const auto& b) {
            return a.first == b.first && *a.second == *b.second;
        });
    return inputs;
}

// Whether every relation of the file keeps the target it has: nothing the
// choice reads of the file moved for any of them.
bool choices_stand(const ParsedFile& file, const ChoiceInputs& inputs) {
    if (!inputs.imports_same) return false;
    for (const ParsedRelation& relation : file.relations) {
        if (!relation.source_symbol || *relation.source_symbol >= file.symbols.size()) continue;
        if (inputs.changed_names.contains(relation.target_name) || inputs.moved[*relation.source_symbol]) return false;
    }
    return true;
}

// Whether a row's choice is still to come (held for the group's relinking,
// or left to this write): its missing target is not one to keep.
bool choice_waits(Store& store, const std::vector<StoredRelation>& stored) {
    return std::ranges::any_of(
        stored, [&](const StoredRelation& row) { return !row.target_id && store.holds_relink_of(row.id); });
}

// The targets the parse's relations keep from the stored ones they take the
// place of: matched by source, target name and kind, in order. None at all
// when the file's imports moved or a type reference came or went (a class's
// bases may have changed). A row held for the group's relinking keeps none:
// its missing target is a choice still to come (a file of the group brought
// its name, or took the symbol it had).
std::vector<std::optional<std::optional<std::int64_t>>> kept_targets(Store& store,
                                                                     const std::vector<StoredRelation>& stored,
                                                                     const ParsedFile& file,
                                                                     const std::vector<std::int64_t>& ids,
                                                                     const ChoiceInputs& inputs) {
    std::vector<std::optional<std::optional<std::int64_t>>> known(file.relations.size());
    if (!inputs.imports_same) return {};
    using Key = std::tuple<std::int64_t, std::string_view, std::string_view>;
    std::map<Key, std::vector<std::size_t>> waiting;  // stored rows by key, the first by id last
    for (std::size_t i = stored.size(); i-- > 0;) {
        if (!stored[i].target_name) continue;
        waiting[Key{stored[i].source_id, *stored[i].target_name, stored[i].kind}].push_back(i);
    }
    for (std::size_t i = 0; i < file.relations.size(); ++i) {
        const ParsedRelation& relation = file.relations[i];
        if (!relation.source_symbol || *relation.source_symbol >= file.symbols.size()) continue;
        const std::string_view kind = languages::relation_kind_word(relation.kind);
        const auto it = waiting.find(Key{ids[*relation.source_symbol], relation.target_name, kind});
        if (it == waiting.end() || it->second.empty()) {
            if (relation.kind == RelationKind::TypeRef) return {};
            continue;
        }
        const StoredRelation& row = stored[it->second.back()];
        it->second.pop_back();
        if (inputs.changed_names.contains(relation.target_name) || inputs.moved[*relation.source_symbol]) continue;
        if (!row.target_id && store.holds_relink_of(row.id)) continue;
        known[i] = row.target_id;
    }
    for (const auto& [key, left] : waiting) {
        if (!left.empty() && std::get<2>(key) == languages::relation_kind_word(RelationKind::TypeRef)) return {};
    }
    return known;
}

// The parsed relations that get a row: those inside a symbol of the file.
std::vector<const ParsedRelation*> stored_kind_of(const ParsedFile& file) {
    std::vector<const ParsedRelation*> out;
    out.reserve(file.relations.size());
    for (const auto& relation : file.relations) {
        if (relation.source_symbol && *relation.source_symbol < file.symbols.size()) out.push_back(&relation);
    }
    return out;
}

bool same_relations(const std::vector<StoredRelation>& stored, const std::vector<const ParsedRelation*>& parsed,
                    const std::vector<std::int64_t>& symbol_ids) {
    if (stored.size() != parsed.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const ParsedRelation& relation = *parsed[i];
        if (stored[i].source_id != symbol_ids[*relation.source_symbol] ||
            stored[i].target_name != relation.target_name ||
            stored[i].kind != languages::relation_kind_word(relation.kind)) {
            return false;
        }
    }
    return true;
}

Status update_relation_places(base::Connection& conn, const std::vector<StoredRelation>& stored,
                              const std::vector<const ParsedRelation*>& parsed) {
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const std::int64_t line = parsed[i]->line, col = parsed[i]->col;
        if (stored[i].line == line && stored[i].col == col) continue;
        auto update = QV_DB(conn.prepare("UPDATE relations SET line = ?2, col = ?3 WHERE id = ?1"));
        QV_DB(update.bind_all(stored[i].id, line, col));
        QV_DB(update.run());
    }
    return {};
}

Result<bool> same_diagnostics(base::Connection& conn, std::int64_t file_id, const ParsedFile& file) {
    auto stmt = QV_DB(conn.prepare(
        "SELECT severity, line_start, line_end, col_start, col_end, message FROM diagnostics WHERE file_id = ?1 "
        "ORDER BY id"));
    QV_DB(stmt.bind(1, file_id));
    std::size_t at = 0;
    while (QV_DB(stmt.step())) {
        if (at == file.diagnostics.size()) return false;
        const ParsedDiagnostic& d = file.diagnostics[at++];
        if (stmt.column<std::string>(0) != d.severity || stmt.column<std::int64_t>(1) != d.line_start ||
            stmt.column<std::int64_t>(2) != d.line_end || stmt.column<std::optional<std::int64_t>>(3) != d.col_start ||
            stmt.column<std::optional<std::int64_t>>(4) != d.col_end ||
            stmt.column<std::optional<std::string>>(5) != d.message) {
            return false;
        }
    }
    return at == file.diagnostics.size();
}

}  // namespace

Result<std::optional<StoredFileText>> stored_file_text(Store& store, std::string_view path) {
    auto stmt = QV_DB(store.connection().prepare(
        "SELECT id, hash, COALESCE(language, ''), language_version FROM files WHERE path = ?1"));
    QV_DB(stmt.bind(1, path));
    if (!QV_DB(stmt.step())) return std::optional<StoredFileText>();
    return std::optional<StoredFileText>(StoredFileText{stmt.column<std::int64_t>(0), stmt.column<std::string>(1),
                                                        stmt.column<std::string>(2),
                                                        static_cast<std::uint32_t>(stmt.column<std::int64_t>(3))});
}

Result<std::optional<std::vector<std::int64_t>>> stored_symbol_ids(Store& store, std::int64_t file_id,
                                                                   const ParsedFile& file) {
    using Answer = std::optional<std::vector<std::int64_t>>;
    const auto symbols = QV_TRY(stored_symbols(store.connection(), file_id));
    if (symbols.size() != file.symbols.size()) return Answer();
    const SymbolMatch match = match_symbols(symbols, file, parent_indexes(file));
    if (match.matched != file.symbols.size()) return Answer();
    std::vector<std::int64_t> ids;
    ids.reserve(file.symbols.size());
    for (const auto& stored : match.stored_of) ids.push_back(symbols[*stored].id);
    return Answer(std::move(ids));
}

Result<KeptRows> keep_rows_in_place(Store& store, std::int64_t file_id, const ParsedFile& file) {
    auto& conn = store.connection();
    const auto symbols = QV_TRY(stored_symbols(conn, file_id));
    const auto parents = parent_indexes(file);
    const SymbolMatch match = match_symbols(symbols, file, parents);

    auto scope = QV_TRY(WriteScope::begin_index(conn));
    KeptRows kept;
    QV_TRY(update_symbols(conn, symbols, file, match));
    kept.symbol_ids = QV_TRY(insert_new_symbols(store, file_id, symbols, file, match));
    QV_TRY(set_parents(conn, symbols, parents, kept.symbol_ids, match));
    kept.symbols_added = file.symbols.size() - match.matched;
    kept.symbols_removed = symbols.size() - match.matched;

    if (!QV_TRY(same_diagnostics(conn, file_id, file))) {
        QV_TRY(store.delete_diagnostics_of_file(file_id));
        QV_TRY(store.insert_diagnostics(file_id, file.diagnostics));
    }

    const auto relations = QV_TRY(stored_relations(conn, file_id));
    const auto parsed = stored_kind_of(file);
    const ChoiceInputs inputs = choice_inputs(symbols, file, match, parents, kept.symbol_ids);
    if (same_relations(relations, parsed, kept.symbol_ids) && choices_stand(file, inputs) &&
        !choice_waits(store, relations)) {
        QV_TRY(update_relation_places(conn, relations, parsed));
        kept.relations_kept = true;
    } else {
        kept.known_targets = kept_targets(store, relations, file, kept.symbol_ids, inputs);
        // The rows the parse begins with stay where they are, with their ids:
        // an edit at the end of a file writes only what follows them.
        std::size_t common = 0;
        while (!kept.known_targets.empty() && common < relations.size() && common < parsed.size()) {
            const StoredRelation& row = relations[common];
            const ParsedRelation& relation = *parsed[common];
            const auto& known = kept.known_targets[static_cast<std::size_t>(&relation - file.relations.data())];
            if (row.source_id != kept.symbol_ids[*relation.source_symbol] || row.target_name != relation.target_name ||
                row.kind != languages::relation_kind_word(relation.kind) || !known || *known != row.target_id) {
                break;
            }
            ++common;
        }
        const std::vector<StoredRelation> head(relations.begin(),
                                               relations.begin() + static_cast<std::ptrdiff_t>(common));
        const std::vector<const ParsedRelation*> parsed_head(parsed.begin(),
                                                             parsed.begin() + static_cast<std::ptrdiff_t>(common));
        QV_TRY(update_relation_places(conn, head, parsed_head));
        std::vector<std::int64_t> rest;
        for (std::size_t i = common; i < relations.size(); ++i) rest.push_back(relations[i].id);
        if (!rest.empty()) {
            auto remove = QV_DB(conn.prepare("DELETE FROM relations WHERE id IN (SELECT value FROM json_each(?1))"));
            QV_DB(remove.bind(1, nlohmann::json(rest).dump()));
            QV_DB(remove.run());
        }
        kept.relations_stored = common < parsed.size()
                                    ? static_cast<std::size_t>(parsed[common] - file.relations.data())
                                    : file.relations.size();
        kept.relations_kept = common == parsed.size() && common == relations.size();
    }

    if (kept.symbols_added > 0 || kept.symbols_removed > 0) {
        // The symbols that went lose the relations that pointed at them,
        // which are chosen again among the namesakes left (a fresh build
        // never links a relation to nothing while a symbol of its name is
        // there); relations waiting for a name the file now has are linked
        // as when the rows are written anew.
        std::vector<std::int64_t> gone;
        std::set<std::string_view> new_names;
        std::set<std::string_view> added;  // an include takes no other file's reference
        for (std::size_t i = 0; i < file.symbols.size(); ++i) {
            if (match.stored_of[i]) continue;
            new_names.insert(file.symbols[i].name);
            if (file.symbols[i].kind != SymbolKind::Import) added.insert(file.symbols[i].name);
        }
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            if (match.kept[i]) continue;
            gone.push_back(symbols[i].id);
            new_names.insert(symbols[i].name);
        }
        QV_TRY(note_relink_hints_of(store, file_id, gone));
        // Those that named a symbol gone under an import's alias are chosen
        // again by id: its name does not find them.
        const auto aliased = QV_TRY(delete_symbols_by_id(store, gone));
        QV_TRY(link_waiting_relations(store, file_id, std::vector<std::string_view>(new_names.begin(), new_names.end()),
                                      aliased));
        // A fresh build may give other files' relations one of the new symbols.
        QV_TRY(rechoose_for_added_symbols(store, file_id, std::vector<std::string_view>(added.begin(), added.end()),
                                          true));
    }
    QV_TRY(scope.commit());
    return kept;
}

}  // namespace quorvane::core::detail
