// Relations of other files whose target a re-stored file took away: they get
// the same symbol of the new rows back, or a new choice.
#include "quorvane/core/pool_workers.hpp"
#include "quorvane/core/store/symbols.hpp"
#include "store/store_rows_in_place.hpp"
#include "store/store_sql.hpp"
#include "store/store_symbols_bulk.hpp"
#include "store/stored_targets.hpp"
#include "store/waiting_relations.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/core/index/parser.hpp"
#include "quorvane/core/path.hpp"

namespace quorvane::core::detail {

namespace {

// Per connection, between a file's delete and its insert; never stored.
// A hint keeps what makes the symbol the same one: its kind, its parent's
// name, and whether it is a C/C++ declaration (its display's badge), since a
// file may hold a function's declaration and its definition under one name,
// kind and parent, and the choice ranks a definition first.
constexpr const char* kCreateHints =
    "CREATE TEMP TABLE IF NOT EXISTS relink_hints (relation_id INTEGER PRIMARY KEY, file_id INTEGER NOT NULL, "
    "kind TEXT NOT NULL, parent_name TEXT, declaration INTEGER NOT NULL)";

#define QV_DECLARATION_OF(s)                                                                          \
    "(" s ".display IS NOT NULL AND json_valid(" s ".display) AND EXISTS (SELECT 1 FROM json_each(" s \
    ".display, '$.badges') WHERE value = 'declaration'))"

constexpr const char* kNoteHints =
    "INSERT OR REPLACE INTO temp.relink_hints (relation_id, file_id, kind, parent_name, declaration)\n"
    "SELECT r.id, t.file_id, t.kind, p.name, " QV_DECLARATION_OF("t") " FROM symbols t\n"
    "JOIN relations r ON r.target_id = t.id\n"
    "LEFT JOIN symbols p ON p.id = t.parent_id\n"
    "WHERE t.file_id = ?1";

// The same for some of a file's symbols (a JSON array of ids as ?2).
constexpr const char* kNoteHintsOf =
    "INSERT OR REPLACE INTO temp.relink_hints (relation_id, file_id, kind, parent_name, declaration)\n"
    "SELECT r.id, t.file_id, t.kind, p.name, " QV_DECLARATION_OF("t") " FROM symbols t\n"
    "JOIN relations r ON r.target_id = t.id\n"
    "LEFT JOIN symbols p ON p.id = t.parent_id\n"
    "WHERE t.file_id = ?1 AND t.id IN (SELECT value FROM json_each(?2))";

// The relations of the ids given (a JSON array as ?2) that still wait for a
// target, with the hints of the file ?1 (see waiting_relations.hpp).
// The last column is the source's file (0: none), which the choice reads
// the file by.
constexpr const char* kWaitingOf =
    "SELECT r.id, r.source_id, r.target_name, r.kind, r.line, r.col, h.kind, h.parent_name, h.relation_id,\n"
    "  COALESCE(h.declaration, 0), COALESCE(s.file_id, 0)\n"
    "FROM relations r LEFT JOIN temp.relink_hints h ON h.relation_id = r.id AND h.file_id = ?1\n"
    "LEFT JOIN symbols s ON s.id = r.source_id\n"
    "WHERE r.id IN (SELECT value FROM json_each(?2)) AND r.target_id IS NULL\n"
    "ORDER BY r.id";

// The same without hints, on any connection (a reader has no temp table).
constexpr const char* kWaitingOfIds =
    "SELECT r.id, r.source_id, r.target_name, r.kind, r.line, r.col, COALESCE(s.file_id, 0) FROM relations r\n"
    "LEFT JOIN symbols s ON s.id = r.source_id\n"
    "WHERE r.id IN (SELECT value FROM json_each(?1)) AND r.target_id IS NULL ORDER BY r.id";

constexpr const char* kNamesOfFile = "SELECT DISTINCT name FROM symbols WHERE file_id = ?1";

// A file's relations, then those of a name and those taking one of some
// symbols (a JSON array of ids): the columns of LinkedRow, then the source's file.
#define QV_LINKED_ROWS                                                                                          \
    "SELECT r.id, r.source_id, r.target_name, r.kind, r.line, r.col, r.target_id, s.file_id FROM relations r\n" \
    "JOIN symbols s ON s.id = r.source_id "
// A file's relations, with (as the last column) whether each may name its
// target under an import's alias: it has none, or one of another name.
constexpr const char* kRelationsOfFile =
    "SELECT r.id, r.source_id, r.target_name, r.kind, r.line, r.col, r.target_id, s.file_id,\n"
    "  r.may_alias <> 0 AND (r.target_id IS NULL OR t.name <> r.target_name) FROM relations r\n"
    "JOIN symbols s ON s.id = r.source_id LEFT JOIN symbols t ON t.id = r.target_id\n"
    "WHERE s.file_id = ?1 ORDER BY r.id";
constexpr const char* kAliasedOfFile = QV_LINKED_ROWS
    "LEFT JOIN symbols t ON t.id = r.target_id\n"
    "WHERE s.file_id = ?1 AND r.may_alias <> 0 AND (r.target_id IS NULL OR t.name <> r.target_name) ORDER BY r.id";
constexpr const char* kRelationsNamed = QV_LINKED_ROWS "WHERE r.id IN (" QV_RELATION_IDS_NAMED("?1") ") ORDER BY r.id";
constexpr const char* kRelationsTaking =
    QV_LINKED_ROWS "WHERE r.target_id IN (SELECT value FROM json_each(?1)) ORDER BY r.id";
#undef QV_LINKED_ROWS

// The files whose imports lead to the file ?1, and where imports bind names
// (Python, JavaScript, TypeScript), the files whose imports lead to those.
constexpr const char* kImportersOf =
    "WITH first(file_id) AS (SELECT DISTINCT s.file_id FROM relations r JOIN symbols s ON s.id = r.source_id\n"
    "  WHERE r.target_file_id = ?1)\n"
    "SELECT file_id FROM first\n"
    "UNION SELECT s.file_id FROM first JOIN files f ON f.id = first.file_id\n"
    "  JOIN relations r ON r.target_file_id = first.file_id JOIN symbols s ON s.id = r.source_id\n"
    "  WHERE f.language IN ('python', 'javascript', 'typescript', 'tsx')";

constexpr const char* kSameSymbol =
    "SELECT s.id FROM symbols s LEFT JOIN symbols p ON p.id = s.parent_id\n"
    "WHERE s.file_id = ?1 AND s.name = ?2 AND s.kind = ?3 AND p.name IS ?4 AND " QV_DECLARATION_OF("s") " = ?5\n"
    "ORDER BY s.id LIMIT 1";
#undef QV_DECLARATION_OF

struct Waiting {
    std::int64_t id;
    std::int64_t source_id;
    std::string target_name;
    std::string kind;
    std::int64_t line;
    std::int64_t col;
    std::optional<std::string> hint_kind;
    std::optional<std::string> hint_parent;
    bool hinted;
    bool hint_declaration = false;
    std::int64_t source_file = 0;  // 0: the source symbol is gone
};

// The files that hold waiting relations, parsed again from disk so that
// their relations get the context a write of the file gives them (receivers,
// stated classes, import names). A file whose parse no longer matches its
// stored symbols (it changed on disk since), or of a language whose parse
// reads nothing its rows do not hold (C, and every language without
// receivers), is left to the stored context.
class ReparsedSources {
public:
    ReparsedSources(Store& store, StoredTargets& targets) : store_(store), targets_(targets) {}

    // The chosen target (which may be none) of the relation, or nothing when
    // the source file cannot be read back.
    Result<std::optional<std::optional<std::int64_t>>> target(std::int64_t source_id, const std::string& name,
                                                              std::int64_t line, std::int64_t col) {
        using Answer = std::optional<std::optional<std::int64_t>>;
        const std::int64_t file_id = QV_TRY(file_of(source_id));
        if (file_id == 0) return Answer();
        if (!files_.contains(file_id)) QV_TRY(read_files(std::span(&file_id, 1)));
        const Loaded& loaded = files_.at(file_id);
        if (!loaded.file) return Answer();
        const auto& relations = loaded.file->relations;
        for (std::size_t i = 0; i < relations.size(); ++i) {
            const ParsedRelation& r = relations[i];
            // Only the relations asked for are chosen: a caller file holds
            // a hundred others, its includes among them, whose choice would
            // read every namesake of `<stdio.h>`.
            if (r.line == line && r.col == col && r.target_name == name)
                return Answer(QV_TRY(targets_.target_of_fresh(file_id, i)));
        }
        return Answer();
    }

    // Whether the source's file was read back and no longer matches its
    // stored rows (it changed on disk, or went, and its own write is still
    // to come): a choice from its stored context would miss what the parse
    // gives (receivers, stated classes), and the file's write would keep it.
    bool stale(std::int64_t source_id) const {
        const auto file = file_of_.find(source_id);
        if (file == file_of_.end()) return false;
        const auto found = files_.find(file->second);
        return found != files_.end() && found->second.stale;
    }

    // The source's file, as read with its relation: not looked up again.
    void note_file_of(std::int64_t source_id, std::int64_t file_id) { file_of_.emplace(source_id, file_id); }

    // The file's parse once read back (read_files_of), or null.
    const ParsedFile* parsed_file(std::int64_t file_id) const {
        const auto found = files_.find(file_id);
        return found == files_.end() ? nullptr : found->second.file.get();
    }

    // Reads back the files of these sources together, so that the relations
    // of a deletion's callers do not wait on one parse after another.
    Status read_files_of(std::span<const std::int64_t> source_ids) {
        std::vector<std::int64_t> file_ids;
        for (const std::int64_t source_id : source_ids) {
            const std::int64_t file_id = QV_TRY(file_of(source_id));
            if (file_id != 0 && !files_.contains(file_id)) file_ids.push_back(file_id);
        }
        std::sort(file_ids.begin(), file_ids.end());
        file_ids.erase(std::unique(file_ids.begin(), file_ids.end()), file_ids.end());
        return read_files(file_ids);
    }

private:
    struct Loaded {
        std::unique_ptr<ParsedFile> file;
        std::vector<std::int64_t> ids;
        bool stale = false;
    };

    Result<std::int64_t> file_of(std::int64_t symbol_id) {
        if (const auto known = file_of_.find(symbol_id); known != file_of_.end()) return known->second;
        auto stmt = QV_DB(store_.connection().prepare("SELECT file_id FROM symbols WHERE id = ?1"));
        QV_DB(stmt.bind(1, symbol_id));
        const std::int64_t file_id = QV_DB(stmt.step()) ? stmt.column<std::int64_t>(0) : 0;
        file_of_.emplace(symbol_id, file_id);
        return file_id;
    }

    // The file's path, or "" when its rows hold all its references' context.
    // The language comes from the choice's own facts of the file, which it
    // reads for the file's references anyway; most files (C) end there.
    Result<std::string> path_to_parse(std::int64_t file_id) {
        const std::string language = targets_.language_of(file_id);
        QV_TRY(targets_.take_failure());
        if (!parse_reads_receivers(language)) return std::string();
        auto stmt = QV_DB(store_.connection().prepare("SELECT path, COALESCE(language, '') FROM files WHERE id = ?1"));
        QV_DB(stmt.bind(1, file_id));
        if (!QV_DB(stmt.step()) || !parse_reads_receivers(stmt.column<std::string>(1))) return std::string();
        return stmt.column<std::string>(0);
    }

    // Parses the files given (none read back yet) on all cores and keeps
    // each, or its failure, by id.
    Status read_files(std::span<const std::int64_t> file_ids) {
        std::optional<SourceRoot> root;
        if (const auto stored_root = store_.project_root()) {
            if (auto opened = SourceRoot::open(*stored_root)) root.emplace(std::move(*opened));
        }
        if (!root) {
            for (const std::int64_t file_id : file_ids) files_.emplace(file_id, Loaded{});
            return {};
        }
        std::vector<std::string> paths;
        paths.reserve(file_ids.size());
        for (const std::int64_t file_id : file_ids) paths.push_back(QV_TRY(path_to_parse(file_id)));
        std::vector<std::optional<Result<ParsedFile>>> parsed(file_ids.size());
        const auto& registry = languages::language_registry();
        name_pool_workers_here();
        tbb::parallel_for(std::size_t{0}, file_ids.size(), [&](std::size_t i) {
            if (!paths[i].empty()) parsed[i].emplace(parse_file(*root, paths[i], registry));
        });
        for (std::size_t i = 0; i < file_ids.size(); ++i) {
            files_.emplace(file_ids[i], parsed[i] ? QV_TRY(take(file_ids[i], std::move(*parsed[i]))) : Loaded{});
        }
        return {};
    }

    // A file's parse, kept when its symbols are the stored ones.
    Result<Loaded> take(std::int64_t file_id, Result<ParsedFile> parsed) {
        Loaded loaded;
        Loaded stale;
        stale.stale = true;
        if (!parsed) return stale;
        if (!parsed->has_language()) return loaded;
        auto ids = QV_TRY(stored_symbol_ids(store_, file_id, *parsed));
        if (!ids) return stale;
        loaded.ids = std::move(*ids);
        loaded.file = std::make_unique<ParsedFile>(std::move(*parsed));
        QV_TRY(targets_.add_fresh(file_id, *loaded.file, loaded.ids));
        return loaded;
    }

    Store& store_;
    StoredTargets& targets_;
    std::unordered_map<std::int64_t, Loaded> files_;
    std::unordered_map<std::int64_t, std::int64_t> file_of_;  // a symbol's file (0: none)
};

// A relation's choice as a write of its file would make it: from the file's
// parse where the rows do not hold the context, from the rows otherwise.
// When the file was read back and no longer matches its rows (it changed on
// disk, or went, and its own write is still to come), the choice waits for
// that write: the rows' lines are not the file's, so the receiver read from
// the line stored (`s.area()`) would be another line's, and the file's write,
// in place, keeps the target its relation has.
struct Choice {
    std::optional<std::int64_t> target;
    bool waits = false;
};

Result<Choice> choose_as_written(ReparsedSources& reparsed, StoredTargets& targets, std::int64_t source_id,
                                 const std::string& name, std::string_view kind, std::int64_t line, std::int64_t col) {
    if (auto chosen = QV_TRY(reparsed.target(source_id, name, line, col))) return Choice{*chosen};
    if (reparsed.stale(source_id)) return Choice{std::nullopt, true};
    return Choice{QV_TRY(targets.target_of_stored(source_id, name, kind, line, col))};
}

// A stored relation to choose again, with the target it has now.
struct LinkedRow {
    std::int64_t id = 0;
    std::int64_t source_id = 0;
    std::string name;
    std::string kind;
    std::int64_t line = 0;
    std::int64_t col = 0;
    std::optional<std::int64_t> target;
};

// Chooses the rows' targets again as a write of their files would (their
// files parsed again together where the rows do not hold the context), and
// stores those that changed.
Status choose_again(Store& store, StoredTargets& targets, std::span<const LinkedRow> rows,
                    ReparsedSources* read_back = nullptr) {
    if (rows.empty()) return {};
    std::optional<ReparsedSources> own;
    ReparsedSources& reparsed = read_back ? *read_back : own.emplace(store, targets);
    std::vector<std::int64_t> sources;
    sources.reserve(rows.size());
    for (const LinkedRow& row : rows) sources.push_back(row.source_id);
    QV_TRY(reparsed.read_files_of(sources));
    auto update = QV_DB(store.connection().prepare("UPDATE relations SET target_id = ?1 WHERE id = ?2"));
    std::vector<std::int64_t> later;
    for (const LinkedRow& row : rows) {
        const Choice choice =
            QV_TRY(choose_as_written(reparsed, targets, row.source_id, row.name, row.kind, row.line, row.col));
        // Its file is written later (or goes): chosen then, or with the
        // group's held relations once every file of the group is written.
        if (choice.waits) later.push_back(row.id);
        if (choice.target == row.target) continue;
        update.reset();
        QV_DB(update.bind_all(choice.target, row.id));
        QV_DB(update.run());
    }
    store.hold_relinks_of(later);
    store.leave_to_file_writes(later);
    return {};
}

LinkedRow linked_row(base::Statement& stmt) {
    return LinkedRow{stmt.column<std::int64_t>(0),
                     stmt.column<std::int64_t>(1),
                     stmt.column<std::optional<std::string>>(2).value_or(std::string()),
                     stmt.column<std::string>(3),
                     stmt.column<std::int64_t>(4),
                     stmt.column<std::int64_t>(5),
                     stmt.column<std::optional<std::int64_t>>(6)};
}

// Whether the file's language binds names in its imports (its importers'
// calls may name an alias).
Result<bool> file_names_may_alias(Store& store, std::int64_t file_id) {
    auto stmt = QV_DB(store.connection().prepare("SELECT COALESCE(language, '') FROM files WHERE id = ?1"));
    QV_DB(stmt.bind(1, file_id));
    return QV_DB(stmt.step()) && names_may_alias(stmt.column<std::string>(0));
}

// The files whose imports may lead to the file ?1 by a module's name rather
// than a file link (no target_file_id records them): a dotted Python module
// (`from pkg.mod import f`, `from .mod import f`, `from pkg import mod`), a
// script path without its extension or a folder's index (`'./lib'`,
// `'./kit'` for kit/index.js). A Python import is found by its import
// symbol, named by its module; a script import by the file name its path
// ends in (the kept imports without a file). `import pkg.mod as m` has no
// row that names its module. The list may hold files that import another
// module of the name: their relations are only chosen again.
constexpr const char* kPythonImportersNamed =
    "SELECT DISTINCT s.file_id FROM symbols s JOIN files f ON f.id = s.file_id\n"
    "WHERE s.name IN (SELECT value FROM json_each(?1)) AND s.kind = 'import' AND f.language = 'python'";
constexpr const char* kScriptImportersOf =
    "SELECT DISTINCT s.file_id FROM relations r JOIN symbols s ON s.id = r.source_id\n"
    "WHERE r.id IN (SELECT value FROM json_each(?1)) AND r.target_file_id IS NULL AND r.kind = 'imports'";

// The dotted names a Python import may give the module of `relative` (its
// path in the project), or of the package it is in: every tail of the
// folder chain (whatever folder the import path starts from), each also as a
// relative import with up to kMostDots leading dots.
std::vector<std::string> python_module_names(std::string_view relative) {
    constexpr std::size_t kMostDots = 8;
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= relative.size();) {
        auto end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        parts.emplace_back(relative.substr(start, end - start));
        start = end + 1;
    }
    std::string& last = parts.back();
    last = last.substr(0, last.rfind('.'));
    if (last == "__init__") parts.pop_back();
    std::set<std::string> names;
    const auto add = [&](const std::string& module) {
        if (!module.empty()) names.insert(module);
        for (std::size_t dots = 1; dots <= kMostDots; ++dots) names.insert(std::string(dots, '.') + module);
    };
    add("");
    for (std::size_t end = parts.size(); end + 1 >= parts.size() && end > 0; --end) {
        for (std::size_t begin = 0; begin < end; ++begin) {
            std::string module;
            for (std::size_t i = begin; i < end; ++i) module += (i == begin ? "" : ".") + parts[i];
            add(module);
        }
    }
    return {names.begin(), names.end()};
}

Status add_module_importers(Store& store, std::int64_t file_id, std::set<std::int64_t>& files) {
    auto& conn = store.connection();
    std::string relative;
    std::string language;
    {
        auto stmt = QV_DB(conn.prepare("SELECT path, COALESCE(language, '') FROM files WHERE id = ?1"));
        QV_DB(stmt.bind(1, file_id));
        if (!QV_DB(stmt.step())) return {};
        const auto root = store.project_root();
        if (!root) return {};
        const auto inside = relative_to_root(stmt.column<std::string>(0), *root);
        if (!inside || inside->empty()) return {};
        relative = *inside;
        language = stmt.column<std::string>(1);
    }
    if (language == "python") {
        auto stmt = QV_DB(conn.prepare(kPythonImportersNamed));
        QV_DB(stmt.bind(1, nlohmann::json(python_module_names(relative)).dump()));
        while (QV_DB(stmt.step())) files.insert(stmt.column<std::int64_t>(0));
        return {};
    }
    const std::string name = relative.substr(relative.rfind('/') + 1);
    const std::string stem = name.substr(0, name.find('.'));
    std::vector<std::string_view> names = {stem};
    const std::string folder = slash_parent_dir(relative);
    const std::string folder_name = folder.substr(folder.rfind('/') + 1);
    if (stem == "index" && !folder.empty()) names.push_back(folder_name);
    WaitingRelations& kept = waiting_relations(store);
    QV_TRY(kept.sync(store));
    const auto ids = QV_TRY(kept.imports_named(store, names));
    if (ids.empty()) return {};
    auto stmt = QV_DB(conn.prepare(kScriptImportersOf));
    QV_DB(stmt.bind(1, nlohmann::json(ids).dump()));
    while (QV_DB(stmt.step())) files.insert(stmt.column<std::int64_t>(0));
    return {};
}

// Of the relations of importing files that may name their target under an
// alias (`found`, by importing file: waiting, or on a symbol of another name,
// the namesake a module without the name leaves them), those that call one of
// the names their imported file gained under an alias their imports bind
// (`from m import a as b`, `import {a as b} from './m'`): they name the
// alias, so neither the waiting relations by name nor the relations of the
// file's names find them. The files are parsed again to read their bindings
// (the rows do not keep them).
Status add_aliased_rows(ReparsedSources& reparsed,
                        const std::map<std::int64_t, std::set<std::string, std::less<>>>& names_of,
                        std::vector<std::pair<std::int64_t, LinkedRow>> found, std::vector<LinkedRow>& rows,
                        std::set<std::int64_t>& seen) {
    if (found.empty()) return {};
    std::vector<std::int64_t> sources;
    sources.reserve(found.size());
    for (const auto& [importer, row] : found) sources.push_back(row.source_id);
    QV_TRY(reparsed.read_files_of(sources));
    for (auto& [importer, row] : found) {
        const ParsedFile* file = reparsed.parsed_file(importer);
        if (!file) continue;
        const auto& names = names_of.at(importer);
        const bool bound = std::ranges::any_of(file->imports, [&](const ImportBinding& binding) {
            return binding.local == row.name && binding.local != binding.name && names.contains(binding.name);
        });
        if (bound && seen.insert(row.id).second) rows.push_back(std::move(row));
    }
    return {};
}

}  // namespace

Status add_includers(Store& store, std::span<const std::pair<std::string, std::int64_t>> headers,
                     std::set<std::int64_t>& includers) {
    auto& conn = store.connection();
    auto linked =
        QV_DB(conn.prepare("SELECT DISTINCT s.file_id FROM relations r JOIN symbols s ON s.id = r.source_id\n"
                           "WHERE r.target_file_id = ?1 AND r.kind = 'imports'"));
    auto named =
        QV_DB(conn.prepare("SELECT DISTINCT file_id FROM symbols WHERE name IN (?1, ?2) AND +kind = 'import'"));
    for (const auto& [relative, id] : headers) {
        linked.reset();
        QV_DB(linked.bind(1, id));
        while (QV_DB(linked.step())) includers.insert(linked.column<std::int64_t>(0));
        for (std::size_t at = 0; at < relative.size();) {
            const std::string tail = relative.substr(at);
            named.reset();
            QV_DB(named.bind_all("<" + tail + ">", "\"" + tail + "\""));
            while (QV_DB(named.step())) includers.insert(named.column<std::int64_t>(0));
            at = relative.find('/', at);
            if (at == std::string::npos) break;
            ++at;
        }
    }
    return {};
}

std::vector<std::string> paired_c_files(std::string_view relative) {
    static constexpr std::string_view kSources[] = {".c", ".cc", ".cpp", ".cxx"};
    static constexpr std::string_view kHeaders[] = {".h", ".hh", ".hpp", ".hxx", ".h++"};
    const auto ends = [&](std::span<const std::string_view> exts) -> std::optional<std::string_view> {
        for (const std::string_view ext : exts) {
            if (relative.ends_with(ext)) return ext;
        }
        return std::nullopt;
    };
    std::vector<std::string> out;
    const auto source = ends(kSources);
    const auto header = source ? std::nullopt : ends(kHeaders);
    if (!source && !header) return out;
    const std::string_view stem = relative.substr(0, relative.size() - (source ? *source : *header).size());
    for (const std::string_view ext :
         source ? std::span<const std::string_view>(kHeaders) : std::span<const std::string_view>(kSources)) {
        out.push_back(std::string(stem) + std::string(ext));
    }
    return out;
}

Result<std::vector<std::int64_t>> relations_through_header(Store& store, std::string_view stored_path,
                                                           std::int64_t header_id) {
    std::vector<std::int64_t> ids;
    const auto root = store.project_root();
    if (!root) return ids;
    const auto relative = relative_to_root(stored_path, *root);
    if (!relative || relative->empty() || !stored_path.ends_with(*relative)) return ids;
    const auto paired = paired_c_files(*relative);
    if (paired.empty() || paired.front().ends_with(".h")) return ids;  // a source's pairs are headers
    const std::string prefix(stored_path.substr(0, stored_path.size() - relative->size()));
    auto& conn = store.connection();
    std::set<std::string, std::less<>> names;
    {
        auto source = QV_DB(conn.prepare("SELECT id FROM files WHERE path = ?1"));
        auto of_file = QV_DB(conn.prepare(kNamesOfFile));
        for (const std::string& path : paired) {
            source.reset();
            QV_DB(source.bind(1, prefix + path));
            if (!QV_DB(source.step())) continue;
            of_file.reset();
            QV_DB(of_file.bind(1, source.column<std::int64_t>(0)));
            while (QV_DB(of_file.step())) names.insert(of_file.column<std::string>(0));
        }
    }
    if (names.empty()) return ids;
    std::set<std::int64_t> includers;
    const std::pair<std::string, std::int64_t> header{*relative, header_id};
    QV_TRY(add_includers(store, std::span(&header, 1), includers));
    includers.erase(header_id);
    auto relations = QV_DB(conn.prepare(kRelationsOfFile));
    for (const std::int64_t includer : includers) {
        relations.reset();
        QV_DB(relations.bind(1, includer));
        while (QV_DB(relations.step())) {
            const LinkedRow row = linked_row(relations);
            if (row.target && names.contains(row.name)) ids.push_back(row.id);
        }
    }
    return ids;
}

Status note_relink_hints(Store& store, std::int64_t file_id) {
    auto& conn = store.connection();
    QV_DB(conn.exec(kCreateHints));
    auto note = QV_DB(conn.prepare(kNoteHints));
    QV_DB(note.bind(1, file_id));
    QV_DB(note.run());
    return {};
}

Status note_relink_hints_of(Store& store, std::int64_t file_id, std::span<const std::int64_t> symbol_ids) {
    if (symbol_ids.empty()) return {};
    auto& conn = store.connection();
    QV_DB(conn.exec(kCreateHints));
    auto note = QV_DB(conn.prepare(kNoteHintsOf));
    QV_DB(note.bind(1, file_id));
    QV_DB(note.bind(2, nlohmann::json(std::vector<std::int64_t>(symbol_ids.begin(), symbol_ids.end())).dump()));
    QV_DB(note.run());
    return {};
}

Status relink_waiting_relations(Store& store, std::int64_t file_id,
                                std::optional<std::span<const std::string_view>> names,
                                std::span<const std::int64_t> unlinked) {
    auto& conn = store.connection();
    std::vector<std::string> file_names;
    if (!names) {
        auto stmt = QV_DB(conn.prepare(kNamesOfFile));
        QV_DB(stmt.bind(1, file_id));
        while (QV_DB(stmt.step())) file_names.push_back(stmt.column<std::string>(0));
    }
    std::vector<std::string_view> wanted;
    if (names) {
        wanted.assign(names->begin(), names->end());
    } else {
        wanted.assign(file_names.begin(), file_names.end());
    }
    // The kept waiting relations answer by name: the target-name index would
    // visit every relation of each name, linked or not.
    WaitingRelations& kept = waiting_relations(store);
    QV_TRY(kept.sync(store));
    auto ids = QV_TRY(kept.named(store, wanted));
    ids.insert(ids.end(), unlinked.begin(), unlinked.end());
    // A file written whole inside a watcher group (one that appears, or
    // comes back): what waits for its names is chosen with the group's other
    // held relations, once every file of the group is written, their files
    // parsed again together. One with hints of its earlier rows is chosen
    // now, by them.
    if (!names && !ids.empty() && store.holds_relinks()) {
        QV_DB(conn.exec(kCreateHints));
        auto hinted = QV_DB(conn.prepare("SELECT EXISTS (SELECT 1 FROM temp.relink_hints WHERE file_id = ?1)"));
        QV_DB(hinted.bind(1, file_id));
        QV_DB(hinted.step());
        if (!hinted.column<bool>(0) && store.hold_relinks_of(ids)) return {};
    }
    return relink_relations_by_id(store, file_id, ids);
}

Status relink_relations_by_id(Store& store, std::int64_t file_id, std::span<const std::int64_t> ids) {
    auto& conn = store.connection();
    QV_DB(conn.exec(kCreateHints));
    std::vector<Waiting> waiting;
    if (!ids.empty()) {
        auto stmt = QV_DB(conn.prepare(kWaitingOf));
        QV_DB(stmt.bind(1, file_id));
        QV_DB(stmt.bind(2, nlohmann::json(std::vector<std::int64_t>(ids.begin(), ids.end())).dump()));
        while (QV_DB(stmt.step())) {
            waiting.push_back(
                Waiting{stmt.column<std::int64_t>(0), stmt.column<std::int64_t>(1), stmt.column<std::string>(2),
                        stmt.column<std::string>(3), stmt.column<std::int64_t>(4), stmt.column<std::int64_t>(5),
                        stmt.column<std::optional<std::string>>(6), stmt.column<std::optional<std::string>>(7),
                        !stmt.column_is_null(8), stmt.column<bool>(9), stmt.column<std::int64_t>(10)});
        }
    }
    if (!waiting.empty()) {
        StoredTargets targets(store);
        ReparsedSources reparsed(store, targets);
        for (const Waiting& relation : waiting) reparsed.note_file_of(relation.source_id, relation.source_file);
        auto same = QV_DB(conn.prepare(kSameSymbol));
        auto update = QV_DB(conn.prepare("UPDATE relations SET target_id = ?1 WHERE id = ?2"));
        // The hinted ones first: the others' files are then parsed together.
        std::vector<std::optional<std::int64_t>> hinted(waiting.size());
        std::vector<std::int64_t> unhinted_sources;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            const Waiting& relation = waiting[i];
            if (relation.hinted && relation.hint_kind) {
                same.reset();
                QV_DB(same.bind_all(file_id, relation.target_name, *relation.hint_kind, relation.hint_parent,
                                    relation.hint_declaration));
                if (QV_DB(same.step())) {
                    hinted[i] = same.column<std::int64_t>(0);
                    continue;
                }
            }
            unhinted_sources.push_back(relation.source_id);
        }
        QV_TRY(reparsed.read_files_of(unhinted_sources));
        std::vector<std::int64_t> left;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            const Waiting& relation = waiting[i];
            std::optional<std::int64_t> target = hinted[i];
            if (!target) {
                const Choice choice =
                    QV_TRY(choose_as_written(reparsed, targets, relation.source_id, relation.target_name, relation.kind,
                                             relation.line, relation.col));
                if (choice.waits) left.push_back(relation.id);
                target = choice.target;
            }
            if (!target) continue;
            update.reset();
            QV_DB(update.bind_all(*target, relation.id));
            QV_DB(update.run());
        }
        store.leave_to_file_writes(left);
    }
    auto clear = QV_DB(conn.prepare("DELETE FROM temp.relink_hints WHERE file_id = ?1"));
    QV_DB(clear.bind(1, file_id));
    QV_DB(clear.run());
    return {};
}

Result<WaitingChoice> choose_waiting_targets(Store& store, StoredTargets& targets, std::span<const std::int64_t> ids) {
    WaitingChoice chosen;
    if (ids.empty()) return chosen;
    std::vector<Waiting> waiting;
    {
        auto stmt = QV_DB(store.connection().prepare(kWaitingOfIds));
        QV_DB(stmt.bind(1, nlohmann::json(std::vector<std::int64_t>(ids.begin(), ids.end())).dump()));
        while (QV_DB(stmt.step())) {
            waiting.push_back(Waiting{stmt.column<std::int64_t>(0), stmt.column<std::int64_t>(1),
                                      stmt.column<std::string>(2), stmt.column<std::string>(3),
                                      stmt.column<std::int64_t>(4), stmt.column<std::int64_t>(5), std::nullopt,
                                      std::nullopt, false, false, stmt.column<std::int64_t>(6)});
        }
    }
    if (waiting.empty()) return chosen;
    // As relink_relations_by_id chooses the rows it has no hint for.
    ReparsedSources reparsed(store, targets);
    for (const Waiting& relation : waiting) reparsed.note_file_of(relation.source_id, relation.source_file);
    std::vector<std::int64_t> sources;
    sources.reserve(waiting.size());
    for (const Waiting& relation : waiting) sources.push_back(relation.source_id);
    QV_TRY(reparsed.read_files_of(sources));
    for (const Waiting& relation : waiting) {
        const Choice choice = QV_TRY(choose_as_written(reparsed, targets, relation.source_id, relation.target_name,
                                                       relation.kind, relation.line, relation.col));
        if (choice.waits) chosen.left.push_back(relation.id);
        if (choice.target) chosen.targets.emplace_back(relation.id, *choice.target);
    }
    return chosen;
}

Status rechoose_for_imported_files(Store& store, std::span<const std::pair<std::int64_t, std::int64_t>> pairs) {
    if (pairs.empty()) return {};
    auto& conn = store.connection();
    // The names of each imported file, by importing file.
    std::map<std::int64_t, std::set<std::string, std::less<>>> names_of;
    std::set<std::int64_t> aliasing;  // importers of a file whose importers' calls may name an alias
    std::unordered_map<std::int64_t, bool> imported_may_alias;
    {
        auto names = QV_DB(conn.prepare(kNamesOfFile));
        for (const auto& [importer, imported] : pairs) {
            auto& wanted = names_of[importer];
            names.reset();
            QV_DB(names.bind(1, imported));
            while (QV_DB(names.step())) wanted.insert(names.column<std::string>(0));
            auto [known, fresh] = imported_may_alias.try_emplace(imported, false);
            if (fresh) known->second = QV_TRY(file_names_may_alias(store, imported));
            if (known->second) aliasing.insert(importer);
        }
    }
    auto relations = QV_DB(conn.prepare(kRelationsOfFile));
    std::vector<LinkedRow> rows;
    std::set<std::int64_t> seen;
    std::vector<std::pair<std::int64_t, LinkedRow>> waiting;
    for (const auto& [importer, wanted] : names_of) {
        if (wanted.empty()) continue;
        relations.reset();
        QV_DB(relations.bind(1, importer));
        const bool aliases = aliasing.contains(importer);
        while (QV_DB(relations.step())) {
            LinkedRow row = linked_row(relations);
            if (wanted.contains(row.name)) {
                seen.insert(row.id);
                rows.push_back(std::move(row));
            } else if (aliases && relations.column<bool>(8)) {
                waiting.emplace_back(importer, std::move(row));
            }
        }
    }
    StoredTargets targets(store);
    ReparsedSources reparsed(store, targets);
    QV_TRY(add_aliased_rows(reparsed, names_of, std::move(waiting), rows, seen));
    return choose_again(store, targets, rows, &reparsed);
}

Status rechoose_for_added_symbols(Store& store, std::int64_t file_id, std::span<const std::string_view> names,
                                  bool importers) {
    if (names.empty()) return {};
    auto& conn = store.connection();
    StoredTargets targets(store);
    // The names the file's new symbols share with other files' symbols, and
    // those namesakes a new one may take a reference from wherever it is.
    std::vector<std::string_view> shared;
    std::vector<std::int64_t> overtaken;
    constexpr RelationKind kKinds[] = {RelationKind::Calls, RelationKind::Imports, RelationKind::TypeRef,
                                       RelationKind::PathRef};
    for (const std::string_view name : names) {
        const std::vector<TargetCandidate>& candidates = targets.symbols_named(name);
        std::vector<const TargetCandidate*> added;
        for (const TargetCandidate& c : candidates) {
            if (c.file_id == file_id && c.kind != SymbolKind::Import) added.push_back(&c);
        }
        if (added.empty()) continue;
        if (added.size() != candidates.size()) shared.push_back(name);
        // The file's own namesakes too: a definition that comes beside the
        // file's declaration of the name ranks above it for the callers of
        // other files that took the declaration.
        for (const TargetCandidate& other : candidates) {
            const bool taken = std::ranges::any_of(added, [&](const TargetCandidate* a) {
                return a != &other && std::ranges::any_of(kKinds, [&](RelationKind kind) {
                           return may_take_over(kind, *a, other, true);
                       });
            });
            if (taken) overtaken.push_back(other.id);
        }
    }
    QV_TRY(targets.take_failure());
    // A file whose importers' imports bind names: they may call a new symbol
    // under an alias.
    const bool aliased = QV_TRY(file_names_may_alias(store, file_id));
    if (shared.empty() && overtaken.empty() && !aliased) return {};
    std::vector<LinkedRow> rows;
    std::set<std::int64_t> seen;
    const auto keep = [&](LinkedRow row, std::int64_t source_file) {
        if (source_file != file_id && seen.insert(row.id).second) rows.push_back(std::move(row));
    };
    // What took a namesake the new symbols may rank above anywhere.
    if (!overtaken.empty()) {
        auto stmt = QV_DB(conn.prepare(kRelationsTaking));
        QV_DB(stmt.bind(1, nlohmann::json(overtaken).dump()));
        while (QV_DB(stmt.step())) keep(linked_row(stmt), stmt.column<std::int64_t>(7));
    }
    // A file written again is imported as it was: the relations of the
    // shared names in the files that import it (and, where imports bind
    // names, in the files that import those) may rank its new symbols first.
    // The files that import it by a module's name have no file link to be
    // found by, whether it is written again or new.
    std::optional<ReparsedSources> reparsed;
    std::set<std::int64_t> files;
    if (importers) {
        auto stmt = QV_DB(conn.prepare(kImportersOf));
        QV_DB(stmt.bind(1, file_id));
        while (QV_DB(stmt.step())) files.insert(stmt.column<std::int64_t>(0));
    }
    if (aliased) QV_TRY(add_module_importers(store, file_id, files));
    files.erase(file_id);
    if (aliased && !files.empty()) {
        std::map<std::int64_t, std::set<std::string, std::less<>>> names_of;
        std::vector<std::pair<std::int64_t, LinkedRow>> waiting;
        auto of_file = QV_DB(conn.prepare(kAliasedOfFile));
        for (const std::int64_t file : files) {
            names_of[file].insert(names.begin(), names.end());
            of_file.reset();
            QV_DB(of_file.bind(1, file));
            while (QV_DB(of_file.step())) waiting.emplace_back(file, linked_row(of_file));
        }
        QV_TRY(add_aliased_rows(reparsed.emplace(store, targets), names_of, std::move(waiting), rows, seen));
    }
    if (!files.empty()) {
        auto named = QV_DB(conn.prepare(kRelationsNamed));
        for (const std::string_view name : shared) {
            named.reset();
            QV_DB(named.bind(1, name));
            while (QV_DB(named.step())) {
                const std::int64_t source_file = named.column<std::int64_t>(7);
                if (files.contains(source_file)) keep(linked_row(named), source_file);
            }
        }
    }
    return choose_again(store, targets, rows, reparsed ? &*reparsed : nullptr);
}

}  // namespace quorvane::core::detail
