#include "quorvane/server/page/page_files.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/file_stamp.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/content_coding.hpp"
#include "quorvane/net/file_stream.hpp"
#include "quorvane/server/common/served_page.hpp"

namespace quorvane::server {

namespace {

std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::string content_type_of(std::string_view path) {
    const std::string ext = base::ascii_lower(extension_of(path));
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json" || ext == "map") return "application/json";
    if (ext == "wasm") return "application/wasm";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    if (ext == "ico") return "image/x-icon";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "ttf") return "font/ttf";
    if (ext == "txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// The page learns the API's address as the desktop window tells it, before
// any of its scripts runs.
std::string with_api_base(std::string html, const std::string& api_base) {
    const std::string script = "<script>window.__QUORVANE_API_BASE__ = \"" + api_base + "\";</script>\n";
    const auto head = html.find("<head>");
    if (head == std::string::npos) return script + html;
    html.insert(head + std::string_view("<head>").size(), "\n" + script);
    return html;
}

// esbuild's "[name]-[hash]": a dash and eight characters of its base32
// alphabet before the extension. Only such a name changes with its content.
bool has_content_hash(std::string_view file) {
    const auto slash = file.rfind('/');
    std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || dot < 9) return false;
    const std::string_view hash = name.substr(dot - 8, 8);
    if (name[dot - 9] != '-') return false;
    for (char c : hash) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
    }
    return true;
}

// Worth coding: text, scripts, styles, JSON, SVG, WebAssembly and the older
// font formats (woff2 and pictures are compressed already).
bool compressible(std::string_view content_type) {
    return content_type.starts_with("text/") || content_type.starts_with("application/json") ||
           content_type.starts_with("application/wasm") || content_type.starts_with("image/svg") ||
           content_type == "font/ttf" || content_type == "application/octet-stream";
}

// Smaller files go as they are: coding them saves less than a header.
constexpr std::size_t kCodeMinBytes = 1024;

using base::FileStamp;

std::string hex(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return out;
}

std::string http_date(std::time_t at) {
    std::tm tm{};
    ::gmtime_r(&at, &tm);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(text, n);
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
    std::tm tm{};
    const std::string copy(text);
    const char* end = ::strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return ::timegm(&tm);
}

// One file of the page as it is answered, for one stamp of it: its
// validator and, for a file worth coding, its bytes and their coded forms
// (each made once, when first asked for).
struct KeptFile {
    FileStamp stamp;
    std::string etag;  // without quotes and coding
    std::time_t modified = 0;
    std::shared_ptr<const std::string> bytes;  // index.html and files worth coding
    std::shared_ptr<const std::string> gzip;
    std::shared_ptr<const std::string> br;
};

class KeptFiles {
public:
    static KeptFiles& shared() {
        static KeptFiles files;
        return files;
    }
    std::optional<KeptFile> find(const std::string& file, const FileStamp& stamp) {
        std::lock_guard guard(lock_);
        const auto it = files_.find(file);
        if (it == files_.end() || it->second.stamp != stamp) return std::nullopt;
        return it->second;
    }
    void keep(const std::string& file, KeptFile kept) {
        std::lock_guard guard(lock_);
        auto& slot = files_[file];
        // A coded form made meanwhile for the same stamp is kept too.
        if (slot.stamp == kept.stamp) {
            if (!kept.gzip) kept.gzip = slot.gzip;
            if (!kept.br) kept.br = slot.br;
        }
        slot = std::move(kept);
    }

private:
    std::mutex lock_;
    std::unordered_map<std::string, KeptFile> files_;
};

// The file's answer for this stamp: kept, else made (the bytes read, the
// validator named).
std::optional<KeptFile> kept_file(const ServedPage& page, const std::string& file, const std::filesystem::path& path,
                                  const struct stat& st, bool in_memory) {
    const FileStamp stamp = base::file_stamp(st);
    if (auto kept = KeptFiles::shared().find(file, stamp)) return kept;
    KeptFile made{stamp,
                  hex(stamp.inode) + "-" + hex(static_cast<std::uint64_t>(stamp.size)) + "-" +
                      hex(static_cast<std::uint64_t>(stamp.modified_ns)),
                  st.st_mtim.tv_sec,
                  nullptr,
                  nullptr,
                  nullptr};
    if (in_memory) {
        auto bytes = base::read_file(path);
        if (!bytes) return std::nullopt;
        if (file == "/index.html") {
            *bytes = with_api_base(std::move(*bytes), page.api_base);
            // The API's address is part of what the page is.
            made.etag += "-" + hex(std::hash<std::string>{}(page.api_base));
        }
        made.bytes = std::make_shared<const std::string>(std::move(*bytes));
    }
    KeptFiles::shared().keep(file, made);
    return made;
}

// The kept file's form in `coding`, made now when it was not yet.
std::shared_ptr<const std::string> coded_form(const std::string& file, KeptFile& kept, net::ContentCoding coding) {
    auto& slot = coding == net::ContentCoding::br ? kept.br : kept.gzip;
    if (slot) return slot;
    try {
        slot = std::make_shared<const std::string>(net::encode_kept_body(*kept.bytes, coding));
    } catch (const std::exception&) {
        return nullptr;
    }
    KeptFiles::shared().keep(file, kept);
    return slot;
}

// True when one of the entity tags in `header` ("*", or a list) is `etag`
// (compared weakly, as a GET's If-None-Match is).
bool etag_matches(std::string_view header, std::string_view etag) {
    const auto bare = [](std::string_view tag) {
        tag = base::trim_unicode_whitespace(tag);
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        return tag;
    };
    for (;;) {
        const auto comma = header.find(',');
        const std::string_view tag = bare(header.substr(0, comma));
        if (tag == "*" || tag == bare(etag)) return true;
        if (comma == std::string_view::npos) return false;
        header.remove_prefix(comma + 1);
    }
}

// The browser's copy is still this file: it asked with this validator.
bool not_modified(const net::Request& request, const std::string& etag, std::optional<std::time_t> modified) {
    if (auto tags = request.header("If-None-Match")) return etag_matches(*tags, etag);
    if (!modified) return false;
    if (auto since = request.header("If-Modified-Since")) {
        const auto at = parse_http_date(*since);
        return at && *modified <= *at;
    }
    return false;
}

void set_page_headers(net::Response& response, const std::string& file) {
    // Only a name that changes with its content may be kept for good; every
    // other file is asked again each time, and answered 304 while unchanged.
    response.headers.set("Cache-Control", has_content_hash(file) ? "public, max-age=31536000, immutable" : "no-cache");
    response.headers.set("X-Content-Type-Options", "nosniff");
    response.headers.set("Referrer-Policy", "no-referrer");
}

}  // namespace

net::Response serve_page_file(net::Request& request) {
    const ServedPage* page = served_page();
    if (!page || !is_served_page_request(request.method, request.path)) return net::Response::empty(404);
    const std::string_view host = request.header("Host").value_or("");
    if (host != page->host) {
        net::Response moved = net::Response::empty(308);
        moved.headers.set("Location", page->origin + request.path);
        return moved;
    }
    const std::string file(served_page_file(request.path));
    const std::filesystem::path path = page->folder / file.substr(1);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return net::Response::empty(404);
    const std::string content_type = content_type_of(file);
    const bool is_index = file == "/index.html";
    const bool codable = compressible(content_type) && static_cast<std::size_t>(st.st_size) >= kCodeMinBytes;
    auto kept = kept_file(*page, file, path, st, is_index || codable);
    if (!kept) return net::Response::empty(404);

    const net::ContentCoding coding = codable ? net::accepted_kept_coding(request) : net::ContentCoding::identity;
    std::shared_ptr<const std::string> coded;
    if (coding != net::ContentCoding::identity) coded = coded_form(file, *kept, coding);
    const bool sends_coded = coded != nullptr;
    const std::string etag =
        "\"" + kept->etag + (sends_coded ? "-" + std::string(net::coding_name(coding)) : std::string()) + "\"";
    // index.html names the API's address of this start: its date alone says too little.
    const std::optional<std::time_t> modified = is_index ? std::nullopt : std::optional<std::time_t>(kept->modified);

    net::Response response;
    if (not_modified(request, etag, modified)) {
        response = net::Response::empty(304);
    } else if (sends_coded) {
        response.body = *coded;
        response.headers.set("Content-Type", content_type);
        response.headers.set("Content-Encoding", std::string(net::coding_name(coding)));
    } else if (kept->bytes) {
        response.body = *kept->bytes;
        response.headers.set("Content-Type", content_type);
    } else {
        auto stream = net::FileStream::open(path, false);
        if (!stream) return net::Response::empty(404);
        response = net::Response::file(std::move(*stream), content_type);
    }
    response.headers.set("ETag", etag);
    if (modified) response.headers.set("Last-Modified", http_date(*modified));
    if (codable) response.headers.set("Vary", "Accept-Encoding");
    set_page_headers(response, file);
    return response;
}

}  // namespace quorvane::server
