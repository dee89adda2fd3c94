// Go-to-definition beyond the resolved relations: import lines, and the
// relations that have no target.
#include "index/import_lines.hpp"
#include "quorvane/core/path.hpp"
#include "store/store_sql.hpp"
#include "store/stored_targets.hpp"

#include "quorvane/core/index/parser.hpp"

namespace quorvane::core::detail {

namespace {

// One row of the files table that matches the requested path. A NULL language is read as empty
// text, which has_import_language turns down, so a file without a known language is skipped.
struct RequestFile {
    std::int64_t id = 0;
    std::string path;
    std::string language;
};

// One request path may match several rows, so the callers loop. The order by path makes the first
// answer the same on every call.
Result<std::vector<RequestFile>> request_files(Store& store, std::string_view path) {
    auto stmt = QV_DB(store.connection().prepare(
        "SELECT id, path, COALESCE(language, '') FROM files WHERE " QV_REQUEST_FILES_WHERE " ORDER BY path"));
    QV_DB(stmt.bind(1, path));
    std::vector<RequestFile> files;
    while (QV_DB(stmt.step())) {
        files.push_back(
            RequestFile{stmt.column<std::int64_t>(0), stmt.column<std::string>(1), stmt.column<std::string>(2)});
    }
    return files;
}

// Checked before the file is read from disk, so the languages not listed here cost no file access.
bool has_import_language(std::string_view language) {
    return language == "python" || language == "javascript" || language == "typescript" || language == "tsx" ||
           language == "c" || language == "cpp";
}

// The file's text as the index reads it: below the project folder, no link followed.
std::optional<std::string> read_text(const std::filesystem::path& root, const std::string& path) {
    const auto source_root = SourceRoot::open(root);
    if (!source_root) return std::nullopt;
    return source_root->read_text(path, kMaxSourceFileBytes);
}

std::string_view line_text(std::string_view content, std::int64_t line) {
    std::size_t start = 0;
    for (std::int64_t at = 1; at < line; ++at) {
        const std::size_t lf = content.find('\n', start);
        if (lf == std::string_view::npos) return {};
        start = lf + 1;
    }
    const std::size_t end = content.find('\n', start);
    return content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Whether the line can be part of an import: an import symbol covers it, or
// its text reads like one.
Result<bool> may_import(Store& store, const RequestFile& file, std::string_view content, std::int64_t line) {
    // The index is asked first because an import can span lines: a middle line that holds just a
    // name has none of the words tested below.
    auto stmt = QV_DB(store.connection().prepare(
        "SELECT EXISTS(SELECT 1 FROM symbols WHERE file_id = ?1 AND kind = 'import' AND line_start <= ?2 AND "
        "line_end >= ?2)"));
    QV_DB(stmt.bind_all(file.id, line));
    QV_DB(stmt.step());
    if (stmt.column<bool>(0)) return true;
    // A loose test on purpose of speed alone: "from" also hits inside a longer word. A false hit
    // does no harm, since import_at then decides whether the place is an import.
    const std::string_view text = line_text(content, line);
    return text.find("import") != std::string_view::npos || text.find("require") != std::string_view::npos ||
           text.find("#include") != std::string_view::npos || text.find("from") != std::string_view::npos;
}

// Reads a chosen symbol back as an answer with its path relative to the project. A missing row is
// an error here, not an empty answer, because the id was chosen just before.
Result<DefinitionTarget> symbol_target(Store& store, std::int64_t symbol_id, const std::filesystem::path& root) {
    auto stmt = QV_DB(store.connection().prepare(
        "SELECT s.name, s.kind, f.path, s.line_start, s.file_id FROM symbols s JOIN files f ON f.id = s.file_id "
        "WHERE s.id = ?1"));
    QV_DB(stmt.bind(1, symbol_id));
    if (!QV_DB(stmt.step())) return fail(not_found_error("the chosen symbol is gone"));
    DefinitionTarget target;
    target.name = stmt.column<std::string>(0);
    target.kind = stmt.column<std::string>(1);
    target.file = strip_project_root(stmt.column<std::string>(2), root);
    target.line = stmt.column<std::int64_t>(3);
    return target;
}

// Gives 0 for a symbol that is gone, so the caller compares ids without a separate error case.
Result<std::int64_t> file_of_symbol(Store& store, std::int64_t symbol_id) {
    auto stmt = QV_DB(store.connection().prepare("SELECT file_id FROM symbols WHERE id = ?1"));
    QV_DB(stmt.bind(1, symbol_id));
    if (!QV_DB(stmt.step())) return std::int64_t{0};
    return stmt.column<std::int64_t>(0);
}

}  // namespace

// Tries each matching file in turn and answers from the narrowest meaning to the widest: a
// submodule file, the module as a whole, the imported name inside it, and last the module's file
// again. An empty answer means that no candidate had a project import at this place.
Result<std::optional<DefinitionTarget>> import_definition_at(Store& store, std::string_view path, std::int64_t line,
                                                             std::int64_t column) {
    // Lines start at 1 and columns at 0. Negative values must stop here, since the casts to
    // unsigned below would turn them into large positions.
    if (line < 1 || column < 0) return std::optional<DefinitionTarget>();
    const std::filesystem::path root = QV_TRY(store.project_root());
    for (const RequestFile& file : QV_TRY(request_files(store, path))) {
        if (!has_import_language(file.language)) continue;
        const languages::LanguageEntry* entry = languages::language_registry().by_name(file.language);
        if (!entry) continue;
        const auto content = read_text(root, file.path);
        // The order matters: content is dereferenced for may_import only after it is known to be
        // there.
        if (!content || !QV_TRY(may_import(store, file, *content, line))) continue;
        const auto import =
            import_at(*content, *entry, static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column));
        if (!import) continue;
        // A file that is not below the root gets an empty importing path instead of an error.
        const std::string importing = relative_to_root(file.path, root).value_or(std::string());
        auto files = QV_TRY(project_files_of(store));
        const auto module_answer = [&](const ModuleFile& module, const std::string& name) {
            return std::optional<DefinitionTarget>(DefinitionTarget{name, "module", module.path, 1});
        };
        // The name may itself be a file: in Python, "from pkg import mod" can mean pkg/mod.py.
        // This is asked before the module, or the answer would stop at the package.
        if (import->name) {
            if (auto sub = find_submodule_file(file.language, import->module, *import->name, importing, *files)) {
                return module_answer(*sub, import->written);
            }
        }
        const auto module = find_module_file(file.language, import->module, importing, *files);
        if (!module) continue;
        if (!import->name || *import->name == "default" || *import->name == "*") {
            return module_answer(*module, import->written);
        }
        // The name in the module's file, or in the files that file imports.
        StoredTargets targets(store);
        // A made-up import that binds " module" to the module's file. The receiver below carries
        // the same text, so the name is looked up as a member of that module. The leading space
        // keeps it apart from any identifier in the source.
        const std::vector<FileImport> through{FileImport{" module", "", import->module, module->id, false, 0}};
        ReferenceContext context;
        context.language = file.language;
        context.file_id = file.id;
        context.kind = RelationKind::PathRef;
        context.target_name = *import->name;
        context.line = static_cast<std::uint32_t>(line);
        context.receiver = RelationReceiver{ReceiverKind::Name, " module", ""};
        context.imports = through;
        if (const auto chosen = QV_TRY(targets.target_of(context))) {
            const std::int64_t chosen_file = QV_TRY(file_of_symbol(store, *chosen));
            // The choice counts only when it lies in the module's file or in a file which that one
            // imports directly. If file 7 imports 9, a symbol in 9 is accepted; one in 12,
            // imported by 9 alone, is not.
            bool reachable = chosen_file == module->id;
            for (const FileImport& further : targets.imports_of(module->id)) {
                if (further.module_file == chosen_file) reachable = true;
            }
            if (reachable) return std::optional<DefinitionTarget>(QV_TRY(symbol_target(store, *chosen, root)));
        }
        // The module was found but not the name within reach, so the answer is the module's file
        // under the module's own text.
        return module_answer(*module, import->module);
    }
    return std::optional<DefinitionTarget>();
}

// Chooses a target at request time for relations stored without one, starting with the reference
// nearest to the column.
Result<std::optional<DefinitionTarget>> definition_by_choice(Store& store, std::string_view path, std::int64_t line,
                                                             std::int64_t column) {
    const std::filesystem::path root = QV_TRY(store.project_root());
    struct Unresolved {
        std::int64_t source_id;
        std::string target_name;
        std::string kind;
        std::int64_t col;
    };
    // The rows are copied out and the statement ends with the block, before the lookups below use
    // the same connection.
    std::vector<Unresolved> unresolved;
    {
        // Nearest column first, the lower id on a tie. For column 10, relations at 4, 12 and 9
        // come as 9, 12, 4 (distances 1, 2, 6).
        auto stmt = QV_DB(store.connection().prepare(QV_REQUEST_FILE_RELATIONS(
            "r.source_id, r.target_name, r.kind, r.col") "WHERE r.line = ?2 AND r.target_id IS NULL\n"
                                                         "ORDER BY ABS(r.col - ?3), r.id"));
        QV_DB(stmt.bind_all(path, line, column));
        while (QV_DB(stmt.step())) {
            unresolved.push_back(Unresolved{stmt.column<std::int64_t>(0), stmt.column<std::string>(1),
                                            stmt.column<std::string>(2), stmt.column<std::int64_t>(3)});
        }
    }
    if (unresolved.empty()) return std::optional<DefinitionTarget>();
    StoredTargets targets(store);
    for (const Unresolved& relation : unresolved) {
        const auto chosen = QV_TRY(targets.target_of_stored(relation.source_id, relation.target_name, relation.kind,
                                                            line, relation.col, true));
        // A name the project defines but that the reference cannot mean
        // (super() past the project's bases, a module outside it): the place
        // has no definition; a farther reference on the line is not asked.
        if (!chosen && !targets.symbols_named(relation.target_name).empty()) break;
        // The project defines nothing of this name, so the next nearest reference may still
        // answer.
        if (!chosen) continue;
        DefinitionTarget target = QV_TRY(symbol_target(store, *chosen, root));
        // An import symbol is another mention of the name, not its definition, so the search goes
        // on.
        if (target.kind == "import") continue;
        return std::optional<DefinitionTarget>(std::move(target));
    }
    return std::optional<DefinitionTarget>();
}

}  // namespace quorvane::core::detail
