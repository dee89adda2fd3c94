/*
 * Mints a random door token into the data folder, finds the token a request presents, and keeps
 * the list of dev page origins read from the same folder. Comparing a presented token with the
 * minted one is left to the callers, who get the latter from boot_door_token once mint_door_token
 * has succeeded. The origin list is cached process-wide under a mutex and is read again when its
 * file appears, vanishes or changes its modification time.
 */
#include "quorvane/vizede/door_token.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/origin.hpp"

namespace quorvane::vizede {
namespace {

namespace fs = std::filesystem;

std::once_flag g_token_once;
std::string g_boot_token;

bool is_header_text(std::string_view value) {
    for (unsigned char c : value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

// A v4 UUID in its simple 32-digit form.
std::string random_uuid_v4_hex() {
    std::string uuid = base::random_uuid_v4();
    std::erase(uuid, '-');
    return uuid;
}

struct OriginCache {
    std::mutex mutex;
    bool loaded = false;
    bool existed = false;
    fs::file_time_type modified{};
    std::vector<std::string> list;
};

OriginCache& origin_cache() {
    static OriginCache cache;
    return cache;
}

}  // namespace

Status mint_door_token(const fs::path& data_dir) {
    // Two UUIDs of 32 hex digits each make a token of 64 characters.
    const std::string token = random_uuid_v4_hex() + random_uuid_v4_hex();
    const fs::path path = data_dir / "door-token";
    std::error_code ignored;
    fs::create_directories(data_dir, ignored);
    QV_TRY(
        base::write_file_atomic(path, std::string(kDoorTokenHeader) + ": " + token + "\n", base::FileMode::secret()));
    // Reached only once the file is written, so a failed write returns before the token in memory
    // is set.
    std::call_once(g_token_once, [&] { g_boot_token = token; });
    std::fprintf(stderr, "door token: minted (%s)\n", path.c_str());
    return {};
}

const std::string& boot_door_token() { return g_boot_token; }

std::optional<std::string> presented_door_token(const net::Request& request) {
    // A usable header wins over the query string. One holding control characters other than tab,
    // or non-ASCII bytes, counts as absent, and the query is tried instead.
    if (auto value = request.header(kDoorTokenHeader); value && is_header_text(*value))
        return std::string(base::trim_ascii_whitespace(*value));
    const std::string_view path = request.path.empty() ? std::string_view("/") : std::string_view(request.path);
    // The query string is a second way in for the event stream alone; on other paths a token in
    // the URL is ignored.
    if (path != "/api/events" || request.query_string.empty()) return std::nullopt;
    std::string_view rest = request.query_string;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        // For `a=1&token=x=y` the second piece is cut at its first '=', which gives `x=y`. The
        // first `token` wins.
        if (piece.substr(0, eq) == "token") return std::string(piece.substr(eq + 1));
    }
    return std::nullopt;
}

void report_once(const std::string& line) {
    // The lines name what callers sent (a refused request's path): past this
    // many the lines seen are forgotten, so no caller grows the set for good.
    constexpr std::size_t kRemembered = 1024;
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard lock(mutex);
    if (seen.size() >= kRemembered && !seen.contains(line)) seen.clear();
    if (seen.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

std::vector<std::string> studio_origins(const fs::path& data_dir) {
    const fs::path path = data_dir / "dev-origins";
    std::error_code code;
    // The time is taken before the content is read: an edit landing in between leaves an older
    // time in the cache, so the next call reads the file again.
    const auto modified = fs::last_write_time(path, code);
    const bool exists = !code;
    OriginCache& cache = origin_cache();
    std::lock_guard lock(cache.mutex);
    if (cache.loaded && ((!cache.existed && !exists) || (cache.existed && exists && cache.modified == modified)))
        return cache.list;
    std::vector<std::string> list;
    if (auto text = base::read_file(path, 1024 * 1024); text && base::is_valid_utf8(*text)) {
        std::vector<std::string> lines;
        for (auto line : base::split_lines(*text)) {
            const std::string trimmed(base::trim_unicode_whitespace(line));
            if (!trimmed.empty()) lines.push_back(trimmed);
        }
        auto allowed = net::OriginAllowList::from_dev_origins(lines);
        if (allowed) {
            list = allowed->entries();
        } else {
            std::fprintf(stderr, "origin guard: %s ignored: %s\n", path.c_str(), allowed.error().message.c_str());
        }
    }
    std::string described;
    for (const auto& origin : list) described += (described.empty() ? "" : ", ") + origin;
    std::fprintf(stderr, "origin guard: Studio pages = packaged webview + dev: %s\n",
                 described.empty() ? "none" : described.c_str());
    // An ignored file is cached too, as an empty list, so its message is printed once per change
    // and not on each call.
    cache.loaded = true;
    cache.existed = exists;
    cache.modified = modified;
    cache.list = list;
    return list;
}

}  // namespace quorvane::vizede
