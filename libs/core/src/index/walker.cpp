#include "quorvane/core/index/walker.hpp"

#include <quorvane/core/path.hpp>
#include <quorvane/fs/walk.hpp>

#include <tbb/parallel_for.h>

#include "core_log.hpp"

namespace quorvane::core {
namespace stdfs = std::filesystem;

IndexScan scan_index_tree(const stdfs::path& root, const LanguageRegistry& registry) {
    IndexScan scan;
    fs::WalkerBuilder builder(root);
    fs::configure_walker(builder);
    builder.walk([&](fs::WalkerItem item) {
        if (!item) {
            const auto& error = item.error();
            detail::core_logger("quorvane_core::walker")->warn("Walk error: {}", error.message);
            const bool at_root =
                error.is(fs::FsReason::Root) || (error.is(fs::FsReason::ListDir) && fs::error_path(error) == root);
            if (at_root && !scan.root_error) scan.root_error = error.message;
            if (error.is(fs::FsReason::ListDir)) scan.unlisted_directories.push_back(fs::error_path(error));
            if (error.is(fs::FsReason::Root)) scan.unlisted_directories.push_back(root);
            return;
        }
        if (item->is_dir()) {
            if (item->depth > 0) scan.directories.push_back(std::move(item->path));
            return;
        }
        // Regular files only: links are left alone (following one would index
        // files outside the project), and reading a named pipe, a socket or a
        // device could wait for ever.
        if (item->type != stdfs::file_type::regular) return;
        const auto extension = fs::name_extension(item->path).value_or(std::string());
        ScannedFile file{std::move(item->path), {}};
        if (!registry.for_extension(extension).empty()) file.extension_key = extension;
        scan.files.push_back(std::move(file));
    });
    return scan;
}

std::vector<ScannedFile> scan_index_files(const stdfs::path& root, const LanguageRegistry& registry) {
    return scan_index_tree(root, registry).files;
}

void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& body) {
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { body(i); });
}

IndexWalkResult index_walk(const stdfs::path& root, const LanguageRegistry& registry, const PrepareFile& prepare) {
    IndexScan scan = scan_index_tree(root, registry);
    IndexWalkResult result;
    result.seen_files.reserve(scan.files.size());
    for (const auto& file : scan.files) result.seen_files.insert(path_text(file.path));
    for (const auto& dir : scan.directories) {
        if (auto rel = relative_to_root(path_text(dir), root)) result.entered_directories.insert(std::move(*rel));
    }
    for (const auto& dir : scan.unlisted_directories) {
        if (auto rel = relative_to_root(path_text(dir), root)) result.unlisted_directories.insert(std::move(*rel));
    }
    result.root_error = scan.root_error;

    PrepareCounters counters;
    std::vector<std::optional<ParsedFile>> prepared(scan.files.size());
    run_on_pool(scan.files.size(), [&](std::size_t i) { prepared[i] = prepare(scan.files[i], counters); });
    for (auto& p : prepared) {
        if (p) result.parsed.push_back(std::move(*p));
    }
    result.unchanged_count = counters.unchanged.load();
    result.failed_count = counters.failed.load();
    return result;
}

}  // namespace quorvane::core
