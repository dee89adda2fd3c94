/*
 * Turns a request path into the bytes and content type of an asset embedded in the program.
 * resolve_asset_key picks a key the map holds, AssetMap::contents unpacks that entry's Brotli
 * data, and asset_content_type judges by the bytes first and the key's extension second.
 * serve_asset runs the three in that order, since the type check needs the unpacked bytes.
 */
#include "quorvane/desktop/context/assets.hpp"

#include <brotli/decode.h>

#include "quorvane/net/request.hpp"

#include <array>
#include <cstring>

namespace quorvane::desktop {
namespace {

// Gives the text after the last dot, and nothing when that dot belongs to a folder, as in
// "/v1.2/readme".
std::string_view extension_of(std::string_view key) {
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return key.substr(dot + 1);
}

// A format matches when prefix stands at byte offset at; WEBP sits at 8, after the RIFF tag and
// length. asset_content_type looks at 16 bytes, so at plus the prefix length must not exceed 16.
struct Magic {
    std::string_view prefix;
    std::size_t at;
    std::string_view type;
};

// Binary formats the leading bytes identify for sure.
constexpr Magic kMagic[] = {
    {"\x89PNG\r\n\x1a\n", 0, "image/png"},
    {"\xff\xd8\xff", 0, "image/jpeg"},
    {"GIF87a", 0, "image/gif"},
    {"GIF89a", 0, "image/gif"},
    {"WEBP", 8, "image/webp"},
    {std::string_view("\0asm", 4), 0, "application/wasm"},
    {"wOF2", 0, "font/woff2"},
    {"wOFF", 0, "font/woff"},
    {"%PDF-", 0, "application/pdf"},
    {"OggS", 0, "audio/ogg"},
    {"ID3", 0, "audio/mpeg"},
};

constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
    {"html", "text/html"},        {"htm", "text/html"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"css", "text/css"},          {"json", "application/json"},
    {"map", "application/json"},  {"svg", "image/svg+xml"},
    {"png", "image/png"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
    {"webp", "image/webp"},       {"ico", "image/vnd.microsoft.icon"},
    {"wasm", "application/wasm"}, {"woff2", "font/woff2"},
    {"woff", "font/woff"},        {"ttf", "font/ttf"},
    {"otf", "font/otf"},          {"eot", "application/vnd.ms-fontobject"},
    {"txt", "text/plain"},        {"md", "text/markdown"},
    {"xml", "application/xml"},   {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},         {"mp4", "video/mp4"},
    {"webm", "video/webm"},       {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},  {"hdr", "application/octet-stream"},
};

}  // namespace

AssetMap::AssetMap(std::span<const Entry> entries, const std::uint8_t* blob,
                   std::span<const std::string_view> script_hashes)
    : entries_(entries), blob_(blob), script_hashes_(script_hashes) {
    index_.reserve(entries.size());
    // The index holds pointers into the caller's entries, which must outlive the map, as must the
    // blob.
    for (const auto& entry : entries_) index_.emplace(entry.key, &entry);
}

const AssetMap::Entry* AssetMap::find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : it->second;
}

Result<Bytes> AssetMap::contents(const Entry& entry) const {
    Bytes out(entry.raw_size);
    std::size_t out_size = out.size();
    const auto status = BrotliDecoderDecompress(entry.size, blob_ + entry.offset, &out_size, out.data());
    // A short result would leave zero bytes at the end of the buffer, so success alone is not
    // enough: the size must equal raw_size as well.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.raw_size)
        return fail(Error::Kind::Other, "the embedded asset " + std::string(entry.key) + " does not decompress");
    return out;
}

Result<std::string> resolve_asset_key(const AssetMap& assets, std::string_view request_path) {
    std::string_view path = request_path;
    // Query and fragment go before decoding, so an encoded %3F stays part of the name.
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = net::percent_decode(path);
    if (decoded.empty())
        decoded = "index.html";
    else if (decoded.starts_with('/'))
        decoded.erase(0, 1);
    const std::string key = "/" + decoded;
    // For "/docs/" the tries are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The
    // last one answers for unknown paths, so the failure below is reached only when the map has no
    // "/index.html".
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
        if (assets.find(candidate) != nullptr) return candidate;
    return fail(Error::Kind::Other, "asset not found: " + key);
}

Result<ServedAsset> serve_asset(const AssetMap& assets, std::string_view request_path) {
    ServedAsset served;
    served.key = QV_TRY(resolve_asset_key(assets, request_path));
    // find cannot give null here, because resolve_asset_key returns only keys it has found in the
    // same map.
    served.bytes = QV_TRY(assets.contents(*assets.find(served.key)));
    served.content_type = asset_content_type(served.key, served.bytes);
    return served;
}

std::string asset_content_type(std::string_view key, std::span<const std::uint8_t> bytes) {
    const std::string_view extension = extension_of(key);
    // An svg key skips the signatures and takes its type from the extension table. For other keys
    // the bytes win: PNG data under a .jpg key is served as image/png.
    if (extension != "svg") {
        const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                                    std::min<std::size_t>(bytes.size(), 16));
        for (const auto& magic : kMagic)
            if (head.size() >= magic.at + magic.prefix.size() &&
                head.substr(magic.at, magic.prefix.size()) == magic.prefix)
                return std::string(magic.type);
    }
    for (const auto& [ext, type] : kByExtension)
        if (ext == extension) return std::string(type);
    return "application/octet-stream";
}

}  // namespace quorvane::desktop
