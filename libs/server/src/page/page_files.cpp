#include "quorvane/server/page/page_files.hpp"

#include <string>
#include <string_view>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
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

void set_page_headers(net::Response& response) {
    // Every build writes the same names: the browser asks again each time.
    response.headers.set("Cache-Control", "no-cache");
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
    net::Response response;
    if (file == "/index.html") {
        auto bytes = base::read_file(path);
        if (!bytes) return net::Response::empty(404);
        response.body = with_api_base(std::move(*bytes), page->api_base);
        response.headers.set("Content-Type", content_type_of(file));
    } else {
        auto stream = net::FileStream::open(path, false);
        if (!stream) return net::Response::empty(404);
        response = net::Response::file(std::move(*stream), content_type_of(file));
    }
    set_page_headers(response);
    return response;
}

}  // namespace quorvane::server
