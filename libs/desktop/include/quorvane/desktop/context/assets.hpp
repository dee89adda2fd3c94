#pragma once
// The web page carried inside the program: every file of the page's build
// folder, Brotli-compressed at build time (identical files stored once) and
// embedded, with the hashes of its scripts. Nothing is read from disk at run
// time.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/desktop/commands/native_call.hpp"

namespace quorvane::desktop {

class AssetMap {
public:
    struct Entry {
        std::string_view key;  // "/index.html": leading "/", case-sensitive
        std::uint64_t offset;  // of its Brotli stream in the blob (shared by identical files)
        std::uint64_t size;    // compressed bytes
        std::uint64_t raw_size;
    };

    AssetMap(std::span<const Entry> entries, const std::uint8_t* blob, std::span<const std::string_view> script_hashes);

    // Constant-time exact lookup; null when the key is not in the map.
    const Entry* find(std::string_view key) const;
    Result<Bytes> contents(const Entry& entry) const;
    std::span<const Entry> entries() const { return entries_; }
    // "'sha256-<Base64>'" of every script (*.js), line ends made LF, in walk order.
    std::span<const std::string_view> script_hashes() const { return script_hashes_; }

private:
    std::span<const Entry> entries_;
    const std::uint8_t* blob_;
    std::span<const std::string_view> script_hashes_;
    std::unordered_map<std::string_view, const Entry*> index_;
};

// The page embedded in this program (the build's QV_DESKTOP_PAGE_DIR).
const AssetMap& embedded_assets();

struct ServedAsset {
    std::string key;
    std::string content_type;
    Bytes bytes;
};

// The key a request path resolves to: the path itself, then "<path>.html",
// "<path>/index.html" and last "/index.html" (query and fragment dropped,
// one trailing "/" removed, percent-decoded). "asset not found: <path>" when
// none exists.
Result<std::string> resolve_asset_key(const AssetMap& assets, std::string_view request_path);
Result<ServedAsset> serve_asset(const AssetMap& assets, std::string_view request_path);

// The type by extension, the leading bytes deciding for known binary
// formats (never for SVG); "application/octet-stream" when neither knows.
std::string asset_content_type(std::string_view key, std::span<const std::uint8_t> bytes);

}  // namespace quorvane::desktop
