// The per-file step of an index build, run on the pool's threads.
#include <quorvane/base/hash.hpp>
#include <quorvane/core/index/parser.hpp>
#include <quorvane/core/path.hpp>

#include "core_log.hpp"
#include "quorvane/core/index/indexer.hpp"

namespace quorvane::core {
namespace {

// Sets just the path and modification time; language, hash and content keep their defaults.
// prepare_file returns this as it is for files it doesn't parse, and fills in the rest for those
// it does.
ParsedFile without_language(std::string path, std::int64_t mtime) {
    ParsedFile file;
    file.path = std::move(path);
    file.mtime = mtime;
    return file;
}

}  // namespace

// An empty result means unchanged or failed, and only the counters tell which. A file without a
// language is neither: it still comes back as a ParsedFile.
std::optional<ParsedFile> prepare_file(const PrepareContext& context, const ScannedFile& entry,
                                       PrepareCounters& counters) {
    std::string path = path_text(entry.path);
    const std::int64_t mtime = file_mtime_seconds(entry.path);
    const LanguageRegistry& registry = context.registry ? *context.registry : languages::language_registry();

    // An equal time is not enough: is_current must also accept the stored language and version, so
    // an untouched file can still be parsed again.
    if (context.file_states) {
        const auto stored = context.file_states->find(path);
        if (stored != context.file_states->end() && stored->second.mtime == mtime &&
            registry.is_current(entry.extension_key, stored->second.language, stored->second.language_version)) {
            // Relaxed order is enough for a plain tally, as no other data is handed over through
            // it.
            counters.unchanged.fetch_add(1, std::memory_order_relaxed);
            return std::nullopt;
        }
    }

    if (entry.extension_key.empty()) return without_language(std::move(path), mtime);

    // A missing root becomes an ordinary read error, so the file is logged and counted as failed
    // below.
    auto source = context.root ? read_source_file(*context.root, entry.path, entry.extension_key, registry)
                               : fail(io_error("no project folder to read below"));
    if (!source) {
        detail::core_logger("quorvane_core::indexer::pipeline")
            ->warn("Failed to read {}: {}", path, display(source.error()));
        counters.failed.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    // The read succeeded but gave no source to parse, which is not a failure.
    if (!*source) return without_language(std::move(path), mtime);
    SourceFile& file = **source;

    auto parsed = parse_source(file.content, *file.entry);
    if (!parsed) {
        detail::core_logger("quorvane_core::indexer::pipeline")
            ->warn("Failed to parse {}: {}", path, display(parsed.error()));
        counters.failed.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }

    // The path is moved only here because the warnings above still print it.
    ParsedFile result = without_language(std::move(path), mtime);
    result.language = file.entry->name;
    result.language_version = file.entry->version;
    // The hash has to be taken before the next line moves the text away.
    result.hash = base::blake3_hex(file.content);
    result.content = std::move(file.content);
    // The reader's buffer is sized for the largest file it accepts; a build
    // holds every parsed file until it is written, so keep only the text.
    result.content.shrink_to_fit();
    result.symbols = std::move(parsed->symbols);
    result.parents = std::move(parsed->parents);
    result.relations = std::move(parsed->relations);
    result.diagnostics = std::move(parsed->diagnostics);
    result.imports = std::move(parsed->imports);
    return result;
}

}  // namespace quorvane::core
