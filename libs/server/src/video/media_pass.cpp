/*
 * Hands out random ids for media files and resolves them later through one process-wide table
 * behind a mutex, and separately maps file extensions to media types. The table has a fixed
 * capacity: registering into a full one drops the oldest registration, so an id can stop resolving
 * without having been forgotten.
 */
#include "quorvane/server/video/media_pass.hpp"

#include <array>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "quorvane/base/hash.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

struct HeldPass {
    MediaPassFile file;
    // Registration order. Lookups do not renew it, so eviction goes by age and not by use.
    std::uint64_t sequence = 0;
};

struct PassTable {
    std::mutex mu;
    std::unordered_map<std::string, HeldPass> passes;
    std::uint64_t counter = 0;
};

PassTable& pass_table() {
    static PassTable table;
    return table;
}

}  // namespace

std::string register_media_pass(const std::filesystem::path& path, const std::filesystem::path& root) {
    // random_bytes aborts rather than hand out a guessable id.
    std::string id = base::random_hex(32);
    auto& table = pass_table();
    std::lock_guard lock(table.mu);
    // Room is made before the insertion, so the table does not exceed kMaxMediaPasses. Finding the
    // oldest entry scans the whole table under the lock.
    while (table.passes.size() >= kMaxMediaPasses) {
        auto oldest = table.passes.begin();
        for (auto it = table.passes.begin(); it != table.passes.end(); ++it) {
            if (it->second.sequence < oldest->second.sequence) oldest = it;
        }
        table.passes.erase(oldest);
    }
    table.passes[id] = HeldPass{MediaPassFile{root, path}, ++table.counter};
    return id;
}

std::optional<MediaPassFile> find_media_pass_file(std::string_view pass) {
    auto& table = pass_table();
    std::lock_guard lock(table.mu);
    auto it = table.passes.find(std::string(pass));
    if (it == table.passes.end()) return std::nullopt;
    // The copy is made while the lock is held, so a later eviction does not affect what the caller
    // got.
    return it->second.file;
}

std::optional<std::filesystem::path> find_media_pass(std::string_view pass) {
    auto found = find_media_pass_file(pass);
    if (!found) return std::nullopt;
    return std::move(found->path);
}

bool forget_media_pass(std::string_view pass) {
    auto& table = pass_table();
    std::lock_guard lock(table.mu);
    return table.passes.erase(std::string(pass)) > 0;
}

std::optional<std::string_view> media_mime_by_extension(const std::filesystem::path& path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"webm", "video/webm"},
        {"mov", "video/quicktime"},
        {"mkv", "video/x-matroska"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"m4a", "audio/mp4"},
        {"flac", "audio/flac"},
    }};
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name and not an extension, so ".mp4" has no type while "a.MP4"
    // is video/mp4. A name ending in a dot leaves an empty extension, which matches nothing.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string_view raw = std::string_view(name).substr(dot + 1);
    if (!base::is_valid_utf8(raw)) return std::nullopt;
    const std::string ext = base::ascii_lower(raw);
    for (const auto& [known, type] : kTypes) {
        if (known == ext) return type;
    }
    return std::nullopt;
}

}  // namespace quorvane::server
