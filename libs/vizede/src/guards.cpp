/*
 * Builds the layers that screen HTTP requests before they reach the handlers. One adds the
 * cross-origin headers for pages the Studio has named, one refuses requests by host and origin,
 * and one demands the token of the current boot. Each layer either calls the next one or answers
 * by itself, and both guards refuse with a plain-text 403 that carries the reason.
 */
#include "quorvane/vizede/guards.hpp"

#include <cstdio>

#include "quorvane/base/hash.hpp"
#include "quorvane/base/loopback.hpp"
#include "quorvane/net/origin.hpp"
#include "quorvane/vizede/door_token.hpp"

namespace quorvane::vizede {
namespace {

using net::Request;
using net::Response;

// Accepts tab and printable ASCII, 0x20 to 0x7E. An empty value passes.
bool is_header_text(std::string_view value) {
    for (unsigned char c : value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

std::string path_of(const Request& request) { return request.path.empty() ? "/" : request.path; }

Response refuse(std::string reason) {
    Response response = Response::text(403, std::move(reason));
    response.headers.set("Content-Type", "text/plain; charset=utf-8");
    return response;
}

// None, or Some("value") with quotes, backslashes and bytes outside visible
// ASCII escaped, so a hostile header cannot forge log lines.
std::string debug_header(std::optional<std::string_view> value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    // The byte must be unsigned: 0xE9 then prints as \xe9, while a signed char would be widened to
    // ffffffe9 and cut off by the buffer.
    for (unsigned char c : *value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        }
    }
    return out + "\")";
}

// The authority in the request target is consulted just when there is no Host header.
std::optional<std::string> request_host(const Request& request) {
    if (auto host = request.header("Host")) {
        if (!is_header_text(*host)) return std::nullopt;
        return std::string(*host);
    }
    if (auto authority = net::target_authority(request.target)) return std::string(*authority);
    return std::nullopt;
}

// The list is built anew on each call, so callers do not keep a stale copy. If it cannot be built,
// no origin is allowed.
bool studio_allows(const std::filesystem::path& data_dir, std::string_view origin) {
    auto list = net::OriginAllowList::from_dev_origins(studio_origins(data_dir));
    return list && list->allows(origin);
}

}  // namespace

net::Layer cross_origin_layer(std::filesystem::path data_dir) {
    return [data_dir](Request& request, const net::Next& next) {
        const auto origin = request.header("Origin");
        const bool named = origin && is_header_text(*origin) && studio_allows(data_dir, *origin);
        // A preflight is answered here and does not reach the later layers. An origin that is not
        // named gets the same empty 200 but without the allow headers, which makes the browser
        // block the real request.
        Response response = request.method == "OPTIONS" && request.header("Access-Control-Request-Method")
                                ? Response::empty(200)
                                : next(request);
        if (named) {
            response.headers.set("Access-Control-Allow-Origin", std::string(*origin));
            // Added, not set, so a Vary value from the handler survives. It keeps caches from
            // serving one origin's answer to another.
            response.headers.add("Vary", "Origin");
            if (request.method == "OPTIONS") {
                response.headers.set("Access-Control-Allow-Methods", "*");
                // The asked names are echoed because browsers do not let "*" cover the
                // Authorization header.
                if (auto asked = request.header("Access-Control-Request-Headers"))
                    response.headers.set("Access-Control-Allow-Headers", std::string(*asked));
                else
                    response.headers.set("Access-Control-Allow-Headers", "*");
            }
        }
        return response;
    };
}

net::Layer origin_guard(std::filesystem::path data_dir) {
    return [data_dir](Request& request, const net::Next& next) {
        const auto host = request_host(request);
        const auto origin = request.header("Origin");
        std::optional<std::string> reason;
        // Without an Origin header the host alone decides, so local programs that are not browsers
        // get through.
        if (!origin) {
            if (host && !base::is_loopback_host(*host))
                reason = "request was addressed to a host that is not this machine";
        } else if (!is_header_text(*origin)) {
            // The host is tested even when an origin is present, because a page's own domain name
            // can resolve to this machine and its requests would still carry that name.
            reason = "request came from a page that is not the Studio";
        } else if (host && !base::is_loopback_host(*host)) {
            reason = "request was addressed to a host that is not this machine";
        } else if (!studio_allows(data_dir, *origin)) {
            // The origin is refused either way; this just picks the wording, so that a local page
            // missing from the dev-origins list can be told from a foreign one.
            reason = net::is_loopback_origin(*origin)
                         ? "request came from a loopback page the Studio did not name (dev-origins)"
                         : "request came from a page that is not the Studio";
        }
        if (!reason) return next(request);
        std::fprintf(stderr, "origin guard: refused %s %s: %s (host %s, origin %s)\n", request.method.c_str(),
                     path_of(request).c_str(), reason->c_str(), debug_header(request.header("Host")).c_str(),
                     debug_header(origin).c_str());
        return refuse(*reason);
    };
}

net::Layer door_token_guard() {
    return [](Request& request, const net::Next& next) {
        const std::string path = path_of(request);
        // The status path is open without a token. The match is exact, so paths below it still
        // need one.
        if (path == "/api/status") return next(request);
        const auto presented = presented_door_token(request);
        std::string reason;
        // An empty boot token refuses everything, since otherwise an empty presented token would
        // equal it. The comparison takes constant time so that its duration does not reveal how
        // much of a guess matched.
        if (!presented)
            reason = "request carried no token";
        else if (boot_door_token().empty() || !base::constant_time_equal(*presented, boot_door_token()))
            reason = "request carried a token that is not this boot's";
        else
            return next(request);
        // The report names method, path and reason, but not the token.
        report_once("door token: refused " + request.method + " " + path + ": " + reason);
        return refuse(reason);
    };
}

}  // namespace quorvane::vizede
